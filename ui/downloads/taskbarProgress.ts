// The progress bar on the window's taskbar button: empty while nothing runs, else the mean
// progress of the running jobs (a job in post-processing counts as done with its transfer).

import { errorText } from "../core/commands";
import { addLog } from "../core/logs";
import { appWindow, type ProgressBarStatus } from "../core/shell";
import type { DownloadJob } from "../engine/types";

export interface TaskbarState {
  status: ProgressBarStatus;
  progress?: number;
}

export function taskbarState(jobs: readonly DownloadJob[]): TaskbarState {
  let sum = 0;
  let running = 0;
  for (const job of jobs) {
    if (job.status === "Post-processing") sum += 100;
    else if (job.status === "Downloading")
      sum += typeof job.progress === "number" && Number.isFinite(job.progress) ? job.progress : 0;
    else continue;
    running += 1;
  }
  if (running === 0) return { status: "none" };
  // Math.round sends halves up, as the bar should (40.5 shows as 41).
  return { status: "normal", progress: Math.round(sum / running) };
}

export interface TaskbarSync {
  sync: (jobs: readonly DownloadJob[]) => void;
}

/**
 * One per mounted root view: remembers what the bar shows, so progress lines that change nothing
 * the bar shows send nothing, and whether a failure was already logged (only the first is).
 */
export function createTaskbarSync(
  setProgressBar: (state: TaskbarState) => Promise<void> = appWindow.setProgressBar,
): TaskbarSync {
  let shown: string | undefined;
  let failureLogged = false;
  return {
    sync: (jobs) => {
      const state = taskbarState(jobs);
      const key = `${state.status}:${state.progress ?? ""}`;
      if (key === shown) return;
      shown = key;
      setProgressBar(state).catch((error) => {
        // Unknown again, so the next change of the list tries once more.
        if (shown === key) shown = undefined;
        if (failureLogged) return;
        failureLogged = true;
        addLog({
          level: "warn",
          message: `Failed to update taskbar progress: ${errorText(error)}`,
        });
      });
    },
  };
}
