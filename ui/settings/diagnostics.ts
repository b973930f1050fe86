// The support ZIP: a redacted snapshot of what the front end knows (build facts, tools,
// settings, presets, the queue, summaries of the history and the library, start-up timings and
// the log), handed to the host, which writes each part as one entry of the archive.
//
// The snapshot never holds an AI key (those live only in the keyring), the cookies file's path or
// a sign-in secret of yt-dlp's options: they are replaced wherever they appear, whatever the
// options. Links and user folders are redacted as asked in every field of every record.

import { toast } from "sonner";
import { invoke } from "../core/bridge";
import { errorMessage } from "../core/commands";
import { addLog, useLogsStore, type LogEntry } from "../core/logs";
import { useSettingsStore, type Settings } from "../core/settings";
import { redactSecretArgs } from "../core/secrets";
import { dialog } from "../core/shell";
import { getStartupPerformance, type StartupPerformance } from "../core/timings";
import { redactCookiesPath } from "../engine/commandBuilder";
import { useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import type { DownloadJob, Preset } from "../engine/types";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { getAppMode, useToolsStore, type AppMode, type ToolRecord } from "../tools/toolsStore";
import { learnHomeDir, redactLogLine, type RedactionOptions } from "../downloads/redaction";
import { twoDigits } from "../core/format";

export type { RedactionOptions } from "../downloads/redaction";

/** How many history entries travel whole; the rest are only counted. */
export const RECENT_HISTORY_ENTRIES = 50;

type Redacted<T> = Omit<T, "thumbnail">;

export interface DiagnosticsPayload {
  schemaVersion: 1;
  createdAt: string;
  redaction: RedactionOptions;
  buildInfo: { appMode: AppMode; userAgent: string };
  toolsStatus: { tools: ToolRecord[] };
  settings: Settings;
  presets: Preset[];
  downloadQueue: { jobs: Redacted<DownloadJob>[] };
  historySummary: {
    count: number;
    favorites: number;
    completed: number;
    failed: number;
    recent: Redacted<HistoryEntry>[];
  };
  performance: StartupPerformance;
  librarySummary: {
    watchlists: Record<string, unknown>[];
    collections: { name: string; tags: string[] }[];
    rules: { name: string; enabled: boolean; matchType: string; priority: number }[];
  };
  logsText: string;
}

/** Drops keys whose value is undefined, as the JSON sent to the host would. */
function present<T extends Record<string, unknown>>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

function withoutThumbnail<T extends { thumbnail?: string }>(record: T): Redacted<T> {
  const { thumbnail: _thumbnail, ...copy } = record;
  return copy;
}

/**
 * One log entry as a line: time, level, message and the command it ran, if any. The message and
 * the command are redacted by `clean` as the texts they are, each line of the message as the
 * tool or the app wrote it and the command as the command line it is.
 */
function logLine(entry: LogEntry, clean: (text: string) => string): string {
  const level = String(entry.level).toUpperCase();
  const command = entry.command ? ` | ${clean(entry.command)}` : "";
  return `${clean(`[${entry.timestamp}] [${level}] `)}${clean(`${entry.message}`)}${command}`;
}

function historySummary(entries: readonly HistoryEntry[]) {
  return {
    count: entries.length,
    favorites: entries.filter((entry) => entry.isFavorite === true).length,
    completed: entries.filter((entry) => entry.status === "completed").length,
    failed: entries.filter((entry) => entry.status === "failed").length,
    recent: entries.slice(0, RECENT_HISTORY_ENTRIES).map(withoutThumbnail),
  };
}

function librarySummary() {
  const { watchlists, collections, rules } = useLibraryStore.getState();
  return {
    watchlists: watchlists.map((watchlist) =>
      present({
        label: watchlist.label,
        kind: watchlist.kind,
        enabled: watchlist.enabled,
        intervalHours: watchlist.intervalHours,
        lastSuccessAt: watchlist.lastSuccessAt,
        lastError: watchlist.lastError,
      }),
    ),
    collections: collections.map((collection) => ({
      name: collection.name,
      tags: collection.tags,
    })),
    rules: rules.map((rule) => ({
      name: rule.name,
      enabled: rule.enabled,
      matchType: rule.match?.type,
      priority: rule.priority,
    })),
  };
}

// Half of a surrogate pair cannot be encoded as UTF-8; the host would refuse the whole call.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** Whether a field holds an argument list the app hands yt-dlp: a preset's "args". */
const isArgumentList = (key: string, value: unknown[]) =>
  key === "args" && value.every((item) => typeof item === "string");

/**
 * Every text of the value, wherever it stands (paths, links, details and reasons of every record),
 * passed through `clean`, and a preset's arguments read as the argument list they are first;
 * other lists (tags, file names, languages) are texts like any other. Records are copied, never
 * changed in place: they belong to the stores.
 */
function scrubTexts(value: unknown, clean: (text: string) => string, key = ""): unknown {
  if (typeof value === "string") return clean(value);
  if (Array.isArray(value)) {
    const list = isArgumentList(key, value) ? redactSecretArgs(value as string[]) : value;
    return list.map((item) => scrubTexts(item, clean));
  }
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(
      Object.entries(value).map(([name, item]) => [
        name.replace(LONE_SURROGATE, "\uFFFD"),
        scrubTexts(item, clean, name),
      ]),
    );
  }
  return value;
}

/** A snapshot of the stores at this moment, redacted as the options ask. */
export function buildDiagnosticsPayload(options: RedactionOptions): DiagnosticsPayload {
  const redaction = { redactUrls: options.redactUrls, redactPaths: options.redactPaths };
  const storedSettings = useSettingsStore.getState().settings;
  const cookiesPath =
    typeof storedSettings.cookiesFilePath === "string" ? storedSettings.cookiesFilePath : "";
  // The cookies path goes first, while it still reads as the stored text; then links, user
  // folders and sign-in secrets, as in the log's lines.
  const clean = (text: string) =>
    redactLogLine(redactCookiesPath(text, cookiesPath), redaction).replace(
      LONE_SURROGATE,
      "\uFFFD",
    );
  const scrub = <T>(value: T): T => scrubTexts(value, clean) as T;
  return {
    schemaVersion: 1,
    createdAt: new Date().toISOString(),
    redaction,
    buildInfo: {
      appMode: getAppMode(),
      userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    },
    toolsStatus: { tools: scrub(useToolsStore.getState().tools) },
    settings: scrub(storedSettings),
    presets: scrub(usePresetsStore.getState().presets),
    downloadQueue: { jobs: scrub(useJobsStore.getState().jobs.map(withoutThumbnail)) },
    historySummary: scrub(historySummary(useHistoryStore.getState().entries)),
    performance: getStartupPerformance(),
    librarySummary: scrub(librarySummary()),
    logsText: useLogsStore
      .getState()
      .logs.map((entry) => logLine(entry, clean))
      .join("\n"),
  };
}

// ---- export --------------------------------------------------------------------------------

/** Local date and time as YYYY-MM-DD_HH-MM-SS, for the names of saved files. */
export function logFileStamp(date: Date = new Date()): string {
  return (
    `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}_` +
    `${twoDigits(date.getHours())}-${twoDigits(date.getMinutes())}-${twoDigits(date.getSeconds())}`
  );
}

/** Writes the payload as a support ZIP; answers the written path. */
export function exportDiagnosticsZip(outputPath: string, payload: unknown): Promise<string> {
  return invoke<string>("export_diagnostics_zip", { outputPath, payload });
}

export type SupportZipOutcome = "saved" | "cancelled" | "failed";

/**
 * "Save support ZIP": asks where to save, builds the redacted payload and has the host write
 * it. Every failure (the dialog, the payload, the writing) ends in an error toast and an `error`
 * log entry; a cancelled dialog ends silently.
 */
export async function saveSupportZip(now: Date = new Date()): Promise<SupportZipOutcome> {
  try {
    const outputPath = await dialog.save({
      defaultPath: `Quorvex-diagnostics-${logFileStamp(now)}.zip`,
      filters: [{ name: "Zip", extensions: ["zip"] }],
    });
    if (outputPath === null || outputPath === undefined) return "cancelled";
    await learnHomeDir();
    const payload = buildDiagnosticsPayload({ redactUrls: true, redactPaths: true });
    await exportDiagnosticsZip(outputPath, payload);
    toast.success("Saved support ZIP", { description: "Redacted logs and app details are ready." });
    return "saved";
  } catch (error) {
    const message = errorMessage(error);
    addLog({ level: "error", message: `Report export failed: ${message}` });
    toast.error(`Report export failed: ${message}`);
    return "failed";
  }
}
