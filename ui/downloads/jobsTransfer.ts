// Jobs export and import: the link, preset and per-job options of queue jobs written to a JSON
// file, and such a file read back as new queued jobs. A file can come from anywhere, so every
// entry is read as untrusted: its link must pass the same check as a typed link, only options
// the engine knows, with the types it expects, reach the new job, and its files stay in a folder
// the user chose.

import { toast } from "sonner";
import { readTextFile, writeTextFile } from "../core/commands";
import { useSettingsStore } from "../core/settings";
import { dialog } from "../core/shell";
import { useJobsStore } from "../engine/jobs";
import { isDownloadableUrl } from "../engine/links";
import { folderWithin, templateLeavesFolder } from "../engine/outputTemplate";
import { useLibraryStore } from "../library/libraryStore";
import type { JobOverrides, SourceRef } from "../engine/types";
import { twoDigits } from "../core/format";

export interface ExportedJob {
  url: string;
  presetId: string;
  overrides?: JobOverrides;
}

export interface JobsExportFile {
  version: 1;
  createdAt: string;
  jobs: ExportedJob[];
}

/** More than this many jobs in one file is refused whole: the queue is made for thousands. */
export const IMPORT_LIMIT = 10_000;

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

export function exportFileName(now: Date): string {
  const date = `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`;
  const time = [now.getHours(), now.getMinutes(), now.getSeconds()].map(twoDigits).join("-");
  return `Quorvex-jobs-${date}_${time}.json`;
}

export function buildExportFile(selectedIds: readonly string[], now: Date): JobsExportFile {
  const wanted = new Set(selectedIds);
  const jobs = useJobsStore
    .getState()
    .jobs.filter((job) => wanted.size === 0 || wanted.has(job.id))
    .map(({ url, presetId, overrides }) =>
      overrides === undefined ? { url, presetId } : { url, presetId, overrides },
    );
  return { version: 1, createdAt: now.toISOString(), jobs };
}

export async function exportJobs(selectedIds: readonly string[]): Promise<void> {
  const now = new Date();
  const file = buildExportFile(selectedIds, now);
  if (file.jobs.length === 0) {
    toast.info("No jobs to export");
    return;
  }
  try {
    const path = await dialog.save({ filters: JSON_FILTER, defaultPath: exportFileName(now) });
    if (!path) return;
    await writeTextFile(path, JSON.stringify(file, null, 2));
  } catch {
    return;
  }
  toast.success("Exported jobs", { description: `${file.jobs.length} job(s)` });
}

// ---- reading a file --------------------------------------------------------------------------

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isText = (value: unknown): value is string => typeof value === "string";
const oneOf =
  <T extends string>(...values: T[]) =>
  (value: unknown): value is T =>
    typeof value === "string" && (values as string[]).includes(value);
const isTextList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every(isText);

const OVERRIDE_CHECKS: Record<keyof JobOverrides, (value: unknown) => boolean> = {
  format: isText,
  downloadDir: isText,
  filenameTemplate: isText,
  clipStartTime: isText,
  clipEndTime: isText,
  chapterMode: oneOf("preserve", "split"),
  playlistItem: (value) => Number.isSafeInteger(value) && (value as number) > 0,
  origin: oneOf("app", "tray", "deeplink"),
  sourceRef: isObject,
  collectionId: isText,
  appliedRuleId: isText,
  subtitleMode: oneOf("off", "on", "only"),
  subtitleOnly: (value) => typeof value === "boolean",
  subtitleSourcePolicy: oneOf("manual-then-auto", "manual", "auto"),
  subtitleLanguageMode: oneOf("preferred", "all", "custom"),
  subtitleLanguages: isTextList,
  subtitleFormat: oneOf("original", "srt", "vtt"),
};

const SOURCE_REF_KEYS = ["watchlistId", "creator", "creatorId", "playlist", "playlistId"] as const;

function cleanSourceRef(value: Json): SourceRef | undefined {
  const ref: SourceRef = {};
  for (const key of SOURCE_REF_KEYS) if (isText(value[key])) ref[key] = value[key];
  return Object.keys(ref).length > 0 ? ref : undefined;
}

/** The options of an imported entry that the engine knows, each with the type it expects. */
export function cleanOverrides(value: unknown): JobOverrides | undefined {
  if (!isObject(value)) return undefined;
  const overrides: Record<string, unknown> = {};
  for (const [key, check] of Object.entries(OVERRIDE_CHECKS)) {
    const field = value[key];
    if (!check(field)) continue;
    const kept = key === "sourceRef" ? cleanSourceRef(field as Json) : field;
    if (kept !== undefined) overrides[key] = kept;
  }
  return overrides as JobOverrides;
}

/**
 * The folders the user chose: the settings' download folder, the library's folders and those of
 * its rules, and the folders of jobs already in the queue.
 */
function chosenFolders(): string[] {
  const { collections, rules } = useLibraryStore.getState();
  return [
    useSettingsStore.getState().settings.defaultDownloadDir,
    ...collections.map((collection) => collection.folder),
    ...rules.map((rule) => rule.downloadDir),
    ...useJobsStore.getState().jobs.map((job) => job.overrides?.downloadDir),
  ].filter((folder): folder is string => typeof folder === "string" && folder.trim() !== "");
}

/**
 * An imported job's options with its files kept where the user keeps files: a folder elsewhere
 * gives way to the default folder, and a template that leads out of its folder to the default
 * name.
 */
function confined(overrides: JobOverrides, folders: readonly string[]): JobOverrides {
  const kept = { ...overrides };
  if (kept.downloadDir !== undefined) {
    const inside = folderWithin(kept.downloadDir, folders);
    if (inside === undefined) delete kept.downloadDir;
    else kept.downloadDir = inside;
  }
  if (kept.filenameTemplate !== undefined && templateLeavesFolder(kept.filenameTemplate))
    delete kept.filenameTemplate;
  return kept;
}

export type ImportReading =
  | { kind: "jobs"; jobs: ExportedJob[]; refusedLinks: number }
  | { kind: "empty" }
  | { kind: "too-many"; count: number };

/** What a parsed jobs file holds that can become jobs, its folders checked against `folders`. */
export function readImportFile(parsed: unknown, folders: readonly string[]): ImportReading {
  const listed = isObject(parsed) && Array.isArray(parsed.jobs) ? parsed.jobs : [];
  const entries = listed.filter(
    (entry): entry is Json => isObject(entry) && isText(entry.url) && isText(entry.presetId),
  );
  if (entries.length === 0) return { kind: "empty" };
  if (entries.length > IMPORT_LIMIT) return { kind: "too-many", count: entries.length };
  const jobs: ExportedJob[] = [];
  let refusedLinks = 0;
  for (const entry of entries) {
    const url = (entry.url as string).trim();
    if (!isDownloadableUrl(url)) {
      refusedLinks += 1;
      continue;
    }
    const cleaned = cleanOverrides(entry.overrides);
    const overrides = cleaned && confined(cleaned, folders);
    jobs.push(
      overrides === undefined
        ? { url, presetId: entry.presetId as string }
        : { url, presetId: entry.presetId as string, overrides },
    );
  }
  if (jobs.length === 0) return { kind: "empty" };
  return { kind: "jobs", jobs, refusedLinks };
}

export async function importJobs(): Promise<void> {
  let parsed: unknown;
  try {
    const picked = await dialog.open({ filters: JSON_FILTER, multiple: false });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    parsed = JSON.parse(await readTextFile(path));
  } catch {
    return;
  }
  if (parsed === null) return;
  const reading = readImportFile(parsed, chosenFolders());
  if (reading.kind === "empty") {
    toast.error("No jobs found in file");
    return;
  }
  if (reading.kind === "too-many") {
    toast.error("Too many jobs in file", {
      description: `The file lists ${reading.count} jobs; at most ${IMPORT_LIMIT} can be imported at once.`,
    });
    return;
  }
  // Added last to first: each new job goes on top, so the file's first entry ends up first.
  useJobsStore.getState().addJobs([...reading.jobs].reverse());
  toast.success("Imported jobs", { description: `${reading.jobs.length} job(s)` });
  if (reading.refusedLinks > 0)
    toast.warning(`Skipped ${reading.refusedLinks} job(s)`, {
      description: "Only http and https links can be downloaded.",
    });
}
