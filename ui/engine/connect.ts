// Connects the engine's parts that the rest of the app reaches through seams: the scheduler's
// runner, the root view's metadata probe of a new job, the ending of a removed job's tool, and
// the removals still waiting as the app ends.

import { onExit } from "../core/exitHooks";
import { provideRootServices } from "../core/services";
import { useJobsStore } from "./jobs";
import { queueJobMetadata } from "./probes";
import { carryOutWaitingRemovals } from "./removals";
import { runJob } from "./runner";
import { ffmpegHandles, setSchedulerRuntime, ytDlpHandles } from "./scheduler";
import { ensureYtDlpReady } from "./toolInvocation";

/**
 * Ends the tool process of every job that leaves the list while its run is in a yt-dlp attempt
 * or a conversion, so a removed download does not go on writing in the background. Answers the
 * function that stops watching.
 */
export function killRunsOfRemovedJobs(): () => void {
  return useJobsStore.subscribe((state, previous) => {
    if (state.jobs === previous.jobs) return;
    if (ytDlpHandles.size === 0 && ffmpegHandles.size === 0) return;
    const present = new Set(state.jobs.map((job) => job.id));
    for (const table of [ytDlpHandles, ffmpegHandles]) {
      for (const [id, handle] of table) if (!present.has(id)) void handle.kill();
    }
  });
}

let connected = false;

/**
 * Wires the runner into the scheduler and the metadata probe into the root view, and has the
 * app's end carry out the removals it can; once.
 */
export function connectEngine(): void {
  if (connected) return;
  connected = true;
  setSchedulerRuntime({ ensureYtDlpReady, runJob });
  provideRootServices({ fetchJobMetadata: queueJobMetadata });
  killRunsOfRemovedJobs();
  onExit({ prepare: carryOutWaitingRemovals, resume: () => undefined });
}
