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
import { testJob } from "../test/jobs";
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
  // A merged list, a restored backup or a second instance wrote the id twice: a finished record
  // whose folder was not let go yet, and a paused one whose partial file lies in that folder. The
  // start lets go of what the list's other finished jobs held, and of nothing the paused one needs.
  describe("a jobs list that holds one id twice", () => {
    afterEach(() => resetLoaderForTest());

    it(
      "keeps the paused record's partial file at the start",
      async () => {
        const engine = await suite.start();
        const dl = engine.host.downloadDir;
        const [twice, other] = [crypto.randomUUID(), crypto.randomUUID()];
        const own = path.join(dl, jobFolderName(twice));
        const otherOwn = path.join(dl, jobFolderName(other));
        const files = { "Test clip.mp4": "placed", "Test clip.mp4.part": "paused" };
        for (const [folder, name] of [
          [own, "Test clip.mp4"],
          [otherOwn, "Other.mp4"],
        ]) {
          fs.mkdirSync(folder);
          fs.writeFileSync(path.join(folder, name), "placed");
          fs.linkSync(path.join(folder, name), path.join(dl, name));
        }
        fs.writeFileSync(path.join(own, "Test clip.mp4.part"), "paused");
        const record = (id: string, status: string, folder: string, name?: string) => ({
          ...testJob({ id, title: name ?? "Test clip" }),
          status,
          jobFolder: folder,
          ...(name ? { outputPath: path.join(dl, name) } : {}),
        });
        const list = path.join(engine.host.dataDir, "state", "downloads.json");
        fs.mkdirSync(path.dirname(list), { recursive: true });
        fs.writeFileSync(
          list,
          JSON.stringify([
            record(twice, "Done", own, "Test clip.mp4"),
            record(twice, "Paused", own),
            record(other, "Done", otherOwn, "Other.mp4"),
          ]),
        );
        resetStateStorageForTest();
        resetLoaderForTest();
        await loadPersistedState();
        await whenDeferredLoadDone();
        // The other finished job's folder goes after the one its list put first would have.
        await vi.waitFor(() => expect(fs.existsSync(otherOwn)).toBe(false), { timeout: 20_000 });
        expect(fileTree(own)).toEqual(files);
        const jobs = useJobsStore.getState().jobs;
        expect(jobs.map((job) => [job.status, job.id === twice])).toEqual([
          ["Done", false],
          ["Paused", true],
          ["Done", false],
        ]);
      },
      SLOW,
    );
  });
});
