// How a run ends: completed (metadata, downloaded-before record, size, history entry,
// notification, clipboard copy, automatic clearing), already downloaded, or failed (with its
// failed history entry). The run waits for everything but the timed steps, so the job keeps its
// queue slot until its history entry exists.

import { errorText, generateId } from "../core/commands";
import { addLog } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { fs } from "../core/shell";
import type { AttentionRequest } from "../core/attention";
import { useAttentionStore } from "../core/attention";
import type { HistoryEntry } from "../library/historyStore";
import { recordDownloaded } from "./archives";
import { findJob, useJobsStore } from "./jobs";
import { ALREADY_IN_FOLDER, copyFilesToClipboard } from "./outputFiles";
import { historyDomain } from "./links";
import { cleanupThumbnails, fetchJobMetadata } from "./probes";
import { findPreset, usePresetsStore } from "./presets";
import type { RunContext } from "./runState";
import { historyOnDisk } from "./scheduler";
import { engineStores } from "./stores";
import { notifySuccess } from "./toolInvocation";
import type { DownloadJob, JobPatch } from "./types";

export const ALREADY_DOWNLOADED_DETAIL = "Already downloaded before";
export const COMPLETION_DELAY_MS = 50;
export const AUTO_CLEAR_DELAY_MS = 2000;

export function finishedJobTarget(jobId: string): AttentionRequest {
  return {
    screen: "downloads",
    targetType: "job",
    targetId: jobId,
    section: "recent",
    reason: "download-finished",
    actionLabel: "Show download",
  };
}

const update = (id: string, patch: JobPatch) => useJobsStore.getState().updateJob(id, patch);

function distinctPaths(paths: readonly string[]): string[] {
  return [...new Set(paths.map((path) => path.trim()).filter((path) => path !== ""))];
}

function jobFileList(job: DownloadJob): string[] {
  if (job.outputPaths?.length) return distinctPaths(job.outputPaths);
  return job.outputPath ? distinctPaths([job.outputPath]) : [];
}

/** The total size of the files in bytes, or nothing when none could be measured. */
export async function totalFileSize(paths: readonly string[]): Promise<number | undefined> {
  const list = distinctPaths(paths);
  if (list.length === 0) return undefined;
  const sizes = await Promise.all(
    list.map(async (path) => {
      try {
        const size = (await fs.stat(path)).size;
        return Number.isFinite(size) ? size : 0;
      } catch {
        return 0;
      }
    }),
  );
  const total = sizes.reduce((sum, size) => sum + size, 0);
  return total > 0 ? total : undefined;
}

function historyEntry(
  job: DownloadJob,
  run: Pick<RunContext, "preset">,
  status: HistoryEntry["status"],
  fields: Partial<HistoryEntry>,
  { id = generateId(), at = Date.now() } = {},
): HistoryEntry {
  const now = at;
  const entry: HistoryEntry = {
    id,
    url: job.url,
    title: job.title || job.url,
    downloadedAt: now,
    domain: historyDomain(job.url),
    status,
    presetId: job.presetId,
    presetName: run.preset.name,
  };
  const optional: Partial<HistoryEntry> = {
    thumbnail: job.thumbnail,
    mediaDurationSeconds: job.mediaDurationSeconds,
    duration: typeof job.createdAt === "number" ? now - job.createdAt : undefined,
    overrides: job.overrides,
    sourceRef: job.sourceRef,
    collectionId: job.collectionId,
    appliedRuleId: job.appliedRuleId,
    hasChapters: job.hasChapters,
    chapters: job.chapters,
    ...fields,
  };
  for (const [key, value] of Object.entries(optional))
    if (value !== undefined) Object.assign(entry, { [key]: value });
  return entry;
}

/**
 * The run produced its media: `finalFile` is the last output path the run reported, `fileList`
 * every file when the run knows them (the Instagram path, a subtitle-only run). `foundInPlace`:
 * the final file was in the folder before the run, and the job and its entry say so.
 */
export async function completeJob(
  run: RunContext,
  finalFile?: string,
  fileList?: readonly string[],
  foundInPlace = false,
): Promise<void> {
  const id = run.jobId;
  const listGiven = fileList && fileList.length > 0 ? [...fileList] : undefined;
  update(id, {
    status: "Post-processing",
    phase: "Generating thumbnail",
    statusDetail: "Finalizing download",
    progress: 100,
    ffmpegProgressKnown: undefined,
    outputFoundInPlace: foundInPlace || undefined,
  });
  await fetchJobMetadata(id);
  if (run.settings.skipDownloadedBefore) {
    try {
      await recordDownloaded(run.url);
    } catch (error) {
      addLog({
        level: "warn",
        message: `Failed to update app download archive: ${errorText(error)}`,
        jobId: id,
      });
    }
  }
  setTimeout(() => void delayedCompletion(id, finalFile, listGiven), COMPLETION_DELAY_MS);
  if (run.settings.autoClearFinished) {
    setTimeout(() => {
      void cleanupThumbnails(id).finally(() => useJobsStore.getState().removeJob(id));
    }, AUTO_CLEAR_DELAY_MS);
  }
  // "Done" and the entry it waits for reach the jobs list together, before the entry itself
  // reaches the History's file.
  const entryId = generateId();
  update(id, {
    status: "Done",
    statusDetail: foundInPlace ? ALREADY_IN_FOLDER : "Completed",
    placement: undefined,
    pendingHistoryEntryId: entryId,
  });
  useAttentionStore.getState().setTarget(finishedJobTarget(id));

  const job = findJob(id);
  if (!job) return;
  const finalPath = finalFile ?? job.outputPath;
  const files = listGiven ?? (finalFile ? [finalFile] : jobFileList(job));
  const size = await totalFileSize(files);
  if (size !== undefined) update(id, { fileSize: size });
  const current = findJob(id) ?? job;
  engineStores()
    .history.getState()
    .addEntry(
      historyEntry(
        current,
        run,
        "completed",
        completedFields(current, { fileSize: size, outputPath: finalPath, outputPaths: files }),
        { id: entryId },
      ),
    );
  void forgetRecordedEntry(id, entryId);
}

function completedFields(
  job: DownloadJob,
  files: { fileSize?: number; outputPath?: string; outputPaths: readonly string[] },
): Partial<HistoryEntry> {
  return {
    thumbnailSheet: job.thumbnailSheet,
    format: job.overrides?.format ?? job.fallbackFormat,
    fileSize: files.fileSize,
    outputPath: files.outputPath,
    outputPaths: files.outputPaths.length ? [...files.outputPaths] : undefined,
    outputFoundInPlace: job.outputFoundInPlace,
  };
}

/** Once the History holding the job's entry is on disk, the job no longer waits for it. */
async function forgetRecordedEntry(jobId: string, entryId: string): Promise<void> {
  try {
    if (!(await historyOnDisk())) return;
  } catch {
    // The saver has logged why; the next start records the entry.
    return;
  }
  if (findJob(jobId)?.pendingHistoryEntryId === entryId)
    update(jobId, { pendingHistoryEntryId: undefined });
}

/**
 * Records the History entry of each finished job whose entry the History does not hold: the app
 * ended between the moment the job was "Done" on disk and the moment its entry was. A job that
 * waits for no entry is never recorded again, so an entry the user deleted, or the retention
 * dropped, stays gone.
 */
export async function recordMissedHistory(): Promise<void> {
  const history = engineStores().history.getState();
  const known = new Set(history.entries.map((entry) => entry.id));
  const presets = usePresetsStore.getState().presets;
  for (const job of useJobsStore.getState().jobs) {
    const entryId = job.pendingHistoryEntryId;
    if (entryId === undefined) continue;
    if (known.has(entryId) || job.status !== "Done") {
      update(job.id, { pendingHistoryEntryId: undefined });
      continue;
    }
    const at = typeof job.statusChangedAt === "number" ? job.statusChangedAt : Date.now();
    const preset = { name: findPreset(presets, job.presetId)?.name ?? job.presetId };
    const fields = completedFields(job, { ...job, outputPaths: jobFileList(job) });
    history.addEntry(historyEntry(job, { preset }, "completed", fields, { id: entryId, at }));
    addLog({
      level: "info",
      message: `Added the History entry of ${job.title || job.url}: the app ended before it was saved`,
      jobId: job.id,
    });
    void forgetRecordedEntry(job.id, entryId);
  }
}

async function delayedCompletion(
  id: string,
  finalFile: string | undefined,
  listGiven: string[] | undefined,
): Promise<void> {
  const settings = useSettingsStore.getState().settings;
  const job = findJob(id);
  const finalPath = finalFile ?? job?.outputPath;
  const files = listGiven ?? (finalPath ? [finalPath] : job ? jobFileList(job) : []);
  if (job && finalFile && finalFile !== job.outputPath) {
    update(id, { outputPath: finalFile, ...(files.length ? { outputPaths: files } : {}) });
  }
  if (settings.notifications && job) {
    const title = job.title || "Download Complete";
    await notifySuccess(
      "Download Finished",
      job.outputFoundInPlace
        ? `${title} was already in the folder.`
        : `${title} has been downloaded successfully.`,
      finishedJobTarget(id),
    );
  }
  if (settings.autoCopyFile && files.length > 0) {
    try {
      await copyFilesToClipboard(files);
    } catch (error) {
      addLog({ level: "error", message: `Auto-copy failed: ${errorText(error)}`, jobId: id });
    }
  }
}

/** The download was skipped because it had been done before: no entry, no notification. */
export async function markAlreadyDownloaded(
  run: RunContext,
  detail = ALREADY_DOWNLOADED_DETAIL,
): Promise<void> {
  update(run.jobId, {
    status: "Done",
    phase: "Resolving formats",
    statusDetail: detail,
    progress: 100,
    speed: undefined,
    eta: undefined,
    thumbnailStatus: "ready",
    ffmpegProgressKnown: undefined,
  });
  useAttentionStore.getState().setTarget(finishedJobTarget(run.jobId));
  addLog({ level: "info", message: `Skipped by download archive: ${run.url}`, jobId: run.jobId });
}

/** The run did not succeed: the job keeps its last progress, and a failed entry is archived. */
export async function failJob(run: RunContext, reason: string): Promise<void> {
  update(run.jobId, {
    status: "Failed",
    phase: "Resolving formats",
    statusDetail: reason,
    ffmpegProgressKnown: undefined,
  });
  const job = findJob(run.jobId);
  if (!job) return;
  engineStores()
    .history.getState()
    .addEntry(
      historyEntry(job, run, "failed", {
        format: job.overrides?.format,
        outputPath: job.outputPath,
        outputPaths: job.outputPaths,
        failReason: reason,
      }),
    );
}
