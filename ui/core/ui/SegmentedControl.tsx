import { type ReactNode } from "react";
import { cx, focusRing } from "./classes";

/** Two or more buttons of which exactly one is chosen, such as Queue / Start. */
export function SegmentedControl({
  value,
  onValueChange,
  options,
  label,
  className,
}: {
  value: string;
  onValueChange: (value: string) => void;
  options: ReadonlyArray<{ value: string; label: ReactNode; icon?: ReactNode }>;
  label: string;
  className?: string;
}) {
  return (
    <div
      role="group"
      aria-label={label}
      className={cx(
        "inline-flex shrink-0 rounded-md border border-border bg-muted p-0.5",
        className,
      )}
    >
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={option.value === value}
          onClick={() => onValueChange(option.value)}
          className={cx(
            "inline-flex h-7 items-center gap-1 rounded px-2.5 text-xs font-medium text-muted-foreground transition-colors aria-pressed:bg-card aria-pressed:text-foreground aria-pressed:shadow-sm",
            focusRing,
          )}
        >
          {option.icon}
          {option.label}
        </button>
      ))}
    </div>
  );
}
