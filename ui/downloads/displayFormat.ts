// Small texts the Downloads workspace shows in several places (link panels, job cards, the quick
// panel): the key under which two links count as the same download, and sizes, lengths and ages.

import { formatBytes, twoDigits } from "../core/format";

/**
 * The compare key of a link: scheme and host in lower case and the fragment dropped, so that
 * "HTTPS://Example.com/a#t=1" and "https://example.com/a" are one download. Text that is not a
 * URL is its own key, trimmed.
 */
export function normalizeUrlForCompare(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return "";
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return trimmed;
  }
  url.hash = "";
  // The parser lower-cases the host of web links only; other schemes keep what was typed.
  if (!url.host) return url.href;
  const credentials = url.username
    ? `${url.username}${url.password ? `:${url.password}` : ""}@`
    : "";
  return `${url.protocol}//${credentials}${url.host.toLowerCase()}${url.pathname}${url.search}`;
}

/** "512 KB", "1.5 MB", "2.00 GB"; the empty text for no size. */
export function formatFileSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "";
  return formatBytes(bytes, { kbDecimals: 0, bytesUnit: false });
}

/** "4:05" or, from an hour on, "1h 02m"; the empty text for no length. */
export function formatMediaDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (hours > 0) return `${hours}h ${twoDigits(minutes)}m`;
  return `${minutes}:${twoDigits(whole % 60)}`;
}

// Made once: `toLocaleString` and `toLocaleDateString` set up a new formatter on every call,
// which costs more than the rest of a job card and is paid for each card a long list draws. Both
// use the default locale with numeric fields, as those calls do.
const NUMERIC = "numeric";
const localDate = new Intl.DateTimeFormat(undefined, {
  year: NUMERIC,
  month: NUMERIC,
  day: NUMERIC,
});
const localDateTime = new Intl.DateTimeFormat(undefined, {
  year: NUMERIC,
  month: NUMERIC,
  day: NUMERIC,
  hour: NUMERIC,
  minute: NUMERIC,
  second: NUMERIC,
});

/** The date and time as `Date.prototype.toLocaleString()` gives them. */
export function formatLocalDateTime(epochMs: number): string {
  return localDateTime.format(epochMs);
}

/** "just now", "5m ago", "3h ago", "2d ago", or the date for anything older than a week. */
export function formatTimeAgo(epochMs: number, now = Date.now()): string {
  const minutes = Math.floor((now - epochMs) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return localDate.format(epochMs);
}
