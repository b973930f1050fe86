// What the Logs screen shows and hands on, apart from React: the filters, the text of the shown
// lines (saved and copied alike), counts and the time column.

import type { LogEntry, LogLevel } from "../core/logs";
import { twoDigits } from "../core/format";
import { YtDlpOutputParser, splitPostprocessMarkers } from "../engine/parser";
import {
  FILE_MARKER,
  ITEM_MARKER,
  OUTPUT_MARKER,
  PLAYLIST_MARKER,
  PROGRESS_MARKER,
} from "../engine/runMarkers";

export type LevelFilter = "all" | LogLevel;
/** `all`, `active` (lines of running jobs) or one job's id. */
export type JobFilter = string;

export interface LogFilters {
  level: LevelFilter;
  job: JobFilter;
  search: string;
}

/** The level buttons, in order; debug lines show only under "all". */
export const levelFilters: readonly LevelFilter[] = ["all", "info", "warn", "error", "command"];

/** A field as text: a hand-edited log file may hold numbers or nothing where texts belong. */
export function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  return value === null || value === undefined ? "" : String(value);
}

// The word a run's marker lines begin with (see engine/runMarkers.ts).
const RUN_WORD = /^__QUORVEX_(?:PROGRESS|POSTPROCESS)__:([0-9a-f]+):/;

/**
 * A download's progress and post-processing reach the log as the marker lines the engine has
 * yt-dlp print for it, and what the run met and wrote as the records of its file; the screen
 * reads them out in words. The stored line stays as printed,
 * and so do saved and copied lines and the support ZIP, which need what yt-dlp said.
 */
export function shownMessage(message: string): string {
  const token = RUN_WORD.exec(message)?.[1];
  if (!token) return recordInWords(message) ?? message;
  if (message.startsWith(PROGRESS_MARKER)) {
    const { progress, speed, eta } = new YtDlpOutputParser(token).parse(message) ?? {};
    if (progress === undefined) return message;
    return `Downloading: ${progress.toFixed(1)}%${speed ? ` at ${speed}` : ""}${eta ? `, ${eta} left` : ""}`;
  }
  const { steps, rest } = splitPostprocessMarkers(message, token);
  if (steps.length === 0) return message;
  const done = steps.map((step) => `${step.postprocessor || "a step"} ${step.status}`.trim());
  return [`Post-processing: ${done.join(", ")}`, rest].filter(Boolean).join(" ");
}

/** A value read from a record's JSON, or nothing when the rest of the line is no JSON. */
function recordValue(message: string, marker: string): unknown {
  if (!message.startsWith(marker)) return undefined;
  try {
    return JSON.parse(message.slice(marker.length)) as unknown;
  } catch {
    return undefined;
  }
}

const word = (value: unknown) => (typeof value === "string" ? value : undefined);

/**
 * The records of a run's file (what yt-dlp met, and each file it writes or moved into place) in
 * words; nothing for a line that is no whole record.
 */
function recordInWords(message: string): string | undefined {
  const item = recordValue(message, ITEM_MARKER);
  if (Array.isArray(item)) {
    const [site, id, title, , uploader] = item.map(word);
    const source = [site, id].filter(Boolean).join(" ");
    const by = uploader ? ` by ${uploader}` : "";
    return `Found: ${title || id || "an item"}${by}${source ? ` (${source})` : ""}`;
  }
  const files: [string, string][] = [
    [FILE_MARKER, "Writing file"],
    [OUTPUT_MARKER, "Saved file"],
  ];
  for (const [marker, what] of files) {
    const file = word(recordValue(message, marker));
    if (file) return `${what}: ${file}`;
  }
  const page = recordValue(message, PLAYLIST_MARKER);
  if (Array.isArray(page)) {
    const title = word(page[2]);
    const count = typeof page[0] === "number" ? `, ${page[0]} items` : "";
    return `Playlist done: ${title || "untitled"}${count}`;
  }
  return undefined;
}

// Entries never change once logged, so each one's lower-case text is made once, not on every
// keystroke of the search (a megabyte-long line would otherwise be copied each time). The search
// finds a line by the words it shows.
const lowered = new WeakMap<LogEntry, string>();

function searchableText(entry: LogEntry): string {
  let text = lowered.get(entry);
  if (text === undefined) {
    text = [shownMessage(textOf(entry.message)), textOf(entry.command)].join("\n").toLowerCase();
    lowered.set(entry, text);
  }
  return text;
}

export function shownLogs(
  logs: readonly LogEntry[],
  filters: LogFilters,
  runningIds: ReadonlySet<string>,
): LogEntry[] {
  const query = filters.search.toLowerCase();
  return logs.filter((entry) => {
    if (filters.level !== "all" && entry.level !== filters.level) return false;
    if (filters.job === "active") {
      if (!entry.jobId || !runningIds.has(entry.jobId)) return false;
    } else if (filters.job !== "all" && entry.jobId !== filters.job) {
      return false;
    }
    return !query || searchableText(entry).includes(query);
  });
}

/** One line per entry: time, level, job, message and command, joined by single blanks. */
export function formatLogLines(entries: readonly LogEntry[]): string {
  return entries
    .map((entry) => {
      const parts = [`[${textOf(entry.timestamp)}]`, `[${textOf(entry.level).toUpperCase()}]`];
      if (entry.jobId) parts.push(`[job:${textOf(entry.jobId)}]`);
      parts.push(textOf(entry.message));
      if (entry.command) parts.push(`command: ${textOf(entry.command)}`);
      return parts.join(" ");
    })
    .join("\n");
}

export function lineCountText(count: number): string {
  return `${count} ${count === 1 ? "line" : "lines"}`;
}

/** Local 24-hour HH:MM:SS, or the stored text when it is no time at all. */
export function logTimeOfDay(timestamp: unknown): string {
  const text = textOf(timestamp);
  const date = new Date(text);
  if (!text || Number.isNaN(date.getTime())) return text;
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

/** The job ids that occur in the log, each once, in order of first occurrence. */
export function jobIdsInLog(logs: readonly LogEntry[]): string[] {
  const seen = new Set<string>();
  for (const entry of logs) if (entry.jobId) seen.add(entry.jobId);
  return [...seen];
}

/** A failed job's error lines from the whole log, whatever the filters show. */
export function jobErrorLines(logs: readonly LogEntry[], jobId: string): LogEntry[] {
  return logs.filter((entry) => entry.level === "error" && entry.jobId === jobId);
}

/** Whether a scrolled list is near enough to its end to keep following new lines. */
export function isNearBottom(area: {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}): boolean {
  return area.scrollHeight - area.scrollTop - area.clientHeight < 100;
}
