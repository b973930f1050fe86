// Handles on the stores for the crash trials, which drive the real window through WebDriver and
// kill the program while its savers write. Like the engine's handles they exist only in a page
// under automation (the host allows that only when started with "--automation").

import { addLog, useLogsStore } from "../core/logs";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { changesStoredJobs, useJobsStore } from "../engine/jobs";
import { isPersistenceLoaded } from "./loader";
import { stateStorage, type StorageKey } from "../core/storage";
import { useSettingsStore, type Settings } from "../core/settings";

export const STATE_AUTOMATION_HANDLE = "__quorvexState";

const jobChangeTimes: number[] = [];

export function installStateAutomationHandles(): void {
  if (typeof window === "undefined" || navigator.webdriver !== true) return;
  Object.assign(window, {
    [STATE_AUTOMATION_HANDLE]: {
      /** Whether the deferred load has ended, after which every change is saved. */
      loaded: isPersistenceLoaded,
      updateSettings: (patch: Partial<Settings>) =>
        useSettingsStore.getState().updateSettings(patch),
      /** Adds a finished job, which no run picks up; answers its id. */
      addFinishedJob: (url: string) => {
        const jobs = useJobsStore.getState();
        const id = jobs.addJob(url, "default");
        jobs.updateJob(id, { status: "Done", progress: 100 });
        return id;
      },
      addHistoryEntry: (entry: HistoryEntry) => useHistoryStore.getState().addEntry(entry),
      /** Logs `count` lines, as a running download does. */
      logLines: (count: number) => {
        for (let i = 0; i < count; i++) addLog({ level: "info", message: `[trial] line ${i}` });
      },
      /**
       * Notes the time (ms since 1970) of every change of the jobs list from now on that the
       * saver writes within its bound (not a running job's progress alone).
       */
      recordJobChanges: () =>
        void useJobsStore.subscribe((state, previous) => {
          if (changesStoredJobs(previous.jobs, state.jobs)) jobChangeTimes.push(Date.now());
        }),
      /** The times noted since the last call. */
      takeJobChanges: () => jobChangeTimes.splice(0),
      /** The log's last lines, for a test to show beside its failure. */
      lastLogLines: (count: number) =>
        useLogsStore
          .getState()
          .logs.slice(-count)
          .map((entry) => `${entry.level}: ${entry.message}`),
      /** Writes the archive as its saver does; answers the milliseconds it took (benchmarks). */
      timeHistorySave: async () => {
        const start = performance.now();
        await stateStorage.saveHistory(useHistoryStore.getState().entries);
        return performance.now() - start;
      },
      /** Reads a state file as the loader reads it; answers the milliseconds it took. */
      timeStateRead: async (key: StorageKey) => {
        const start = performance.now();
        await stateStorage.readJson(key);
        return performance.now() - start;
      },
    },
  });
}
