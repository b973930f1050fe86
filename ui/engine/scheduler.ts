// The queue: which jobs run, in which order, and the user's controls on single jobs.
//
// A job holds a slot from the moment `startJob` accepts it until its run returns. Pause and stop
// reach a running job by killing its tool process; the run then sees its attempt end, takes the
// pending control and leaves the job "Paused" or "Stopped". Asked while no process runs (the
// readiness check, the probes, between two attempts), the control waits for the run, which
// starts nothing more and ends the same way.

import { useAppRuntimeStore } from "../core/appRuntime";
import { errorMessage, errorText } from "../core/commands";
import { addLog } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { isInstagramUrl } from "./instagram";
import { effectiveQueueOrder, findJob, isActiveStatus, useJobsStore } from "./jobs";
import { remapLegacyPresetId } from "./presets";
import { endByControl } from "./runState";
import {
  PRESET_CHANGE_FIELDS,
  type DownloadJob,
  type JobOverrides,
  type PendingControl,
  type PresetChangedFrom,
  type ToolProcessHandle,
} from "./types";

/** What the scheduler needs of the rest of the engine; the runner module provides it. */
export interface SchedulerRuntime {
  /** Whether yt-dlp can be used; reports its own failures. */
  ensureYtDlpReady: () => Promise<boolean>;
  /** Carries one job from its start to an outcome. */
  runJob: (id: string) => Promise<void>;
  /** Settles once the jobs list is on disk, so a crash after the tools start loses no job. */
  jobsSaved: () => Promise<void>;
  /** Whether the History, as it stands now, has reached the disk; rejects when it cannot. */
  historySaved: () => Promise<boolean>;
}

const notConnected = async (): Promise<never> => {
  throw new Error("The download runner is not connected");
};

const savedAlready = async () => undefined;
const historyAlreadySaved = async () => true;

const UNCONNECTED: SchedulerRuntime = {
  ensureYtDlpReady: notConnected,
  runJob: notConnected,
  jobsSaved: savedAlready,
  historySaved: historyAlreadySaved,
};

let runtime: SchedulerRuntime = UNCONNECTED;

export function setSchedulerRuntime(next: Partial<SchedulerRuntime>): void {
  runtime = { ...runtime, ...next };
}

/**
 * Settles once the jobs list, as it stands now, is on disk; rejects with why it is not. A step
 * that waits for it goes no further without it: a crash or a quit after the step would leave a
 * list that does not know what the step began.
 */
export const jobsOnDisk = (): Promise<void> => runtime.jobsSaved();

/** Whether the History, as it stands now, has reached the disk; rejects when it cannot. */
export const historyOnDisk = (): Promise<boolean> => runtime.historySaved();

/** Why a step that waited for the jobs list on disk did not go on. */
export function listNotSavedReason(error: unknown, outcome: string): string {
  return `The download list could not be saved, so ${outcome}: ${errorText(error)}`;
}

export const NOT_STARTED = "the download did not start";

/** Why the finished files of a download stay in its folder: the plan did not reach the disk. */
export function planNotSavedReason(error: unknown, jobFolder: string): string {
  return `${listNotSavedReason(error, "nothing was moved")}. The download is kept in ${jobFolder}; retry to put it in place.`;
}

/** What a started job shows until its tools run. */
export const PREPARING_DOWNLOAD: Readonly<Partial<DownloadJob>> = Object.freeze({
  status: "Downloading",
  phase: "Resolving formats",
  statusDetail: "Preparing download",
  progress: 0,
  speed: undefined,
  eta: undefined,
});

// Per-job tables, in memory only while the app runs.
/** Jobs whose run is under way: from its start until the run has returned. */
const runsUnderWay = new Set<string>();
/** Who waits for the end of a job's run, by job id. */
const runEndWaiters = new Map<string, Array<() => void>>();
/** yt-dlp process of each job's current attempt; written by the runner. */
export const ytDlpHandles = new Map<string, ToolProcessHandle>();
/** The separate FFmpeg conversion of a job; written by the runner. */
export const ffmpegHandles = new Map<string, ToolProcessHandle>();
const pendingControls = new Map<string, PendingControl>();

/** Test seam: forgets every table and the runner. */
export function resetSchedulerForTest(): void {
  runsUnderWay.clear();
  runEndWaiters.clear();
  ytDlpHandles.clear();
  ffmpegHandles.clear();
  pendingControls.clear();
  runtime = UNCONNECTED;
}

/**
 * Settles once the job's run, if one is under way, has returned: its tools have ended and it
 * touches the job's files no more.
 */
export function runEnded(id: string): Promise<void> {
  if (!runsUnderWay.has(id)) return Promise.resolve();
  return new Promise((ended) => runEndWaiters.set(id, [...(runEndWaiters.get(id) ?? []), ended]));
}

/** Whether a run of the job is under way. */
export const runUnderWay = (id: string): boolean => runsUnderWay.has(id);

/** Ids of the jobs that hold a slot: being started, downloading or post-processing. */
export function activeJobIds(jobs: readonly DownloadJob[]): Set<string> {
  const ids = new Set(runsUnderWay);
  for (const job of jobs) if (isActiveStatus(job.status)) ids.add(job.id);
  return ids;
}

function slotCount(): number {
  const max = useSettingsStore.getState().settings.maxConcurrency;
  return typeof max === "number" && max >= 1 ? Math.floor(max) : 1;
}

function isQueuePaused(): boolean {
  return useAppRuntimeStore.getState().queuePaused;
}

function update(id: string, patch: Partial<DownloadJob>): void {
  useJobsStore.getState().updateJob(id, patch);
}

/** Candidates among the jobs, limited to `ids` when given and to jobs without a slot. */
function freeCandidates(ids: readonly string[] | undefined, accept: (job: DownloadJob) => boolean) {
  const jobs = useJobsStore.getState().jobs;
  const active = activeJobIds(jobs);
  const free = Math.max(0, slotCount() - active.size);
  const wanted = ids ? new Set(ids) : undefined;
  const candidates = jobs.filter(
    (job) => accept(job) && !active.has(job.id) && (!wanted || wanted.has(job.id)),
  );
  return { free, candidates };
}

function startEach(jobs: readonly DownloadJob[]): number {
  let started = 0;
  for (const job of jobs) if (startJob(job.id)) started += 1;
  return started;
}

/** Starts the waiting jobs that free slots allow, highest start priority first. */
export function fillQueueSlots(
  ids?: readonly string[],
  options?: { ignoreQueuePaused?: boolean },
): number {
  if (isQueuePaused() && options?.ignoreQueuePaused !== true) return 0;
  const { free, candidates } = freeCandidates(ids, (job) => job.status === "Queued");
  if (free === 0) return 0;
  candidates.sort((a, b) => effectiveQueueOrder(b) - effectiveQueueOrder(a));
  return startEach(candidates.slice(0, free));
}

/** Starts failed jobs again into free slots, the most recently failed first. */
export function retryFailedJobs(ids?: readonly string[]): number {
  if (isQueuePaused()) return 0;
  const { free, candidates } = freeCandidates(ids, (job) => job.status === "Failed");
  if (free === 0) return 0;
  const failedAt = (job: DownloadJob) =>
    typeof job.statusChangedAt === "number" ? job.statusChangedAt : job.createdAt;
  candidates.sort((a, b) => failedAt(b) - failedAt(a));
  return startEach(candidates.slice(0, free));
}

/**
 * Accepts a job and begins its start; the run goes on after this returns. The job is marked
 * before the first await, so calls made one after another never start it twice.
 */
export function startJob(id: string): boolean {
  const job = findJob(id);
  if (!job || runsUnderWay.has(id) || isActiveStatus(job.status) || job.status === "Done")
    return false;
  runsUnderWay.add(id);
  update(id, PREPARING_DOWNLOAD);
  void runStartedJob(id);
  return true;
}

async function isYtDlpReady(): Promise<boolean> {
  try {
    return await runtime.ensureYtDlpReady();
  } catch (error) {
    addLog({ level: "error", message: `yt-dlp readiness check failed: ${errorText(error)}` });
    return false;
  }
}

async function runStartedJob(id: string): Promise<void> {
  try {
    const ready = await isYtDlpReady();
    // A pause asked while the check ran is the job's outcome: nothing has started yet.
    const job = findJob(id);
    if (job && endByControl({ jobId: id, snapshot: job }, takePendingControl(id))) return;
    if (!ready) {
      failUnstarted(id, "yt-dlp is not available");
      return;
    }
    try {
      await runtime.jobsSaved();
    } catch (error) {
      const reason = listNotSavedReason(error, NOT_STARTED);
      addLog({ level: "error", message: reason, jobId: id });
      failUnstarted(id, reason);
      return;
    }
    await runtime.runJob(id);
  } catch (error) {
    endEscapedRun(id, error);
  } finally {
    runsUnderWay.delete(id);
    // A control that no run took must not end the job's next run.
    pendingControls.delete(id);
    const waiters = runEndWaiters.get(id) ?? [];
    runEndWaiters.delete(id);
    fillQueueSlots();
    for (const ended of waiters) ended();
  }
}

/** A started job that ends before its run begins. */
function failUnstarted(id: string, reason: string): void {
  update(id, {
    status: "Failed",
    phase: "Resolving formats",
    statusDetail: reason,
    progress: 0,
    speed: undefined,
    eta: undefined,
  });
}

/** A run that ended with an error must not leave its job counting as active. */
function endEscapedRun(id: string, error: unknown): void {
  addLog({ level: "error", message: `Download run failed: ${errorText(error)}`, jobId: id });
  const job = findJob(id);
  if (!job || !isActiveStatus(job.status)) return;
  update(id, {
    status: "Failed",
    statusDetail:
      errorMessage(error) || "Download failed — open Logs for this job for full details",
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
  });
}

interface ControlTexts {
  control: PendingControl;
  pending: Partial<DownloadJob>;
  requested: string;
  /** Logged when no process runs, and the control waits for the run. */
  held: string;
  failedLog: string;
  failedDetail: string;
}

/**
 * Whether a control can reach the job's run: through its process, or, while none runs, by
 * waiting for the run. The Instagram web path runs no tool that a control could end.
 */
function controllable(job: DownloadJob, handle: ToolProcessHandle | undefined): boolean {
  return handle !== undefined || (runsUnderWay.has(job.id) && !isInstagramUrl(job.url));
}

async function controlRun(
  id: string,
  handle: ToolProcessHandle | undefined,
  texts: ControlTexts,
): Promise<boolean> {
  pendingControls.set(id, texts.control);
  update(id, { ...texts.pending, speed: undefined, eta: undefined });
  if (!handle) {
    addLog({ level: "info", message: texts.held, jobId: id });
    return true;
  }
  try {
    await handle.kill();
  } catch (error) {
    pendingControls.delete(id);
    addLog({ level: "error", message: `${texts.failedLog}: ${errorText(error)}`, jobId: id });
    update(id, { statusDetail: texts.failedDetail });
    return false;
  }
  addLog({ level: "info", message: texts.requested, jobId: id });
  return true;
}

/** Pauses a downloading job by ending its yt-dlp process; the next run continues the file. */
export async function pauseJob(id: string): Promise<boolean> {
  const job = findJob(id);
  const handle = ytDlpHandles.get(id);
  if (!job || job.status !== "Downloading" || !controllable(job, handle)) return false;
  return controlRun(id, handle, {
    control: "pause",
    pending: { statusDetail: "Pausing download...", resumeBehavior: "continue" },
    requested: "Pause requested for active yt-dlp download",
    held: "Pause requested while no yt-dlp runs: the job pauses before anything more starts",
    failedLog: "Failed to pause download",
    failedDetail: "Could not pause download",
  });
}

/** Stops a post-processing job by ending its conversion or yt-dlp; the next run starts over. */
export async function stopJob(id: string): Promise<boolean> {
  const job = findJob(id);
  const handle = ffmpegHandles.get(id) ?? ytDlpHandles.get(id);
  if (!job || job.status !== "Post-processing" || !controllable(job, handle)) return false;
  return controlRun(id, handle, {
    control: "stop",
    pending: { statusDetail: "Stopping current process...", resumeBehavior: "restart" },
    requested: "Stop requested for active post-processing job",
    held: "Stop requested while no tool runs: the job stops before anything more starts",
    failedLog: "Failed to stop processing job",
    failedDetail: "Could not stop current process",
  });
}

/** Puts a paused or stopped job back in the queue, and starts it when a slot is free. */
export function resumeJob(id: string): boolean {
  const job = findJob(id);
  if (!job || (job.status !== "Paused" && job.status !== "Stopped")) return false;
  const restart = job.resumeBehavior === "restart";
  const paused = isQueuePaused();
  update(id, {
    status: "Queued",
    phase: "Resolving formats",
    statusDetail: paused
      ? "Queue paused"
      : restart
        ? "Restarting with new preset"
        : "Resuming download",
    ...(restart ? { progress: 0 } : {}),
    // The run to come starts over: no choice takes the change of preset back after it.
    presetChangedFrom: undefined,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
  });
  if (!paused) fillQueueSlots([id]);
  return true;
}

/** Overrides that survive a change of preset: where the file goes, its name, the clip, the origin. */
const KEPT_OVERRIDES = [
  "downloadDir",
  "filenameTemplate",
  "clipStartTime",
  "clipEndTime",
  "origin",
] as const;

/**
 * Gives a paused or stopped job another preset; its next run starts from the beginning. The
 * preset its partial files were fetched with, chosen again before that run, takes the change back.
 */
export function changeJobPreset(id: string, presetId: string): boolean {
  const job = findJob(id);
  if (!job || (job.status !== "Paused" && job.status !== "Stopped")) return false;
  const chosen = remapLegacyPresetId(presetId);
  const from = job.presetChangedFrom ?? presetFieldsOf(job);
  if (chosen === from.presetId) {
    // The stored record is a file the user can edit: only the fields a change replaced return.
    update(id, { ...presetFieldsOf(from), presetChangedFrom: undefined });
    return true;
  }
  const overrides: JobOverrides = {};
  for (const key of KEPT_OVERRIDES) {
    const value = job.overrides?.[key];
    if (value !== undefined) Object.assign(overrides, { [key]: value });
  }
  update(id, {
    presetId: chosen,
    overrides,
    progress: 0,
    speed: undefined,
    eta: undefined,
    phase: "Resolving formats",
    statusDetail:
      job.status === "Stopped"
        ? "Preset changed. Restart to run again with the new preset."
        : "Preset changed. Resume to restart with the new preset.",
    resumeBehavior: "restart",
    fallbackUsed: false,
    fallbackFormat: undefined,
    ffmpegProgressKnown: undefined,
    presetChangedFrom: from,
  });
  return true;
}

/** The fields a change of preset replaces, each one the job has; an absent one stays absent. */
function presetFieldsOf(fields: Partial<PresetChangedFrom>): PresetChangedFrom {
  const kept: Partial<PresetChangedFrom> = {};
  for (const key of PRESET_CHANGE_FIELDS) {
    // An absent field is given as undefined, which the update takes as "remove it".
    Object.assign(kept, { [key]: fields[key] });
  }
  return kept as PresetChangedFrom;
}

/** The pause or stop waiting for the job's run, removed as it is taken. */
export function takePendingControl(id: string): PendingControl | undefined {
  const control = pendingControls.get(id);
  pendingControls.delete(id);
  return control;
}

/** Whether a pause or stop waits for the job's run, which then starts nothing more. */
export function controlPending(id: string): boolean {
  return pendingControls.has(id);
}

/** The pause or stop the user asked of the job's run and the run has not yet taken. */
export function pendingControlOf(id: string): PendingControl | undefined {
  return pendingControls.get(id);
}

/**
 * Starts a tool process of a job's run and registers it in `table`, where pause and stop find
 * it. Nothing starts while a control waits for the run; a control that came while the process
 * was starting ends it at once. Answers the process, or nothing when none started.
 */
export async function startUnlessControlled(
  table: Map<string, ToolProcessHandle>,
  id: string,
  start: () => Promise<ToolProcessHandle>,
): Promise<ToolProcessHandle | undefined> {
  if (controlPending(id)) return undefined;
  const handle = await start();
  table.set(id, handle);
  if (controlPending(id)) await handle.kill();
  return handle;
}
