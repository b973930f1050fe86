// How a job's wishes about format, clip range and chapters become yt-dlp and FFmpeg arguments:
// the format override over a preset, the simpler formats tried when the requested one is not
// offered, the conversion that brings a fallback download back to the preset's codecs, the
// Instagram conversion plan, clip sections and chapter options.
//
// Everything here but `runInstagramConversion` is pure: lists in, new lists out.

import type { NewLogEntry } from "../core/logs";
import { errorText } from "../core/commands";
import { parseYtDlpArgs, withoutReads } from "../core/ytDlpOptions";
import type {
  Chapter,
  DownloadJob,
  JobOverrides,
  JobPatch,
  Preset,
  ToolInvocation,
  ToolRunResult,
} from "./types";

export type { ToolInvocation } from "./types";

// ---- argument lists ------------------------------------------------------------------------

/** The element after the first occurrence of an option, or "" when the option is absent. */
export function optionValue(args: readonly string[], option: string): string {
  const at = args.indexOf(option);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : "";
}

/**
 * The list without the first (or every) option written as `option` in an argument of its own,
 * each with its values. A value that only looks like the option (the "-f" a preset's
 * "--replace-in-metadata title -f x" replaces) stays, with the option it belongs to.
 */
function withoutOption(args: readonly string[], option: string, every = false): string[] {
  const reads = parseYtDlpArgs(args).filter(
    (read) => read.option !== undefined && args[read.start] === option,
  );
  return withoutReads(args, every ? reads : reads.slice(0, 1));
}

function extractsAudio(args: readonly string[]): boolean {
  return args.includes("-x") || args.includes("--audio-format");
}

// ---- format override -----------------------------------------------------------------------

const AUDIO_OVERRIDES = new Set(["mp3", "m4a", "flac", "wav", "alac"]);

// Maps, not object literals: an override is free text, and "constructor" must not find a value.
const VIDEO_OVERRIDE_SELECTORS = new Map([
  ["best", "bestvideo+bestaudio/best"],
  ["mp4", "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best"],
  ["webm", "bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]/best"],
]);

export interface FormatOverrideResult {
  args: string[];
  /** What the command builder logs, or nothing when no override applied. */
  logText?: string;
}

/** Lays a format override over an argument list; a blank override changes nothing. */
export function overrideFormatArgs(
  args: readonly string[],
  override: string | undefined,
): FormatOverrideResult {
  const value = override?.trim() ?? "";
  if (!value) return { args: [...args] };
  let list = withoutOption(args, "-f");
  const selector = VIDEO_OVERRIDE_SELECTORS.get(value);
  if (selector) {
    return { args: [...list, "-f", selector], logText: `Format override applied: ${selector}` };
  }
  if (AUDIO_OVERRIDES.has(value)) {
    list = withoutOption(list, "-x");
    list = withoutOption(list, "--audio-format");
    list = withoutOption(list, "--audio-quality");
    list.push("-f", "bestaudio", "-x", "--audio-format", value);
    if (value === "mp3") list.push("--audio-quality", "0");
    return { args: list, logText: `Format override applied: bestaudio -> ${value}` };
  }
  if (value === "mkv") {
    return {
      args: [...list, "--merge-output-format", "mkv"],
      logText: "Format override applied: merge-output-format=mkv",
    };
  }
  return { args: [...list, "-f", value], logText: `Format override applied: ${value}` };
}

export function applyFormatOverride(
  job: Pick<DownloadJob, "overrides">,
  preset: Pick<Preset, "args">,
): string[] {
  return overrideFormatArgs(preset.args, job.overrides?.format).args;
}

// ---- format fallback -----------------------------------------------------------------------

export interface FormatFallbackCandidate {
  format: string;
  args: string[];
}

function simplifyFormat(format: string): string {
  const alternatives: string[] = [];
  for (const piece of format.replace(/\[[^\]]*\]/g, "").split("/")) {
    if (piece && !alternatives.includes(piece)) alternatives.push(piece);
  }
  return alternatives.join("/");
}

function candidateArgs(args: readonly string[], format: string): string[] {
  // The attempt's list already ends with the link; yt-dlp reads options after it as well.
  const list = [...withoutOption(args, "-f"), "-f", format];
  return withoutOption(withoutOption(list, "--postprocessor-args", true), "--recode-video", true);
}

/** Simpler formats to try, in order, after yt-dlp said the requested format is not offered. */
export function formatFallbackCandidates(args: readonly string[]): FormatFallbackCandidate[] {
  const format = optionValue(args, "-f");
  const audio = extractsAudio(args) || format.startsWith("bestaudio");
  const formats: string[] = [];
  const simplified = simplifyFormat(format);
  if (simplified && simplified !== format) formats.push(simplified);
  const broad = audio ? "bestaudio" : "bestvideo+bestaudio/best";
  if (!formats.includes(broad)) formats.push(broad);
  formats.push("best");
  return formats.map((candidate) => ({ format: candidate, args: candidateArgs(args, candidate) }));
}

const H264_MP4_ARGS = [
  "-c:v",
  "libx264",
  "-pix_fmt",
  "yuv420p",
  "-c:a",
  "aac",
  "-movflags",
  "+faststart",
];
const STREAM_COPY_ARGS = ["-c:v", "copy", "-c:a", "copy"];

function videoConvertorArgs(postprocessorArgs: string): string[] | undefined {
  if (!postprocessorArgs.includes("VideoConvertor:")) return undefined;
  return postprocessorArgs
    .replace("VideoConvertor:", "")
    .split(/\s+/)
    .filter((piece) => piece.length > 0);
}

/**
 * The FFmpeg arguments that bring a fallback download back to what the preset asked for, judged
 * from the argument list before any fallback; nothing when no conversion is needed.
 */
export function fallbackConversionArgs(args: readonly string[]): string[] | undefined {
  const format = optionValue(args, "-f");
  if (extractsAudio(args) || format.startsWith("bestaudio")) return undefined;
  const convertor = videoConvertorArgs(optionValue(args, "--postprocessor-args"));
  if (convertor) return convertor;
  if (format.includes("[vcodec^=avc1]")) return [...H264_MP4_ARGS];
  if (args.includes("--recode-video")) return [...STREAM_COPY_ARGS];
  return undefined;
}

// ---- Instagram conversion plan -------------------------------------------------------------

export interface FfmpegConversionPlan {
  mode: "audio" | "video" | "none";
  outputExt?: string;
  ffmpegArgs?: string[];
  label?: string;
}

type AudioPlan = Required<Omit<FfmpegConversionPlan, "mode">>;
const AUDIO_PLANS = new Map<string, AudioPlan>([
  [
    "mp3",
    {
      outputExt: "mp3",
      ffmpegArgs: ["-vn", "-c:a", "libmp3lame", "-q:a", "0"],
      label: "Extracting MP3 audio",
    },
  ],
  [
    "flac",
    { outputExt: "flac", ffmpegArgs: ["-vn", "-c:a", "flac"], label: "Extracting FLAC audio" },
  ],
  [
    "wav",
    { outputExt: "wav", ffmpegArgs: ["-vn", "-c:a", "pcm_s16le"], label: "Extracting WAV audio" },
  ],
  [
    "alac",
    { outputExt: "m4a", ffmpegArgs: ["-vn", "-c:a", "alac"], label: "Extracting ALAC audio" },
  ],
]);
const M4A_PLAN: AudioPlan = {
  outputExt: "m4a",
  ffmpegArgs: ["-vn", "-c:a", "aac", "-b:a", "192k"],
  label: "Extracting M4A audio",
};

function videoPlan(
  outputExt: string,
  ffmpegArgs: readonly string[],
  label: string,
): FfmpegConversionPlan {
  return { mode: "video", outputExt, ffmpegArgs: [...ffmpegArgs], label };
}

const mkvPlan = () => videoPlan("mkv", STREAM_COPY_ARGS, "Rewrapping video as MKV");
const webmPlan = () =>
  videoPlan(
    "webm",
    ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-c:a", "libopus", "-b:a", "128k"],
    "Converting video to WebM",
  );

export function planFfmpegConversion(
  job: Pick<DownloadJob, "overrides">,
  preset: Pick<Preset, "args">,
): FfmpegConversionPlan {
  const args = applyFormatOverride(job, preset);
  const format = optionValue(args, "-f");
  const formatLower = format.toLowerCase();
  const audioFormat = optionValue(args, "--audio-format").toLowerCase();
  const mergeFormat = optionValue(args, "--merge-output-format").toLowerCase();
  const recodeFormat = optionValue(args, "--recode-video").toLowerCase();

  if (extractsAudio(args) || (format.startsWith("bestaudio") && !format.includes("+"))) {
    const plan = AUDIO_PLANS.get(audioFormat) ?? M4A_PLAN;
    return { mode: "audio", ...plan, ffmpegArgs: [...plan.ffmpegArgs] };
  }
  const convertor = videoConvertorArgs(optionValue(args, "--postprocessor-args"));
  if (convertor) {
    return videoPlan(
      recodeFormat || mergeFormat || "mp4",
      convertor,
      "Converting video with FFmpeg",
    );
  }
  if (recodeFormat) {
    return videoPlan(
      recodeFormat,
      STREAM_COPY_ARGS,
      `Rewrapping video as ${recodeFormat.toUpperCase()}`,
    );
  }
  if (mergeFormat === "mkv") return mkvPlan();
  if (
    mergeFormat === "mp4" ||
    formatLower.includes("[ext=mp4]") ||
    formatLower.includes("[vcodec^=avc1]")
  ) {
    return videoPlan("mp4", H264_MP4_ARGS, "Converting video to MP4");
  }
  if (mergeFormat === "webm" || formatLower.includes("[ext=webm]")) return webmPlan();
  const override = job.overrides?.format?.toLowerCase();
  if (override === "mkv") return mkvPlan();
  if (override === "webm") return webmPlan();
  if (override === "mov") return videoPlan("mov", STREAM_COPY_ARGS, "Rewrapping video as MOV");
  return { mode: "none" };
}

// ---- Instagram item conversion -------------------------------------------------------------

/** The two tool functions the conversion needs; the front end's tool module provides them. */
export interface ToolRunner {
  resolveTool: (binaryName: string) => Promise<ToolInvocation>;
  runTool: (
    invocation: ToolInvocation,
    binaryName: string,
    args: string[],
    options: { env?: Record<string, string>; timeoutMs?: number },
  ) => Promise<ToolRunResult>;
}

/** A tool's command line as the log shows it: arguments holding a blank are double-quoted. */
export function toolCommandLine(toolPath: string, args: readonly string[]): string {
  return [toolPath, ...args.map((arg) => (arg.includes(" ") ? `"${arg}"` : arg))].join(" ");
}

export type InstagramConversionResult = { ok: true } | { ok: false; failDetail: string };

const INSTAGRAM_CONVERSION_TIMEOUT_MS = 600000;

export async function runInstagramConversion(
  job: Pick<DownloadJob, "id">,
  item: { index: number },
  updateJob: (id: string, patch: JobPatch) => void,
  addLog: (entry: NewLogEntry) => void,
  inputPath: string,
  outputPath: string,
  plan: FfmpegConversionPlan,
  tools: ToolRunner,
): Promise<InstagramConversionResult> {
  const n = item.index + 1;
  const failDetail = `FFmpeg post-process failed for Instagram item ${n}`;
  const log = (level: NewLogEntry["level"], message: string) =>
    addLog({ level, message, jobId: job.id });
  const ffmpeg = await tools.resolveTool("ffmpeg");
  const args = ["-y", "-i", inputPath, ...(plan.ffmpegArgs ?? []), outputPath];
  updateJob(job.id, {
    status: "Post-processing",
    phase: "Converting with FFmpeg",
    statusDetail:
      plan.mode === "audio"
        ? `Extracting audio from Instagram video ${n}`
        : `Converting Instagram video ${n}`,
    ffmpegProgressKnown: false,
    speed: undefined,
    eta: undefined,
  });
  log(
    "info",
    `Running Instagram FFmpeg post-process (${plan.label ?? ""}):\n${toolCommandLine(ffmpeg.path, args)}`,
  );
  let result: ToolRunResult;
  try {
    result = await tools.runTool(ffmpeg, "ffmpeg", args, {
      timeoutMs: INSTAGRAM_CONVERSION_TIMEOUT_MS,
    });
  } catch (error) {
    // A run that never finished (time-out, start failure) is a failed conversion, not a crash
    // of the whole Instagram download.
    log("error", `[ffmpeg] ${errorText(error)}`);
    return { ok: false, failDetail };
  }
  const stdout = result.stdout.trim();
  if (stdout) log("info", `[ffmpeg] ${stdout.slice(-400)}`);
  const stderr = result.stderr.trim();
  if (stderr) log(result.code === 0 ? "info" : "error", `[ffmpeg] ${stderr.slice(-800)}`);
  return result.code === 0 ? { ok: true } : { ok: false, failDetail };
}

// ---- clip range and chapters ---------------------------------------------------------------

const CLIP_PART = /^\d+(?:\.\d+)?$/;

/** Seconds of "s", "m:s" or "h:m:s" (each part digits with an optional fraction). */
export function parseClipTime(text: string): number | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  const parts = trimmed.split(":");
  if (parts.length > 3 || !parts.every((part) => CLIP_PART.test(part))) return undefined;
  const value = parts.reduce((total, part) => total * 60 + Number(part), 0);
  return Number.isFinite(value) ? value : undefined;
}

/** A clip range in seconds; without `end` the clip runs to the end of the media. */
export interface ClipRange {
  start: number;
  end?: number;
}

/** The clip range of two texts, or nothing when there is none or it is unusable. */
export function clipRange(
  startText: string | undefined,
  endText: string | undefined,
): ClipRange | undefined {
  const start = (startText ?? "").trim();
  const end = (endText ?? "").trim();
  if (!start && !end) return undefined;
  const startSeconds = start ? parseClipTime(start) : 0;
  if (startSeconds === undefined) return undefined;
  if (!end) return { start: startSeconds };
  const endSeconds = parseClipTime(end);
  if (endSeconds === undefined || endSeconds <= startSeconds) return undefined;
  return { start: startSeconds, end: endSeconds };
}

/** yt-dlp's download-section text for a clip range, or nothing when the range is unusable. */
export function clipSection(
  startText: string | undefined,
  endText: string | undefined,
): string | undefined {
  if (!clipRange(startText, endText)) return undefined;
  return `*${(startText ?? "").trim() || "0"}-${(endText ?? "").trim() || "inf"}`;
}

/**
 * What a clip holds of its media: its length, and the chapters that overlap it, cut to it and
 * counted from its start. Without the media's length a clip that runs to the end has no known
 * length; chapters are still cut.
 */
export function clipFacts(
  range: ClipRange,
  mediaSeconds: number | undefined,
  chapters: readonly Chapter[],
): { mediaDurationSeconds?: number; chapters: Chapter[] } {
  const known = mediaSeconds !== undefined && Number.isFinite(mediaSeconds) && mediaSeconds > 0;
  // A clip ends at its own end, never past the media's.
  const end = known ? Math.min(range.end ?? Infinity, mediaSeconds) : range.end;
  const earlier = (a: number | undefined, b: number | undefined) =>
    a === undefined ? b : b === undefined ? a : Math.min(a, b);
  const cut: Chapter[] = [];
  chapters.forEach((chapter, i) => {
    const from = Math.max(chapter.startTime, range.start);
    const to = earlier(chapter.endTime ?? chapters[i + 1]?.startTime, end);
    if ((end !== undefined && from >= end) || (to !== undefined && to <= from)) return;
    const piece: Chapter = { title: chapter.title, startTime: from - range.start };
    if (to !== undefined) piece.endTime = to - range.start;
    cut.push(piece);
  });
  return end !== undefined && end > range.start
    ? { mediaDurationSeconds: end - range.start, chapters: cut }
    : { chapters: cut };
}

/**
 * The length and chapters of the file a job makes: the media's own, or, for a clip, the clip's
 * (a clip's file holds only its range, so the source's length and chapter times do not apply).
 */
export function jobMediaFacts(
  overrides: Pick<JobOverrides, "clipStartTime" | "clipEndTime"> | undefined,
  mediaSeconds: number | undefined,
  chapters: readonly Chapter[],
): { mediaDurationSeconds?: number; chapters: Chapter[] } {
  const range = clipRange(overrides?.clipStartTime, overrides?.clipEndTime);
  if (range) return clipFacts(range, mediaSeconds, chapters);
  return mediaSeconds === undefined
    ? { chapters: [...chapters] }
    : { mediaDurationSeconds: mediaSeconds, chapters: [...chapters] };
}

/** The position of the job's one entry of a page of several videos, when it names one. */
export function playlistItemOf(
  overrides: Pick<JobOverrides, "playlistItem"> | undefined,
): number | undefined {
  const item = overrides?.playlistItem;
  // Loaded from a state file or an import, so anything but a position is ignored.
  return Number.isSafeInteger(item) && (item as number) > 0 ? item : undefined;
}

/** Appends the chapter option; nothing without a mode or for media without chapters. */
export function applyChapterMode(
  args: string[],
  chapterMode: string | undefined,
  hasChapters: boolean,
): void {
  if (!chapterMode || !hasChapters) return;
  args.push(chapterMode === "split" ? "--split-chapters" : "--embed-chapters");
}
