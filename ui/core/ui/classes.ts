// Class names every primitive shares: one focus ring and one field look across the app.

/** Joins class names, skipping the empty ones. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}

export const focusRing =
  "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 focus-visible:ring-offset-background";

/**
 * The box of a choice field: as wide as the entry it shows, and no narrower than its neighbours.
 * At a fixed width, a longer entry ("Rename (Auto-increment)", "Remove segments") was cut short.
 */
export const choiceWidth = "w-fit min-w-52 max-w-full shrink-0";

export const fieldClass =
  "w-full rounded-md border border-input bg-card px-3 text-sm placeholder:text-muted-foreground disabled:opacity-50";
