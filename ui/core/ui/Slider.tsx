import { type CSSProperties } from "react";
import { cx, focusRing } from "./classes";

/** A whole-number slider over a native range input: arrows, Page keys, Home and End work. */
export function Slider({
  value,
  onValueChange,
  min,
  max,
  step = 1,
  label,
  disabled,
  className,
}: {
  value: number;
  onValueChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  label: string;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <input
      type="range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      onChange={(event) => onValueChange(Number(event.target.value))}
      style={
        { "--fill": `${max > min ? ((value - min) / (max - min)) * 100 : 0}%` } as CSSProperties
      }
      className={cx("range-slider w-full cursor-pointer disabled:opacity-50", focusRing, className)}
    />
  );
}
