import fs from "node:fs";
import path from "node:path";
import { useAttentionStore } from "../core/attention";
import {
  holdsSlot,
  runToEnd,
  setUpEngineTest,
  tearDownEngineTest,
  type EngineTest,
} from "../test/engineHarness";
import type { FakeManagedProcess } from "../test/fakeTools";
import { connectEngine, killRunsOfRemovedJobs } from "./connect";
import { findJob, useJobsStore } from "./jobs";
import { usePresetsStore } from "./presets";
import { useLogsStore } from "../core/logs";
import { runJob } from "./runner";
import { STARTING_OVER, usesAria2c, withoutDownloaderArgs } from "./ytDlpAttempt";
import {
  ffmpegHandles,
  fillQueueSlots,
  pauseJob,
  retryFailedJobs,
  startJob,
  stopJob,
} from "./scheduler";
import type { FileCollision } from "../core/settings";
import type { DownloadJob } from "./types";
import { engineStores } from "./stores";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }),
}));

let t: EngineTest;

beforeEach(() => {
  t = setUpEngineTest();
  // The metadata fetch at completion: a probe that knows the title and has no thumbnail.
  t.answer("yt-dlp", (args) =>
    args.includes("--dump-single-json")
      ? { code: 0, stdout: JSON.stringify({ title: "Probed title", duration: 20 }), stderr: "" }
      : { code: 1, stdout: "", stderr: "not scripted" },
  );
});

afterEach(() => {
  vi.useRealTimers();
  tearDownEngineTest(t);
});

function addJob(url = "http://127.0.0.1:9/clip.mp4", presetId = "default"): string {
  return useJobsStore.getState().addJob(url, presetId);
}

const job = (id: string) => findJob(id) as DownloadJob;

/** The job's own folder, the working folder yt-dlp writes in; the run has made it. */
function ownFolder(process: FakeManagedProcess): string {
  expect(fs.lstatSync(process.cwd!).isDirectory()).toBe(true);
  return process.cwd!;
}

/** A yt-dlp that writes the file it is asked for and prints the output marker. */
function succeedingYtDlp(name = "clip.mp4"): (process: FakeManagedProcess) => void {
  return (process) => {
    const file = path.join(ownFolder(process), name);
    fs.writeFileSync(file, "media bytes");
    process.out("__QUORVEX_PROGRESS__: 50.0%| 1.00MiB/s|00:01");
    process.out(`__QUORVEX_OUTPUT__:${file}`);
    process.close(0);
  };
}

/** A preset whose format is never offered, so the run falls back; answers its id. */
function addPreset(args: string[]): string {
  usePresetsStore.getState().addPreset({ name: "Test", description: "", isBuiltIn: false, args });
  return usePresetsStore.getState().presets.at(-1)!.id;
}

/**
 * yt-dlp refuses the preset's H.264 format and writes a WebM for the first fallback into the
 * job's folder; ffprobe answers `duration`. With `earlier`, the job's folder already holds the
 * WebM from an earlier run of the job: yt-dlp says so and writes nothing.
 */
function fallbackToWebm(duration: string, earlier = false): void {
  t.script("yt-dlp", (p) => {
    if (p.args.some((arg) => arg.includes("[vcodec^=avc1]"))) {
      p.err("ERROR: Requested format is not available");
      p.close(1);
      return;
    }
    const file = path.join(ownFolder(p), "clip.webm");
    if (earlier) p.out(`[download] ${file} has already been downloaded`);
    else fs.writeFileSync(file, "webm bytes");
    p.out(`__QUORVEX_OUTPUT__:${file}`);
    p.close(0);
  });
  t.answer("ffprobe", () => ({ code: 0, stdout: `${duration}\n`, stderr: "" }));
}

/** The job's own folder inside the download folder. */
const jobFolder = (id: string) => path.join(t.downloadDir, `Quorvex download [${id}]`);

/** An ffmpeg that writes the converted file it is asked for. */
function convertingFfmpeg(): void {
  t.script("ffmpeg", (p) => {
    fs.writeFileSync(p.args.at(-1)!, "mp4 bytes");
    p.out("progress=end");
    p.close(0);
  });
}

/** Every file of the download folder with its text. */
function folderFiles(): Record<string, string> {
  return Object.fromEntries(
    fs
      .readdirSync(t.downloadDir)
      .sort()
      .map((name) => [name, fs.readFileSync(path.join(t.downloadDir, name), "utf8")]),
  );
}

describe("a download that completes", () => {
  it("ends Done with its file, size and completed history entry", async () => {
    t.script("yt-dlp", succeedingYtDlp());
    const id = addJob();
    await runToEnd(id);

    const done = job(id);
    const file = path.join(t.downloadDir, "clip.mp4");
    expect(done).toMatchObject({
      status: "Done",
      statusDetail: "Completed",
      progress: 100,
      outputPath: file,
      fileSize: 11,
      title: "Probed title",
      mediaDurationSeconds: 20,
    });
    const [entry] = engineStores().history.getState().entries;
    expect(entry).toMatchObject({
      url: done.url,
      title: "Probed title",
      status: "completed",
      outputPath: file,
      outputPaths: [file],
      fileSize: 11,
      presetId: "default",
      domain: "127.0.0.1",
    });
    expect(entry.presetName).toBe(usePresetsStore.getState().presets[0].name);
    expect(useAttentionStore.getState().target).toMatchObject({
      targetId: id,
      reason: "download-finished",
    });
    expect(t.logs()).toContain("Process finished with code 0");
    expect(t.logs().find((line) => line.startsWith("Executing Command:\n"))).toContain(
      "--progress",
    );
  });

  it("applies progress at most every 500 ms and a file line at once", async () => {
    vi.useFakeTimers();
    let process!: FakeManagedProcess;
    t.script("yt-dlp", (p) => void (process = p));
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(process).toBeDefined());
    const seen: number[] = [];
    const unsubscribe = useJobsStore.subscribe((state) => {
      const progress = state.jobs.find((j) => j.id === id)?.progress;
      if (progress !== undefined && progress !== seen.at(-1)) seen.push(progress);
    });
    for (let i = 1; i <= 10; i += 1) {
      process.out(`__QUORVEX_PROGRESS__: ${i * 5}.0%| 1.00MiB/s|00:0${9 - (i % 9)}`);
      if (i === 4) process.out(`__QUORVEX_OUTPUT__:${t.downloadDir}/partial.mp4`);
      vi.advanceTimersByTime(100);
    }
    // The transfer's last line comes 100 ms after the one before, and is applied at once.
    process.out("__QUORVEX_PROGRESS__:100.0%|2.00MiB/s|NA");
    unsubscribe();
    // 100 ms apart: the first line, then one about every 500 ms, then the last.
    expect(seen.filter((value) => value > 0)).toEqual([5, 35, 100]);
    expect(job(id)).toMatchObject({ speed: "2.00MiB/s", eta: "00:00" });
    expect(job(id).outputPath).toBe(`${t.downloadDir}/partial.mp4`);
    process.close(1);
  });

  it("logs every line, the lines of one delivery in one change of the log", async () => {
    let process!: FakeManagedProcess;
    t.script("yt-dlp", (p) => void (process = p));
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(process).toBeDefined());
    let changes = 0;
    const unsubscribe = useLogsStore.subscribe(() => (changes += 1));
    for (let delivery = 0; delivery < 3; delivery += 1) {
      for (let i = 0; i < 10; i += 1) process.err(`WARNING: delivery ${delivery} line ${i}`);
      await Promise.resolve();
    }
    unsubscribe();
    expect(changes).toBe(3);
    const logged = t.logs("warn").filter((message) => message.includes("delivery"));
    expect(logged).toHaveLength(30);
    expect(logged.at(-1)).toBe("STDERR: WARNING: delivery 2 line 9");
    process.close(1);
  });

  it("reads its steps from yt-dlp's lines and its file from the marker file", async () => {
    let markerFile = "";
    const id = addJob();
    t.script("yt-dlp", (p) => {
      const at = p.args.indexOf("--print-to-file");
      markerFile =
        at < 0 ? path.join(t.host.root, "not-asked-for.txt") : p.args[at + 2].replace(/%%/g, "%");
      const base = path.join(ownFolder(p), `Clip [video] [${id}]`);
      p.out(`[download] Destination: ${base}.f1.mp4`);
      p.out("__QUORVEX_PROGRESS__: 50.0%| 1.00MiB/s|00:01");
      p.out("__QUORVEX_PROGRESS__:100.0%|1.50MiB/s|NA");
      // yt-dlp ends post-processor lines without a line feed: the next line runs on.
      p.out(`__QUORVEX_POSTPROCESS__:Merger|started|[Merger] Merging formats into "${base}.mp4"`);
      p.out(
        "__QUORVEX_POSTPROCESS__:Merger|finished|__QUORVEX_POSTPROCESS__:MoveFiles|started|" +
          `__QUORVEX_POSTPROCESS__:MoveFiles|finished|[info] Writing '__QUORVEX_OUTPUT__:%(filepath)s' to: ${markerFile}`,
      );
      fs.writeFileSync(`${base}.mp4`, "media");
      fs.mkdirSync(path.dirname(markerFile), { recursive: true });
      fs.writeFileSync(markerFile, `__QUORVEX_OUTPUT__:${base}.mp4\n`);
      p.out("[download] Finished downloading playlist: Clips");
      p.close(0);
    });
    const steps: string[] = [];
    const titles = new Set<string>();
    const unsubscribe = useJobsStore.subscribe((state) => {
      const now = state.jobs.find((j) => j.id === id);
      if (!now) return;
      const step = `${now.status} / ${now.phase} / ${now.statusDetail}`;
      if (step !== steps.at(-1)) steps.push(step);
      if (now.title) titles.add(now.title);
    });
    await runToEnd(id);
    unsubscribe();

    expect(
      steps.slice(0, steps.indexOf("Post-processing / Generating thumbnail / Finalizing download")),
    ).toEqual([
      "Downloading / Resolving formats / Preparing download",
      "Downloading / Downloading streams / Downloading media streams",
      "Post-processing / Merging streams / Merging audio and video",
    ]);
    expect([...titles].filter((title) => title.includes(id))).toEqual([]);
    expect(job(id)).toMatchObject({
      status: "Done",
      outputPath: path.join(t.downloadDir, `Clip [video] [${id}].mp4`),
    });
    expect(fs.existsSync(markerFile)).toBe(false);
  });
});

describe("the downloaded-before list and the archive", () => {
  it("ends a link of urls.txt as already downloaded without starting yt-dlp", async () => {
    t.settings({ skipDownloadedBefore: true });
    const url = "https://example.com/seen";
    fs.mkdirSync(path.join(t.host.root, "download-archive"), { recursive: true });
    fs.writeFileSync(path.join(t.host.root, "download-archive", "urls.txt"), `${url}\n`);
    const id = addJob(url);
    await runToEnd(id);
    expect(job(id)).toMatchObject({ status: "Done", statusDetail: "Already downloaded before" });
    expect(t.started).toEqual([]);
    expect(engineStores().history.getState().entries).toEqual([]);
  });

  it("ends an item yt-dlp's archive already holds as already downloaded", async () => {
    t.script("yt-dlp", (p) => {
      fs.writeFileSync(path.join(ownFolder(p), "page.html.part"), "what the probe left");
      p.out("[download] Test clip has already been recorded in the archive");
      p.close(0);
    });
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({ status: "Done", statusDetail: "Already downloaded before" });
    expect(engineStores().history.getState().entries).toEqual([]);
    // Nothing of it is wanted: its own folder goes.
    expect(fs.existsSync(jobFolder(id))).toBe(false);
  });
});

describe("fallbacks", () => {
  it("reruns once without the external downloader when aria2c failed", async () => {
    t.managed.add("aria2c");
    t.settings({ aria2Enabled: true });
    t.script("yt-dlp", (p) => {
      p.err("ERROR: aria2c exited with code 29");
      p.close(1);
    });
    const id = addJob();
    await runToEnd(id);
    expect(t.started).toHaveLength(2);
    expect(t.started[0].args).toContain("--external-downloader");
    expect(t.started[1].args).toEqual(withoutDownloaderArgs(t.started[0].args));
    expect(t.started[1].args.some((arg) => arg.startsWith("--external-downloader"))).toBe(false);
    expect(job(id).status).toBe("Failed");
    expect(t.logs("warn")).toContain(
      "aria2c failed during download — falling back to yt-dlp's built-in (native) downloader for this job",
    );
  });

  it.each<[string, string[], string[]]>([
    [
      "starts aria2c's partial file over",
      ["clip.mp4.part", "clip.mp4.part.aria2", "clip.f1.mp4"],
      ["clip.f1.mp4"],
    ],
    [
      "continues a partial file without aria2c's control file",
      ["clip.mp4.part"],
      ["clip.mp4.part"],
    ],
  ])("the rerun without aria2c %s", async (_case, left, found) => {
    t.managed.add("aria2c");
    t.settings({ aria2Enabled: true });
    const seen: string[][] = [];
    t.script("yt-dlp", (p) => {
      const folder = ownFolder(p);
      seen.push(fs.readdirSync(folder).sort());
      if (p.args.includes("--external-downloader")) {
        for (const name of left) fs.writeFileSync(path.join(folder, name), "aria2c's pieces");
        p.err("ERROR: aria2c exited with code 1");
        p.close(1);
        return;
      }
      succeedingYtDlp()(p);
    });
    const id = addJob();
    await runToEnd(id);
    expect(seen).toEqual([[], found]);
    expect(job(id).status).toBe("Done");
    expect(t.logs("warn").includes(STARTING_OVER)).toBe(left.length > 1);
  });

  it.each<[string, string[], boolean]>([
    ["aria2c for every protocol", ["--external-downloader", "/bin/aria2c"], true],
    [
      "aria2c with its fragments left to yt-dlp",
      ["--downloader", "aria2c", "--downloader", "dash,m3u8:native"],
      true,
    ],
    ["aria2c for http, by any spelling", ["--downloader=HTTP,ftp:/usr/local/bin/aria2c"], true],
    [
      "aria2c, then yt-dlp's own for http",
      ["--downloader", "aria2c", "--downloader", "http:native"],
      false,
    ],
    ["aria2c for HLS only", ["--downloader", "m3u8:aria2c"], false],
    ["another program", ["--downloader", "curl"], false],
    ["no downloader option", ["-f", "best"], false],
  ])("reads %s", (_case, args, aria2c) => {
    expect(usesAria2c([...args, "https://example.com/v"])).toBe(aria2c);
  });

  it("tries each simpler format once and classifies a candidate's other failure", async () => {
    const formats: string[] = [];
    t.script("yt-dlp", (p) => {
      const format = p.args[p.args.indexOf("-f") + 1];
      formats.push(format);
      if (format === "bestvideo+bestaudio/best") {
        p.err("ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found");
      } else {
        p.err("WARNING: downloader fell back");
        p.err("ERROR: [generic] clip: Requested format is not available. Use --list-formats");
      }
      p.close(1);
    });
    // Its simplified form is "best", which the broad candidates end with as well.
    const id = addJob(undefined, addPreset(["-f", "best[ext=mp4]/best"]));
    const details: string[] = [];
    const unsubscribe = useJobsStore.subscribe((state) => {
      const detail = state.jobs.find((j) => j.id === id)?.statusDetail ?? "";
      if (detail.startsWith("Trying fallback") && details.at(-1) !== detail) details.push(detail);
    });
    await runToEnd(id);
    unsubscribe();
    expect(formats).toEqual(["best[ext=mp4]/best", "best", "bestvideo+bestaudio/best"]);
    expect(details).toEqual([
      "Trying fallback format 1/2: best",
      "Trying fallback format 2/2: bestvideo+bestaudio/best",
    ]);
    expect(job(id).statusDetail).toBe(
      "The site has nothing at this link (HTTP 404). Check the link; the media may have been removed or moved.",
    );
    // A warning is logged at warn and is no hint, even when it names the downloader.
    expect(t.logs("warn")).toContain("STDERR: WARNING: downloader fell back");
    expect(t.logs("error")).not.toContain("Downloader specific error detected");
  });

  it("converts a fallback download back to the preset's codecs and swaps the file", async () => {
    fallbackToWebm("20.000000");
    t.script("ffmpeg", (p) => {
      const target = p.args.at(-1)!;
      fs.writeFileSync(target, "mp4 bytes");
      p.out("out_time_us=10000000");
      p.out("progress=continue");
      p.out("out_time_us=20000000");
      p.out("progress=end");
      p.close(0);
    });
    const id = addJob(
      undefined,
      addPreset(["-f", "bv*[vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4]", "--merge-output-format", "mp4"]),
    );
    await runToEnd(id);
    const mp4 = path.join(t.downloadDir, "clip.mp4");
    const ffmpegArgs = t.started.find((p) => p.binaryName === "ffmpeg")!.args;
    // The conversion works in the job's own folder; only the finished file comes out of it.
    expect(ffmpegArgs.slice(0, 7)).toEqual([
      "-progress",
      "pipe:1",
      "-nostats",
      "-stats_period",
      "0.5",
      "-i",
      path.join(jobFolder(id), "clip.webm"),
    ]);
    expect(ffmpegArgs.slice(-2)).toEqual(["-y", path.join(jobFolder(id), "clip.converting.mp4")]);
    expect(folderFiles()).toEqual({ "clip.mp4": "mp4 bytes" });
    expect(fs.readdirSync(t.downloadDir)).toEqual(["clip.mp4"]);
    expect(job(id)).toMatchObject({ status: "Done", fallbackUsed: true, outputPath: mp4 });
    expect(engineStores().history.getState().entries[0]).toMatchObject({
      outputPath: mp4,
      outputPaths: [mp4],
      format: job(id).fallbackFormat,
    });
  });

  it("keeps the download when the converted file cannot be put in place", async () => {
    fallbackToWebm("N/A");
    t.script("ffmpeg", (p) => {
      fs.writeFileSync(p.args.at(-1)!, "mp4");
      p.close(0);
    });
    const rename = t.host.handlers.get("rename_file")!;
    t.host.on("rename_file", (args) => {
      if (String(args.from).includes(".converting.")) {
        throw "Rename failed: Permission denied (os error 13)";
      }
      return rename(args);
    });
    const id = addJob(undefined, addPreset(["-f", "bv*[vcodec^=avc1]"]));
    await runToEnd(id);
    expect(folderFiles()).toEqual({ "clip.webm": "webm bytes" });
    const webm = path.join(t.downloadDir, "clip.webm");
    expect(job(id)).toMatchObject({ status: "Done", outputPath: webm });
    expect(t.logs("warn")).toContain("ffprobe returned invalid duration: N/A");
    expect(t.logs("error")).toContain(
      "File swap failed: Rename failed: Permission denied (os error 13)",
    );
  });
});

describe("a download beside the user's own files", () => {
  const MINE = "the user's own video";
  const H264 = ["-f", "bv*[vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4]", "--merge-output-format", "mp4"];

  it.each<[string, FileCollision, Record<string, string>, Record<string, string>, string, boolean]>(
    [
      [
        "skip keeps the user's file and ends the job with it",
        "skip",
        { "clip.mp4": MINE },
        { "clip.mp4": MINE },
        "clip.mp4",
        true,
      ],
      [
        "rename gives the converted file a free name",
        "rename",
        { "clip.mp4": MINE },
        { "clip (2).mp4": "mp4 bytes", "clip.mp4": MINE },
        "clip (2).mp4",
        false,
      ],
      [
        "rename passes over every name that is taken",
        "rename",
        { "clip.mp4": MINE, "clip (2).mp4": "another of the user's" },
        { "clip (2).mp4": "another of the user's", "clip (3).mp4": "mp4 bytes", "clip.mp4": MINE },
        "clip (3).mp4",
        false,
      ],
      [
        "overwrite replaces the file, as the user chose",
        "overwrite",
        { "clip.mp4": MINE },
        { "clip.mp4": "mp4 bytes" },
        "clip.mp4",
        false,
      ],
      ["a free name is taken as it is", "skip", {}, { "clip.mp4": "mp4 bytes" }, "clip.mp4", false],
      [
        "a user's file at the name of the download before its conversion is no one's business",
        "skip",
        { "clip.webm": MINE },
        { "clip.mp4": "mp4 bytes", "clip.webm": MINE },
        "clip.mp4",
        false,
      ],
    ],
  )("%s", async (_case, policy, before, after, output, foundInPlace) => {
    t.settings({ fileCollision: policy });
    for (const [name, text] of Object.entries(before))
      fs.writeFileSync(path.join(t.downloadDir, name), text);
    fallbackToWebm("20");
    convertingFfmpeg();
    const id = addJob(undefined, addPreset(H264));
    await runToEnd(id);

    expect(folderFiles()).toEqual(after);
    expect(job(id)).toMatchObject({
      status: "Done",
      statusDetail: foundInPlace ? "Already in the folder" : "Completed",
      fallbackUsed: true,
      outputPath: path.join(t.downloadDir, output),
    });
    expect(job(id).outputFoundInPlace === true).toBe(foundInPlace);
  });

  it("converts the job's own earlier download that yt-dlp finds in the job's folder", async () => {
    const id = addJob(undefined, addPreset(H264));
    fs.mkdirSync(jobFolder(id));
    fs.writeFileSync(path.join(jobFolder(id), "clip.webm"), "an earlier run's download");
    fallbackToWebm("20", true);
    convertingFfmpeg();
    await runToEnd(id);

    expect(folderFiles()).toEqual({ "clip.mp4": "mp4 bytes" });
    expect(job(id)).toMatchObject({
      status: "Done",
      statusDetail: "Completed",
      outputPath: path.join(t.downloadDir, "clip.mp4"),
    });
  });
});

describe("pause, stop and removal", () => {
  it("pauses a running download and keeps its progress", async () => {
    let process!: FakeManagedProcess;
    t.script("yt-dlp", (p) => {
      process = p;
      fs.writeFileSync(path.join(ownFolder(p), "clip.mp4.part"), "40 per cent");
      p.out("__QUORVEX_PROGRESS__: 40.0%| 1.00MiB/s|00:03");
    });
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(job(id).progress).toBe(40));
    expect(await pauseJob(id)).toBe(true);
    expect(process.killed).toBe(true);
    await vi.waitFor(() => expect(job(id).status).toBe("Paused"));
    expect(job(id)).toMatchObject({
      statusDetail: "Paused. Resume to continue.",
      progress: 40,
      resumeBehavior: "continue",
    });
    expect(job(id).speed).toBeUndefined();
    expect(engineStores().history.getState().entries).toEqual([]);
    // The resume continues from what the job's own folder keeps.
    expect(fs.readdirSync(jobFolder(id))).toEqual(["clip.mp4.part"]);
    expect(job(id).jobFolder).toBe(jobFolder(id));
  });

  describe("a pause asked while no yt-dlp runs is held, and the job ends Paused", () => {
    /** The job under test, and what the pause or stop the user asked answered. */
    let subject: { id: string; asked?: Promise<boolean> };
    beforeEach(() => (subject = { id: "" }));

    /** The user asks `control` during the first call of the host command `cmd` that `when` picks. */
    function askDuring(
      cmd: string,
      when: (args: Record<string, unknown>) => boolean = () => true,
      control = pauseJob,
    ): void {
      const answer = t.host.handlers.get(cmd)!;
      t.host.on(cmd, (args) => {
        if (!subject.asked && when(args)) subject.asked = control(subject.id);
        return answer(args);
      });
    }

    const failingYtDlp = (error: string) => (p: FakeManagedProcess) => {
      p.err(error);
      p.close(1);
    };
    const isMarkerRead = (args: Record<string, unknown>) =>
      String(args.path).includes(`${path.sep}runs${path.sep}`);
    const cases: {
      moment: string;
      /** The host command during which the user pauses, and which of its calls. */
      during: string;
      when?: (args: Record<string, unknown>) => boolean;
      setUp: () => string | undefined;
      /** The streamed tools that started, and whether each was killed. */
      started: [string, boolean][];
      /** The yt-dlp commands the log shows as run: none after the pause. */
      commands: number;
    }[] = [
      {
        moment: "while the run looks up its tools",
        during: "resolve_app_bin_tool",
        when: (args) => args.binaryName === "ffmpeg",
        setUp: () => void t.script("yt-dlp", succeedingYtDlp()),
        started: [],
        commands: 0,
      },
      {
        moment: "while yt-dlp is being started",
        during: "start_app_bin_tool",
        setUp: () =>
          void t.script("yt-dlp", (p) => p.out("__QUORVEX_PROGRESS__: 10.0%| 1.00MiB/s|00:09")),
        started: [["yt-dlp", true]],
        commands: 1,
      },
      {
        moment: "while yt-dlp is being started, which then fails",
        during: "start_app_bin_tool",
        setUp: () =>
          void t.host.on("start_app_bin_tool", () => {
            throw "Failed to spawn /data/bin/yt-dlp: Permission denied (os error 13)";
          }),
        started: [],
        commands: 1,
      },
      {
        moment: "between yt-dlp and its rerun without aria2c",
        during: "plugin:fs|read_text_file",
        when: isMarkerRead,
        setUp: () => {
          t.managed.add("aria2c");
          t.settings({ aria2Enabled: true });
          t.script("yt-dlp", failingYtDlp("ERROR: aria2c exited with code 29"));
          return undefined;
        },
        started: [["yt-dlp", false]],
        commands: 1,
      },
      {
        moment: "between two formats",
        during: "plugin:fs|read_text_file",
        when: isMarkerRead,
        setUp: () => {
          t.script("yt-dlp", failingYtDlp("ERROR: Requested format is not available"));
          return addPreset(["-f", "bv*[vcodec^=avc1]"]);
        },
        started: [["yt-dlp", false]],
        commands: 1,
      },
      {
        moment: "before the conversion of a fallback download",
        during: "run_app_bin_tool",
        when: (args) => args.binaryName === "ffprobe",
        setUp: () => {
          fallbackToWebm("20");
          convertingFfmpeg();
          return addPreset(["-f", "bv*[vcodec^=avc1]"]);
        },
        started: [
          ["yt-dlp", false],
          ["yt-dlp", false],
        ],
        commands: 2,
      },
    ];
    const COMMAND_LOGS = [
      "Executing Command:\n",
      "Retrying without aria2 external downloader:\n",
      "Retrying with fallback format:\n",
    ];
    const loggedCommands = () =>
      t.logs().filter((line) => COMMAND_LOGS.some((start) => line.startsWith(start)));

    it.each(cases)("$moment", async ({ during, when, setUp, started, commands }) => {
      const presetId = setUp();
      askDuring(during, when);
      subject.id = addJob(undefined, presetId);
      await runToEnd(subject.id);

      expect(await subject.asked).toBe(true);
      expect(job(subject.id)).toMatchObject({
        status: "Paused",
        statusDetail: "Paused. Resume to continue.",
        resumeBehavior: "continue",
      });
      // Whatever started was ended: nothing goes on downloading or converting for the job, and
      // the log tells of no command that the pause kept from running.
      expect(t.started.map((p) => [p.binaryName, p.killed])).toEqual(started);
      expect(loggedCommands()).toHaveLength(commands);
      expect(engineStores().history.getState().entries).toEqual([]);
      expect(fs.readdirSync(t.downloadDir).some((name) => name.includes(".converting."))).toBe(
        false,
      );
    });

    it("and so is a stop asked while the conversion starts, which ends the job Stopped", async () => {
      fallbackToWebm("20");
      convertingFfmpeg();
      askDuring(
        "resolve_app_bin_tool",
        (args) => args.binaryName === "ffmpeg" && job(subject.id).status === "Post-processing",
        stopJob,
      );
      subject.id = addJob(undefined, addPreset(["-f", "bv*[vcodec^=avc1]"]));
      await runToEnd(subject.id);

      expect(await subject.asked).toBe(true);
      expect(job(subject.id)).toMatchObject({
        status: "Stopped",
        statusDetail: "Stopped during FFmpeg processing. Restart to run again.",
        resumeBehavior: "restart",
      });
      expect(t.started.map((p) => p.binaryName)).toEqual(["yt-dlp", "yt-dlp"]);
    });

    it("and a pause that a failing run never took stays out of the job's next run", async () => {
      // A subtitle-only job: its probe times out while the user pauses, so the run fails for
      // want of subtitles before anything could take the pause. The retry probes again.
      let probes = 0;
      t.answer("yt-dlp", () => {
        probes += 1;
        if (probes === 1) throw "Timed out after 30000ms";
        const subtitles = { en: [{ ext: "vtt", url: "http://127.0.0.1:9/en.vtt" }] };
        return { code: 0, stdout: JSON.stringify({ title: "Clip", subtitles }), stderr: "" };
      });
      t.script("yt-dlp", (p) => {
        fs.writeFileSync(path.join(ownFolder(p), `Clip [${subject.id}].en.vtt`), "WEBVTT");
        p.close(0);
      });
      askDuring("run_app_bin_tool");
      subject.id = addJob();
      useJobsStore.getState().updateJob(subject.id, { overrides: { subtitleOnly: true } });
      await runToEnd(subject.id);
      expect(await subject.asked).toBe(true);
      expect(job(subject.id)).toMatchObject({
        status: "Failed",
        statusDetail: "No subtitles available",
      });

      expect(retryFailedJobs([subject.id])).toBe(1);
      await vi.waitFor(() => expect(holdsSlot(subject.id)).toBe(false));
      expect(t.started.map((p) => p.binaryName)).toEqual(["yt-dlp"]);
      expect(job(subject.id)).toMatchObject({ status: "Done" });
    });
  });

  it("stops a conversion, deletes its temporary file and starts over next time", async () => {
    fallbackToWebm("20");
    t.script("ffmpeg", (p) => fs.writeFileSync(p.args.at(-1)!, "half"));
    const id = addJob(undefined, addPreset(["-f", "bv*[vcodec^=avc1]"]));
    startJob(id);
    const temporary = path.join(jobFolder(id), "clip.converting.mp4");
    await vi.waitFor(() => expect(fs.existsSync(temporary) && ffmpegHandles.has(id)).toBe(true));
    expect(await stopJob(id)).toBe(true);
    await vi.waitFor(() => expect(job(id).status).toBe("Stopped"));
    expect(job(id)).toMatchObject({
      statusDetail: "Stopped during FFmpeg processing. Restart to run again.",
      progress: 0,
      resumeBehavior: "restart",
    });
    expect(fs.existsSync(temporary)).toBe(false);
  });

  it("ends the tool of a removed job and frees its slot", async () => {
    const stop = killRunsOfRemovedJobs();
    try {
      t.script("yt-dlp", (p) => fs.writeFileSync(path.join(ownFolder(p), "clip.mp4.part"), "half"));
      const id = addJob();
      startJob(id);
      // Removed once its tool has written part of the file, as a user removes a running job.
      await vi.waitFor(() =>
        expect(fs.existsSync(path.join(jobFolder(id), "clip.mp4.part"))).toBe(true),
      );
      useJobsStore.getState().removeJob(id);
      await vi.waitFor(() => expect(t.started[0].killed).toBe(true));
      await vi.waitFor(() => expect(holdsSlot(id)).toBe(false));
      // Once its tool has ended, nothing holds the removed job's folder, and nobody will resume.
      await vi.waitFor(() => expect(fs.existsSync(jobFolder(id))).toBe(false));
      // The freed slot goes to the next job.
      t.script("yt-dlp", succeedingYtDlp());
      const next = addJob();
      expect(fillQueueSlots()).toBe(1);
      await vi.waitFor(() => expect(job(next).status).toBe("Done"));
      expect(t.started).toHaveLength(2);
      expect(
        engineStores()
          .history.getState()
          .entries.map((e) => e.url),
      ).toEqual([job(next).url]);
    } finally {
      stop();
    }
  });

  it("starts no yt-dlp for a job removed while its run was being prepared", async () => {
    const stop = killRunsOfRemovedJobs();
    try {
      t.script("yt-dlp", succeedingYtDlp());
      const id = addJob();
      // The user removes the job while the run looks up its tools.
      t.host.on("resolve_app_bin_tool", (args) => {
        if (args.binaryName === "ffmpeg") useJobsStore.getState().removeJob(id);
        return path.join(t.binDir, String(args.binaryName));
      });
      startJob(id);
      await vi.waitFor(() => expect(holdsSlot(id)).toBe(false));
      expect(t.started).toEqual([]);
      expect(fs.readdirSync(t.downloadDir)).toEqual([]);
    } finally {
      stop();
    }
  });
});

describe("a run that saves nothing", () => {
  // yt-dlp 2023.03.04's own lines, as it prints them when an option keeps it from saving.
  const TOO_LARGE =
    "[download] File is larger than max-filesize (307212 bytes > 1024 bytes). Aborting.";
  const FILTERED = (n: number) =>
    `[download] Two clips (${n}) does not pass filter (duration>100), skipping ..`;
  const REJECTED = '[download] "Test clip (1)" title matched reject pattern "Test"';
  const STOPPED = [
    "[info] Encountered a video that did not match filter, stopping due to --break-match-filter",
    "Aborting remaining downloads",
  ];
  const CHECK = "Check the preset's options, then retry.";

  it.each<[string, string[], string[], number, string[], string]>([
    [
      "a size limit",
      ["--max-filesize", "1k"],
      [TOO_LARGE],
      0,
      [],
      `Nothing was saved: File is larger than max-filesize (307212 bytes > 1024 bytes). ${CHECK}`,
    ],
    [
      "a size limit, the video's details written before it",
      ["--max-filesize", "1k", "--write-info-json", "--write-thumbnail"],
      [TOO_LARGE],
      0,
      ["Test clip (1).info.json", "Test clip (1).jpg"],
      `Nothing was saved: File is larger than max-filesize (307212 bytes > 1024 bytes). ${CHECK}`,
    ],
    [
      "a playlist whose every item a filter leaves out",
      ["--yes-playlist", "--match-filter", "duration>100"],
      [FILTERED(1), FILTERED(2), "[download] Finished downloading playlist: Two clips"],
      0,
      [],
      `Nothing was saved: Two clips (2) does not pass filter (duration>100). ${CHECK}`,
    ],
    [
      "an option that stops yt-dlp at the first video it rejects",
      ["--break-on-reject", "--reject-title", "Test"],
      [REJECTED, ...STOPPED],
      101,
      [],
      `Nothing was saved: "Test clip (1)" title matched reject pattern "Test". ${CHECK}`,
    ],
    [
      "a preset that asks for no download",
      ["--simulate"],
      ["[info] video-1: Downloading 1 format(s): 0"],
      0,
      [],
      "Nothing to save: the preset's --simulate asks for no download.",
    ],
    [
      "no reason given",
      [],
      [],
      0,
      [],
      "Nothing was saved, and no reason was given. Open Logs for this job for full details.",
    ],
  ])("%s fails the job with the reason", async (_case, args, lines, code, written, reason) => {
    t.script("yt-dlp", (p) => {
      for (const name of written) fs.writeFileSync(path.join(ownFolder(p), name), "details");
      for (const line of lines) p.out(line);
      p.close(code);
    });
    const id = addJob("http://127.0.0.1:9/pages/video.html", addPreset(args));
    await runToEnd(id);

    expect(job(id)).toMatchObject({ status: "Failed", statusDetail: reason });
    expect(job(id).outputPath).toBeUndefined();
    expect(engineStores().history.getState().entries).toEqual([
      expect.objectContaining({ status: "failed", failReason: reason }),
    ]);
    expect(fs.readdirSync(t.downloadDir)).toEqual([`Quorvex download [${id}]`]);
  });

  it("fails a subtitle-only job whose languages the page lacks, naming them", async () => {
    const subtitles = { en: [{ ext: "vtt", url: "http://127.0.0.1:9/en.vtt" }] };
    t.answer("yt-dlp", () => ({
      code: 0,
      stdout: JSON.stringify({ title: "Clip", subtitles }),
      stderr: "",
    }));
    t.script("yt-dlp", (p) => {
      p.out("[info] There's no subtitles for the requested languages");
      p.close(0);
    });
    const id = useJobsStore
      .getState()
      .addJob("http://127.0.0.1:9/pages/subtitles.html", "default", {
        subtitleOnly: true,
        subtitleLanguageMode: "custom",
        subtitleLanguages: ["de"],
      });
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail:
        "Nothing was saved: there are no subtitles in the requested languages (de). Choose other subtitle languages, then retry.",
    });
  });

  it("completes a run that saved its file before an option stopped yt-dlp", async () => {
    t.script("yt-dlp", (p) => {
      const file = path.join(ownFolder(p), "clip.mp4");
      fs.writeFileSync(file, "media bytes");
      p.out(`__QUORVEX_OUTPUT__:${file}`);
      p.out("[info] Maximum number of downloads reached, stopping due to --max-downloads");
      p.out("Aborting remaining downloads");
      p.close(101);
    });
    const id = addJob("http://127.0.0.1:9/pages/video.html", addPreset(["--max-downloads", "1"]));
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Done",
      statusDetail: "Completed",
      outputPath: path.join(t.downloadDir, "clip.mp4"),
    });
  });

  it("ends an archived item that an option stopped yt-dlp at as already downloaded", async () => {
    t.script("yt-dlp", (p) => {
      p.out("[download] Test clip has already been recorded in the archive");
      p.out(
        "[info] Encountered a video that is already in the archive, stopping due to --break-on-existing",
      );
      p.out("Aborting remaining downloads");
      p.close(101);
    });
    const id = addJob("http://127.0.0.1:9/pages/video.html", addPreset(["--break-on-existing"]));
    await runToEnd(id);
    expect(job(id)).toMatchObject({ status: "Done", statusDetail: "Already downloaded before" });
    expect(engineStores().history.getState().entries).toEqual([]);
  });
});

describe("failures", () => {
  it("fails with the spawn error among the hints and writes a failed entry", async () => {
    t.host.on("start_app_bin_tool", () => {
      throw "Failed to spawn /data/bin/yt-dlp: Permission denied (os error 13)";
    });
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail:
        "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.",
    });
    expect(t.logs("error")).toContain(
      "Failed to spawn process: Failed to spawn /data/bin/yt-dlp: Permission denied (os error 13)",
    );
    expect(engineStores().history.getState().entries[0]).toMatchObject({
      status: "failed",
      failReason: job(id).statusDetail,
    });
  });

  it("fails a job whose run throws instead of leaving it active", async () => {
    t.host.on("resolve_app_paths", () => {
      throw "Failed to resolve app data dir";
    });
    t.settings({ skipDownloadedBefore: true });
    t.script("yt-dlp", succeedingYtDlp());
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail: "Failed to resolve app data dir",
    });
    expect(t.logs("error")).toContain("Download run failed: Failed to resolve app data dir");
  });

  it("leaves a job that is no longer runnable untouched", async () => {
    const id = addJob();
    for (const status of ["Paused", "Stopped", "Done"] as const) {
      useJobsStore.getState().updateJob(id, { status, statusDetail: "kept" });
      const before = job(id);
      await runJob(id);
      expect(job(id)).toBe(before);
    }
  });
});

describe("connectEngine", () => {
  it("starts real runs through the scheduler", async () => {
    connectEngine();
    t.script("yt-dlp", succeedingYtDlp());
    const id = addJob();
    expect(fillQueueSlots()).toBe(1);
    await vi.waitFor(() => expect(job(id).status).toBe("Done"));
  });
});
