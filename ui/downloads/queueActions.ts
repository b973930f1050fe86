// What the queue's buttons and menus do beyond a single store call: removal (which the user can
// take back while it would throw fetched data away) and bulk copying with their toasts, clearing
// finished jobs, retrying failures, and the file actions of a job card. Every outcome the user
// should know of ends in a toast; failures also reach the log.

import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { deleteFile, errorMessage } from "../core/commands";
import { addLog, useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useNavigationStore } from "../core/navigation";
import { findJob, useJobsStore } from "../engine/jobs";
import { copyFilesToClipboard, wroteOutputFile } from "../engine/outputFiles";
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

/**
 * The note of the removals that can still be taken back. One note holds them all, so that no
 * Undo is ever a note the toaster keeps out of view: each new one is counted in and gives the
 * note its time again, and its Undo brings every one of them back.
 */
interface RemovalNote {
  id: string;
  tokens: number[];
  /** How many jobs the removals took. */
  count: number;
  timer?: ReturnType<typeof setTimeout>;
  /** Carried out or taken back: the note is done. */
  settled: boolean;
}

let openNote: RemovalNote | undefined;
let notesShown = 0;

const KEPT_UNTIL_CLOSED = "What was downloaded so far is deleted when this note closes.";

/** Carries out or takes back every removal of the note, once. */
function settleNote(note: RemovalNote, settle: (token: number) => unknown, lastFirst = false) {
  if (note.settled) return;
  note.settled = true;
  clearTimeout(note.timer);
  if (openNote === note) openNote = undefined;
  for (const token of lastFirst ? [...note.tokens].reverse() : note.tokens) settle(token);
}

/**
 * Keeps the removal's files until the note closes: `UNDO_WINDOW_MS` after the last removal it
 * holds, or when the user closes it. A note of a single removal keeps the removal's own words.
 */
function holdInNote(token: number, count: number, title: string, description?: string): void {
  const note = openNote ?? { id: `removals-${++notesShown}`, tokens: [], count: 0, settled: false };
  openNote = note;
  note.tokens.push(token);
  note.count += count;
  clearTimeout(note.timer);
  note.timer = setTimeout(() => {
    // The deletion first: it must not hang on the note's own library.
    settleNote(note, carryOut);
    toast.dismiss(note.id);
  }, UNDO_WINDOW_MS);
  const single = note.tokens.length === 1;
  toast.success(single ? title : `Removed ${plural(note.count, "download")}`, {
    id: note.id,
    description: (single && description) || KEPT_UNTIL_CLOSED,
    // The note's own timer closes it, from its last removal; the library's would not start again.
    duration: Infinity,
    // The last removal first: each job returns to the place it had when it was removed.
    action: { label: "Undo", onClick: () => settleNote(note, undoRemoval, true) },
    onDismiss: () => settleNote(note, carryOut),
  });
}

/**
 * Takes the jobs out of the list at once. A removal that throws fetched data away (a partial
 * download) deletes nothing until the note that tells of it closes, and its Undo brings the jobs
 * back; any other is carried out at once (once the jobs' runs have ended) and answers false, to
 * be told, if at all, without an Undo. A failed cleanup is logged and never keeps a job.
 */
async function dropJobs(ids: readonly string[], title: string, description?: string) {
  const jobs = ids.flatMap((id) => findJob(id) ?? []);
  const token = removeJobs(ids);
  if (token === undefined) return false;
  const { defaultDownloadDir } = useSettingsStore.getState().settings;
  const held = await Promise.all(jobs.map((job) => holdsFetchedData(job, defaultDownloadDir)));
  if (!held.includes(true)) {
    void carryOut(token);
    return false;
  }
  holdInNote(token, jobs.length, title, description);
  return true;
}

/** Removes one job; one that held fetched data says so, with a way to take it back. */
export async function removeJobWithUndo(id: string): Promise<void> {
  await dropJobs([id], `Removed ${plural(1, "download")}`);
}

export async function removeSelectedJobs(ids: readonly string[]): Promise<void> {
  const title = `Removed ${plural(ids.length, "download")}`;
  if (!(await dropJobs(ids, title))) toast.success(title);
}

/** Test seam: forgets the open note. */
export function resetRemovalNoteForTest(): void {
  if (openNote) clearTimeout(openNote.timer);
  openNote = undefined;
}

/** Removes every Done and Failed job and answers their ids. */
export function clearCompletedJobs(): string[] {
  const finished = useJobsStore
    .getState()
    .jobs.filter((job) => job.status === "Done" || job.status === "Failed")
    .map((job) => job.id);
  if (finished.length === 0) return [];
  const title = "Cleared completed downloads";
  const description = plural(finished.length, "download");
  void dropJobs(finished, title, description).then(
    (held) => held || toast.success(title, { description }),
  );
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
