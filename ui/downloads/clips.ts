// Cutting a part of a finished download into a new file beside it with ffmpeg, and recording the
// clip in the history archive. The source file is never touched: ffmpeg reads it and writes a new
// name, and "-n" keeps it from overwriting anything that already exists.

import { fileNameOf } from "../core/pathNames";
import { deleteFile, errorMessage, generateId } from "../core/commands";
import { unhiddenName } from "../engine/names";
import { resolveTool, runTool } from "../engine/toolInvocation";
import type { Chapter } from "../engine/types";
import { historyDomain, useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { twoDigits } from "../core/format";

export const CLIP_RANGE_MESSAGE = "Choose an end time after the start time.";
export const CLIP_FAILED_MESSAGE = "FFmpeg could not create the clip.";
export const CLIP_EMPTY_MESSAGE = "The clip holds no audio or video; it was not kept.";
export const CLIP_TIMEOUT_MS = 1_800_000;
const CLIP_NAME_LIMIT = 120;
const CLIP_PROBE_TIMEOUT_MS = 20_000;

export interface ClipRequest {
  entry: HistoryEntry;
  inputPath: string;
  startSeconds: number;
  endSeconds: number;
  name: string;
  audioOnly: boolean;
}

/**
 * A file name for the clip: no control or reserved characters, at most 120 characters, and not
 * hidden by a dot first.
 */
export function sanitizeClipName(name: string): string {
  const cleaned = unhiddenName(
    Array.from(name)
      .filter((ch) => ch.codePointAt(0)! >= 0x20)
      .join("")
      .replace(/[<>:"/\\|?*]/g, " ")
      .replace(/\s+/g, " ")
      .trim()
      .replace(/(?<![. ])[. ]+$/, ""),
  );
  // Cut by code points: a cut inside a surrogate pair would leave half a character in the name.
  return Array.from(cleaned || "Quorvex clip")
    .slice(0, CLIP_NAME_LIMIT)
    .join("");
}

export function clipOutputPath(inputPath: string, name: string, audioOnly: boolean): string {
  // The folder with its separator.
  const folder = inputPath.slice(0, inputPath.length - fileNameOf(inputPath).length);
  return `${folder}${sanitizeClipName(name)}.${audioOnly ? "m4a" : "mp4"}`;
}

/** "01:02:05" for 3725.6 seconds; fractions are dropped. */
export function ffmpegTime(seconds: number): string {
  const whole = Math.floor(seconds);
  return [Math.floor(whole / 3600), Math.floor((whole % 3600) / 60), whole % 60]
    .map(twoDigits)
    .join(":");
}

/** "1:02:05" from an hour on, else "2:05". */
export function rangeTime(seconds: number): string {
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(whole % 60)}`;
  return `${minutes}:${twoDigits(whole % 60)}`;
}

export function clipArgs(
  inputPath: string,
  outputPath: string,
  start: number,
  length: number,
  audioOnly: boolean,
): string[] {
  const streams = audioOnly
    ? ["-map", "0:a:0?", "-vn", "-c:a", "aac", "-b:a", "192k"]
    : [
        ...["-map", "0:v:0?", "-map", "0:a?", "-c:v", "libx264", "-crf", "20"],
        ...["-preset", "medium", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"],
      ];
  return [
    ...["-hide_banner", "-nostdin", "-ss", ffmpegTime(start), "-i", inputPath],
    ...["-t", ffmpegTime(length), ...streams, "-n", outputPath],
  ];
}

/**
 * The length of the media: the entry's own, else the one ffprobe read for the dialog. Never the
 * entry's `duration`, which for a download is the time the transfer took, not the file's length.
 */
export function mediaLengthOf(
  entry: Pick<HistoryEntry, "mediaDurationSeconds">,
  probedSeconds: number | undefined,
): number {
  const own = entry.mediaDurationSeconds;
  if (typeof own === "number" && Number.isFinite(own) && own > 0) return own;
  return typeof probedSeconds === "number" && Number.isFinite(probedSeconds) && probedSeconds > 0
    ? probedSeconds
    : 0;
}

export function usableChapters(chapters: readonly Chapter[] | undefined): Chapter[] {
  return (chapters ?? []).filter(
    (c) =>
      typeof c.startTime === "number" &&
      Number.isFinite(c.startTime) &&
      c.startTime >= 0 &&
      (c.endTime === undefined || c.endTime > c.startTime),
  );
}

/** The range a chapter button selects: to its end, else the next chapter, else the media end. */
export function chapterRange(
  chapters: readonly Chapter[],
  index: number,
  duration: number,
): { start: number; end: number } {
  const chapter = chapters[index];
  return {
    start: chapter.startTime,
    end: chapter.endTime ?? chapters[index + 1]?.startTime ?? duration,
  };
}

export function isValidRange(start: number, end: number, duration: number): boolean {
  return (
    Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start && end <= duration
  );
}

function lastWords(text: string): string {
  return text.replace(/\s+/g, " ").trim().slice(-500);
}

async function hasMediaStream(path: string): Promise<boolean> {
  try {
    const ffprobe = await resolveTool("ffprobe");
    const result = await runTool(
      ffprobe,
      "ffprobe",
      ["-v", "error", "-show_entries", "stream=codec_type", "-print_format", "json", path],
      { timeoutMs: CLIP_PROBE_TIMEOUT_MS },
    );
    if (result.code !== 0) return false;
    const streams = (JSON.parse(result.stdout) as { streams?: Array<{ codec_type?: unknown }> })
      .streams;
    return (
      Array.isArray(streams) &&
      streams.some((s) => s?.codec_type === "video" || s?.codec_type === "audio")
    );
  } catch {
    return false;
  }
}

/** Makes the clip and adds its history entry; rejects with the text to show. */
export async function createClip(request: ClipRequest): Promise<HistoryEntry> {
  const { entry, inputPath, startSeconds, endSeconds, audioOnly } = request;
  const length = endSeconds - startSeconds;
  // ffmpeg is given whole seconds: a range shorter than one would become "-t 00:00:00", which
  // writes a file without any stream.
  if (!Number.isFinite(length) || length <= 0 || Math.floor(length) < 1)
    throw new Error(CLIP_RANGE_MESSAGE);
  const outputPath = clipOutputPath(inputPath, request.name, audioOnly);
  const ffmpeg = await resolveTool("ffmpeg");
  const result = await runTool(
    ffmpeg,
    "ffmpeg",
    clipArgs(inputPath, outputPath, startSeconds, length, audioOnly),
    { timeoutMs: CLIP_TIMEOUT_MS },
  );
  if (result.code !== 0) {
    const said = lastWords(result.stderr.trim() ? result.stderr : result.stdout);
    throw new Error(said || CLIP_FAILED_MESSAGE);
  }
  if (!(await hasMediaStream(outputPath))) {
    await deleteFile(outputPath).catch(() => undefined);
    throw new Error(CLIP_EMPTY_MESSAGE);
  }
  const clip: HistoryEntry = {
    id: generateId(),
    url: entry.url,
    title: sanitizeClipName(request.name),
    outputPath,
    outputPaths: [outputPath],
    mediaDurationSeconds: length,
    presetId: "local-clip",
    presetName: audioOnly ? "Audio clip" : "Video clip",
    downloadedAt: Date.now(),
    duration: length * 1000,
    domain: historyDomain(entry.url),
    status: "completed",
    tags: ["clip"],
  };
  if (entry.sourceRef !== undefined) clip.sourceRef = entry.sourceRef;
  if (entry.collectionId !== undefined) clip.collectionId = entry.collectionId;
  useHistoryStore.getState().addEntry(clip);
  return clip;
}

/** The failure text of a clip attempt, for the toast. */
export function clipFailureText(error: unknown): string {
  const text = errorMessage(error);
  return text.trim() ? text : "FFmpeg failed.";
}
