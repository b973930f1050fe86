// The download engine on a real host: the headless bridge, the real tools, every engine store
// fresh, and the scheduler wired to the real runner. Jobs are added and started the way the
// Downloads screen does it.

import { useLogsStore } from "../core/logs";
import { useSettingsStore, type Settings } from "../core/settings";
import { findJob, useJobsStore } from "../engine/jobs";
import { runJob } from "../engine/runner";
import {
  activeJobIds,
  fillQueueSlots,
  resetSchedulerForTest,
  setSchedulerRuntime,
} from "../engine/scheduler";
import { ensureYtDlpReady } from "../engine/toolInvocation";
import type { DownloadJob, JobOverrides } from "../engine/types";
import fs from "node:fs";
import path from "node:path";
import { setInstagramProviders } from "../engine/instagram";
import { startMediaSite, type MediaSite } from "./mediaSite";
import { startRealHost, type RealHost, type RealHostOptions } from "./realHost";
import { resetAppStores } from "./stores";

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
  resetAppStores();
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

/**
 * Puts an FFmpeg before the real one that waits 3 s before each job (not before its version
 * check), so that a stop or a removal meets yt-dlp's merge on any machine.
 */
export function holdMerges(host: RealHost): void {
  host.placeTool(
    "ffmpeg",
    '#!/bin/sh\ncase "$*" in *-version*) ;; *) sleep 3 ;; esac\nexec /usr/bin/ffmpeg "$@"\n',
  );
  host.placeTool("ffprobe", '#!/bin/sh\nexec /usr/bin/ffprobe "$@"\n');
}

export interface RealEngineSuite {
  /** The media site, started once for the suite. */
  readonly site: MediaSite;
  /** The bytes of the site's clip.mp4. */
  readonly clip: Buffer;
  /** Starts the test's engine; it ends after the test. */
  start: (settings?: Partial<Settings>, options?: RealHostOptions) => Promise<RealEngine>;
}

/**
 * Registers a suite's hooks: one media site for all its tests, one engine per test, and the
 * Instagram service addresses put back after each.
 */
export function realEngineSuite(): RealEngineSuite {
  let site: MediaSite | undefined;
  let clip: Buffer | undefined;
  let engine: RealEngine | undefined;
  beforeAll(async () => {
    site = await startMediaSite();
    clip = fs.readFileSync(path.join(site.mediaDir, "clip.mp4"));
  }, 120_000);
  afterAll(async () => site?.close());
  afterEach(async () => {
    setInstagramProviders(null);
    await engine?.dispose();
    engine = undefined;
  });
  return {
    get site() {
      return site!;
    },
    get clip() {
      return clip!;
    },
    start: async (settings, options) => (engine = await startRealEngine(settings, options)),
  };
}
