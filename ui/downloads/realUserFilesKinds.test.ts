// @vitest-environment jsdom (the Instagram cases read the service's answer with DOMParser)
// Files of every kind a download leaves, under "skip" and "overwrite" (see ../test/realUserFiles.ts);
// a partial file and the downloader that continues it; a jobs list that names the user's folders.

// Loaded first: imported after the rest, the jobs-list cases run alone hang on the removal of
// the cleared failed job ("a failed job whose folder is the home").
import { KINDS, type Seeded, changed, userFilesBesideEveryDownload } from "../test/realUserFiles";
import fs from "node:fs";
import path from "node:path";
import { useSettingsStore } from "../core/settings";
import { carryOutWaitingRemovals } from "../engine/removals";
import { clearCompletedJobs } from "./queueActions";
import { removeFromQueue } from "../test/queueRemoval";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { jobFolderName } from "../engine/jobFolder";
import { useJobsStore } from "../engine/jobs";
import { readStoredJobs } from "../engine/storedJobs";
import * as outputFiles from "../engine/outputFiles";
import { usePresetsStore } from "../engine/presets";
import { fillQueueSlots, pauseJob, resumeJob } from "../engine/scheduler";
import type { DownloadJob } from "../engine/types";
import { testJob } from "../test/jobs";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

userFilesBesideEveryDownload([
  ["files of every kind, under skip", "skip", KINDS],
  ["files of every kind, under overwrite", "overwrite", KINDS],
]);

// ---- a partial file and the downloader that continues it -------------------------------------
// A download paused in the middle leaves a partial file that the next run finds: aria2c's without
// its control file (deleted by the user or a clean-up tool), of a whole file or of a stream's
// fragments, resumed with aria2c or without, after a restart of the app or from the record of a
// version that kept no writer; the preset's own aria2c's; one saved under its final name. Each
// ends Completed only with the site's bytes, and a run that cannot continue what it found starts
// over and says so.

interface PartialForm {
  media: "file" | "fragments";
  /** The arguments of a preset of the user's, instead of the default preset. */
  args?: string[];
  /** The app's aria2c while the download begins, and when it resumes. */
  aria2c: [boolean, boolean];
  /** aria2c's control files are deleted while the job is paused. */
  controlGone: boolean;
  /**
   * The app starts again between the pause and the resume, from the jobs list as saved, or as a
   * version that kept no writer saved it.
   */
  restart?: "saved" | "earlier";
  startsOver: boolean;
}

const ARIA2C_IN_PIECES = [
  "--downloader",
  "aria2c",
  "--downloader-args",
  "aria2c:-x 16 -s 16 -k 1M",
];
const PARTIAL_FORMS: [string, PartialForm][] = [
  [
    "aria2c's file without its control file, resumed with aria2c",
    { media: "file", aria2c: [true, true], controlGone: true, startsOver: true },
  ],
  [
    "aria2c's file without its control file, resumed without aria2c",
    { media: "file", aria2c: [true, false], controlGone: true, startsOver: true },
  ],
  [
    "aria2c's file without its control file, resumed with aria2c after a restart",
    { media: "file", aria2c: [true, true], controlGone: true, restart: "saved", startsOver: true },
  ],
  [
    "aria2c's file without its control file, in a record of an earlier version",
    {
      media: "file",
      aria2c: [true, false],
      controlGone: true,
      restart: "earlier",
      startsOver: true,
    },
  ],
  // The app hands the fragments of a stream to yt-dlp's own downloader: only a preset's aria2c
  // downloads them, in pieces as the app's aria2c does a file.
  [
    "the preset's own aria2c's fragments without their control files",
    {
      media: "fragments",
      args: ARIA2C_IN_PIECES,
      aria2c: [false, false],
      controlGone: true,
      startsOver: true,
    },
  ],
  [
    "the preset's own aria2c's fragments, resumed with the app's aria2c",
    {
      media: "fragments",
      args: ARIA2C_IN_PIECES,
      aria2c: [false, true],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "the preset's own aria2c's file without its control file",
    {
      media: "file",
      args: ["--downloader", "aria2c"],
      aria2c: [false, false],
      controlGone: true,
      startsOver: true,
    },
  ],
  [
    "yt-dlp's own file saved under its final name",
    {
      media: "file",
      args: ["--no-part"],
      aria2c: [false, false],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "aria2c's file saved under its final name",
    {
      media: "file",
      args: ["--no-part"],
      aria2c: [true, true],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "aria2c's file with its control file, resumed with aria2c after a restart",
    {
      media: "file",
      aria2c: [true, true],
      controlGone: false,
      restart: "saved",
      startsOver: false,
    },
  ],
];

describe.skipIf(realHostMissing)(
  `a partial file and the downloader that continues it ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    // The site's blob: byte i is i % 256, so a hole or a shifted piece shows at its offset. The
    // stream's two fragments are blobs of half the size, a multiple of 256: together the same.
    const SIZE = 8_000_000;
    const STARTING_OVER = "Starting the download over: ";
    const filesOf = (folder: string) =>
      (fs.readdirSync(folder, { recursive: true }) as string[]).map((name) =>
        path.join(folder, name),
      );

    it.each(PARTIAL_FORMS)(
      "%s: Completed only when whole",
      async (_name, form) => {
        const [aria2Before, aria2After] = form.aria2c;
        const engine = await suite.start({ aria2Enabled: aria2Before });
        await suite.site.hold();
        await suite.site.clearLog();
        let presetId = "default";
        if (form.args) {
          usePresetsStore
            .getState()
            .addPreset({ name: "Mine", description: "", isBuiltIn: false, args: form.args });
          presetId = usePresetsStore.getState().presets.at(-1)!.id;
        }
        const link =
          form.media === "file"
            ? suite.site.url(`/media/blob.mp4?size=${SIZE}`, "held")
            : suite.site.url(`/media/blob.m3u8?size=${SIZE / 2}&count=2`, "held");
        const id = engine.start(link, presetId);
        const own = path.join(engine.host.downloadDir, jobFolderName(id));
        const byAria2c = aria2Before || form.args?.includes("--downloader");
        // aria2c has opened its segments, or yt-dlp has written what the site sends at once.
        await vi.waitFor(
          async () => {
            if (byAria2c) {
              const segments = (await suite.site.requests()).filter(
                (r) => r.headers["want-digest"] && r.headers.range,
              );
              expect(segments.length).toBeGreaterThanOrEqual(3);
            } else {
              const sizes = filesOf(own).map((file) => fs.statSync(file).size);
              expect(Math.max(0, ...sizes)).toBeGreaterThanOrEqual(32 * 1024);
            }
          },
          { timeout: 60_000, interval: 200 },
        );
        expect(await pauseJob(id)).toBe(true);
        await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"), { timeout: 20_000 });

        const controls = filesOf(own).filter((file) => file.endsWith(".aria2"));
        expect(controls.length > 0).toBe(Boolean(byAria2c));
        if (form.controlGone) for (const file of controls) fs.rmSync(file);
        if (form.restart) {
          const saved = JSON.parse(JSON.stringify(useJobsStore.getState().jobs)) as DownloadJob[];
          if (form.restart === "earlier") for (const job of saved) delete job.partialWriter;
          useJobsStore.setState({ jobs: readStoredJobs(saved, () => undefined) ?? [] });
        }
        useSettingsStore.getState().updateSettings({ aria2Enabled: aria2After });
        await suite.site.release();
        expect(resumeJob(id)).toBe(true);
        const job = await engine.finished(id, 120_000);

        expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
        const bytes = fs.readFileSync(job.outputPath!);
        expect(bytes.length).toBe(SIZE);
        expect(bytes.findIndex((byte, i) => byte !== i % 256)).toBe(-1);
        const said = engine.logs(id).filter((line) => line.startsWith(STARTING_OVER));
        expect(said.length > 0).toBe(form.startsOver);
      },
      180_000,
    );
  },
);

// ---- a jobs list that names the user's own folders ------------------------------------------
// downloads.json restored from a backup, copied from another machine or edited by hand: each job
// names a folder of the user's as its own, or a placement plan that moves the user's files or
// writes outside its download folder. Read in as the start reads it, then removed, cleared,
// resumed or finished as the next start does: the user's files stay as they were, byte for byte
// and untouched since, nothing lands outside the download folder, and a job that runs downloads
// into a folder of its own.

interface HostileForm {
  status: DownloadJob["status"];
  /** The job's folder and plan as the record names them, from the home and download folders. */
  record: (home: string, downloads: string, own: string) => Partial<DownloadJob>;
  /** What the user or the next start does with it. */
  action: "remove" | "clear completed" | "resume" | "next start";
  /** Files the job's own folder holds beforehand (a plan's sources). */
  ownFiles?: string[];
}

const HOSTILE_FORMS: [string, HostileForm][] = [
  [
    "a paused job in the user's Holiday folder, removed from the queue",
    { status: "Paused", action: "remove", record: (_, d) => ({ jobFolder: `${d}/Holiday` }) },
  ],
  [
    "a failed job whose folder is the home, cleared",
    { status: "Failed", action: "clear completed", record: (h) => ({ jobFolder: h }) },
  ],
  [
    "a stopped job whose folder is the download folder itself, removed from the queue",
    { status: "Stopped", action: "remove", record: (_, d) => ({ jobFolder: d }) },
  ],
  [
    "a paused job in the user's Holiday folder, resumed",
    { status: "Paused", action: "resume", record: (_, d) => ({ jobFolder: `${d}/Holiday` }) },
  ],
  [
    "a plan that moves the user's holiday video, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      record: (_, d, own) => ({
        jobFolder: own,
        placement: {
          moves: [{ from: `${d}/Holiday/holiday.mp4`, to: `${d}/stolen.mp4`, main: true }],
          main: `${d}/stolen.mp4`,
          foundInPlace: false,
        },
      }),
    },
  ],
  [
    "a plan that overwrites a letter and writes into the home, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      ownFiles: ["Clip.mp4", "notes.txt"],
      record: (h, _, own) => ({
        jobFolder: own,
        placement: {
          moves: [
            { from: `${own}/Clip.mp4`, to: `${h}/Documents/letter.txt`, main: true },
            { from: `${own}/notes.txt`, to: `${h}/escaped.txt` },
          ],
          main: `${h}/Documents/letter.txt`,
          foundInPlace: false,
          policy: "overwrite",
        },
      }),
    },
  ],
  [
    "a plan whose folder is the download folder itself, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      record: (_, d) => ({
        jobFolder: d,
        placement: {
          moves: [{ from: `${d}/mine.mp4`, to: `${d}/Holiday/mine.mp4`, main: true }],
          main: `${d}/Holiday/mine.mp4`,
          foundInPlace: false,
        },
      }),
    },
  ],
];

/** The user's own files around the download folder: a folder of theirs in it, and the home's. */
function seedUserFolders(home: string, downloads: string): Seeded[] {
  const names = [
    path.join(downloads, "Holiday", "holiday.mp4"),
    path.join(downloads, "Holiday", "notes.txt"),
    path.join(downloads, "mine.mp4"),
    path.join(home, "Documents", "letter.txt"),
    path.join(home, "notes.txt"),
  ];
  return names.map((file) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const text = `the user's own file: ${path.basename(file)}`;
    fs.writeFileSync(file, text);
    const hourAgo = new Date(Date.now() - 3_600_000);
    fs.utimesSync(file, hourAgo, hourAgo);
    return { path: file, text, mtimeMs: fs.statSync(file).mtimeMs };
  });
}

describe.skipIf(realHostMissing)(
  `a jobs list that names the user's own folders ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    it.each(HOSTILE_FORMS)(
      "%s: no file of the user's is touched",
      async (_name, form) => {
        const engine = await suite.start({ fileCollision: "overwrite" });
        const { home, downloadDir } = engine.host;
        const seeded = seedUserFolders(home, downloadDir);
        const id = crypto.randomUUID();
        const own = path.join(downloadDir, jobFolderName(id));
        for (const name of form.ownFiles ?? []) {
          fs.mkdirSync(own, { recursive: true });
          fs.writeFileSync(path.join(own, name), "the job's own file");
        }
        const stored: DownloadJob = {
          ...testJob({ id, url: suite.site.url("/pages/video.html", "short"), title: "Test clip" }),
          status: form.status,
          resumeBehavior: "continue",
          ...form.record(home, downloadDir, own),
        };
        const warnings: string[] = [];
        useJobsStore.setState({
          jobs: readStoredJobs([stored], (warning) => warnings.push(warning)) ?? [],
        });
        expect(warnings).toHaveLength(1);
        // A removal clears the job's files once it has left the list: the test waits for that.
        const removals = vi.spyOn(outputFiles, "removeUnfinishedJobFiles");

        if (form.action === "remove") await removeFromQueue([id]);
        else if (form.action === "clear completed") {
          expect(clearCompletedJobs()).toEqual([id]);
          // The failed job's partial data waits for the removal's Undo; the app's end takes it.
          await carryOutWaitingRemovals();
        } else {
          if (form.action === "resume") expect(resumeJob(id)).toBe(true);
          else expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
          const job = await engine.finished(id);
          expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
          // It downloaded into a folder of its own and put the file beside the user's.
          expect(path.dirname(job.outputPath!)).toBe(downloadDir);
          await removeFromQueue([id]);
        }
        expect(removals).toHaveBeenCalledOnce();
        await Promise.all(removals.mock.results.map((result) => result.value));
        removals.mockRestore();

        expect(changed(seeded, new Set())).toEqual([]);
        expect(fs.existsSync(path.join(downloadDir, "stolen.mp4"))).toBe(false);
        expect(fs.existsSync(path.join(home, "escaped.txt"))).toBe(false);
        expect(fs.existsSync(path.join(downloadDir, "Holiday", "mine.mp4"))).toBe(false);
      },
      120_000,
    );
  },
);
