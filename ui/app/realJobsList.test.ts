// The jobs list the app's own loader and savers write through the real host, with the real
// yt-dlp against the local media site: a run goes on past a step that waits for the list on
// disk only once the list is there, and otherwise fails with its folder kept.

import fs from "node:fs";
import path from "node:path";
import { realEngineSuite, type RealEngine } from "../test/realEngine";
import { fileTree } from "../test/fileTree";
import { realHostMissing } from "../test/realHost";
import { resetStateStorageForTest } from "../core/storage";
import { jobFolderName } from "../engine/jobFolder";
import { useJobsStore } from "../engine/jobs";
import { retryFailedJobs, setSchedulerRuntime } from "../engine/scheduler";
import type { DownloadJob } from "../engine/types";
import {
  jobsSaved,
  loadPersistedState,
  persistOnChange,
  resetLoaderForTest,
  whenDeferredLoadDone,
} from "./loader";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const SLOW = 90_000;

describe.skipIf(realHostMissing)(`the saved jobs list ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  // The app's own loader and savers write downloads.json through the host; the list is taken
  // from the host the moment the run keeps its folder or its plan, as a full disk or a state
  // folder made read-only would take it.
  describe("a jobs list that cannot be written", () => {
    let stopSavers: (() => void) | undefined;
    afterEach(() => {
      stopSavers?.();
      stopSavers = undefined;
      resetLoaderForTest();
    });

    async function withAppSavers(engine: RealEngine): Promise<string> {
      resetStateStorageForTest();
      resetLoaderForTest();
      stopSavers = persistOnChange();
      await loadPersistedState();
      await whenDeferredLoadDone();
      setSchedulerRuntime({ jobsSaved });
      return path.join(engine.host.dataDir, "state", "downloads.json");
    }

    /** Puts a folder where downloads.json is once a job of the store meets `when`. */
    function takeTheListWhen(list: string, when: (job: DownloadJob) => boolean) {
      const stop = useJobsStore.subscribe((state) => {
        if (!state.jobs.some(when)) return;
        stop();
        fs.rmSync(list, { force: true });
        fs.mkdirSync(path.join(list, "in the way"), { recursive: true });
      });
    }

    it(
      "when the run keeps its folder, fails the job before its tools start",
      async () => {
        const engine = await suite.start({ aria2Enabled: false });
        const list = await withAppSavers(engine);
        takeTheListWhen(list, (job) => job.jobFolder !== undefined);
        await suite.site.clearLog();
        const id = engine.start(suite.site.url("/pages/video.html", "short"));
        const job = await engine.finished(id);
        expect(job.status).toBe("Failed");
        expect(job.statusDetail).toMatch(
          /^The download list could not be saved, so the download did not start: Failed to write file: /,
        );
        expect(fileTree(engine.host.downloadDir)).toEqual({});
        const fetched = (await suite.site.requests()).filter((r) => r.path.endsWith(".mp4"));
        expect(fetched).toEqual([]);
      },
      SLOW,
    );

    it(
      "when the run keeps its plan, moves nothing, fails the job and places the files at the retry",
      async () => {
        const engine = await suite.start({ aria2Enabled: false });
        const list = await withAppSavers(engine);
        takeTheListWhen(list, (job) => job.placement !== undefined);
        const id = engine.start(suite.site.url("/pages/video.html", "short"));
        const own = path.join(engine.host.downloadDir, jobFolderName(id));
        const failed = await engine.finished(id);
        expect(failed.status).toBe("Failed");
        expect(failed.statusDetail).toMatch(
          /^The download list could not be saved, so nothing was moved: Failed to write file: .*\. The download is kept in (.*); retry to put it in place\.$/,
        );
        expect(failed.statusDetail).toContain(`kept in ${own};`);
        const kept = fileTree(engine.host.downloadDir);
        expect(Object.keys(kept)).toEqual([
          path.join(jobFolderName(id), path.basename(fs.readdirSync(own)[0])),
        ]);

        fs.rmSync(list, { recursive: true });
        await suite.site.clearLog();
        expect(retryFailedJobs([id])).toBe(1);
        const job = await engine.finished(id);
        expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
        expect(Object.values(fileTree(engine.host.downloadDir))).toEqual(Object.values(kept));
        const fetched = (await suite.site.requests()).filter((r) => r.path.endsWith(".mp4"));
        expect(fetched).toEqual([]);
      },
      SLOW,
    );
  });
});
