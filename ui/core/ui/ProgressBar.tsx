import { useLayoutEffect } from "react";
import { cx } from "./classes";
import { turnSpinnersAlong } from "./StepSpinner";

/** A determinate bar for 0..100, or a moving stripe when `value` is null. */
export function ProgressBar({
  value,
  label,
  className,
  barClassName = "bg-primary",
}: {
  value: number | null;
  label: string;
  className?: string;
  /** The filled part's colour (and, for a moving stripe, its own animation). */
  barClassName?: string;
}) {
  const clamped = value === null ? null : Math.min(100, Math.max(0, value));
  useLayoutEffect(() => {
    if (clamped !== null) turnSpinnersAlong();
  }, [clamped]);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={clamped ?? undefined}
      className={cx("h-1.5 w-full overflow-hidden rounded-full bg-muted", className)}
    >
      <div
        className={cx(
          // No glide between values: a running download moves its bar twice a second, and
          // every frame of a glide is a repaint of the window.
          "h-full rounded-full",
          barClassName,
          clamped === null && "w-1/3 animate-pulse",
        )}
        style={clamped === null ? undefined : { width: `${clamped}%` }}
      />
    </div>
  );
}
