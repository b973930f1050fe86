// Figures and exports over the whole archive: the insights panel, disk usage, frequent sources,
// and the archive written as JSON, CSV or a list of links.

import { formatBytes } from "../core/format";
import type { HistoryEntry } from "./historyStore";
import { formatOf, isCompleted, sizeOf, textOf, timeOf, type PresenceMap } from "./historyView";

const WEEK_MS = 604_800_000;

const AUDIO_FORMATS = new Set(["mp3", "m4a", "flac", "wav", "aac", "ogg", "opus", "alac", "wma"]);
const VIDEO_FORMATS = new Set(["mp4", "mkv", "webm", "avi", "mov", "flv", "wmv", "m4v", ""]);

export type FormatKind = "video" | "audio" | "other";

export function formatKind(entry: HistoryEntry): FormatKind {
  const format = formatOf(entry).toLowerCase();
  if (AUDIO_FORMATS.has(format)) return "audio";
  return VIDEO_FORMATS.has(format) ? "video" : "other";
}

export interface SourceCount {
  domain: string;
  count: number;
  percent: number;
}

/** Domains by number of entries, most first; equal counts in order of first appearance. */
export function sourceCounts(entries: readonly HistoryEntry[]): SourceCount[] {
  const counts = new Map<string, number>();
  for (const entry of entries) {
    const domain = textOf(entry.domain);
    counts.set(domain, (counts.get(domain) ?? 0) + 1);
  }
  // Map keeps insertion order and the sort is stable, so ties stay in order of appearance.
  return [...counts]
    .sort(([, a], [, b]) => b - a)
    .map(([domain, count]) => ({
      domain,
      count,
      percent: Math.round((count / entries.length) * 100),
    }));
}

export interface HistoryInsights {
  completed: number;
  failed: number;
  totalSize: number;
  successRate: number;
  topSources: SourceCount[];
  formats: Record<FormatKind, number>;
  /** Mean time a download took, in whole seconds; nothing when no entry knows it. */
  averageSeconds?: number;
}

export function historyInsights(entries: readonly HistoryEntry[]): HistoryInsights {
  const formats: Record<FormatKind, number> = { video: 0, audio: 0, other: 0 };
  let completed = 0;
  let failed = 0;
  let totalSize = 0;
  let timed = 0;
  let timeSum = 0;
  for (const entry of entries) {
    if (entry.status === "failed") failed += 1;
    if (isCompleted(entry)) {
      completed += 1;
      totalSize += sizeOf(entry);
      formats[formatKind(entry)] += 1;
    }
    const duration = entry.duration as unknown;
    if (typeof duration === "number" && Number.isFinite(duration) && duration > 0) {
      timed += 1;
      timeSum += duration;
    }
  }
  return {
    completed,
    failed,
    totalSize,
    successRate: entries.length ? Math.round((completed / entries.length) * 100) : 0,
    topSources: sourceCounts(entries).slice(0, 5),
    formats,
    averageSeconds: timed ? Math.round(timeSum / timed / 1000) : undefined,
  };
}

/** The insights' size: "0 B" for nothing, KB without decimals, MB with one, GB with two. */
export function insightSizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  return formatBytes(bytes, { kbDecimals: 0 });
}

export interface DiskUsage {
  completed: number;
  present: number;
  removed: number;
  presentSize: number;
  largest: HistoryEntry[];
}

export function diskUsage(entries: readonly HistoryEntry[], presence: PresenceMap): DiskUsage {
  const done = entries.filter(isCompleted);
  const present = done.filter((entry) => presence.get(entry.id) === true);
  return {
    completed: done.length,
    present: present.length,
    removed: done.filter((entry) => presence.get(entry.id) === false).length,
    presentSize: present.reduce((sum, entry) => sum + sizeOf(entry), 0),
    largest: present
      .filter((entry) => sizeOf(entry) > 0)
      .sort((a, b) => sizeOf(b) - sizeOf(a))
      .slice(0, 5),
  };
}

/** Up to three domains with at least three entries, most first. */
export function frequentSources(entries: readonly HistoryEntry[]): SourceCount[] {
  return sourceCounts(entries)
    .filter((source) => source.count >= 3)
    .slice(0, 3);
}

/** Failed entries written in the seven days before `now`. */
export function failedThisWeek(entries: readonly HistoryEntry[], now: number): HistoryEntry[] {
  return entries.filter((entry) => {
    const time = timeOf(entry);
    return entry.status === "failed" && time !== undefined && now - time < WEEK_MS;
  });
}

// ---- exports -------------------------------------------------------------------------------

// A spreadsheet runs a cell that starts like a formula; titles and links come from remote sites.
const FORMULA_START = /^[=+\-@\t\r]/;

function csvCell(value: string, alwaysQuote: boolean): string {
  const text = FORMULA_START.test(value) ? `'${value}` : value;
  return alwaysQuote || /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function isoTime(entry: HistoryEntry): string {
  const time = timeOf(entry);
  if (time === undefined) return "";
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? "" : date.toISOString();
}

export const CSV_HEADER = "Title,URL,Date,Format,Size (bytes),Status,Domain";

/** The archive as CSV, one line per entry, no line break after the last. */
export function buildHistoryCsv(entries: readonly HistoryEntry[]): string {
  const lines = entries.map((entry) => {
    const size = entry.fileSize as unknown;
    return [
      csvCell(textOf(entry.title), true),
      csvCell(textOf(entry.url), true),
      csvCell(isoTime(entry), false),
      csvCell(textOf(entry.format), false),
      typeof size === "number" && Number.isFinite(size) ? String(size) : "",
      csvCell(textOf(entry.status), false),
      csvCell(textOf(entry.domain), false),
    ].join(",");
  });
  return [CSV_HEADER, ...lines].join("\n");
}

/** The archive's links, one a line. */
export function buildUrlList(entries: readonly HistoryEntry[]): string {
  return entries.map((entry) => textOf(entry.url)).join("\n");
}

/** The archive as stored: every key of every entry, two-space indents. */
export function buildHistoryJson(entries: readonly HistoryEntry[]): string {
  return JSON.stringify(entries, null, 2);
}
