// Reads the live lines of a yt-dlp run into partial job updates: the transfer's progress and file
// from the app's own marker, which begins with the run's word (see `runMarkers.ts`), the
// post-processor steps from the app's other marker, and aria2c's readout while aria2c transfers
// for yt-dlp, which reports nothing of its own meanwhile. A page can print any other line, so no
// other line is read.

import { POSTPROCESS_MARKER, PROGRESS_MARKER } from "./runMarkers";

// aria2c's readout of one download, "[#c74a81 96KiB/300KiB(31%) CN:1 DL:107KiB ETA:1s]": the
// percentage only once the size is known, then blank-separated "NAME:value" fields. Each field
// starts with a blank that its value cannot hold, so the line is read in one pass.
const ARIA2C_READOUT_REGEX =
  /^\[#[0-9a-f]+ [\d.]+[KMGT]?i?B\/[\d.]+[KMGT]?i?B(?:\((\d+)%\))?((?: [A-Z]+:[^\s\]]+)*)\]$/;
const ARIA2C_DURATION_REGEX = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/;

/** Where a transfer stands: under way, finished, or found finished on disk without one. */
export type Transfer = "downloading" | "finished" | "on disk";

/** One line's contribution to a job; the fields but `file` and `transfer` are those of `DownloadJob`. */
export interface ParsedLine {
  progress?: number;
  speed?: string;
  eta?: string;
  /** The file being written, as yt-dlp names it: relative to its working folder, or absolute. */
  file?: string;
  transfer?: Transfer;
}

// A decimal number at the start of a text: sign, digits, fraction, exponent. yt-dlp pads its
// percent text with blanks, which are trimmed away first.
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

const textOf = (value: unknown) => (typeof value === "string" ? value.trim() : "");

/**
 * The transfer marker's fields, as yt-dlp wrote them in JSON: state, percent, speed, time left,
 * the seconds a finished transfer took ("NA" for a file found finished on disk), and the file.
 */
function parseProgressMarker(fields: unknown[], result: ParsedLine): void {
  const [state, percent, speed, eta, elapsed, file] = fields.map(textOf);
  const number = LEADING_NUMBER.exec(percent.replace("%", ""));
  const value = number ? Number(number[0]) : NaN;
  if (Number.isFinite(value)) result.progress = Math.min(100, Math.max(0, value));
  if (speed && speed !== "NA" && speed !== "Unknown B/s") result.speed = speed;
  if (eta && eta !== "NA" && eta !== "Unknown") result.eta = eta;
  if (file && file !== "NA") result.file = file;
  if (state === "downloading") result.transfer = "downloading";
  // A finished transfer took some time; a file found finished on disk took none at all.
  else if (state === "finished") result.transfer = elapsed === "NA" ? "on disk" : "finished";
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
  const match = ARIA2C_READOUT_REGEX.exec(line);
  if (!match) return;
  result.transfer = "downloading";
  if (match[1] !== undefined) result.progress = Math.min(100, Number(match[1]));
  for (const field of match[2].trim().split(" ")) {
    if (field.startsWith("DL:")) result.speed = `${field.slice("DL:".length)}/s`;
    const eta = field.startsWith("ETA:") ? aria2cTimeLeft(field.slice("ETA:".length)) : undefined;
    if (eta) result.eta = eta;
  }
}

/**
 * The reader of one attempt's lines: `token` is the run's word (see `runTokenOf`), and aria2c's
 * readout is read only while aria2c transfers for the run. Stateless: the same line always gives
 * the same result.
 */
export class YtDlpOutputParser {
  private readonly progressMarker: string | undefined;

  constructor(
    token: string | undefined,
    private readonly aria2c = false,
  ) {
    this.progressMarker = token ? `${PROGRESS_MARKER}${token}:` : undefined;
  }

  parse(line: string): ParsedLine | undefined {
    const result: ParsedLine = {};
    if (this.progressMarker && line.startsWith(this.progressMarker)) {
      let fields: unknown;
      try {
        fields = JSON.parse(line.slice(this.progressMarker.length));
      } catch {
        return undefined;
      }
      if (Array.isArray(fields)) parseProgressMarker(fields, result);
    } else if (this.aria2c && line.startsWith("[#")) {
      parseAria2cReadout(line, result);
    }
    return Object.keys(result).length > 0 ? result : undefined;
  }
}

/** One post-processor step yt-dlp reported: its name ("Merger", "ExtractAudio") and status. */
export interface PostprocessStep {
  postprocessor: string;
  status: string;
}

/**
 * Takes the post-processor markers of the run with the word `token` off the front of a line:
 * yt-dlp prints them without a line end, so one line can hold several of them followed by an
 * ordinary line. Answers the steps, each marker's own text, and what follows them.
 */
export function splitPostprocessMarkers(
  line: string,
  token: string | undefined,
): { steps: PostprocessStep[]; markers: string[]; rest: string } {
  const steps: PostprocessStep[] = [];
  const markers: string[] = [];
  const marker = `${POSTPROCESS_MARKER}${token}:`;
  let rest = line;
  while (token && rest.startsWith(marker)) {
    const [postprocessor, status, after] = splitTwice(rest.slice(marker.length));
    if (after === undefined) break;
    steps.push({ postprocessor: postprocessor.trim(), status: status.trim() });
    markers.push(rest.slice(0, rest.length - after.length));
    rest = after;
  }
  return { steps, markers, rest };
}

/** The text before the first "|", between it and the second, and after that; or less. */
function splitTwice(text: string): [string, string, string | undefined] {
  const first = text.indexOf("|");
  const second = first < 0 ? -1 : text.indexOf("|", first + 1);
  if (second < 0) return [text, "", undefined];
  return [text.slice(0, first), text.slice(first + 1, second), text.slice(second + 1)];
}
