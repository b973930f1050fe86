// A job's own folder with the real host, yt-dlp and ffmpeg against the local media site: a link
// put in its place is never used, emptied or placed from; the folder is found where the job's run
// put it whatever the settings say later; and a crash or a quit while the finished files are put
// in place leaves each file placed once, finished by the next start rather than downloaded again.
// The placement never takes a file of the user's for the download, puts a download's files under
// one name whatever comes meanwhile, and reaches a template's folder on another file system.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { deleteJobFile } from "./queueActions";
import { removeFromQueue } from "../test/queueRemoval";
import { deleteEntryFile, deleteLargeFile } from "../library/historyActions";
import { useHistoryStore } from "../library/historyStore";
import { realEngineSuite, type RealEngine } from "../test/realEngine";
import { fileTree } from "../test/fileTree";
import { realHostMissing } from "../test/realHost";
import { jobFolderName, notAFolderReason } from "../engine/jobFolder";
import { COMPLETION_DELAY_MS } from "../engine/completion";
import { findJob, restoreStoredJobs, useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import { fillQueueSlots, pauseJob, resumeJob, setSchedulerRuntime } from "../engine/scheduler";
import { fs as shellFs } from "../core/shell";
import type { DownloadJob } from "../engine/types";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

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

      await removeFromQueue([id]);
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

      // Its partial file waits for the note's Undo.
      expect(await removeFromQueue([removed])).toBe(true);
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
        // The app ends the moment the files are in place: "Done" never reaches the disk.
        const onDisk: DownloadJob[][] = [];
        setSchedulerRuntime({
          jobsSaved: async () => {
            const jobs = structuredClone(useJobsStore.getState().jobs);
            if (jobs.some((job) => job.status === "Done")) throw new Error("the app has ended");
            onDisk.push(jobs);
          },
        });
        const id = engine.start(suite.site.url("/pages/video.html", "short"));
        const finished = await engine.finished(id);
        expect(finished.status).toBe("Done");
        // A plan left with a finished job would be carried out again, whatever is there by then.
        expect(finished).not.toHaveProperty("placement");
        const own = jobFolderName(id);
        const placed = Object.fromEntries(
          Object.entries(fileTree(engine.host.downloadDir)).filter(
            ([name]) => !name.startsWith(own),
          ),
        );

        // downloads.json holds what it held then, the history has not been saved, and the next
        // start restores the queue.
        setSchedulerRuntime({ jobsSaved: async () => undefined });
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

  const VIDEO = "/pages/video.html";
  const MINE = "the user's own file, saved in that moment";
  /** Everything the app offers to delete a finished download with, on the card and in History. */
  async function deleteEverywhere(job: DownloadJob) {
    await deleteJobFile(job, () => undefined);
    for (const entry of useHistoryStore.getState().entries) {
      await deleteLargeFile(entry);
      await deleteEntryFile(entry);
    }
  }

  describe("a file of the user's that comes to a name of the download as it is put in place", () => {
    it.each<[FileCollision, string]>([
      ["skip", ".mp4"],
      ["rename", ".info.json"],
    ])(
      "under %s, at the %s name, stays the user's and is never the job's",
      async (fileCollision, ending) => {
        const engine = await suite.start({ fileCollision, saveMetadataFiles: true });
        const folder = engine.host.downloadDir;
        let id = "";
        let arrived = "";
        // The user's file is saved the moment the plan is on disk, before anything moves.
        setSchedulerRuntime({
          jobsSaved: async () => {
            const plan = findJob(id)?.placement;
            if (!plan || arrived) return;
            arrived = plan.moves.find((move) => move.to.endsWith(ending))!.to;
            fs.writeFileSync(arrived, MINE);
          },
        });
        id = engine.start(suite.site.url(VIDEO, "short"), "default", {
          filenameTemplate: "%(title)s",
        });
        const job = await engine.finished(id);

        if (fileCollision === "skip") {
          expect(job).toMatchObject({
            status: "Done",
            statusDetail: "Already in the folder",
            outputFoundInPlace: true,
            outputPath: arrived,
          });
          expect(fs.readdirSync(folder)).toEqual([path.basename(arrived)]);
        } else {
          // Every file of the download under the next number, none beside the user's name.
          expect(job).toMatchObject({
            status: "Done",
            statusDetail: "Completed",
            outputPath: path.join(folder, "Test clip (1) (2).mp4"),
          });
          const others = fs.readdirSync(folder).filter((name) => name !== path.basename(arrived));
          expect(others.filter((name) => !name.startsWith("Test clip (1) (2)."))).toEqual([]);
          expect(others).toContain("Test clip (1) (2).info.json");
        }
        await deleteEverywhere(job);
        expect(fs.readFileSync(arrived, "utf8")).toBe(MINE);
      },
      SLOW,
    );

    // The user's file is one of their own, or a copy of the same video saved with its time kept
    // (a restore, "cp -p"), which on ext4 takes the number the deleted file had.
    it.each<[string, (file: string) => void]>([
      [
        "a file of the user's",
        (file) => {
          fs.rmSync(file);
          fs.writeFileSync(file, MINE);
        },
      ],
      [
        "a copy of the video saved with its time kept",
        (file) => {
          const saved = `${file}.saved`;
          execFileSync("cp", ["-p", file, saved]);
          const { ino } = fs.statSync(file);
          fs.rmSync(file);
          // Saved again until the file system hands it the gone file's number, as it mostly does
          // on a quiet disk.
          for (let tries = 1; ; tries += 1) {
            execFileSync("cp", ["-p", saved, file]);
            if (fs.statSync(file).ino === ino || tries === 50) break;
            fs.rmSync(file);
          }
          fs.rmSync(saved);
        },
      ],
    ])(
      "a start after a crash never takes %s at a name whose file left the job's folder",
      async (_, saveTheirs) => {
        const engine = await suite.start({ fileCollision: "rename" });
        const onDisk: DownloadJob[][] = [];
        setSchedulerRuntime({
          jobsSaved: async () => void onDisk.push(structuredClone(useJobsStore.getState().jobs)),
        });
        const id = engine.start(suite.site.url(VIDEO, "short"), "default", {
          filenameTemplate: "%(title)s",
        });
        const finished = await engine.finished(id);
        expect(finished.status).toBe("Done");
        // The finished run's last step, on a timer set as it ended, lands before the store is
        // replaced: a timer of the same delay set later fires after it.
        await new Promise((resolve) => setTimeout(resolve, COMPLETION_DELAY_MS));

        // The app ended once the plan was on disk. Since then the job's folder has gone, and a
        // file of the user's holds the name the plan chose.
        const planned = onDisk.find((jobs) => jobs.some((job) => job.id === id && job.placement));
        const own = path.join(engine.host.downloadDir, jobFolderName(id));
        expect(fs.existsSync(own)).toBe(false);
        saveTheirs(finished.outputPath!);
        const theirs = fs.readFileSync(finished.outputPath!);
        useHistoryStore.setState({ entries: [] });
        useJobsStore.setState({ jobs: restoreStoredJobs(planned) ?? [] });
        expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
        const job = await engine.finished(id);

        expect(job).toMatchObject({
          status: "Failed",
          statusDetail: `Could not move the download into ${engine.host.downloadDir}: ${path.join(own, "Test clip (1).mp4")} is gone`,
        });
        await deleteEverywhere(job);
        expect(fs.readFileSync(finished.outputPath!)).toEqual(theirs);
      },
      SLOW,
    );
  });

  // A page of two videos, named "Room" and "Room.temp" by the preset: the second's picture and
  // details are its own, not work of the first.
  it(
    "places every file of a playlist's items 'Room' and 'Room.temp'",
    async () => {
      const engine = await suite.start({ saveMetadataFiles: true, fileCollision: "skip" });
      usePresetsStore.getState().addPreset({
        name: "Second is .temp",
        description: "",
        isBuiltIn: false,
        args: ["--parse-metadata", "%(playlist_index)s:(?P<second>2)"],
      });
      const preset = usePresetsStore.getState().presets.at(-1)!.id;
      const id = engine.start(suite.site.url("/pages/playlist.html", "short"), preset, {
        filenameTemplate: "Room%(second&.temp|)s",
      });
      const job = await engine.finished(id, SLOW);
      expect(job.status).toBe("Done");
      const names = fs.readdirSync(engine.host.downloadDir).sort();
      for (const stem of ["Room", "Room.temp"])
        expect(names.filter((name) => name === `${stem}.mp4` || name === `${stem}.jpg`)).toEqual([
          `${stem}.jpg`,
          `${stem}.mp4`,
        ]);
      expect(names).toContain("Room.temp.info.json");
    },
    SLOW,
  );

  describe("a template's folder on another file system", () => {
    let otherDisk = "";
    afterEach(() => fs.rmSync(otherDisk, { recursive: true, force: true }));
    const sameDisk = fs.statSync("/dev/shm").dev === fs.statSync(os.tmpdir()).dev;

    it.skipIf(sameDisk).each<[FileCollision, Record<string, string>]>([
      ["rename", { "Test clip (1).mp4": "Test clip (1) (2).mp4" }],
      ["skip", { "Test clip (1).info.json": "Test clip (1).mp4" }],
      ["overwrite", { "Test clip (1).mp4": "Test clip (1).mp4" }],
    ])(
      "%s: the download reaches it, beside the user's file there",
      async (fileCollision, userFileAndMain) => {
        otherDisk = fs.mkdtempSync(path.join("/dev/shm", "quorvex-other-disk-"));
        const [[mine, main]] = Object.entries(userFileAndMain);
        // The other disk holds the desktop's Downloads folder, which the host's file scope takes in.
        const engine = await suite.start(
          { fileCollision, saveMetadataFiles: true },
          {
            files: {
              "config/user-dirs.dirs": `XDG_DOWNLOAD_DIR="${otherDisk}"\n`,
            },
          },
        );
        const channel = path.join(engine.host.downloadDir, "u");
        fs.symlinkSync(otherDisk, channel);
        fs.writeFileSync(path.join(otherDisk, mine), MINE);

        const id = engine.start(suite.site.url(VIDEO, "short"), "default", {
          filenameTemplate: "u/%(title)s",
        });
        const job = await engine.finished(id);
        expect(job).toMatchObject({ status: "Done", outputPath: path.join(channel, main) });
        expect(fs.statSync(job.outputPath!).size).toBeGreaterThan(10_000);
        const there = fs.readdirSync(otherDisk);
        // No copy is left under a name of its own, and the job's folder is gone.
        expect(there.filter((name) => name.startsWith("Quorvex"))).toEqual([]);
        expect(fs.readdirSync(engine.host.downloadDir)).toEqual(["u"]);
        if (fileCollision !== "overwrite")
          expect(fs.readFileSync(path.join(otherDisk, mine), "utf8")).toBe(MINE);
      },
      SLOW,
    );
  });

  // The user's own link in the download folder leads where they chose to save, wherever that is.
  it(
    "reaches a template's folder that is the user's link to a folder outside the home",
    async () => {
      const engine = await suite.start({ fileCollision: "rename", saveMetadataFiles: true });
      const secondDisk = path.join(engine.host.root, "second disk");
      fs.mkdirSync(secondDisk);
      fs.symlinkSync(secondDisk, path.join(engine.host.downloadDir, "u"));
      fs.writeFileSync(path.join(secondDisk, "Test clip (1).mp4"), MINE);

      const id = engine.start(suite.site.url(VIDEO, "short"), "default", {
        filenameTemplate: "u/%(title)s",
      });
      const job = await engine.finished(id);
      expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
      expect(job.outputPath).toBe(path.join(engine.host.downloadDir, "u", "Test clip (1) (2).mp4"));
      expect(fs.readdirSync(secondDisk).sort()).toEqual([
        "Test clip (1) (2).info.json",
        "Test clip (1) (2).jpg",
        "Test clip (1) (2).mp4",
        "Test clip (1).mp4",
      ]);
      expect(fs.readdirSync(engine.host.downloadDir)).toEqual(["u"]);
      await deleteEverywhere(job);
      expect(fs.readFileSync(path.join(secondDisk, "Test clip (1).mp4"), "utf8")).toBe(MINE);
    },
    SLOW,
  );

  // A copy onto another disk is under way when the download folder is renamed away, or the app
  // is killed and the other disk is missing at the next start: nothing of the job is left there.
  const oneDisk = fs.statSync("/dev/shm").dev === fs.statSync(os.tmpdir()).dev;
  describe.skipIf(oneDisk)("a copy onto another disk that cannot end", () => {
    let otherDisk = "";
    let home = "";
    afterEach(() => {
      for (const folder of [otherDisk, `${otherDisk} away`, home])
        fs.rmSync(folder, { recursive: true, force: true });
    });
    const BIG = 768 * 1024 * 1024;

    /** The bridge of the host whose home is `home`, once it runs. */
    function hostProcess(): number | undefined {
      for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
          const program = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
          if (!program.includes("quorvex-bridge")) continue;
          const env = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
          if (env.includes(`HOME=${home}`)) return Number(pid);
        } catch {
          // A process that ended meanwhile.
        }
      }
      return undefined;
    }
    /** Whether the process holds a file open in `folder`: a copy under way there. */
    const copyingInto = (pid: number, folder: string) =>
      fs.readdirSync(`/proc/${pid}/fd`).some((fd) => {
        try {
          return fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(`${folder}/`);
        } catch {
          return false;
        }
      });

    /**
     * A host with its own home, the other disk being the desktop's Downloads folder (which the
     * host's file scope takes in), and a job whose folder holds a big finished file under the
     * template's folder "u", a link to the other disk, with the plan that puts it there.
     */
    async function jobWithBigFile() {
      const files = { "config/user-dirs.dirs": `XDG_DOWNLOAD_DIR="${otherDisk}"\n` };
      const engine = await suite.start({ fileCollision: "rename" }, { env: { HOME: home }, files });
      const folder = path.join(home, "Downloads");
      fs.mkdirSync(folder, { recursive: true });
      fs.symlinkSync(otherDisk, path.join(folder, "u"));
      useSettingsStore.getState().updateSettings({ defaultDownloadDir: folder });
      const id = crypto.randomUUID();
      const own = path.join(folder, jobFolderName(id));
      fs.mkdirSync(path.join(own, "u"), { recursive: true });
      const big = fs.openSync(path.join(own, "u", "Big.mp4"), "w");
      fs.ftruncateSync(big, BIG);
      fs.closeSync(big);
      const to = path.join(folder, "u", "Big.mp4");
      const stored: DownloadJob = {
        ...restoreStoredJobs([{ id, url: suite.site.url(VIDEO, "short"), title: "Big" }])![0],
        status: "Post-processing",
        jobFolder: own,
        placement: {
          moves: [{ from: path.join(own, "u", "Big.mp4"), to, main: true }],
          main: to,
          foundInPlace: false,
          policy: "rename",
        },
      };
      return { engine, id, folder, stored };
    }
    /**
     * Starts the stored job as the next start does; answers its host once its copy is under way,
     * the host stopped there.
     */
    async function startCopy(stored: DownloadJob): Promise<number> {
      useJobsStore.setState({ jobs: restoreStoredJobs([stored]) ?? [] });
      expect(fillQueueSlots([stored.id], { ignoreQueuePaused: true })).toBe(1);
      let pid: number | undefined;
      await vi.waitFor(
        () => {
          pid ??= hostProcess();
          expect(pid !== undefined && copyingInto(pid, otherDisk)).toBe(true);
          process.kill(pid!, "SIGSTOP");
        },
        { timeout: 30_000, interval: 2 },
      );
      return pid!;
    }
    const leftOnTheOtherDisk = () => fs.readdirSync(otherDisk);

    beforeEach(() => {
      otherDisk = fs.mkdtempSync(path.join("/dev/shm", "quorvex-other-disk-"));
      home = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-home-"));
    });

    it(
      "the download folder renamed away while the copy is made leaves nothing there",
      async () => {
        const { engine, id, folder, stored } = await jobWithBigFile();
        const host = await startCopy(stored);
        fs.renameSync(folder, `${folder} moved`);
        process.kill(host, "SIGCONT");
        const job = await engine.finished(id);
        expect(job.status).toBe("Failed");
        expect(leftOnTheOtherDisk()).toEqual([]);
      },
      SLOW,
    );

    it(
      "a kill while the copy is made, the other disk missing at the next start, then Remove: nothing is left there",
      async () => {
        const first = await jobWithBigFile();
        process.kill(await startCopy(first.stored), "SIGKILL");
        await first.engine.finished(first.id);
        await first.engine.dispose();

        // The next start, with the other disk not mounted: the link to it leads nowhere.
        fs.renameSync(otherDisk, `${otherDisk} away`);
        const files = { "config/user-dirs.dirs": `XDG_DOWNLOAD_DIR="${otherDisk}"\n` };
        const engine = await suite.start(
          { fileCollision: "rename" },
          { env: { HOME: home }, files },
        );
        useSettingsStore.getState().updateSettings({ defaultDownloadDir: first.folder });
        useJobsStore.setState({ jobs: restoreStoredJobs([first.stored]) ?? [] });
        expect(fillQueueSlots([first.id], { ignoreQueuePaused: true })).toBe(1);
        const job = await engine.finished(first.id);
        const link = path.join(first.folder, "u");
        expect
          .soft([job.status, job.statusDetail])
          .toEqual([
            "Failed",
            `Could not move the download into ${first.folder}: Failed to create folder: ${link} leads to ${otherDisk}, which is not there`,
          ]);

        await removeFromQueue([first.id]);
        await vi.waitFor(() =>
          expect(fs.existsSync(path.join(first.folder, jobFolderName(first.id)))).toBe(false),
        );
        fs.renameSync(`${otherDisk} away`, otherDisk);
        expect(leftOnTheOtherDisk()).toEqual([]);
      },
      SLOW,
    );
  });
});
