// The download engine on a real host: the headless bridge, the real tools, every engine store
// fresh, and the scheduler wired to the real runner. Jobs are added and started the way the
// Downloads screen does it.

import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore } from "../core/logs";
import { useSettingsStore, type Settings } from "../core/settings";
import { useAttentionStore } from "../desktop/attention";
import { findJob, useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import { runJob } from "../engine/runner";
import {
  activeJobIds,
  fillQueueSlots,
  resetSchedulerForTest,
  setSchedulerRuntime,
} from "../engine/scheduler";
import { ensureYtDlpReady } from "../engine/toolInvocation";
import type { DownloadJob, JobOverrides } from "../engine/types";
import { useHistoryStore } from "../library/historyStore";
import { defaultToolRecords, useToolsStore } from "../tools/toolsStore";
import { startRealHost, type RealHost, type RealHostOptions } from "./realHost";
import { resetStores } from "./stores";

export interface RealEngine {
  host: RealHost;
  /** Adds a job and starts it as the Downloads screen does in its start mode; answers its id. */
  start: (url: string, presetId?: string, overrides?: JobOverrides) => string;
  /** Waits until the job has been started and its run has returned; answers the job. */
  finished: (id: string, timeoutMs?: number) => Promise<DownloadJob>;
  job: (id: string) => DownloadJob;
  logs: (id?: string) => string[];
  dispose: () => Promise<void>;
}

export async function startRealEngine(
  settings: Partial<Settings> = {},
  options: RealHostOptions = {},
): Promise<RealEngine> {
  const host = await startRealHost(options);
  resetSchedulerForTest();
  resetStores(
    useSettingsStore,
    usePresetsStore,
    useJobsStore,
    useLogsStore,
    useHistoryStore,
    useToolsStore,
    useAppRuntimeStore,
    useAttentionStore,
  );
  useToolsStore.setState({ tools: defaultToolRecords() });
  useSettingsStore.getState().updateSettings({
    defaultDownloadDir: host.downloadDir,
    // No desktop to notify or copy to behind the bridge.
    notifications: false,
    autoCopyFile: false,
    ...settings,
  });
  setSchedulerRuntime({ ensureYtDlpReady, runJob });

  const job = (id: string) => findJob(id) as DownloadJob;
  return {
    host,
    job,
    start: (url, presetId = "default", overrides) => {
      const id = useJobsStore.getState().addJob(url, presetId, overrides);
      fillQueueSlots([id], { ignoreQueuePaused: true });
      return id;
    },
    finished: async (id, timeoutMs = 60_000) => {
      // A job without a free slot waits "Queued" until an earlier run ends and frees one.
      await vi.waitFor(
        () => {
          expect(job(id).status).not.toBe("Queued");
          expect(activeJobIds(useJobsStore.getState().jobs).has(id)).toBe(false);
        },
        { timeout: timeoutMs, interval: 50 },
      );
      return job(id);
    },
    logs: (id) =>
      useLogsStore
        .getState()
        .logs.filter((entry) => id === undefined || entry.jobId === id)
        .map((entry) => entry.message),
    dispose: async () => {
      resetSchedulerForTest();
      await host.dispose();
    },
  };
}
