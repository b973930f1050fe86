// SponsorBlock's mode and categories: compact in the download options, in full on the Settings
// screen. The categories are a global setting; the list is never left empty.

import { sponsorBlockCategoryOptions, type SponsorBlockMode } from "../core/settings";
import { Checkbox, Select, choiceWidth, cx } from "../core/ui";

const MODE_OPTIONS = [
  { value: "off", label: "Off" },
  { value: "mark", label: "Mark as chapters" },
  { value: "remove", label: "Remove segments" },
];

/** The list after a tick or an untick; the last remaining category stays. */
export function toggleSponsorBlockCategory(
  categories: readonly string[],
  id: string,
  ticked: boolean,
): string[] {
  if (ticked) return categories.includes(id) ? [...categories] : [...categories, id];
  if (categories.length <= 1 && categories.includes(id)) return [...categories];
  return categories.filter((category) => category !== id);
}

export function SponsorBlockControl({
  mode,
  onModeChange,
  categories,
  onCategoriesChange,
  disabled = false,
  disabledReason,
  compact = false,
  className,
}: {
  mode: SponsorBlockMode;
  onModeChange: (mode: SponsorBlockMode) => void;
  categories: readonly string[];
  onCategoriesChange: (categories: string[]) => void;
  disabled?: boolean;
  disabledReason?: string;
  compact?: boolean;
  className?: string;
}) {
  const active = !disabled && mode !== "off";
  const line = disabled
    ? disabledReason || "Only available for YouTube downloads."
    : compact
      ? "YouTube only. Uses the SponsorBlock community database via yt-dlp."
      : "YouTube only. Mark segments as chapters, or cut them out of the downloaded file.";
  return (
    <section
      aria-label="SponsorBlock"
      className={cx("rounded-md border border-border p-3", disabled && "opacity-60", className)}
    >
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-semibold">SponsorBlock</h3>
          <p className="text-xs text-muted-foreground">{line}</p>
        </div>
        <div className={choiceWidth}>
          <Select
            label="SponsorBlock mode"
            value={mode}
            onValueChange={onModeChange as (value: string) => void}
            options={MODE_OPTIONS}
            disabled={disabled}
          />
        </div>
      </div>
      {active && (
        <div className="mt-3">
          <p className="text-xs font-medium">
            Categories{" "}
            <span className="font-normal text-muted-foreground">
              {mode === "mark" ? "Become chapters in the file" : "Cut from the file (needs FFmpeg)"}
            </span>
          </p>
          <div
            className={cx(
              "mt-2 grid gap-2",
              compact ? "grid-cols-2 sm:grid-cols-3" : "sm:grid-cols-2",
            )}
          >
            {sponsorBlockCategoryOptions.map((option) => {
              const checked = categories.includes(option.id);
              const id = `sponsorblock-${option.id}`;
              return (
                <div key={option.id} className="flex items-start gap-2">
                  <Checkbox
                    id={id}
                    label={option.label}
                    checked={checked}
                    disabled={!active || (checked && categories.length <= 1)}
                    onCheckedChange={(ticked) =>
                      onCategoriesChange(toggleSponsorBlockCategory(categories, option.id, ticked))
                    }
                  />
                  <label htmlFor={id} className="text-xs leading-4">
                    {option.label}
                    {!compact && (
                      <span className="block text-muted-foreground">{option.description}</span>
                    )}
                  </label>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}
