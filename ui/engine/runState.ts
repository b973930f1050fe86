// What one job's run carries from step to step, and how a pause or stop the user asked for ends
// it: pause and stop end a run by killing its process, and the run turns that into "Paused" or
// "Stopped".

import { addLog, addLogSoon, type LogLevel } from "../core/logs";
import type { Settings } from "../core/settings";
import { findJob, useJobsStore } from "./jobs";
import type { SubtitlePreferences } from "./subtitles";
import type { DownloadJob, JobPatch, Preset, PendingControl, ToolInvocation } from "./types";

/** What an outcome needs of its run: the job, and the preset and settings it began with. */
export interface RunContext {
  jobId: string;
  /** The job's link as the run began; still known when the job is removed meanwhile. */
  url: string;
  preset: Pick<Preset, "name">;
  settings: Settings;
}

export interface Run extends RunContext {
  snapshot: DownloadJob;
  preset: Preset;
  subtitles: SubtitlePreferences;
  ytDlp?: ToolInvocation;
  /** Where yt-dlp writes the output marker lines of this run's attempts. */
  markerFile?: string;
  /** The job's own folder, in its download folder: the run's tools work in it. */
  jobFolder?: string;
}

export const update = (id: string, patch: JobPatch) => useJobsStore.getState().updateJob(id, patch);

export function logFor(run: Run, message: string, level: LogLevel = "info"): void {
  addLog({ level, message, jobId: run.jobId });
}

/** Logs a line the tool printed; lines of one frame reach the log together. */
export function logLineFor(run: Run, message: string, level: LogLevel = "info"): void {
  addLogSoon({ level, message, jobId: run.jobId });
}

/** What the end of a run by the user's control needs: the job, and how it stood at the start. */
type ControlledRun = Pick<Run, "jobId" | "snapshot">;

export function endPaused(run: ControlledRun, detail = "Paused. Resume to continue."): void {
  const job = findJob(run.jobId);
  if (!job) return;
  update(run.jobId, {
    status: "Paused",
    phase: job.phase ?? "Downloading streams",
    statusDetail: detail,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
    resumeBehavior: job.resumeBehavior ?? run.snapshot.resumeBehavior ?? "continue",
  });
}

export function endStopped(
  run: ControlledRun,
  detail = "Stopped during processing. Restart to run again.",
): void {
  const job = findJob(run.jobId);
  if (!job) return;
  update(run.jobId, {
    status: "Stopped",
    phase: job.phase ?? "Converting with FFmpeg",
    statusDetail: detail,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
    resumeBehavior: "restart",
    progress: 0,
  });
}

/** Ends the run when the user paused or stopped it meanwhile; true when it did. */
export function endByControl(
  run: ControlledRun,
  control: PendingControl | undefined,
  stopDetail?: string,
): boolean {
  if (control === "pause") endPaused(run);
  else if (control === "stop") endStopped(run, stopDetail);
  return control !== undefined;
}
