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
import { ytDlpRun } from "../test/ytDlpRun";
import { connectEngine, killRunsOfRemovedJobs } from "./connect";
import { findJob, useJobsStore } from "./jobs";
import { usePresetsStore } from "./presets";
import { useLogsStore } from "../core/logs";
import { runJob } from "./runner";
import { START_OVER } from "./partials";
import { withoutDownloaderArgs } from "./ytDlpAttempt";
import {
  ffmpegHandles,
  fillQueueSlots,
  pauseJob,
  resumeJob,
  retryFailedJobs,
  setSchedulerRuntime,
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

/** A yt-dlp that writes the file it is asked for and records it in the run's file. */
function succeedingYtDlp(name = "clip.mp4"): (process: FakeManagedProcess) => void {
  return (process) => {
    const file = path.join(ownFolder(process), name);
    fs.writeFileSync(file, "media bytes");
    const run = ytDlpRun(process);
    run.progress(50, "1.00MiB/s", "00:01", name);
    run.saved(file);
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
    const run = ytDlpRun(p);
    if (earlier) run.finished("clip.webm", undefined, true);
    else fs.writeFileSync(file, "webm bytes");
    run.saved(file);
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

  it("applies progress at most every 500 ms, and a new file's line at once", async () => {
    vi.useFakeTimers();
    let process!: FakeManagedProcess;
    t.script("yt-dlp", (p) => void (process = p));
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(process).toBeDefined());
    const run = ytDlpRun(process);
    const seen: number[] = [];
    const unsubscribe = useJobsStore.subscribe((state) => {
      const progress = state.jobs.find((j) => j.id === id)?.progress;
      if (progress !== undefined && progress !== seen.at(-1)) seen.push(progress);
    });
    for (let i = 1; i <= 10; i += 1) {
      const name = i < 4 ? "clip.f1.mp4" : "clip.f2.m4a";
      run.progress(i * 5, "1.00MiB/s", `00:0${9 - (i % 9)}`, name);
      vi.advanceTimersByTime(100);
    }
    // The transfer's last line comes 100 ms after the one before, and is applied at once.
    run.finished("clip.f2.m4a", "2.00MiB/s");
    unsubscribe();
    // 100 ms apart: the first line, the first of the second stream, one about 500 ms on, then
    // the last.
    expect(seen.filter((value) => value > 0)).toEqual([5, 20, 50, 100]);
    expect(job(id)).toMatchObject({ speed: "2.00MiB/s", eta: "00:00" });
    // yt-dlp names the file in its working folder, the job's own.
    expect(job(id).outputPath).toBe(path.join(jobFolder(id), "clip.f2.m4a"));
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

  it("reads its steps from its own markers and its file from the run's file", async () => {
    let markerFile = "";
    const id = addJob();
    t.script("yt-dlp", (p) => {
      const run = ytDlpRun(p);
      markerFile = run.file;
      const name = `Clip [video] [${id}]`;
      const base = path.join(ownFolder(p), name);
      p.out(`[download] Destination: ${name}.f1.mp4`);
      run.progress(50, "1.00MiB/s", "00:01", `${name}.f1.mp4`);
      run.finished(`${name}.f1.mp4`);
      // yt-dlp ends post-processor lines without a line feed: the next line runs on.
      p.out(`${run.step("Merger", "started")}[Merger] Merging formats into "${name}.mp4"`);
      p.out(
        run.step("Merger", "finished") +
          run.step("MoveFiles", "started") +
          `${run.step("MoveFiles", "finished")}[info] Writing '__QUORVEX_OUTPUT__:%(filepath)j' to: ${markerFile}`,
      );
      fs.writeFileSync(`${base}.mp4`, "media");
      run.saved(`${base}.mp4`);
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

describe("a page's own markers", () => {
  it("leaves a downloading card as it is for a post-processing marker under another word", async () => {
    const details = new Set<string>();
    t.script("yt-dlp", (p) => {
      const run = ytDlpRun(p);
      run.progress(40, "1.00MiB/s", "00:03");
      // yt-dlp prints the page's title at the start of a line, and so its made-up markers.
      const other = run.token.replace(/./g, (c) => (c === "a" ? "b" : "a"));
      p.out(`__QUORVEX_POSTPROCESS__:${other}:Merger|started|[download] Destination: x.mp4`);
      p.out(`__QUORVEX_POSTPROCESS__::ExtractAudio|started|Title`);
      run.progress(60, "1.00MiB/s", "00:02");
      p.close(1);
    });
    const id = addJob();
    const unsubscribe = useJobsStore.subscribe((state) => {
      const now = state.jobs.find((j) => j.id === id);
      if (now?.statusDetail) details.add(`${now.status} / ${now.statusDetail}`);
    });
    await runToEnd(id);
    unsubscribe();
    expect([...details].filter((detail) => detail.startsWith("Post-processing"))).toEqual([]);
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

  /** yt-dlp's archive of the app, holding the ids given. */
  function appArchive(...ids: string[]): void {
    t.settings({ skipDownloadedBefore: true });
    fs.mkdirSync(path.join(t.host.root, "download-archive"), { recursive: true });
    const lines = ids.map((archived) => `${archived}\n`).join("");
    fs.writeFileSync(path.join(t.host.root, "download-archive", "yt-dlp.txt"), lines);
  }

  it("ends an item yt-dlp's archive already holds as already downloaded", async () => {
    appArchive("generic clip");
    t.script("yt-dlp", (p) => {
      fs.writeFileSync(path.join(ownFolder(p), "page.html.part"), "what the probe left");
      ytDlpRun(p).met("Generic", "clip");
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

  it.each<[string, string[], (p: FakeManagedProcess) => void]>([
    [
      "no archive holds the item yt-dlp's line names",
      [],
      (p) => p.out("[Youtube] abc: has already been recorded in the archive"),
    ],
    [
      "the archive holds another item than the one yt-dlp met",
      ["generic other"],
      (p) => {
        ytDlpRun(p).met("Generic", "clip");
        p.out("[download] Test clip has already been recorded in the archive");
      },
    ],
    [
      "a title line with nothing left out of a page",
      ["generic other"],
      (p) => p.out("[download] Two clips has already been recorded in the archive"),
    ],
  ])("takes no line of yt-dlp's for an archive skip when %s", async (_case, archived, says) => {
    appArchive(...archived);
    t.script("yt-dlp", (p) => {
      says(p);
      p.close(0);
    });
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail:
        "Nothing was saved, and no reason was given. Open Logs for this job for full details.",
    });
  });

  it("takes yt-dlp's word for an item it knew by its link's id, when the archive holds it", async () => {
    appArchive("youtube abc");
    t.script("yt-dlp", (p) => {
      p.out("[Youtube] abc: has already been recorded in the archive");
      p.close(0);
    });
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({ status: "Done", statusDetail: "Already downloaded before" });
  });

  it("places what a page half in the archive saved, and completes", async () => {
    appArchive("generic clip-2");
    t.script("yt-dlp", (p) => {
      const run = ytDlpRun(p);
      run.met("Generic", "clip-1", "Two clips (1)");
      const file = path.join(ownFolder(p), "Two clips (1).mp4");
      fs.writeFileSync(file, "media bytes");
      run.saved(file);
      run.met("Generic", "clip-2", "Two clips (2)");
      p.out("[download] Two clips (2) has already been recorded in the archive");
      p.close(0);
    });
    const id = addJob();
    await runToEnd(id);
    expect(job(id)).toMatchObject({
      status: "Done",
      statusDetail: "Completed",
      outputPath: path.join(t.downloadDir, "Two clips (1).mp4"),
    });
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
    ["starts aria2c's partial file over without its control file", ["clip.mp4.part"], []],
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
    expect(t.logs("warn")).toContain(
      `Starting the download over: ${START_OVER.writtenBy("aria2c")}`,
    );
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
      ytDlpRun(p).progress(40, "1.00MiB/s", "00:03");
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

  it("logs the yt-dlp that the user's pause ended as paused, not as a process that failed", async () => {
    let process!: FakeManagedProcess;
    t.script("yt-dlp", (p) => {
      process = p;
      ytDlpRun(p).progress(40, "1.00MiB/s", "00:03");
    });
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(job(id).progress).toBe(40));
    expect(await pauseJob(id)).toBe(true);
    expect(process.killed).toBe(true);
    await vi.waitFor(() => expect(job(id).status).toBe("Paused"));
    expect(t.logs()).toContain("yt-dlp ended for the user's pause");
    expect(t.logs().filter((line) => line.startsWith("Process finished"))).toEqual([]);
    expect(t.logs("error")).toEqual([]);
  }, 10_000);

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
        setUp: () => void t.script("yt-dlp", (p) => ytDlpRun(p).progress(10, "1.00MiB/s", "00:09")),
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
      ytDlpRun(p).saved(file);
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
    t.settings({ skipDownloadedBefore: true });
    fs.mkdirSync(path.join(t.host.root, "download-archive"), { recursive: true });
    fs.writeFileSync(path.join(t.host.root, "download-archive", "yt-dlp.txt"), "generic clip\n");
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

  it("places what the job's folder holds when the run's file went during the run, though an item was in the archive", async () => {
    t.settings({ skipDownloadedBefore: true });
    fs.mkdirSync(path.join(t.host.root, "download-archive"), { recursive: true });
    fs.writeFileSync(path.join(t.host.root, "download-archive", "yt-dlp.txt"), "generic clip-2\n");
    t.script("yt-dlp", (p) => {
      // The first video is saved; a cache cleaner takes the run's file, record and all.
      fs.writeFileSync(path.join(ownFolder(p), "Two clips (1).mp4"), "media bytes");
      p.out("[download] Two clips (2) has already been recorded in the archive");
      p.out(
        "[info] Encountered a video that is already in the archive, stopping due to --break-on-existing",
      );
      p.close(101);
    });
    const id = addJob("http://127.0.0.1:9/pages/playlist.html", addPreset(["--break-on-existing"]));
    await runToEnd(id);
    const placed = path.join(t.downloadDir, "Two clips (1).mp4");
    expect(job(id)).toMatchObject({
      status: "Done",
      statusDetail: "Completed",
      outputPath: placed,
    });
    expect(fs.readFileSync(placed, "utf8")).toBe("media bytes");
  });
});

describe("failures", () => {
  // yt-dlp ends with "[Errno 28] No space left on device" and no path, right after its line of
  // what it was writing: the run's file in the app's cache folder, or the video in the job's.
  it.each([
    ["the run's file, in the app's cache folder", true],
    ["the video, in the job's folder", false],
  ])("names the folder whose disk is full when yt-dlp was writing %s", async (_name, runFile) => {
    t.script("yt-dlp", (p) => {
      const run = ytDlpRun(p);
      p.out("[info] clip: Downloading 1 format(s): 0");
      p.out(
        runFile
          ? `[info] Writing '__QUORVEX_ITEM__:[…]' to: ${run.file}`
          : "[download] Destination: clip.mp4",
      );
      p.err("ERROR: [Errno 28] No space left on device");
      p.close(1);
    });
    const id = addJob();
    await runToEnd(id);
    const cache = path.join(t.host.root, "cache");
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail: runFile
        ? `Could not write to the app's cache folder ${cache} (disk full or permissions). Free space on its disk or check its permissions, then retry.`
        : "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.",
    });
  });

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

  it("logs why a command it refused to build failed the job, under the job", async () => {
    const id = addJob("http://127.0.0.1:9/clip.mp4", addPreset(["-f", "best", "--sub-langs"]));
    await runToEnd(id);
    expect(job(id).status).toBe("Failed");
    const lines = useLogsStore.getState().logs.filter((entry) => entry.jobId === id);
    expect(lines).toContainEqual(
      expect.objectContaining({ level: "error", message: job(id).statusDetail }),
    );
    expect(job(id).statusDetail).toMatch(/^Refused: "--sub-langs" lacks its value/);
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

describe("the partial files a resumed download finds", () => {
  interface Resumed {
    id: string;
    /** The job's folder as each yt-dlp found it, by name. */
    seen: string[][];
  }

  // aria2c's control file of a download of 6 bytes in one piece, none saved yet.
  const NOTHING_SAVED = Buffer.from([
    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 0, 0, 0, 0, 0,
  ]);

  /**
   * A download whose first yt-dlp writes `left` and is paused; `between` runs while it is paused,
   * and the resumed yt-dlp completes. aria2c as the settings say at each start.
   */
  async function pausedAndResumed(
    left: string[],
    aria2c: [boolean, boolean],
    between: (id: string) => void = () => undefined,
  ): Promise<Resumed> {
    t.managed.add("aria2c");
    t.settings({ aria2Enabled: aria2c[0] });
    const seen: string[][] = [];
    t.script("yt-dlp", (p) => {
      const folder = ownFolder(p);
      seen.push(fs.readdirSync(folder).sort());
      if (seen.length > 1) return succeedingYtDlp()(p);
      for (const name of left)
        fs.writeFileSync(
          path.join(folder, name),
          name.endsWith(".aria2") ? NOTHING_SAVED : "pieces",
        );
      ytDlpRun(p).progress(40, "1.00MiB/s", "00:03");
    });
    const id = addJob();
    startJob(id);
    await vi.waitFor(() => expect(job(id).progress).toBe(40));
    expect(await pauseJob(id)).toBe(true);
    await vi.waitFor(() => expect(job(id).status).toBe("Paused"));
    t.settings({ aria2Enabled: aria2c[1] });
    between(id);
    expect(resumeJob(id)).toBe(true);
    await vi.waitFor(() => expect(["Done", "Failed"]).toContain(job(id).status));
    return { id, seen };
  }

  const ARIA2C_PARTIAL = ["clip.mp4.part", "clip.mp4.part.aria2"];
  it.each<[string, string[], [boolean, boolean], string[], string | undefined]>([
    [
      "aria2c resuming its own partial file keeps it",
      ARIA2C_PARTIAL,
      [true, true],
      ARIA2C_PARTIAL,
      undefined,
    ],
    [
      "aria2c's partial file without its control file is started over",
      ["clip.mp4.part"],
      [true, true],
      [],
      START_OVER.controlMissing,
    ],
    [
      "yt-dlp's own partial file is continued by aria2c",
      ["clip.mp4.part"],
      [false, true],
      ["clip.mp4.part"],
      undefined,
    ],
  ])("%s", async (_case, left, aria2c, found, reason) => {
    const { id, seen } = await pausedAndResumed(left, aria2c);
    expect(seen).toEqual([[], found]);
    expect([job(id).status, job(id).startedOver]).toEqual(["Done", reason]);
    const said = t.logs("warn").filter((line) => line.startsWith("Starting the download over: "));
    expect(said).toEqual(reason ? [`Starting the download over: ${reason}`] : []);
  });

  it("starts over a partial file of a record that names no writer", async () => {
    const { id, seen } = await pausedAndResumed(["clip.mp4.part"], [false, false], (paused) =>
      useJobsStore.getState().updateJob(paused, { partialWriter: undefined }),
    );
    expect(seen).toEqual([[], []]);
    expect([job(id).status, job(id).startedOver]).toEqual(["Done", START_OVER.unknown]);
  });

  it("stops the run when a partial file cannot be deleted", async () => {
    const remove = t.host.handlers.get("delete_file")!;
    t.host.on("delete_file", (args) => {
      if (String(args.path).endsWith(".part"))
        throw "Failed to delete file: Device or resource busy";
      return remove(args);
    });
    const { id, seen } = await pausedAndResumed(ARIA2C_PARTIAL, [true, false]);
    expect(seen).toHaveLength(1);
    const partial = path.join(jobFolder(id), "clip.mp4.part");
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail: `Could not delete the partial file ${partial}: Failed to delete file: Device or resource busy`,
    });
    expect(fs.readdirSync(jobFolder(id)).sort()).toEqual(ARIA2C_PARTIAL);
  });

  it("starts no downloader whose writing the jobs list cannot keep", async () => {
    const { id, seen } = await pausedAndResumed(["clip.mp4.part"], [false, true], () =>
      setSchedulerRuntime({
        jobsSaved: async () => {
          // The host's write failure, as the saver passes it on.
          if (useJobsStore.getState().jobs[0]?.partialWriter?.includes("aria2c"))
            throw "Failed to write file: No space left on device (os error 28)";
        },
      }),
    );
    expect(seen).toHaveLength(1);
    expect(job(id)).toMatchObject({
      status: "Failed",
      statusDetail:
        "The download list could not be saved, so the download did not start: Failed to write file: No space left on device (os error 28)",
      partialWriter: "http=native m3u8=native dash=native",
    });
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

describe("the rerun without the external downloader", () => {
  const URL = "https://example.com/v";
  it.each<[string, string[], string[]]>([
    [
      "a preset's value that only looks like the option",
      ["--replace-in-metadata", "title", "--downloader", "x", "--downloader", "aria2c", URL],
      ["--replace-in-metadata", "title", "--downloader", "x", URL],
    ],
    [
      "the options written with '=' or shortened",
      [
        "--downloader=aria2c",
        "--downloader-a",
        "aria2c:-x 4",
        "--external-downloader-args",
        "-j 2",
        URL,
      ],
      [URL],
    ],
  ])("leaves out every downloader option as yt-dlp reads the list: %s", (_case, list, rerun) => {
    expect(withoutDownloaderArgs(list)).toEqual(rerun);
  });
});
