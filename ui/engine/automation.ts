// Handles on the engine for tests and benchmarks that drive the real window through WebDriver.
// They exist only in a page under automation (the host allows that only when started with
// "--automation"), so an ordinary window offers nothing of the kind.

import { stateStorage } from "../core/storage";
import { useJobsStore } from "./jobs";
import { setInstagramProviders } from "./instagram";
import { fillQueueSlots, pauseJob, resumeJob, stopJob } from "./scheduler";

export const AUTOMATION_HANDLE = "__quorvexEngine";

export function installAutomationHandles(): void {
  if (typeof window === "undefined" || navigator.webdriver !== true) return;
  Object.assign(window, {
    [AUTOMATION_HANDLE]: {
      /** Adds a job and starts it as the Downloads screen does; answers its id. */
      start: (url: string, presetId = "default") => {
        const id = useJobsStore.getState().addJob(url, presetId);
        fillQueueSlots([id], { ignoreQueuePaused: true });
        return id;
      },
      job: (id: string) => useJobsStore.getState().jobs.find((job) => job.id === id) ?? null,
      pause: pauseJob,
      stop: stopJob,
      resume: resumeJob,
      setInstagramProviders,
      /** Writes the jobs file as the saver does; answers how long it took in milliseconds. */
      saveJobs: async () => {
        const started = performance.now();
        await stateStorage.saveDownloads(useJobsStore.getState().jobs);
        return performance.now() - started;
      },
    },
  });
}
