import fs from "node:fs";
import path from "node:path";
import { convertFileSrc } from "../core/shell";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import { findJob, useJobsStore } from "./jobs";
import {
  buildFormatOptions,
  cleanupThumbnails,
  fetchJobMetadata,
  generateThumbnailFromFile,
  metadataFromJson,
  probeMediaMetadata,
  queueJobMetadata,
} from "./probes";
import type { ToolRunResult } from "./types";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

let t: EngineTest;
beforeEach(() => (t = setUpEngineTest()));
afterEach(() => tearDownEngineTest(t));

const video = (height: number, fields: Record<string, unknown> = {}) => ({
  vcodec: "avc1",
  acodec: "none",
  height,
  ...fields,
});

describe("buildFormatOptions", () => {
  it("keeps per height the entry with audio, then the later of equal scores", () => {
    const options = buildFormatOptions([
      video(1080, { filesize: 500_000_000, ext: "webm" }),
      video(1080, { acodec: "mp4a", filesize: 100_000_000, ext: "mp4" }),
      video(720, { ext: "mp4", format_note: "first" }),
      video(720, { ext: "webm" }),
      { vcodec: "none", acodec: "opus", ext: "webm", filesize: 3 },
      { vcodec: "none", acodec: "mp4a", ext: "m4a", filesize: 5 },
      { vcodec: "none", acodec: "none", height: 2160 },
      "not an entry",
    ]);
    expect(options).toEqual([
      {
        id: "h:1080",
        label: "1080p",
        height: 1080,
        ext: "mp4",
        hasVideo: true,
        hasAudio: true,
        filesizeBytes: 100_000_000,
        formatSelector: "bv*[height<=1080]+ba/b[height<=1080]",
      },
      {
        id: "h:720",
        label: "720p",
        height: 720,
        ext: "webm",
        hasVideo: true,
        hasAudio: false,
        formatSelector: "bv*[height<=720]+ba/b[height<=720]",
      },
      {
        id: "audio",
        label: "Audio",
        ext: "m4a",
        filesizeBytes: 5,
        hasVideo: false,
        hasAudio: true,
        formatSelector: "bestaudio/best",
      },
    ]);
  });

  it.each([
    ["a non-list", "none", []],
    ["only audio", [{ vcodec: "none", acodec: "opus" }], ["audio"]],
    [
      "twelve heights",
      Array.from({ length: 12 }, (_, i) => video(100 * (i + 1))),
      ["h:1200", "h:1100", "h:1000", "h:900", "h:800", "h:700", "h:600", "h:500"],
    ],
  ])("%s", (_case, formats, ids) => {
    expect(buildFormatOptions(formats).map((option) => option.id)).toEqual(ids);
  });

  it("notes high frame rates and dynamic ranges", () => {
    const [option] = buildFormatOptions([
      video(2160, { fps: 59.94, dynamic_range: "hdr10", format_note: "HDR" }),
    ]);
    expect(option.note).toBe("60fps \u00b7 HDR10");
  });
});

describe("metadataFromJson", () => {
  it("reads chapters, languages, creator and playlist, without invisible characters", () => {
    const metadata = metadataFromJson({
      title: " Cl\u202eip\u200e ",
      thumbnail: "NA",
      channel: " Ma\u2067ker\u2069 ",
      uploader_id: "",
      channel_id: "UC1",
      playlist: "List",
      duration: 0,
      chapters: [
        { title: "Intro", start_time: 0, end_time: 5 },
        { title: "Bad", start_time: -1 },
        { start_time: 9, end_time: "x" },
      ],
      subtitles: { en: [], " de ": [] },
      automatic_captions: { en: [], fr: [] },
    });
    expect(metadata).toEqual({
      title: "Clip",
      thumbnailUrl: "NA",
      uploader: "Maker",
      uploaderId: "UC1",
      playlist: "List",
      chapters: [
        { title: "Intro", startTime: 0, endTime: 5 },
        { title: "Chapter 3", startTime: 9 },
      ],
      hasManualSubtitles: true,
      hasAutoSubtitles: true,
      availableSubtitleLanguages: ["de", "en", "fr"],
      formats: [],
    });
  });
});

describe("probeMediaMetadata", () => {
  it.each(["--exec=echo hacked", "file:///etc/passwd", "https://x.org/a\n--exec=x"])(
    "refuses %j before running yt-dlp",
    async (link) => {
      const runs: string[][] = [];
      t.answer("yt-dlp", (args) => {
        runs.push(args);
        return { code: 0, stdout: "{}", stderr: "" };
      });
      await expect(probeMediaMetadata(link)).rejects.toBe(
        "Only http and https links can be downloaded",
      );
      expect(runs).toEqual([]);
    },
  );
});

describe("fetchJobMetadata", () => {
  const probe = (info: Record<string, unknown>) =>
    t.answer("yt-dlp", (args): ToolRunResult =>
      args.includes("--dump-single-json")
        ? { code: 0, stdout: JSON.stringify(info), stderr: "" }
        : { code: 1, stdout: "", stderr: "unexpected run" },
    );

  it("saves the site's thumbnail and keeps a follow's id in the source", async () => {
    probe({
      title: "T",
      thumbnail: "https://img.example/a/b.JPEG?size=2",
      uploader: "U",
      subtitles: {},
    });
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    useJobsStore.getState().updateJob(id, { sourceRef: { watchlistId: "w1", creator: "old" } });
    await fetchJobMetadata(id);
    const file = path.join(t.thumbnailsDir, `${id}.jpg`);
    expect(fs.existsSync(file)).toBe(true);
    expect(findJob(id)).toMatchObject({
      title: "T",
      thumbnail: convertFileSrc(file),
      thumbnailStatus: "ready",
      subtitleStatus: "unavailable",
      sourceRef: { watchlistId: "w1", creator: "U" },
      statusDetail: "Fetching metadata",
      phase: "Generating thumbnail",
    });
    expect(t.host.callsOf("download_url_to_file")[0]).toMatchObject({
      referer: "https://example.com/v",
    });
  });

  it("falls back to the remote address when the thumbnail cannot be fetched", async () => {
    probe({ title: "T", thumbnail: "https://img.example/a.gif" });
    t.host.on("download_url_to_file", () => {
      throw "HTTP 404 Not Found: https://img.example/a.gif";
    });
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    await fetchJobMetadata(id);
    expect(findJob(id)).toMatchObject({
      thumbnail: "https://img.example/a.gif",
      thumbnailStatus: "ready",
    });
    expect(t.logs("warn")).toContain(
      "[meta] Thumbnail HTTP download failed: HTTP 404 Not Found: https://img.example/a.gif",
    );
  });

  it.each([
    [
      "a video with FFmpeg only on PATH",
      "https://example.com/v",
      "FFmpeg is unavailable for thumbnail generation",
      false,
    ],
    [
      "a YouTube link without a thumbnail",
      "https://www.youtube.com/watch?v=a",
      "No thumbnail available",
      true,
    ],
  ])("fails the thumbnail of %s", async (_case, url, error, probeOnly) => {
    t.managed.delete("ffmpeg");
    probe({ title: "T", thumbnail: "NA" });
    const id = useJobsStore.getState().addJob(url, "default");
    if (!probeOnly) useJobsStore.getState().updateJob(id, { outputPath: "/media/clip.mp4" });
    await fetchJobMetadata(id);
    expect(findJob(id)).toMatchObject({ thumbnailStatus: "failed", thumbnailError: error });
    expect(t.host.callsOf("run_app_bin_tool")).toHaveLength(1);
  });

  it("records a failed probe and extracts a frame of the media address", async () => {
    t.answer("yt-dlp", (args) =>
      args.includes("-g")
        ? { code: 0, stdout: "\nhttps://cdn.example/v.mp4\n", stderr: "WARNING: slow" }
        : { code: 1, stdout: "", stderr: "ERROR: Unsupported URL" },
    );
    const frames: string[][] = [];
    t.answer("ffmpeg", (args) => {
      frames.push(args);
      if (args.includes("thumbnail,scale=320:-1")) fs.writeFileSync(args.at(-1)!, "jpg");
      return { code: args.includes("thumbnail,scale=320:-1") ? 0 : 1, stdout: "", stderr: "" };
    });
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    await fetchJobMetadata(id);
    expect(frames.map((args) => args.slice(0, 3))).toEqual([
      ["-y", "-i", "https://cdn.example/v.mp4"],
      ["-y", "-i", "https://cdn.example/v.mp4"],
    ]);
    expect(findJob(id)).toMatchObject({ subtitleStatus: "error", thumbnailStatus: "ready" });
    expect(t.logs("warn")).toEqual([
      "[meta] Metadata probe failed: ERROR: Unsupported URL",
      "[meta] No usable thumbnail URL from metadata probe",
      "[meta] Media URL stderr: WARNING: slow",
      "[thumb] Primary extraction failed, trying simple fallback",
    ]);
  });
});

describe("a metadata step that comes late", () => {
  const FAILURE = {
    status: "Failed",
    phase: "Resolving formats",
    statusDetail: "Network error while contacting the site. Check your connection and retry.",
  } as const;
  const store = () => useJobsStore.getState();
  const thumbnails = () => (fs.existsSync(t.thumbnailsDir) ? fs.readdirSync(t.thumbnailsDir) : []);

  /** A probe that answers with the given JSON; when held, only once the test says so. */
  function heldProbe(info: Record<string, unknown>, held = true) {
    const asked: string[][] = [];
    let release: (() => void) | undefined;
    t.answer("yt-dlp", (args) => {
      asked.push(args);
      if (!args.includes("--dump-single-json"))
        return { code: 0, stdout: "https://cdn.example/v.mp4\n", stderr: "" };
      const answer = { code: 0, stdout: JSON.stringify(info), stderr: "" };
      if (!held) return answer;
      return new Promise<ToolRunResult>((resolve) => (release = () => resolve(answer)));
    });
    return {
      asked,
      answer: async () => {
        await vi.waitFor(() => expect(release).toBeDefined());
        release!();
      },
    };
  }

  it.each([
    ["failed", (id: string) => store().updateJob(id, FAILURE)],
    [
      "finished",
      (id: string) => store().updateJob(id, { status: "Done", statusDetail: "Completed" }),
    ],
    ["was removed", (id: string) => store().removeJob(id)],
  ])("leaves a job that %s while the step waited for its turn", async (_case, end) => {
    const probe = heldProbe({ title: "T", thumbnail: "https://img.example/a.jpg" }, false);
    const id = store().addJob("https://example.com/v", "default");
    const step = queueJobMetadata(id);
    end(id);
    const ended = findJob(id);
    await step;
    expect(findJob(id)).toBe(ended);
    expect(probe.asked).toEqual([]);
    expect(thumbnails()).toEqual([]);
  });

  it("changes nothing of a job that failed while its media was probed", async () => {
    const probe = heldProbe({ title: "T", thumbnail: "https://img.example/a.jpg" });
    const id = store().addJob("https://example.com/v", "default");
    const step = queueJobMetadata(id);
    await vi.waitFor(() => expect(findJob(id)?.statusDetail).toBe("Fetching metadata"));
    store().updateJob(id, { status: "Downloading", statusDetail: "Preparing download" });
    store().updateJob(id, FAILURE);
    const failed = findJob(id);
    await probe.answer();
    await step;
    expect(findJob(id)).toBe(failed);
    expect(thumbnails()).toEqual([]);
  });

  it("fills in a job that started meanwhile without telling its own phase over the run", async () => {
    const probe = heldProbe({ title: "T" });
    t.answer("ffmpeg", (args) => {
      fs.writeFileSync(args.at(-1)!, "jpg");
      return { code: 0, stdout: "", stderr: "" };
    });
    const id = store().addJob("https://example.com/v", "default");
    const step = queueJobMetadata(id);
    const running = {
      status: "Downloading",
      phase: "Downloading streams",
      statusDetail: "Downloading media streams",
    } as const;
    store().updateJob(id, running);
    await probe.answer();
    await step;
    expect(findJob(id)).toMatchObject({
      ...running,
      title: "T",
      thumbnail: convertFileSrc(path.join(t.thumbnailsDir, `${id}.jpg`)),
      thumbnailStatus: "ready",
    });
  });
  it.each([
    ["the site's thumbnail", "https://img.example/a.jpg"],
    ["no thumbnail", undefined],
  ])("reads no file a run is still writing, with %s", async (_case, thumbnail) => {
    t.settings({ generateThumbnailContactSheets: true });
    const probe = heldProbe({ title: "T", thumbnail });
    const read: string[] = [];
    t.answer("ffmpeg", (args) => {
      read.push(args[args.indexOf("-i") + 1]);
      fs.writeFileSync(args.at(-1)!, "jpg");
      return { code: 0, stdout: "", stderr: "" };
    });
    const id = store().addJob("https://example.com/v", "default");
    const step = queueJobMetadata(id);
    const merging = {
      status: "Post-processing",
      phase: "Merging streams",
      statusDetail: "Merging audio and video",
      outputPath: "/media/clip.mp4",
    } as const;
    store().updateJob(id, merging);
    await probe.answer();
    await step;
    expect(read).not.toContain(merging.outputPath);
    expect(findJob(id)).toMatchObject({ ...merging, thumbnailStatus: "ready" });
  });
});

describe("thumbnail files", () => {
  it("gives up after both extractions and cleans nothing that is not there", async () => {
    t.answer("ffmpeg", () => ({ code: 1, stdout: "", stderr: "Invalid data" }));
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    await generateThumbnailFromFile(id, "/media/broken.mp4");
    expect(findJob(id)).toMatchObject({
      thumbnailStatus: "failed",
      thumbnailError: "Could not generate thumbnail",
    });
    const before = t.logs().length;
    await cleanupThumbnails(id);
    expect(t.logs()).toHaveLength(before);
    expect(t.host.callsOf("delete_file")).toEqual([]);
  });
});
