// Reads yt-dlp's output, one line at a time, into partial job updates.
//
// The command builder makes yt-dlp print three markers: progress lines, post-processor steps
// (read by the runner), and the final file, which yt-dlp writes to a file of the run rather than
// to its output. yt-dlp's ordinary lines are recognised too, so a run whose marker is missing
// still reports its file.

import { fileNameOf } from "../core/pathNames";
import type { JobStatus } from "./types";

export const PROGRESS_REGEX = /\[download\]\s+(\d+\.\d+)%/;
// Matches what `at\s+([\d.]+\w+\/s)` matches, with the same capture, in time linear in the line:
// in that form the digits belong to both runs, and a long run of digits not followed by "/s"
// made the engine try every split of it (a 1 MB line took minutes).
export const SPEED_REGEX = /at\s+([\d.]+(?:[A-Za-z_]\w*|\d)\/s)/;
export const ETA_REGEX = /ETA\s+(\d+:\d+)/;
export const STRUCTURED_PROGRESS_MARKER = "__QUORVEX_PROGRESS__:";
export const DESTINATION_REGEX =
  /\[download\]\s+(?:Destination:|.*has already been downloaded(?: and merged into)?)\s+(.*)$/;
export const ALREADY_DOWNLOADED_REGEX = /\[download\]\s+(.*?)\s+has already been downloaded$/;
export const ARCHIVE_SKIPPED_REGEX = /has already been recorded in (?:the )?archive/i;
export const MERGER_REGEX = /^\[Merger\] Merging formats into "(.*)"\s*$/;
// Cheap tests that must pass before the path patterns can match. They keep a long line holding
// many "[download]" tags from costing a scan of the rest of the line per tag.
const DOWNLOAD_TAG = "[download]";
const DESTINATION_WORD = "Destination:";
export const ALREADY_DOWNLOADED_WORDS = "has already been downloaded";
const ALREADY_DOWNLOADED_THEN_PATH = /has already been downloaded(?: and merged into)?\s/;
const DOWNLOAD_DESTINATION_ONLY_REGEX = /\[download\]\s+Destination:\s+(.*)$/;
export const GENERIC_DESTINATION_REGEX = /^\[[^\]]+\]\s+Destination:\s+(.*)$/;
export const QUORVEX_OUTPUT_MARKER = "__QUORVEX_OUTPUT__:";
// aria2c's readout of one download, "[#c74a81 96KiB/300KiB(31%) CN:1 DL:107KiB ETA:1s]": the
// percentage only once the size is known, then blank-separated "NAME:value" fields. Each field
// starts with a blank that its value cannot hold, so the line is read in one pass.
const ARIA2C_READOUT_REGEX =
  /^\[#[0-9a-f]+ [\d.]+[KMGT]?i?B\/[\d.]+[KMGT]?i?B(?:\((\d+)%\))?((?: [A-Z]+:[^\s\]]+)*)\]$/;
const ARIA2C_DURATION_REGEX = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/;

/** One line's contribution to a job; field names are those of `DownloadJob`. */
export interface ParsedLine {
  progress?: number;
  speed?: string;
  eta?: string;
  outputPath?: string;
  title?: string;
  archiveSkipped?: boolean;
  statusDetail?: string;
  status?: JobStatus;
}

// A decimal number at the start of a text: sign, digits, fraction, exponent. yt-dlp pads its
// percent text with blanks, which the caller has trimmed away already.
const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

/** Drops terminal colour sequences: ESC "[" up to and including the next "m". */
export function stripAnsiSimple(text: string): string {
  // Copies the runs between sequences whole rather than one character at a time.
  let start = text.indexOf("\u001b[");
  if (start < 0) return text;
  let out = "";
  let copied = 0;
  while (start >= 0) {
    out += text.slice(copied, start);
    const end = text.indexOf("m", start + 2);
    if (end < 0) return out;
    copied = end + 1;
    start = text.indexOf("\u001b[", copied);
  }
  return out + text.slice(copied);
}

/**
 * Turns a file address into a plain path; other texts come back unchanged. The slash that starts
 * an absolute path stays ("file:/home/x" is "/home/x"); only before a drive letter is it dropped.
 */
export function stripFileUriPrefix(text: string): string {
  if (!/^file:/i.test(text)) return text;
  let rest = /^file:\/\//i.test(text) ? text.slice(7) : text.slice(5);
  if (/^localhost\//i.test(rest)) rest = rest.slice(9);
  if (/^\/[A-Za-z]:\//.test(rest)) rest = rest.slice(1);
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

export function cleanPath(text: string): string {
  let path = stripAnsiSimple(text)
    .trim()
    .replace(/[\r\n]/g, "");
  if (path.length >= 2 && path.startsWith('"') && path.endsWith('"')) {
    path = path.slice(1, -1);
  }
  return stripFileUriPrefix(path);
}

/** The last component of a path, extension included. */
export function extractTitle(path: string): string {
  return fileNameOf(path) || path;
}

// An empty path would wipe the file a job already knows about, so it sets nothing.
function withPath(result: ParsedLine, raw: string): void {
  const path = cleanPath(raw);
  if (!path) return;
  result.outputPath = path;
  result.title = extractTitle(path);
}

function parseProgressMarker(line: string, result: ParsedLine): void {
  const at = line.indexOf(STRUCTURED_PROGRESS_MARKER);
  if (at < 0) return;
  const pieces = line.slice(at + STRUCTURED_PROGRESS_MARKER.length).split("|");
  const [percent = "", speed = "", eta = ""] = pieces.map((piece) => piece.trim());
  const number = LEADING_NUMBER.exec(percent.replace("%", ""));
  const value = number ? Number(number[0]) : NaN;
  if (Number.isFinite(value)) result.progress = Math.min(100, Math.max(0, value));
  if (speed && speed !== "NA" && speed !== "Unknown B/s") result.speed = speed;
  if (eta && eta !== "NA" && eta !== "Unknown") result.eta = eta;
}

/** aria2c's "1h2m3s" in yt-dlp's own form of a time left: "1:02:03", or "02:03" under an hour. */
function aria2cTimeLeft(text: string): string | undefined {
  const match = text ? ARIA2C_DURATION_REGEX.exec(text) : null;
  if (!match) return undefined;
  const [hours, minutes, seconds] = match.slice(1).map((part) => Number(part ?? 0));
  const rest = `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

/**
 * aria2c as yt-dlp's external downloader prints its readout through yt-dlp's output, while yt-dlp
 * itself reports nothing until the transfer is over.
 */
function parseAria2cReadout(line: string, result: ParsedLine): void {
  if (!line.startsWith("[#")) return;
  const match = ARIA2C_READOUT_REGEX.exec(line);
  if (!match) return;
  if (match[1] !== undefined) result.progress = Math.min(100, Number(match[1]));
  for (const field of match[2].trim().split(" ")) {
    if (field.startsWith("DL:")) result.speed = `${field.slice("DL:".length)}/s`;
    const eta = field.startsWith("ETA:") ? aria2cTimeLeft(field.slice("ETA:".length)) : undefined;
    if (eta) result.eta = eta;
  }
}

/**
 * Stateless: the same line always gives the same result, so one instance per attempt is only a
 * matter of lifetime, not of correctness.
 */
export class YtDlpOutputParser {
  parse(line: string): ParsedLine | undefined {
    return parseYtDlpLine(line);
  }
}

/**
 * The path patterns that can match the line, in their order. A pattern left out could not have
 * matched; when no "has already been downloaded" is followed by a path, `DESTINATION_REGEX` can
 * only match through its "Destination:" branch, which is tried alone.
 */
function pathPatternsFor(line: string): RegExp[] {
  const patterns = [GENERIC_DESTINATION_REGEX];
  if (!line.includes(DOWNLOAD_TAG)) return patterns;
  if (ALREADY_DOWNLOADED_THEN_PATH.test(line)) patterns.push(DESTINATION_REGEX);
  else if (line.includes(DESTINATION_WORD)) patterns.push(DOWNLOAD_DESTINATION_ONLY_REGEX);
  if (line.endsWith(ALREADY_DOWNLOADED_WORDS)) patterns.push(ALREADY_DOWNLOADED_REGEX);
  return patterns;
}

export function parseYtDlpLine(line: string): ParsedLine | undefined {
  const result: ParsedLine = {};

  parseProgressMarker(line, result);
  parseAria2cReadout(line, result);

  // Only at the start of a line: yt-dlp announces the marker file with a line quoting the
  // template itself ("[info] Writing '__QUORVEX_OUTPUT__:%(filepath)s' to: ..."), which names
  // no file.
  if (line.startsWith(QUORVEX_OUTPUT_MARKER)) {
    withPath(result, line.slice(QUORVEX_OUTPUT_MARKER.length));
  }

  const progress = PROGRESS_REGEX.exec(line);
  if (progress) result.progress = Number(progress[1]);
  const speed = SPEED_REGEX.exec(line);
  if (speed) result.speed = speed[1];
  const eta = ETA_REGEX.exec(line);
  if (eta) result.eta = eta[1];

  if (line.startsWith("[download] Destination:")) {
    withPath(result, line.replace("[download] Destination:", ""));
  }
  for (const pattern of pathPatternsFor(line)) {
    const match = pattern.exec(line);
    if (match && match[1]) withPath(result, match[1]);
  }

  if (ARCHIVE_SKIPPED_REGEX.test(line)) {
    result.archiveSkipped = true;
    result.statusDetail = "Already downloaded before";
  }

  const merger = MERGER_REGEX.exec(line);
  if (merger && merger[1]) {
    withPath(result, merger[1]);
    result.status = "Post-processing";
  }
  if (line.startsWith("[ffmpeg]") || line.startsWith("[VideoConvertor]")) {
    result.status = "Post-processing";
  }

  return Object.keys(result).length > 0 ? result : undefined;
}

/** One post-processor step yt-dlp reported: its name ("Merger", "ExtractAudio") and status. */
export interface PostprocessStep {
  postprocessor: string;
  status: string;
}

// The post-processor template ends with "|": yt-dlp prints these lines without a line end, so
// the next output runs straight on after the marker.
const POSTPROCESS_PIECE = /^__QUORVEX_POSTPROCESS__:([^|]*)\|([^|]*)\|/;

/**
 * Takes the post-processor markers off the front of a line: yt-dlp prints them without a line
 * end, so one line can hold several of them followed by an ordinary line. Answers the steps,
 * each marker's own text, and what follows them.
 */
export function splitPostprocessMarkers(line: string): {
  steps: PostprocessStep[];
  markers: string[];
  rest: string;
} {
  const steps: PostprocessStep[] = [];
  const markers: string[] = [];
  let rest = line;
  for (let match = POSTPROCESS_PIECE.exec(rest); match; match = POSTPROCESS_PIECE.exec(rest)) {
    steps.push({ postprocessor: match[1].trim(), status: match[2].trim() });
    markers.push(match[0]);
    rest = rest.slice(match[0].length);
  }
  return { steps, markers, rest };
}
