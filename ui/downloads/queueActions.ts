// What the queue's buttons and menus do beyond a single store call: removal (which the user can
// take back while it would throw fetched data away) and bulk copying with their toasts, clearing
// finished jobs, retrying failures, and the file actions of a job card. Every outcome the user
// should know of ends in a toast; failures also reach the log.

import { toast, type ExternalToast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { deleteFile, errorMessage } from "../core/commands";
import { addLog, useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useNavigationStore } from "../core/navigation";
import { findJob, useJobsStore } from "../engine/jobs";
import {
  copyFilesToClipboard,
  removeUnfinishedJobFiles,
  wroteOutputFile,
} from "../engine/outputFiles";
import { cleanupThumbnails } from "../engine/probes";
import {
  carryOut,
  holdsFetchedData,
  removeJobs,
  undoRemoval,
  UNDO_WINDOW_MS,
} from "../engine/removals";
import { retryFailedJobs } from "../engine/scheduler";
import type { DownloadJob } from "../engine/types";
import { copyTextToClipboard } from "../core/copyText";
import { formatFailureSummary, jobOutputFiles, plural } from "./queueView";

/** Drops jobs at once, with their cached pictures and the partial files of those that never finished. */
function dropAtOnce(ids: readonly string[]): void {
  const byId = new Map(useJobsStore.getState().jobs.map((job) => [job.id, job]));
  const dropped = ids.flatMap((id) => byId.get(id) ?? []);
  for (const id of ids) {
    void cleanupThumbnails(id);
    useJobsStore.getState().removeJob(id);
  }
  const { defaultDownloadDir } = useSettingsStore.getState().settings;
  if (dropped.length > 0) void removeUnfinishedJobFiles(dropped, defaultDownloadDir);
}

/** What a toast about a removal adds: the way to take it back, while it can be. */
type UndoOffer = Pick<ExternalToast, "id" | "duration" | "action" | "onDismiss" | "description">;

/**
 * Takes the jobs out of the list, and answers what the toast that tells of it adds to offer to
 * take it back. A removal that throws fetched data away (a partial download) deletes nothing for
 * `UNDO_WINDOW_MS`, or until its toast is closed; any other is carried out at once and offers
 * nothing. A failed cleanup is logged and never keeps a job.
 */
function dropJobs(ids: readonly string[]): UndoOffer | undefined {
  if (!ids.some((id) => holdsFetchedData(findJob(id)))) {
    dropAtOnce(ids);
    return undefined;
  }
  const token = removeJobs(ids);
  if (token === undefined) return undefined;
  const id = `removal-${token}`;
  setTimeout(() => {
    // The deletion first: it must not hang on the note's own library.
    void carryOut(token);
    toast.dismiss(id);
  }, UNDO_WINDOW_MS);
  return {
    id,
    description: KEPT_UNTIL_CLOSED,
    duration: UNDO_WINDOW_MS,
    action: { label: "Undo", onClick: () => undoRemoval(token) },
    onDismiss: () => void carryOut(token),
  };
}

const KEPT_UNTIL_CLOSED = "What was downloaded so far is deleted when this note closes.";

/** Removes one job at once, taking its cached pictures and partial files with it. */
export function removeJobWithThumbnails(id: string): void {
  dropAtOnce([id]);
}

/** Removes one job; one that held fetched data says so, with a way to take it back. */
export function removeJobWithUndo(id: string): void {
  const undo = dropJobs([id]);
  if (undo) toast.success(`Removed ${plural(1, "download")}`, undo);
}

export function removeSelectedJobs(ids: readonly string[]): void {
  const undo = dropJobs(ids);
  const title = `Removed ${plural(ids.length, "download")}`;
  if (undo) toast.success(title, undo);
  else toast.success(title);
}

/** Removes every Done and Failed job and answers their ids. */
export function clearCompletedJobs(): string[] {
  const finished = useJobsStore
    .getState()
    .jobs.filter((job) => job.status === "Done" || job.status === "Failed")
    .map((job) => job.id);
  if (finished.length === 0) return [];
  const undo = dropJobs(finished);
  toast.success("Cleared completed downloads", {
    ...undo,
    description: plural(finished.length, "download"),
  });
  return finished;
}

const QUEUE_PAUSED_TOAST = "The queue is paused";
const QUEUE_PAUSED_HINT = "Resume the queue to retry failed downloads.";

/**
 * Starts the selected failed jobs again. While the queue is paused nothing would start, so the
 * user is told that instead of hearing of retries that never happen.
 */
export function retrySelectedFailed(ids: readonly string[], failedCount: number): void {
  if (useAppRuntimeStore.getState().queuePaused) {
    toast.info(QUEUE_PAUSED_TOAST, { description: QUEUE_PAUSED_HINT });
    return;
  }
  retryFailedJobs(ids);
  toast.success(`Retrying ${plural(failedCount, "download")}`);
}

/** Copies the files of the selected Done jobs, in store order. */
export async function copySelectedFiles(ids: readonly string[]): Promise<void> {
  const wanted = new Set(ids);
  const jobs = useJobsStore
    .getState()
    .jobs.filter((job) => wanted.has(job.id) && job.status === "Done");
  const withFiles = jobs.filter((job) => jobOutputFiles(job).length > 0);
  const files = withFiles.flatMap(jobOutputFiles);
  try {
    await copyFilesToClipboard(files);
    toast.success("Copied to clipboard", {
      description: `${plural(files.length, "file")} from ${plural(withFiles.length, "download")}`,
    });
  } catch (error) {
    toast.error(`Failed to copy: ${errorMessage(error)}`);
  }
}

/** Copies one finished job's files for the card. */
export async function copyJobFiles(job: DownloadJob): Promise<void> {
  const files = jobOutputFiles(job);
  if (files.length === 0) return;
  try {
    await copyFilesToClipboard(files);
    toast.success("Copied to clipboard");
  } catch (error) {
    const message = errorMessage(error);
    toast.error(`Failed to copy: ${message}`);
    addLog({ level: "error", message: `Copy failed: ${message}` });
  }
}

/**
 * Deletes the job's main file from disk; the job leaves the list either way. A file the job
 * found in the folder is not its own and is never deleted.
 */
export async function deleteJobFile(job: DownloadJob, onRemove: (id: string) => void) {
  if (!job.outputPath || !wroteOutputFile(job)) return;
  try {
    await deleteFile(job.outputPath);
    toast.success("File deleted from disk");
  } catch (error) {
    const message = errorMessage(error);
    toast.error(`Failed to delete file: ${message}`);
    addLog({ level: "error", message: `Delete file failed: ${message}` });
  }
  onRemove(job.id);
}

const ERROR_LOG_LIMIT = 10;

/** The job's recent warnings and errors, as hints for a failure report. */
export function jobLogHints(jobId: string): string[] {
  return useLogsStore
    .getState()
    .logs.filter(
      (entry) => entry.jobId === jobId && (entry.level === "error" || entry.level === "warn"),
    )
    .slice(-ERROR_LOG_LIMIT)
    .map((entry) => entry.message.replace(/^STDERR:\s*/i, "").trim())
    .filter((message) => message !== "");
}

export function copyErrorDetails(job: DownloadJob): Promise<boolean> {
  const summary = formatFailureSummary({
    title: job.title,
    url: job.url,
    statusDetail: job.statusDetail,
    logHints: jobLogHints(job.id),
  });
  return copyTextToClipboard(summary, "Error details copied");
}

export function viewJobLogs(id: string): void {
  useLogsStore.getState().setActiveJobId(id);
  useNavigationStore.getState().setScreen("logs");
}
