// A job's own folder with the real host, yt-dlp and ffmpeg against the local media site: a link
// put in its place is never used, emptied or placed from; the folder is found where the job's run
// put it whatever the settings say later; and a crash or a quit while the finished files are put
// in place leaves each file placed once, finished by the next start rather than downloaded again.

import fs from "node:fs";
import path from "node:path";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { removeJobWithThumbnails } from "./queueActions";
import { useHistoryStore } from "../library/historyStore";
import { realEngineSuite, type RealEngine } from "../test/realEngine";
import { fileTree } from "../test/fileTree";
import { realHostMissing } from "../test/realHost";
import { jobFolderName, notAFolderReason } from "../engine/jobFolder";
import { restoreStoredJobs, useJobsStore } from "../engine/jobs";
import { fillQueueSlots, pauseJob, resumeJob, setSchedulerRuntime } from "../engine/scheduler";
import { fs as shellFs } from "../core/shell";
import type { DownloadJob } from "../engine/types";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const SLOW = 90_000;

describe.skipIf(realHostMissing)(`a job's own folder ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  /** Starts a slow download and pauses it once some of it is on disk. */
  async function pausedDownload(engine: RealEngine): Promise<string> {
    const id = engine.start(suite.site.url("/media/clip.mp4", "rate=50000"));
    await vi.waitFor(() => expect(engine.job(id).progress).toBeGreaterThan(5), {
      timeout: 30_000,
    });
    expect(await pauseJob(id)).toBe(true);
    await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"));
    return id;
  }

  it(
    "a link in place of a paused job's folder is never downloaded into, emptied or placed from",
    async () => {
      const engine = await suite.start({ aria2Enabled: false });
      const id = await pausedDownload(engine);
      const own = path.join(engine.host.downloadDir, jobFolderName(id));
      const mine = path.join(path.dirname(engine.host.downloadDir), "Mine");
      const MINE = {
        "holiday.mp4": "my holiday",
        "notes.txt": "my notes",
        "draft.mp4.part": "half",
      };
      fs.mkdirSync(mine);
      for (const [name, text] of Object.entries(MINE))
        fs.writeFileSync(path.join(mine, name), text);
      fs.renameSync(own, path.join(engine.host.downloadDir, "parked"));
      fs.symlinkSync(mine, own);

      expect(resumeJob(id)).toBe(true);
      const job = await engine.finished(id);
      expect(job).toMatchObject({ status: "Failed", statusDetail: notAFolderReason(own) });
      expect(fileTree(mine)).toEqual(MINE);

      removeJobWithThumbnails(id);
      await vi.waitFor(() => expect(engine.logs(id).join("\n")).toContain(`Left ${own} as it is`));
      expect(fileTree(mine)).toEqual(MINE);
      expect(fs.lstatSync(own).isSymbolicLink()).toBe(true);
      expect(fs.readdirSync(engine.host.downloadDir).sort()).toEqual([jobFolderName(id), "parked"]);
    },
    SLOW,
  );

  it(
    "is never taken for one a link puts at its name as the folder is made",
    async () => {
      const engine = await suite.start({ aria2Enabled: false });
      const mine = path.join(path.dirname(engine.host.downloadDir), "Mine");
      fs.mkdirSync(mine);
      fs.writeFileSync(path.join(mine, "notes.txt"), "my notes");
      let own = "";
      // The link comes between the look for an earlier run's folder and the making of this one.
      const mkdir = shellFs.mkdir;
      vi.spyOn(shellFs, "mkdir").mockImplementation(async (folder, options) => {
        await mkdir(folder, options);
        if (own && folder === path.dirname(own) && !fs.existsSync(own)) fs.symlinkSync(mine, own);
      });
      const id = engine.start(suite.site.url("/pages/video.html", "short"));
      own = path.join(engine.host.downloadDir, jobFolderName(id));
      const job = await engine.finished(id);
      expect(job).toMatchObject({ status: "Failed", statusDetail: notAFolderReason(own) });
      expect(fileTree(mine)).toEqual({ "notes.txt": "my notes" });
      expect(fs.lstatSync(own).isSymbolicLink()).toBe(true);
    },
    SLOW,
  );

  it(
    "is found where the job's run put it after the settings name another folder",
    async () => {
      const engine = await suite.start({ aria2Enabled: false });
      const before = path.join(engine.host.downloadDir, "before");
      const after = path.join(engine.host.downloadDir, "after");
      useSettingsStore.getState().updateSettings({ defaultDownloadDir: before });
      const resumed = await pausedDownload(engine);
      const removed = await pausedDownload(engine);
      useSettingsStore.getState().updateSettings({ defaultDownloadDir: after });

      removeJobWithThumbnails(removed);
      await vi.waitFor(() =>
        expect(fs.existsSync(path.join(before, jobFolderName(removed)))).toBe(false),
      );
      expect(resumeJob(resumed)).toBe(true);
      const job = await engine.finished(resumed);
      expect(job.status).toBe("Done");
      // It continues where it began, and nothing of either job is left behind.
      expect(fs.readdirSync(before)).toEqual([path.basename(job.outputPath!)]);
      expect(fs.existsSync(after)).toBe(false);
    },
    SLOW,
  );

  describe("a crash while the finished files are put in place", () => {
    it.each<FileCollision>(["rename", "skip"])(
      "under %s, the next start finishes the placement and places each file once",
      async (fileCollision) => {
        const engine = await suite.start({ fileCollision, saveMetadataFiles: true });
        // What each wait for the jobs list on disk found: the last is downloads.json at the crash.
        const onDisk: DownloadJob[][] = [];
        setSchedulerRuntime({
          jobsSaved: async () => void onDisk.push(structuredClone(useJobsStore.getState().jobs)),
        });
        const id = engine.start(suite.site.url("/pages/video.html", "short"));
        const finished = await engine.finished(id);
        expect(finished.status).toBe("Done");
        // A plan left with a finished job would be carried out again, whatever is there by then.
        expect(finished).not.toHaveProperty("placement");
        const placed = fileTree(engine.host.downloadDir);

        // The app ends the moment the files are in place: downloads.json holds what it held
        // then, the history has not been saved, and the next start restores the queue.
        await suite.site.clearLog();
        useHistoryStore.setState({ entries: [] });
        useJobsStore.setState({ jobs: restoreStoredJobs(onDisk.at(-1)) ?? [] });
        expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
        const job = await engine.finished(id);

        expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
        expect(job).not.toHaveProperty("placement");
        expect(job.outputPath).toBe(finished.outputPath);
        expect(fileTree(engine.host.downloadDir)).toEqual(placed);
        // Nothing was downloaded again (the card's picture is fetched for the finished job).
        const fetched = (await suite.site.requests()).filter((r) => r.path.endsWith(".mp4"));
        expect(fetched).toEqual([]);
        expect(useHistoryStore.getState().entries.map((entry) => entry.outputPath)).toEqual([
          finished.outputPath,
        ]);
      },
      SLOW,
    );

    // Between the crash and the next start, a file of the user's comes to the plan's name and
    // Settings change to "overwrite": the plan is finished as it was made.
    it.each<[string, FileCollision, (names: string[]) => string[]]>([
      ["made under rename", "rename", (names) => [...names, "Test clip (1) (2).mp4"]],
      ["made under skip", "skip", (names) => names],
      [
        "kept before plans held their policy",
        "rename",
        (names) => [...names, "Test clip (1) (2).mp4"],
      ],
    ])(
      "a plan %s replaces no file of the user's when Settings say overwrite",
      async (made, fileCollision, expected) => {
        const engine = await suite.start({ fileCollision });
        let atCrash: DownloadJob[] | undefined;
        setSchedulerRuntime({
          jobsSaved: async () => {
            const jobs = structuredClone(useJobsStore.getState().jobs);
            if (atCrash || !jobs.some((job) => job.placement)) return;
            atCrash = jobs;
            throw new Error("the app was killed");
          },
        });
        const id = engine.start(suite.site.url("/pages/video.html", "short"), "default", {
          filenameTemplate: "%(title)s",
        });
        expect((await engine.finished(id)).status).toBe("Failed");
        const stored = atCrash!;
        if (made.startsWith("kept before")) delete stored[0].placement!.policy;
        const mine = path.join(engine.host.downloadDir, "Test clip (1).mp4");
        fs.writeFileSync(mine, "the user's own file");
        useSettingsStore.getState().updateSettings({ fileCollision: "overwrite" });

        useJobsStore.setState({ jobs: restoreStoredJobs(stored) ?? [] });
        expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
        await engine.finished(id);
        expect(fs.readFileSync(mine, "utf8")).toBe("the user's own file");
        expect(fs.readdirSync(engine.host.downloadDir).sort()).toEqual(
          expected(["Test clip (1).mp4"]).sort(),
        );
      },
      SLOW,
    );
  });
});
