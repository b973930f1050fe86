// Small text formats the screens share.

/** A number of at most two digits as two: 7 gives "07". */
export const twoDigits = (value: number) => String(value).padStart(2, "0");

const KIB = 1024;
const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

/**
 * A size in bytes: GB with two decimals, MB with one, KB with `kbDecimals`. Sizes under one KB
 * are counted in bytes ("512 B"), unless `bytesUnit` is false: then they read in KB as well.
 */
export function formatBytes(
  bytes: number,
  { kbDecimals = 1, bytesUnit = true }: { kbDecimals?: number; bytesUnit?: boolean } = {},
): string {
  if (bytesUnit && bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(kbDecimals)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

/** A size as "512 B", "1.5 KB", "3.2 MB", "1.25 GB"; the empty text for no size. */
export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "";
  return formatBytes(bytes);
}
