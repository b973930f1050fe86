// @vitest-environment jsdom (the Instagram row reads the service's answer with DOMParser)
// Downloads from start to end with the real host, yt-dlp, ffmpeg/ffprobe and aria2c against the
// local media site: live progress with and without aria2c, pause and resume, stop and restart,
// the aria2c rerun, the format fallback, conversions and the user's files beside them, pictures,
// a 404, the Instagram path, an archive skip, the steps a card tells, one entry of a page of
// several videos, and a clip of a chaptered video.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { getAppPaths } from "../core/commands";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { probeMediaInfo } from "./mediaInfo";
import { holdMerges, realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { BUILT_IN_INSTAGRAM_PROVIDERS, setInstagramProviders } from "./instagram";
import { jobFolderName } from "./jobFolder";
import { FOLDER_WITH_LINE_BREAK } from "./outputTemplate";
import { useJobsStore } from "./jobs";
import { usePresetsStore } from "./presets";
import { ffmpegHandles, pauseJob, resumeJob, stopJob, ytDlpHandles } from "./scheduler";
import type { DownloadJob, JobOverrides } from "./types";
import { engineStores } from "./stores";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const SLOW = 60_000;

describe.skipIf(realHostMissing)(`downloads with the real tools ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  const files = (folder: string) => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);

  /**
   * The percentages the cards showed with a speed and a time left beside them while they were
   * still downloading.
   */
  function watchLiveProgress() {
    const shown = new Set<number>();
    const stop = useJobsStore.subscribe((state) => {
      for (const job of state.jobs) {
        const under = job.status === "Downloading" && job.progress > 0 && job.progress < 100;
        if (under && job.speed && job.eta) shown.add(job.progress);
      }
    });
    return { shown, stop };
  }

  it(
    "completes with live progress, its history entry, thumbnail and contact sheet",
    async () => {
      const engine = await suite.start({ generateThumbnailContactSheets: true });
      const progress: number[] = [];
      const stop = useJobsStore.subscribe((state) => {
        const job = state.jobs[0];
        if (job?.status === "Downloading" && job.progress > 0 && job.progress < 100)
          progress.push(job.progress);
      });
      const id = engine.start(suite.site.url("/pages/video.html", "rate=120000"));
      const job = await engine.finished(id);
      stop();

      expect(job).toMatchObject({ status: "Done", statusDetail: "Completed", progress: 100 });
      expect(new Set(progress).size).toBeGreaterThanOrEqual(2);
      const file = path.join(engine.host.downloadDir, `Test clip (1) [video] [${id}].mp4`);
      expect(job.outputPath).toBe(file);
      expect(fs.readFileSync(file).equals(suite.clip)).toBe(true);
      expect(engineStores().history.getState().entries).toEqual([
        expect.objectContaining({
          url: job.url,
          status: "completed",
          outputPath: file,
          fileSize: suite.clip.length,
          title: "Test clip (1)",
        }),
      ]);
      const thumbnails = path.join(engine.host.dataDir, "thumbnails");
      expect(files(thumbnails)).toEqual([`${id}-sheet.jpg`, `${id}.jpg`]);
      expect(job.thumbnailStatus).toBe("ready");
      expect(decodeURIComponent(job.thumbnailSheet ?? "")).toContain(`${id}-sheet.jpg`);
    },
    SLOW,
  );

  it(
    "continues a paused download from its partial file",
    async () => {
      // yt-dlp's own downloader, which resumes with a Range request from the .part's size.
      const engine = await suite.start({ aria2Enabled: false });
      const id = engine.start(suite.site.url("/media/clip.mp4", "rate=50000"));
      await vi.waitFor(() => expect(engine.job(id).progress).toBeGreaterThan(15));
      expect(await pauseJob(id)).toBe(true);
      await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"));
      // The partial file waits in the job's own folder for the resume.
      const own = path.join(engine.host.downloadDir, jobFolderName(id));
      const partial = files(own).find((name) => name.endsWith(".part"));
      expect(partial).toBeDefined();
      const kept = fs.statSync(path.join(own, partial!)).size;
      expect(kept).toBeGreaterThan(0);

      await suite.site.clearLog();
      expect(resumeJob(id)).toBe(true);
      const job = await engine.finished(id);
      expect(job.status).toBe("Done");
      expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      const ranges = (await suite.site.requests())
        .filter((request) => request.path.endsWith("/media/clip.mp4") && request.headers.range)
        .map((request) => Number(/^bytes=(\d+)-/.exec(request.headers.range)?.[1]));
      expect(ranges).toContain(kept);
    },
    SLOW,
  );

  it("converts a fallback download for a conversion preset; a stop starts the run over", async () => {
    const engine = await suite.start();
    const id = engine.start(suite.site.url("/pages/video.html"), "whatsapp-optimized");
    await vi.waitFor(
      () => expect(ffmpegHandles.has(id) && engine.job(id).status === "Post-processing").toBe(true),
      { timeout: 30_000, interval: 20 },
    );
    expect(await stopJob(id)).toBe(true);
    await vi.waitFor(() => expect(engine.job(id).status).toBe("Stopped"));
    expect(engine.job(id)).toMatchObject({
      statusDetail: "Stopped during FFmpeg processing. Restart to run again.",
      progress: 0,
    });
    expect(files(engine.host.downloadDir).some((name) => name.includes(".converting."))).toBe(
      false,
    );

    expect(resumeJob(id)).toBe(true);
    const job = await engine.finished(id, 90_000);
    expect(job).toMatchObject({ status: "Done", fallbackUsed: true });
    const commands = engine.logs(id).filter((line) => line.startsWith("Executing Command:"));
    expect(commands).toHaveLength(2);
    expect(commands[1]).toContain("--no-continue");
    expect(engine.logs(id)).toContain("FFmpeg conversion succeeded, replacing original file");
    expect(files(engine.host.downloadDir)).toEqual([path.basename(job.outputPath!)]);
    expect(job.outputPath).toMatch(/\.mp4$/);
    // The restart found the earlier run's download in place: a file of the job's own.
    expect(job.statusDetail).toBe("Completed");
    expect(job.outputFoundInPlace).toBeUndefined();
  }, 120_000);

  const systemAria2c = () =>
    (process.env.PATH ?? "")
      .split(":")
      .map((dir) => path.join(dir, "aria2c"))
      .find((file) => path.isAbsolute(file) && fs.existsSync(file));

  it(
    "shows a bar, a speed and a time left all through a download with the default settings",
    async () => {
      // The tools a stock system installs beside the app, aria2c among them.
      expect(systemAria2c(), "aria2c installed from the system's packages").toBeDefined();
      const engine = await suite.start();
      const live = watchLiveProgress();
      const id = engine.start(suite.site.url("/media/clip.mp4", "rate=60000"));
      const job = await engine.finished(id);
      live.stop();

      expect(job).toMatchObject({ status: "Done", progress: 100 });
      expect(live.shown.size).toBeGreaterThanOrEqual(2);
      expect(engine.logs(id)).toContain(
        "aria2c is installed but disabled in Tools — using yt-dlp native downloader",
      );
    },
    SLOW,
  );

  it(
    "hands the system's aria2c to yt-dlp once switched on, and shows its progress",
    async () => {
      const aria2c = systemAria2c();
      expect(aria2c, "aria2c installed from the system's packages").toBeDefined();
      const engine = await suite.start({ aria2Enabled: true });
      const live = watchLiveProgress();
      const id = engine.start(suite.site.url("/media/clip.mp4", "system-aria2c", "rate=60000"));
      const job = await engine.finished(id);
      live.stop();

      expect(job).toMatchObject({ status: "Done", progress: 100 });
      expect(live.shown.size).toBeGreaterThanOrEqual(2);
      expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      expect(engine.logs(id)).toContain(`Using system aria2c: ${aria2c}`);
      const command = engine.logs(id).find((line) => line.startsWith("Executing Command:"));
      expect(command).toContain(`--external-downloader ${aria2c} `);
      // aria2c, unlike yt-dlp's own downloader, asks for a digest: the file came through it.
      const fetched = (await suite.site.requests()).filter(
        (r) => r.path.includes("system-aria2c") && r.path.endsWith("/media/clip.mp4"),
      );
      expect(fetched.some((r) => r.headers["want-digest"] && r.status < 300)).toBe(true);
    },
    SLOW,
  );

  it(
    "reruns without aria2c when the server refuses it, and falls back from a missing format",
    async () => {
      const engine = await suite.start({ maxConcurrency: 2, aria2Enabled: true });
      engine.host.placeTool("aria2c", '#!/bin/sh\nexec /usr/bin/aria2c "$@"\n');
      const refused = engine.start(suite.site.url("/media/clip.mp4", "no-aria2"));
      const webm = engine.start(suite.site.url("/pages/video.html"), "webm-best");
      const [aria, fallback] = await Promise.all([engine.finished(refused), engine.finished(webm)]);

      expect(aria.status).toBe("Done");
      expect(engine.logs(refused)).toContain("Downloader specific error detected");
      const clipRequests = (await suite.site.requests()).filter((r) =>
        r.path.endsWith("/no-aria2/media/clip.mp4"),
      );
      expect(clipRequests.some((r) => r.headers["want-digest"] && r.status === 503)).toBe(true);
      expect(clipRequests.some((r) => !r.headers["want-digest"] && r.status === 200)).toBe(true);
      expect(fs.readFileSync(aria.outputPath!).equals(suite.clip)).toBe(true);

      expect(fallback).toMatchObject({
        status: "Done",
        fallbackUsed: true,
        fallbackFormat: "bestvideo+bestaudio/best",
      });
      expect(fs.existsSync(fallback.outputPath!)).toBe(true);
    },
    SLOW,
  );

  describe("a partial file and the downloader that continues it", () => {
    // The site's blob: byte i is i % 256, so a hole or a shifted piece shows at its offset.
    const BLOB_SIZE = 24_000_000;
    const blob = (...options: string[]) =>
      suite.site.url(`/media/blob.mp4?size=${BLOB_SIZE}`, ...options);
    function damage(file: string): string | undefined {
      const bytes = fs.readFileSync(file);
      if (bytes.length !== BLOB_SIZE) return `${bytes.length} bytes`;
      const at = bytes.findIndex((byte, i) => byte !== i % 256);
      return at < 0 ? undefined : `differs from offset ${at}`;
    }
    const STARTING_OVER =
      "Starting the download over: its partial file was written by aria2c, and only aria2c can continue it";

    it("starts over when aria2c fails midway and yt-dlp's own downloader takes over", async () => {
      const engine = await suite.start({ aria2Enabled: true });
      const id = engine.start(blob("aria2-cut"));
      const job = await engine.finished(id, 90_000);

      expect(engine.logs(id)).toContain("Downloader specific error detected");
      expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
      expect(damage(job.outputPath!)).toBeUndefined();
      expect(engine.logs(id)).toContain(STARTING_OVER);
    }, 120_000);

    it.each<[string, boolean, string]>([
      ["begun with aria2c, resumed after it was switched off", true, "held"],
      ["begun without aria2c, resumed after it was switched on", false, "rate=200000"],
    ])(
      "%s: the file is whole",
      async (_case, aria2Before, option) => {
        const engine = await suite.start({ aria2Enabled: aria2Before });
        await suite.site.clearLog();
        const id = engine.start(blob(option));
        const own = path.join(engine.host.downloadDir, jobFolderName(id));
        // aria2c has opened its segments, or yt-dlp has written a part of the file.
        await vi.waitFor(
          async () => {
            const segments = (await suite.site.requests()).filter(
              (r) => r.headers["want-digest"] && r.headers.range,
            );
            if (aria2Before) expect(segments.length).toBeGreaterThanOrEqual(3);
            else expect(engine.job(id).progress).toBeGreaterThan(5);
          },
          { timeout: 60_000, interval: 200 },
        );
        expect(await pauseJob(id)).toBe(true);
        await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"), { timeout: 20_000 });
        const partial = files(own).filter((name) => /\.part(\.aria2)?$/.test(name));
        expect(partial.length).toBe(aria2Before ? 2 : 1);

        useSettingsStore.getState().updateSettings({ aria2Enabled: !aria2Before });
        await suite.site.release();
        expect(resumeJob(id)).toBe(true);
        const job = await engine.finished(id, 120_000);

        expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
        expect(damage(job.outputPath!)).toBeUndefined();
        expect(engine.logs(id).includes(STARTING_OVER)).toBe(aria2Before);
      },
      180_000,
    );

    it("starts over an aria2c partial file cut shorter than its control file says", async () => {
      const engine = await suite.start({ aria2Enabled: true });
      const id = engine.start(blob("rate=1500000"));
      const own = path.join(engine.host.downloadDir, jobFolderName(id));
      const control = () => files(own).find((name) => name.endsWith(".part.aria2"));
      await vi.waitFor(() => expect(engine.job(id).progress).toBeGreaterThan(25), {
        timeout: 60_000,
        interval: 200,
      });
      expect(await pauseJob(id)).toBe(true);
      await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"), { timeout: 20_000 });
      // A power cut or a copy: the partial file loses its end, its control file stays.
      const partial = path.join(own, control()!.replace(/\.aria2$/, ""));
      fs.truncateSync(partial, 1024 * 1024);

      expect(resumeJob(id)).toBe(true);
      const job = await engine.finished(id, 120_000);
      expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
      expect(damage(job.outputPath!)).toBeUndefined();
      expect(engine.logs(id)).toContain(
        "Starting the download over: aria2c's partial file is shorter than its control file says, and aria2c would take the missing parts for saved",
      );
    }, 180_000);
  });

  describe("a converted download beside the user's own file", () => {
    // A Matroska file asked for, an MP4 offered: the fallback's download is converted by copying
    // its streams, quickly. A shared jobs file names every download "report".
    const MATROSKA = ["-f", "best[height<=1080]", "--recode-video", "mkv"];
    const isMatroska = (file: string) =>
      fs
        .readFileSync(file)
        .subarray(0, 4)
        .equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3]));

    it.each<[string, FileCollision, string, string[], string]>([
      [
        "the default policy gives the converted file a free name",
        "rename",
        "report.mkv",
        ["report (2).mkv", "report.mkv"],
        "report (2).mkv",
      ],
      [
        "skip keeps the user's file at the converted file's name, and the job says so",
        "skip",
        "report.mkv",
        ["report.mkv"],
        "report.mkv",
      ],
      [
        "skip leaves the user's file at the name of the download before its conversion alone",
        "skip",
        "report.mp4",
        ["report.mkv", "report.mp4"],
        "report.mkv",
      ],
      [
        "the default policy leaves the user's file at the name of the download before its conversion alone",
        "rename",
        "report.mp4",
        ["report.mkv", "report.mp4"],
        "report.mkv",
      ],
      [
        "the conversion's temporary file never takes the user's file's name",
        "rename",
        "report.converting.mkv",
        ["report.converting.mkv", "report.mkv"],
        "report.mkv",
      ],
    ])(
      "%s",
      async (_case, fileCollision, mine, after, output) => {
        const engine = await suite.start({ fileCollision });
        const folder = engine.host.downloadDir;
        // The user's own video, of another tone than the site's.
        const own = fs.readFileSync(path.join(suite.site.mediaDir, "clip2.mp4"));
        fs.writeFileSync(path.join(folder, mine), own);
        usePresetsStore
          .getState()
          .addPreset({ name: "Matroska", description: "", isBuiltIn: false, args: MATROSKA });
        const preset = usePresetsStore.getState().presets.at(-1)!.id;
        const id = engine.start(suite.site.url("/pages/video.html"), preset, {
          filenameTemplate: "report.%(ext)s",
        });
        const job = await engine.finished(id, 90_000);

        expect(job).toMatchObject({ status: "Done", fallbackUsed: true });
        expect(files(folder)).toEqual(after);
        expect(fs.readFileSync(path.join(folder, mine)).equals(own)).toBe(true);
        expect(job.outputPath).toBe(path.join(folder, output));
        expect(job.outputFoundInPlace === true).toBe(output === mine);
        if (output !== mine && output.endsWith(".mkv"))
          expect(isMatroska(job.outputPath!)).toBe(true);
        else if (output !== mine)
          expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      },
      120_000,
    );
  });

  describe("a file of the download's name already in the folder", () => {
    // Nothing the run starts ever sees the user's file: the policy decides once the download is
    // finished in the job's own folder.
    it.each<[string, FileCollision, string, JobOverrides | undefined, string | undefined]>([
      [
        "skip existing files, with the default name",
        "skip",
        "Test clip (1).mp4",
        undefined,
        undefined,
      ],
      [
        "the default policy, with a name that holds no job id",
        "rename",
        "report.mp4",
        { filenameTemplate: "report.%(ext)s" },
        "report (2).mp4",
      ],
    ])(
      "%s: the user's file stays as it is",
      async (_case, fileCollision, mine, overrides, saved) => {
        const engine = await suite.start({ fileCollision });
        const own = path.join(engine.host.downloadDir, mine);
        const bytes = fs.readFileSync(path.join(suite.site.mediaDir, "clip2.mp4"));
        fs.writeFileSync(own, bytes);
        const id = engine.start(suite.site.url("/pages/video.html"), "default", overrides);
        const job = await engine.finished(id);

        const output = saved ? path.join(engine.host.downloadDir, saved) : own;
        expect(job).toMatchObject({
          status: "Done",
          statusDetail: saved ? "Completed" : "Already in the folder",
          outputPath: output,
        });
        expect(job.outputFoundInPlace === true).toBe(!saved);
        expect(engineStores().history.getState().entries).toEqual([
          expect.objectContaining({ status: "completed", outputPath: output }),
        ]);
        expect(files(engine.host.downloadDir)).toEqual([mine, ...(saved ? [saved] : [])].sort());
        expect(fs.readFileSync(own).equals(bytes)).toBe(true);
        if (saved) expect(fs.readFileSync(output).equals(suite.clip)).toBe(true);
      },
      SLOW,
    );
  });

  it(
    "extracts audio with a conversion preset and fails a missing page with the site's reason",
    async () => {
      const engine = await suite.start({ maxConcurrency: 2 });
      const audio = engine.start(suite.site.url("/pages/video.html"), "mp3");
      const missing = engine.start(suite.site.url("/pages/missing.html"));
      const [mp3, failed] = await Promise.all([engine.finished(audio), engine.finished(missing)]);

      expect(mp3.status).toBe("Done");
      expect(mp3.outputPath).toMatch(/\[audio\] \[[0-9a-f-]+\]\.mp3$/);
      expect(fs.statSync(mp3.outputPath!).size).toBeGreaterThan(10_000);
      expect(failed).toMatchObject({
        status: "Failed",
        statusDetail:
          "The site has nothing at this link (HTTP 404). Check the link; the media may have been removed or moved.",
      });
      expect(
        engineStores()
          .history.getState()
          .entries.find((e) => e.status === "failed"),
      ).toMatchObject({
        url: failed.url,
        failReason: failed.statusDetail,
      });
    },
    SLOW,
  );

  it(
    "fails each link a site answers with an HTTP error with that error's reason, and an unreachable one with the network's",
    async () => {
      const engine = await suite.start({ maxConcurrency: 4 });
      const links = {
        gone: suite.site.url("/status/410/video.html"),
        broken: suite.site.url("/status/503/video.html"),
        refused: suite.site.url("/status/400/video.html"),
        unreachable: "http://127.0.0.1:9/video.html",
      };
      const ids = Object.fromEntries(
        Object.entries(links).map(([name, url]) => [name, engine.start(url)]),
      );
      const ended = await Promise.all(Object.values(ids).map((id) => engine.finished(id)));
      expect(
        Object.fromEntries(Object.keys(ids).map((name, i) => [name, ended[i].statusDetail])),
      ).toEqual({
        gone: "The site has nothing at this link (HTTP 410). Check the link; the media may have been removed or moved.",
        broken:
          "The site could not answer (HTTP 503), a fault on its side. Wait a bit, then retry.",
        refused:
          "The site refused the request (HTTP 400). Check the link; if it opens in a browser, update yt-dlp from Tools and retry.",
        unreachable: "Network error while contacting the site. Check your connection and retry.",
      });
    },
    SLOW,
  );

  it(
    "downloads an Instagram post through the stand-in service",
    async () => {
      const engine = await suite.start();
      setInstagramProviders([
        {
          ...BUILT_IN_INSTAGRAM_PROVIDERS[0],
          endpoint: suite.site.url("/downloadgram/carousel/media"),
          referer: `${suite.site.baseUrl}/`,
          origin: suite.site.baseUrl,
        },
      ]);
      const id = engine.start("https://www.instagram.com/p/ABC123/");
      const job = await engine.finished(id);
      const folder = path.join(engine.host.downloadDir, "Instagram carousel ABC123 [ABC123]");
      expect(job).toMatchObject({ status: "Done", outputPath: folder });
      expect(files(folder)).toEqual(["01.jpg", "02.jpg", "03.mp4"]);
      expect(fs.readFileSync(path.join(folder, "03.mp4")).equals(suite.clip)).toBe(true);
      expect(engineStores().history.getState().entries[0].outputPaths).toEqual(
        ["01.jpg", "02.jpg", "03.mp4"].map((name) => path.join(folder, name)),
      );
      const posts = (await suite.site.requests()).filter((r) => r.method === "POST");
      expect(posts).toHaveLength(2 /* the run and the metadata fetch at completion */);
    },
    SLOW,
  );

  it(
    "ends an item of a follow's archive as already downloaded, and a subtitle-only run knows its files",
    async () => {
      const engine = await suite.start();
      const url = suite.site.url("/pages/video.html");
      const follow = () => {
        const id = engine.start(url);
        useJobsStore.getState().updateJob(id, { sourceRef: { watchlistId: "w1" } });
        return id;
      };
      // The follow's archive is read when the run builds its list, after this update.
      const first = await engine.finished(follow());
      expect(first.status).toBe("Done");
      const archive = fs.readFileSync(
        path.join(engine.host.dataDir, "download-archive", "watchlist-w1.txt"),
        "utf8",
      );
      expect(archive).toBe("html5mediaembed video-1\n");
      const second = await engine.finished(follow());
      expect(second).toMatchObject({ status: "Done", statusDetail: "Already downloaded before" });
      // yt-dlp's own line says so; nothing else had to be asked.
      expect(engine.logs(second.id)).toContain(
        "[download] Test clip (1) has already been recorded in the archive",
      );
      expect(engineStores().history.getState().entries).toHaveLength(1);

      const subtitles = await engine.finished(
        engine.start(suite.site.url("/pages/subtitles.html"), "subtitles-only"),
      );
      expect(subtitles.status).toBe("Done");
      expect(subtitles.outputPaths?.map((file) => path.basename(file))).toEqual([
        `Test clip (1) [video] [${subtitles.id}].en.srt`,
      ]);
      expect(engineStores().history.getState().entries[0].outputPaths).toEqual(
        subtitles.outputPaths,
      );
      expect(ytDlpHandles.size).toBe(0);
    },
    SLOW,
  );

  it("fails a run that saved nothing with yt-dlp's reason, and completes one an option stopped after its file", async () => {
    const engine = await suite.start({ maxConcurrency: 4 });
    const preset = (args: string[]) => {
      usePresetsStore
        .getState()
        .addPreset({ name: "Test", description: "", isBuiltIn: false, args });
      return usePresetsStore.getState().presets.at(-1)!.id;
    };
    const CHECK = "Check the preset's options, then retry.";
    const rows: [string, string, string, JobOverrides | undefined, string, string | RegExp][] = [
      [
        "subtitles only, in a language the page lacks",
        "/pages/subtitles.html",
        "subtitles-only",
        { subtitleLanguageMode: "custom", subtitleLanguages: ["de"] },
        "Failed",
        "Nothing was saved: there are no subtitles in the requested languages (de). Choose other subtitle languages, then retry.",
      ],
      [
        "a size limit the file exceeds",
        "/pages/video.html",
        preset(["--max-filesize", "1k"]),
        undefined,
        "Failed",
        /^Nothing was saved: File is larger than max-filesize \(\d+ bytes > 1024 bytes\)\. Check/,
      ],
      [
        "a date range the upload is outside of",
        "/pages/authored.html?date=2020-01-01",
        preset(["--datebefore", "20000101"]),
        undefined,
        "Failed",
        `Nothing was saved: 2020-01-01 upload date is not in range 0001-01-01 - 2000-01-01. ${CHECK}`,
      ],
      [
        "a rejected title that stops yt-dlp",
        "/pages/video.html",
        preset(["--break-on-reject", "--reject-title", "Test"]),
        undefined,
        "Failed",
        `Nothing was saved: "Test clip (1)" title matched reject pattern "Test". ${CHECK}`,
      ],
      [
        "a preset that only simulates",
        "/pages/video.html",
        preset(["--simulate"]),
        undefined,
        "Failed",
        "Nothing to save: the preset's --simulate asks for no download.",
      ],
      [
        "a limit of one download, reached by it",
        "/pages/video.html",
        preset(["--max-downloads", "1"]),
        undefined,
        "Done",
        "Completed",
      ],
    ];
    const ids = rows.map(([, route, presetId, overrides]) =>
      engine.start(suite.site.url(route), presetId, overrides),
    );
    const jobs = await Promise.all(ids.map((id) => engine.finished(id, 90_000)));

    expect(jobs.map((job, i) => [rows[i][0], job.status, job.statusDetail])).toEqual(
      rows.map(([name, , , , status, detail]) => [
        name,
        status,
        typeof detail === "string" ? detail : expect.stringMatching(detail),
      ]),
    );
    // Only the download that completed is in the folder, whole.
    const done = jobs.find((job) => job.status === "Done")!;
    expect(fs.readFileSync(done.outputPath!).equals(suite.clip)).toBe(true);
    expect(files(engine.host.downloadDir).filter((name) => !name.startsWith("Quorvex"))).toEqual([
      path.basename(done.outputPath!),
    ]);
    expect(
      engineStores()
        .history.getState()
        .entries.map((entry) => entry.status)
        .sort(),
    ).toEqual(rows.map((row) => (row[4] === "Done" ? "completed" : "failed")).sort());
  }, 120_000);

  it(
    "refuses a download folder whose name holds a line break, before anything is saved",
    async () => {
      const engine = await suite.start({ maxConcurrency: 2 });
      const folder = (name: string) => {
        const made = path.join(engine.host.downloadDir, name);
        fs.mkdirSync(made);
        return made;
      };
      useSettingsStore.getState().updateSettings({ defaultDownloadDir: folder("Clips\nnew") });
      const url = suite.site.url("/pages/video.html", "short");
      const ids = [
        engine.start(url),
        engine.start(url, "default", { downloadDir: folder("Own\r\nfolder") }),
      ];
      const jobs = await Promise.all(ids.map((id) => engine.finished(id)));

      expect(jobs.map((job) => [job.status, job.statusDetail])).toEqual(
        jobs.map(() => ["Failed", FOLDER_WITH_LINE_BREAK]),
      );
      // Refused before yt-dlp ran.
      const ran = ids.filter((id) => engine.logs(id).some((line) => line.startsWith("Executing")));
      expect(ran).toEqual([]);
      const written = fs.readdirSync(engine.host.downloadDir, { recursive: true });
      expect(written.sort()).toEqual(["Clips\nnew", "Own\r\nfolder"]);
    },
    SLOW,
  );

  /** What the card of each job says over its run, step by step, and every title it showed. */
  function watchSteps() {
    const steps = new Map<string, string[]>();
    const titles = new Set<string>();
    const fullBarsWithoutSpeed: DownloadJob[] = [];
    const stop = useJobsStore.subscribe((state) => {
      for (const job of state.jobs) {
        const list = steps.get(job.id) ?? [];
        const step = `${job.status} / ${job.phase} / ${job.statusDetail}`;
        if (step !== list.at(-1)) steps.set(job.id, [...list, step]);
        if (job.title) titles.add(job.title);
        if (job.status === "Downloading" && job.progress >= 100 && !(job.speed && job.eta))
          fullBarsWithoutSpeed.push(job);
      }
    });
    /** The steps of a job from its start until its completion began. */
    const until = (id: string) => {
      const list = (steps.get(id) ?? []).filter((step) => !step.startsWith("Queued"));
      const end = list.findIndex((step) => step.includes("Finalizing download"));
      return end < 0 ? list : list.slice(0, end);
    };
    return { until, titles, fullBarsWithoutSpeed, stop };
  }

  it("tells the steps of a merged download and of a conversion from the run's own markers", async () => {
    const engine = await suite.start({ maxConcurrency: 2 });
    const watched = watchSteps();
    const page = suite.site.url("/pages/split.html", "rate=400000");
    const merged = engine.start(page);
    const audio = engine.start(page, "mp3");
    const [video, mp3] = await Promise.all([engine.finished(merged), engine.finished(audio)]);
    watched.stop();

    expect(video.status).toBe("Done");
    expect(mp3.status).toBe("Done");
    expect(watched.until(merged)).toEqual([
      "Downloading / Resolving formats / Preparing download",
      "Downloading / Downloading streams / Downloading media streams",
      "Post-processing / Merging streams / Merging audio and video",
    ]);
    expect(watched.until(audio)).toEqual([
      "Downloading / Resolving formats / Preparing download",
      "Downloading / Downloading streams / Downloading media streams",
      // The audio of an HLS stream comes in an MPEG-TS container that yt-dlp repairs first.
      "Post-processing / Converting with FFmpeg / Repairing the container",
      "Post-processing / Converting with FFmpeg / Converting to target format",
    ]);
    expect(video.outputPath).toBe(
      path.join(engine.host.downloadDir, `Split clip (1) [video] [${merged}].mp4`),
    );
    expect(mp3.outputPath).toMatch(/\[audio\] \[[0-9a-f-]+\]\.mp3$/);
    expect([...watched.titles].filter((t) => t.includes(merged) || t.includes(audio))).toEqual([]);
    expect(watched.fullBarsWithoutSpeed).toEqual([]);
    // The runs' marker files are read and gone.
    const runs = path.join(engine.host.dataDir, "cache", "runs");
    expect(fs.existsSync(runs)).toBe(true);
    expect(files(runs)).toEqual([]);
  }, 90_000);

  it("restarts a stopped merge from the streams on disk without telling of a transfer", async () => {
    const engine = await suite.start({ aria2Enabled: false });
    holdMerges(engine.host);
    const id = engine.start(suite.site.url("/pages/split.html", "rate=400000"));
    await vi.waitFor(
      () => expect(engine.job(id).phase === "Merging streams" && ytDlpHandles.has(id)).toBe(true),
      { timeout: 60_000, interval: 20 },
    );
    expect(await stopJob(id)).toBe(true);
    await vi.waitFor(() => expect(engine.job(id).status).toBe("Stopped"));

    const watched = watchSteps();
    expect(resumeJob(id)).toBe(true);
    const job = await engine.finished(id, 90_000);
    watched.stop();
    expect(job.status).toBe("Done");
    // The run found both streams on disk and only merged them.
    expect(
      engine.logs(id).filter((line) => line.endsWith("has already been downloaded")),
    ).toHaveLength(2);
    expect(watched.fullBarsWithoutSpeed).toEqual([]);
    // The streams it found were its own, and it wrote the merged file.
    expect(job.statusDetail).toBe("Completed");
    expect(job.outputFoundInPlace).toBeUndefined();
    expect(watched.until(id)).toEqual([
      "Downloading / Resolving formats / Preparing download",
      "Post-processing / Downloading streams / Downloading media streams",
      "Post-processing / Merging streams / Merging audio and video",
    ]);
    expect(files(engine.host.downloadDir)).toEqual([path.basename(job.outputPath!)]);
  }, 180_000);

  it(
    "downloads only the picked entry of a page of several videos, under that entry's title",
    async () => {
      const engine = await suite.start();
      const id = engine.start(suite.site.url("/pages/playlist-six.html"), "default", {
        playlistItem: 3,
      });
      const job = await engine.finished(id);

      const name = `Six clips (3) [video] [${id}].mp4`;
      expect(job).toMatchObject({ status: "Done", title: "Six clips (3)" });
      expect(job.outputPath).toBe(path.join(engine.host.downloadDir, name));
      expect(files(engine.host.downloadDir)).toEqual([name]);
      const media = (await suite.site.requests())
        .map((request) => /\/media\/(part\d)\.mp4/.exec(request.path)?.[1])
        .filter((part) => part !== undefined);
      expect(new Set(media)).toEqual(new Set(["part3"]));
      expect(engineStores().history.getState().entries[0]).toMatchObject({
        title: "Six clips (3)",
        outputPath: job.outputPath,
      });
    },
    SLOW,
  );

  it(
    "gives a clip of a chaptered video the clip's length and its chapters cut to it",
    async () => {
      const engine = await suite.start();
      const id = engine.start(suite.site.url("/pages/chapters.html"), "default", {
        clipStartTime: "0:05",
        clipEndTime: "0:12",
        chapterMode: "preserve",
      });
      // What the add flow knows from the link's preview.
      useJobsStore.getState().updateJob(id, {
        hasChapters: true,
        chapters: [
          { title: "Intro", startTime: 0, endTime: 8 },
          { title: "Main", startTime: 8, endTime: 20 },
        ],
      });
      const job = await engine.finished(id);

      expect(job.status).toBe("Done");
      // What Properties shows: the file's own length, as ffprobe reads it.
      const info = await probeMediaInfo(job.outputPath!);
      expect(info?.durationSeconds).toBeGreaterThan(6.5);
      expect(info?.durationSeconds).toBeLessThan(7.5);
      const cut = [
        { title: "Intro", startTime: 0, endTime: 3 },
        { title: "Main", startTime: 3, endTime: 7 },
      ];
      expect(job).toMatchObject({ mediaDurationSeconds: 7, chapters: cut });
      expect(engineStores().history.getState().entries[0]).toMatchObject({
        mediaDurationSeconds: 7,
        chapters: cut,
      });
    },
    SLOW,
  );
  it("places the video a page half in the archive brought when a cleaner took the run's file, and says so only of nothing new", async () => {
    const engine = await suite.start();
    const archive = path.join(engine.host.home, "archive.txt");
    fs.writeFileSync(archive, "html5mediaembed playlist-2\n");
    // A cache cleaner that deletes the run's file as yt-dlp ends, after its last line.
    const runs = path.join((await getAppPaths()).cacheDir, "runs");
    engine.host.placeTool(
      "yt-dlp",
      `#!/bin/sh\n/usr/bin/yt-dlp "$@"\ncode=$?\nrm -f '${runs}'/*.txt\nexit $code\n`,
    );
    usePresetsStore.getState().addPreset({
      name: "Archive",
      description: "",
      isBuiltIn: false,
      args: ["--download-archive", archive, "--break-on-existing"],
    });
    const presetId = usePresetsStore.getState().presets.at(-1)!.id;
    const url = suite.site.url("/pages/playlist.html");

    const job = await engine.finished(engine.start(url, presetId), 90_000);
    expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
    expect(path.basename(job.outputPath!)).toBe(`Two clips (1) [video] [${job.id}].mp4`);
    expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);

    const again = await engine.finished(engine.start(url, presetId), 90_000);
    expect([again.status, again.statusDetail]).toEqual(["Done", "Already downloaded before"]);
    expect(files(engine.host.downloadDir)).toEqual([path.basename(job.outputPath!)]);
  }, 200_000);
  // A full disk of its own, as a small file system mounted over the app's cache folder: only
  // where the tests may mount one.
  it.skipIf(process.getuid?.() !== 0)(
    "names the app's cache folder when its disk is full, not the download folder",
    async () => {
      const engine = await suite.start();
      const { cacheDir } = await getAppPaths();
      fs.mkdirSync(cacheDir, { recursive: true });
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", cacheDir]);
      try {
        fs.mkdirSync(path.join(cacheDir, "runs"));
        fs.writeFileSync(path.join(cacheDir, "filler"), Buffer.alloc(64 * 1024));
        const job = await engine.finished(engine.start(suite.site.url("/pages/video.html")));
        expect([job.status, job.statusDetail]).toEqual([
          "Failed",
          `Could not write to the app's cache folder ${cacheDir} (disk full or permissions). Free space on its disk or check its permissions, then retry.`,
        ]);
        expect(engine.logs(job.id)).toContain("STDERR: ERROR: [Errno 28] No space left on device");
      } finally {
        execFileSync("umount", ["-l", cacheDir]);
      }
    },
    SLOW,
  );
  it(
    "saves a page whose title cannot be written as UTF-8 under a readable name",
    async () => {
      const engine = await suite.start();
      const job = await engine.finished(engine.start(suite.site.url("/pages/undecodable.html")));
      expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
      expect(path.basename(job.outputPath!)).toBe(`Bad \ufffd title (1) [video] [${job.id}].mp4`);
      expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      expect(files(engine.host.downloadDir)).toEqual([path.basename(job.outputPath!)]);
    },
    SLOW,
  );
  it("reads a preset's relative archive and file of printed lines in the download folder, never placing them as downloads", async () => {
    const engine = await suite.start();
    usePresetsStore.getState().addPreset({
      name: "Relative",
      description: "",
      isBuiltIn: false,
      args: ["--download-archive", "rel-archive.txt", "--print-to-file", "%(title)s", "titles.txt"],
    });
    const presetId = usePresetsStore.getState().presets.at(-1)!.id;
    const url = suite.site.url("/pages/video.html");

    const job = await engine.finished(engine.start(url, presetId), 90_000);
    expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
    expect(job.outputPaths).toEqual([job.outputPath]);
    const video = path.basename(job.outputPath!);
    expect(files(engine.host.downloadDir)).toEqual(["rel-archive.txt", "titles.txt", video].sort());
    const archive = path.join(engine.host.downloadDir, "rel-archive.txt");
    expect(fs.readFileSync(archive, "utf8")).toBe("html5mediaembed video-1\n");

    // The archive lives on: the second run finds the video in it.
    const again = await engine.finished(engine.start(url, presetId), 90_000);
    expect([again.status, again.statusDetail]).toEqual(["Done", "Already downloaded before"]);
    expect(files(engine.host.downloadDir)).toEqual(["rel-archive.txt", "titles.txt", video].sort());
  }, 200_000);
});
