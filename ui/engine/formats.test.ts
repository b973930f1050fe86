import type { NewLogEntry } from "../core/logs";
import {
  applyChapterMode,
  applyFormatOverride,
  clipSection,
  jobMediaFacts,
  fallbackConversionArgs,
  formatFallbackCandidates,
  overrideFormatArgs,
  parseClipTime,
  planFfmpegConversion,
  runInstagramConversion,
  type FfmpegConversionPlan,
  type ToolRunner,
} from "./formats";
import { builtInPresets, findPreset } from "./presets";
import type { JobOverrides, JobPatch, Preset } from "./types";

const preset = (id: string): Preset => {
  const found = findPreset(builtInPresets, id);
  if (!found || found.id !== id) throw new Error(`no built-in preset ${id}`);
  return found;
};
const job = (overrides?: JobOverrides) => ({ overrides });

const H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"];
const COPY = ["-c:v", "copy", "-c:a", "copy"];
const PRORES = [
  "-c:v",
  "prores_ks",
  "-profile:v",
  "3",
  "-pix_fmt",
  "yuv422p10le",
  "-c:a",
  "pcm_s16le",
];
const WEBM = ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus", "-b:a", "128k"];
const MP3_TAIL = ["-f", "bestaudio", "-x", "--audio-format", "mp3", "--audio-quality", "0"];

describe("format override", () => {
  it.each<[string, string, string | undefined, string[], string | undefined]>([
    ["no override", "default", undefined, ["-f", "bestvideo+bestaudio/best"], undefined],
    ["blank override", "default", "  ", ["-f", "bestvideo+bestaudio/best"], undefined],
    [
      "mp3 on audio-only",
      "audio-only",
      "mp3",
      MP3_TAIL,
      "Format override applied: bestaudio -> mp3",
    ],
    [
      "mp3 on flac drops the preset's own extraction",
      "flac",
      "mp3",
      MP3_TAIL,
      "Format override applied: bestaudio -> mp3",
    ],
    [
      "m4a on mp3 drops the audio quality",
      "mp3",
      "m4a",
      ["-f", "bestaudio", "-x", "--audio-format", "m4a"],
      "Format override applied: bestaudio -> m4a",
    ],
    [
      "mkv on default",
      "default",
      "mkv",
      ["--merge-output-format", "mkv"],
      "Format override applied: merge-output-format=mkv",
    ],
    [
      "mp4 keeps the audio preset's extraction",
      "flac",
      "mp4",
      [
        "-x",
        "--audio-format",
        "flac",
        "-f",
        "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best",
      ],
      "Format override applied: bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best",
    ],
    [
      "webm",
      "whatsapp",
      "webm",
      [
        "--merge-output-format",
        "mp4",
        "-f",
        "bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]/best",
      ],
      "Format override applied: bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]/best",
    ],
    [
      "best",
      "video-only",
      "best",
      ["-f", "bestvideo+bestaudio/best"],
      "Format override applied: bestvideo+bestaudio/best",
    ],
    [
      "raw selector unchanged",
      "default",
      "bv*[height<=720]+ba",
      ["-f", "bv*[height<=720]+ba"],
      "Format override applied: bv*[height<=720]+ba",
    ],
    [
      "an override named like an object member is a raw selector",
      "default",
      "constructor",
      ["-f", "constructor"],
      "Format override applied: constructor",
    ],
    [
      "preset without -f",
      "subtitles-only",
      "wav",
      ["-f", "bestaudio", "-x", "--audio-format", "wav"],
      "Format override applied: bestaudio -> wav",
    ],
  ])("%s", (_name, presetId, override, args, logText) => {
    expect(overrideFormatArgs(preset(presetId).args, override)).toEqual({ args, logText });
    expect(
      applyFormatOverride(
        job(override === undefined ? undefined : { format: override }),
        preset(presetId),
      ),
    ).toEqual(args);
  });

  it("never changes the preset's own list", () => {
    const before = [...preset("mp3").args];
    applyFormatOverride(job({ format: "flac" }), preset("mp3"));
    expect(preset("mp3").args).toEqual(before);
  });
});

describe("format fallback candidates", () => {
  it.each<[string, string[], string[]]>([
    [
      "whatsapp-optimized",
      preset("whatsapp-optimized").args,
      ["bv+ba/b", "bestvideo+bestaudio/best", "best"],
    ],
    ["default", preset("default").args, ["bestvideo+bestaudio/best", "best"]],
    ["mp3", preset("mp3").args, ["bestaudio", "best"]],
    ["no -f", ["--merge-output-format", "mp4"], ["bestvideo+bestaudio/best", "best"]],
    ["audio by -x alone", ["-f", "ba[ext=m4a]", "-x"], ["ba", "bestaudio", "best"]],
    ["recommended-1080p", preset("recommended-1080p").args, ["bestvideo+bestaudio/best", "best"]],
  ])("%s", (_name, args, formats) => {
    expect(
      formatFallbackCandidates([...args, "https://x/v"]).map((candidate) => candidate.format),
    ).toEqual(formats);
  });

  it("puts the format after the link and drops conversions from every candidate", () => {
    const args = [...preset("editors-prores-1080p-mov").args, "--progress", "https://x/v"];
    const candidates = formatFallbackCandidates(args);
    expect(candidates[0]).toEqual({
      format: "bestvideo+bestaudio/best",
      args: ["--progress", "https://x/v", "-f", "bestvideo+bestaudio/best"],
    });
    for (const candidate of candidates) {
      expect(candidate.args).not.toContain("--postprocessor-args");
      expect(candidate.args).not.toContain("--recode-video");
    }
  });

  it("removes every postprocessor pair, not only the first", () => {
    const args = ["-f", "b", "--postprocessor-args", "A", "--postprocessor-args", "B", "URL"];
    expect(formatFallbackCandidates(args).at(-1)?.args).toEqual(["URL", "-f", "best"]);
  });
});

describe("conversion after a fallback", () => {
  it.each<[string, string[], string[] | undefined]>([
    ["ProRes preset uses its convertor text", preset("editors-prores-1080p-mov").args, PRORES],
    ["avc1 preset converts to H.264", preset("whatsapp").args, H264],
    ["recode without convertor copies streams", ["-f", "best", "--recode-video", "mkv"], COPY],
    ["webm-best needs nothing", preset("webm-best").args, undefined],
    ["audio needs nothing", preset("mp3").args, undefined],
    [
      "bestaudio selection needs nothing",
      ["-f", "bestaudio[ext=m4a]", "--recode-video", "mp4"],
      undefined,
    ],
  ])("%s", (_name, args, expected) => {
    expect(fallbackConversionArgs(args)).toEqual(expected);
  });
});

describe("Instagram conversion plan", () => {
  // prettier-ignore
  it.each<[string, string, JobOverrides | undefined, FfmpegConversionPlan]>([
    ["alac", "alac", undefined, { mode: "audio", outputExt: "m4a", ffmpegArgs: ["-vn", "-c:a", "alac"], label: "Extracting ALAC audio" }],
    ["mp3", "mp3", undefined, { mode: "audio", outputExt: "mp3", ffmpegArgs: ["-vn", "-c:a", "libmp3lame", "-q:a", "0"], label: "Extracting MP3 audio" }],
    ["audio-only without a format", "audio-only", undefined, { mode: "audio", outputExt: "m4a", ffmpegArgs: ["-vn", "-c:a", "aac", "-b:a", "192k"], label: "Extracting M4A audio" }],
    ["wav override", "default", { format: "wav" }, { mode: "audio", outputExt: "wav", ffmpegArgs: ["-vn", "-c:a", "pcm_s16le"], label: "Extracting WAV audio" }],
    ["webm-best", "webm-best", undefined, { mode: "video", outputExt: "webm", ffmpegArgs: WEBM, label: "Converting video to WebM" }],
    ["video-only", "video-only", undefined, { mode: "none" }],
    ["ProRes", "editors-prores-4k-mov", undefined, { mode: "video", outputExt: "mov", ffmpegArgs: PRORES, label: "Converting video with FFmpeg" }],
    ["whatsapp-optimized", "whatsapp-optimized", undefined, {
      mode: "video",
      outputExt: "mp4",
      ffmpegArgs: ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-crf", "23", "-preset", "slow", "-movflags", "+faststart"],
      label: "Converting video with FFmpeg",
    }],
    ["mp4-best", "mp4-best", undefined, { mode: "video", outputExt: "mp4", ffmpegArgs: H264, label: "Converting video to MP4" }],
    ["mkv override", "default", { format: "mkv" }, { mode: "video", outputExt: "mkv", ffmpegArgs: COPY, label: "Rewrapping video as MKV" }],
    ["mov override", "default", { format: "MOV" }, { mode: "video", outputExt: "mov", ffmpegArgs: COPY, label: "Rewrapping video as MOV" }],
    ["default", "default", undefined, { mode: "none" }],
  ])("%s", (_name, presetId, overrides, plan) => {
    expect(planFfmpegConversion(job(overrides), preset(presetId))).toEqual(plan);
  });

  it("takes an unknown audio format as M4A", () => {
    const custom: Preset = { ...preset("default"), args: ["-x", "--audio-format", "constructor"] };
    expect(planFfmpegConversion(job(), custom)).toEqual({
      mode: "audio",
      outputExt: "m4a",
      ffmpegArgs: ["-vn", "-c:a", "aac", "-b:a", "192k"],
      label: "Extracting M4A audio",
    });
  });

  it("labels a recode by its container", () => {
    const custom: Preset = { ...preset("default"), args: ["-f", "best", "--recode-video", "AVI"] };
    expect(planFfmpegConversion(job(), custom)).toEqual({
      mode: "video",
      outputExt: "avi",
      ffmpegArgs: COPY,
      label: "Rewrapping video as AVI",
    });
  });
});

describe("Instagram item conversion", () => {
  const plan: FfmpegConversionPlan = {
    mode: "audio",
    outputExt: "mp3",
    ffmpegArgs: ["-vn"],
    label: "Extracting MP3 audio",
  };

  function fakeTools(
    answer: () => Promise<{ code: number | null; stdout: string; stderr: string }>,
  ) {
    const runTool = vi.fn<ToolRunner["runTool"]>(answer);
    const tools: ToolRunner = {
      resolveTool: async (name) => ({
        command: `local-${name}`,
        path: `/data/bin/${name}`,
        isLocal: true,
      }),
      runTool,
    };
    return { tools, runTool };
  }

  it("runs ffmpeg with the plan and reports success", async () => {
    const logs: NewLogEntry[] = [];
    const patches: JobPatch[] = [];
    const { tools, runTool } = fakeTools(async () => ({ code: 0, stdout: "", stderr: "  done  " }));
    const result = await runInstagramConversion(
      { id: "j1" },
      { index: 1 },
      (_id, patch) => patches.push(patch),
      (entry) => logs.push(entry),
      "/in/My Clip.mp4",
      "/out/clip.mp3",
      plan,
      tools,
    );
    expect(result).toEqual({ ok: true });
    expect(runTool).toHaveBeenCalledWith(
      expect.objectContaining({ path: "/data/bin/ffmpeg" }),
      "ffmpeg",
      ["-y", "-i", "/in/My Clip.mp4", "-vn", "/out/clip.mp3"],
      { timeoutMs: 600000 },
    );
    expect(patches).toEqual([
      {
        status: "Post-processing",
        phase: "Converting with FFmpeg",
        statusDetail: "Extracting audio from Instagram video 2",
        ffmpegProgressKnown: false,
        speed: undefined,
        eta: undefined,
      },
    ]);
    expect(logs.map((entry) => [entry.level, entry.message])).toEqual([
      [
        "info",
        'Running Instagram FFmpeg post-process (Extracting MP3 audio):\n/data/bin/ffmpeg -y -i "/in/My Clip.mp4" -vn /out/clip.mp3',
      ],
      ["info", "[ffmpeg] done"],
    ]);
  });

  it.each([
    ["a non-zero exit", () => Promise.resolve({ code: 1, stdout: "", stderr: "x".repeat(900) })],
    ["a time-out", () => Promise.reject("Timed out after 600000ms")],
  ])("reports %s as a failed item", async (_name, answer) => {
    const logs: NewLogEntry[] = [];
    const { tools } = fakeTools(answer);
    const result = await runInstagramConversion(
      { id: "j1" },
      { index: 0 },
      () => {},
      (entry) => logs.push(entry),
      "/in/a.mp4",
      "/out/a.mp4",
      { ...plan, mode: "video" },
      tools,
    );
    expect(result).toEqual({
      ok: false,
      failDetail: "FFmpeg post-process failed for Instagram item 1",
    });
    const last = logs.at(-1)!;
    expect(last.level).toBe("error");
    expect(last.message.length).toBeLessThanOrEqual("[ffmpeg] ".length + 800);
  });
});

describe("clip times and sections", () => {
  it.each<[string, number | undefined]>([
    ["90", 90],
    ["1:30", 90],
    ["0:01:30", 90],
    ["1.5:30", 120],
    ["01:02:03", 3723],
    [" 45 ", 45],
    ["1:2:3:4", undefined],
    ["abc", undefined],
    ["1:", undefined],
    ["-5", undefined],
    [".5", undefined],
    ["", undefined],
  ])("parseClipTime(%j)", (text, seconds) => {
    expect(parseClipTime(text)).toBe(seconds);
  });

  it.each<[string, string, string | undefined]>([
    ["0:30", "2:15", "*0:30-2:15"],
    ["", "45", "*0-45"],
    ["1:00", "", "*1:00-inf"],
    [" 1:00 ", " 1:30 ", "*1:00-1:30"],
    ["2:00", "1:00", undefined],
    ["1:00", "1:00", undefined],
    ["abc", "", undefined],
    ["0", "x", undefined],
    ["", "", undefined],
  ])("clipSection(%j, %j)", (start, end, section) => {
    expect(clipSection(start, end)).toBe(section);
  });

  const CHAPTERS = [
    { title: "Intro", startTime: 0, endTime: 8 },
    { title: "Main", startTime: 8, endTime: 20 },
  ];
  it.each<[string, [string, string], number | undefined, object]>([
    [
      "a clip across two chapters",
      ["0:05", "0:12"],
      20,
      {
        mediaDurationSeconds: 7,
        chapters: [
          { title: "Intro", startTime: 0, endTime: 3 },
          { title: "Main", startTime: 3, endTime: 7 },
        ],
      },
    ],
    [
      "a clip inside one chapter",
      ["9", "15"],
      20,
      { mediaDurationSeconds: 6, chapters: [{ title: "Main", startTime: 0, endTime: 6 }] },
    ],
    [
      "a clip to the end of the media",
      ["0:10", ""],
      20,
      { mediaDurationSeconds: 10, chapters: [{ title: "Main", startTime: 0, endTime: 10 }] },
    ],
    [
      "a clip whose end lies past the media",
      ["15", "60"],
      20,
      { mediaDurationSeconds: 5, chapters: [{ title: "Main", startTime: 0, endTime: 5 }] },
    ],
    [
      "a clip to the end of media of unknown length",
      ["0:10", ""],
      undefined,
      { chapters: [{ title: "Main", startTime: 0, endTime: 10 }] },
    ],
  ])("%s keeps its own length and chapters", (_name, [start, end], media, facts) => {
    expect(jobMediaFacts({ clipStartTime: start, clipEndTime: end }, media, CHAPTERS)).toEqual(
      facts,
    );
  });

  it("leaves the length and chapters of a whole download alone, open chapters included", () => {
    const open = [
      { title: "A", startTime: 0 },
      { title: "B", startTime: 90 },
    ];
    expect(jobMediaFacts(undefined, 300, open)).toEqual({
      mediaDurationSeconds: 300,
      chapters: open,
    });
    // A chapter without an end runs to the next one, or to the clip's end.
    expect(jobMediaFacts({ clipStartTime: "60", clipEndTime: "120" }, 300, open)).toEqual({
      mediaDurationSeconds: 60,
      chapters: [
        { title: "A", startTime: 0, endTime: 30 },
        { title: "B", startTime: 30, endTime: 60 },
      ],
    });
  });

  it.each<[string | undefined, boolean, string[]]>([
    ["preserve", true, ["--embed-chapters"]],
    ["split", true, ["--split-chapters"]],
    ["preserve", false, []],
    [undefined, true, []],
  ])("chapter mode %j with chapters %j", (mode, hasChapters, added) => {
    const args = ["URL"];
    applyChapterMode(args, mode, hasChapters);
    expect(args).toEqual(["URL", ...added]);
  });
});
