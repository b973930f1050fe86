// The Speed Limit row's units. The setting is always whole KB/s (yt-dlp gets it with the suffix
// K); the unit only changes how the number is shown and typed.

import { wholeSpeed } from "../core/settings";

export interface SpeedUnit {
  label: string;
  /** KB/s in one of this unit. */
  factor: number;
}

export const speedUnits: readonly SpeedUnit[] = [
  { label: "KB/s", factor: 1 },
  { label: "MB/s", factor: 1024 },
  { label: "GB/s", factor: 1048576 },
  { label: "Bytes/s", factor: 1 / 1024 },
];

/** The stored KB/s shown in a unit, to the nearest hundredth; 0 when nothing is stored. */
export function displayedSpeed(maxSpeed: number | undefined, unit: SpeedUnit): number {
  if (!maxSpeed || !Number.isFinite(maxSpeed)) return 0;
  return Math.round((maxSpeed / unit.factor) * 100) / 100;
}

/**
 * What typing a number stores: whole KB/s up to the highest limit; an empty or unreadable field,
 * or a negative number, counts as 0.
 */
export function storedSpeed(typed: string, unit: SpeedUnit): number {
  const value = Number.parseFloat(typed);
  if (Number.isNaN(value)) return 0;
  return wholeSpeed(value * unit.factor);
}

export function speedBadge(maxSpeed: number, unit: SpeedUnit): string {
  if (maxSpeed === 0) return "Unlimited";
  return `${displayedSpeed(maxSpeed, unit)} ${unit.label}`;
}
