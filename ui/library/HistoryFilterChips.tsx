// The History screen's filter chips: one row of choices per filter (status, date, order), and the
// single chips that switch a view on or off.

import type { ReactNode } from "react";
import { cx } from "../core/ui";

export function Chip({
  active,
  onClick,
  children,
}: {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={cx(
        "rounded-full border px-2.5 py-0.5 text-xs font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring",
        active
          ? "border-primary bg-primary text-primary-foreground"
          : "border-border bg-card text-muted-foreground hover:bg-muted",
      )}
    >
      {children}
    </button>
  );
}

export function ChipGroup<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<readonly [T, string]>;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-1.5">
      <span className="w-14 shrink-0 text-xs font-semibold text-muted-foreground">{label}</span>
      {options.map(([option, text]) => (
        <Chip key={option} active={value === option} onClick={() => onChange(option)}>
          {text}
        </Chip>
      ))}
    </div>
  );
}

export const STATUS_CHIPS = [
  ["all", "All"],
  ["completed", "Completed"],
  ["failed", "Failed"],
] as const;
export const DATE_CHIPS = [
  ["all", "All time"],
  ["24h", "Last 24h"],
  ["today", "Today"],
  ["week", "This week"],
  ["month", "This month"],
] as const;
export const ORDER_CHIPS = [
  ["newest", "Newest"],
  ["oldest", "Oldest"],
  ["largest", "Largest"],
] as const;
