// Media facts of a downloaded file as ffprobe reports them, and the texts the Properties dialog
// shows them in. One probe per path for the whole run: a file's streams do not change under a
// finished download, and a file ffprobe cannot read is not worth asking about again.

import { fs } from "../core/shell";
import { resolveTool, runTool } from "./toolInvocation";
import { fileNameOf } from "./names";
import { sizeText, twoDigits } from "../core/format";
import { hideLinkSecrets } from "../core/secrets";

export interface MediaInfo {
  width?: number;
  height?: number;
  fps?: number;
  videoCodec?: string;
  audioCodec?: string;
  videoBitrate?: number;
  audioBitrate?: number;
  durationSeconds?: number;
  container?: string;
  sizeBytes?: number;
}

export const PROBE_TIMEOUT_MS = 20_000;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A positive finite number from a number or a numeric text. */
function positive(value: unknown): number | undefined {
  const n =
    typeof value === "number"
      ? value
      : typeof value === "string" && value.trim() !== ""
        ? Number(value)
        : NaN;
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : undefined;
}

/** "30000/1001" → 29.97…; "25" → 25; "0/0" and "" → nothing. */
export function parseFrameRate(value: unknown): number | undefined {
  if (typeof value !== "string") return positive(value);
  const parts = value.split("/");
  if (parts.length === 2) {
    const a = Number(parts[0]);
    const b = Number(parts[1]);
    if (!Number.isFinite(a) || !Number.isFinite(b) || b === 0) return undefined;
    return positive(a / b);
  }
  return positive(value);
}

/** "mp4" of "/media/Talk.MP4"; nothing for a name without an extension. */
function extensionOf(path: string | undefined): string | undefined {
  const name = path ? fileNameOf(path) : "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? text(name.slice(dot + 1).toLowerCase()) : undefined;
}

/**
 * The facts of an ffprobe report on the file at `path`; nothing when not one is known. The
 * container is named by the file's extension: ffprobe names a family of formats ("mov,mp4,m4a"),
 * whose first name is rarely what the file is.
 */
export function mediaInfoFromReport(
  report: unknown,
  fileSize?: number,
  path?: string,
): MediaInfo | undefined {
  if (!isObject(report)) return undefined;
  const streams = Array.isArray(report.streams) ? report.streams.filter(isObject) : [];
  const format = isObject(report.format) ? report.format : {};
  const video = streams.find((s) => s.codec_type === "video");
  const audio = streams.find((s) => s.codec_type === "audio");
  const candidates: MediaInfo = {
    width: positive(video?.width),
    height: positive(video?.height),
    fps: parseFrameRate(video?.avg_frame_rate) ?? parseFrameRate(video?.r_frame_rate),
    videoCodec: text(video?.codec_name),
    audioCodec: text(audio?.codec_name),
    videoBitrate: positive(video?.bit_rate),
    audioBitrate: positive(audio?.bit_rate),
    durationSeconds: positive(format.duration),
    container: extensionOf(path) ?? text(text(format.format_name)?.split(",")[0]),
    sizeBytes: positive(fileSize) ?? positive(format.size),
  };
  const info: MediaInfo = {};
  for (const [key, value] of Object.entries(candidates))
    if (value !== undefined) Object.assign(info, { [key]: value });
  return Object.keys(info).length > 0 ? info : undefined;
}

const cache = new Map<string, MediaInfo | undefined>();

export function resetMediaInfoCacheForTest(): void {
  cache.clear();
}

export async function probeMediaInfo(path: string): Promise<MediaInfo | undefined> {
  if (cache.has(path)) return cache.get(path);
  let info: MediaInfo | undefined;
  try {
    const ffprobe = await resolveTool("ffprobe");
    const result = await runTool(
      ffprobe,
      "ffprobe",
      ["-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path],
      { timeoutMs: PROBE_TIMEOUT_MS },
    );
    if (result.code === 0) {
      const report: unknown = JSON.parse(result.stdout);
      const size = await fs.size(path).catch(() => undefined);
      info = mediaInfoFromReport(report, size, path);
    }
  } catch {
    info = undefined;
  }
  cache.set(path, info);
  return info;
}

// ---- texts ------------------------------------------------------------------------------------

/** "2.50 Mbps", "128 kbps", "900 bps". */
export function formatBitrate(value: number | undefined): string {
  if (value === undefined || !Number.isFinite(value) || value <= 0) return "";
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(2)} Mbps`;
  if (value >= 1000) return `${(value / 1000).toFixed(0)} kbps`;
  return `${Math.round(value)} bps`;
}

/** "1:02:05" from an hour on, else "2:05". */
export function formatClock(seconds: number | undefined): string {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return "";
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = whole % 60;
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(secs)}`;
  return `${minutes}:${twoDigits(secs)}`;
}

/** "512 B", "1.5 KB", "3.2 MB", "1.25 GB". */
export function formatSize(bytes: number | undefined): string {
  return sizeText(bytes);
}

export function formatFps(fps: number | undefined): string {
  if (fps === undefined) return "";
  return `${Number.isInteger(fps) ? fps : fps.toFixed(2)} fps`;
}

/** What the dialog knows of the download besides the probe. */
export interface StoredFacts {
  title?: string;
  url?: string;
  outputPath?: string;
  fileSize?: number;
  mediaDurationSeconds?: number;
  format?: string;
  domain?: string;
  presetName?: string;
  downloadedAt?: number;
  createdAt?: number;
  failReason?: string;
}

/**
 * The labelled rows, in order, leaving out every row without a value. The link, and a title that
 * is the link (a failed download's, until the page names it), show without their sign-ins.
 */
export function mediaRows(
  stored: StoredFacts,
  info: MediaInfo | undefined,
): Array<[string, string]> {
  const resolution =
    info?.width && info.height
      ? `${info.width}×${info.height}`
      : info?.height
        ? `${info.height}p`
        : "";
  const date = stored.downloadedAt ?? stored.createdAt;
  const rows: Array<[string, string | undefined]> = [
    ["Title", stored.title && hideLinkSecrets(stored.title)],
    ["URL", stored.url && hideLinkSecrets(stored.url)],
    ["Resolution", resolution],
    ["Frame rate", formatFps(info?.fps)],
    ["Video codec", info?.videoCodec],
    ["Audio codec", info?.audioCodec],
    ["Video bitrate", formatBitrate(info?.videoBitrate)],
    ["Audio bitrate", formatBitrate(info?.audioBitrate)],
    ["Duration", formatClock(info?.durationSeconds ?? stored.mediaDurationSeconds)],
    ["Container", info?.container ?? stored.format],
    ["File size", formatSize(info?.sizeBytes ?? stored.fileSize)],
    ["Path", stored.outputPath],
    ["Domain", stored.domain],
    ["Preset", stored.presetName],
    ["Date", typeof date === "number" ? new Date(date).toLocaleString() : undefined],
  ];
  return rows.filter(
    (row): row is [string, string] => typeof row[1] === "string" && row[1].trim() !== "",
  );
}

// ---- renaming ------------------------------------------------------------------------------------

export type RenamePlan =
  { kind: "nothing" } | { kind: "refused" } | { kind: "same" } | { kind: "rename"; to: string };

/**
 * Where a rename in the dialog goes: the same folder, the new name. A name that would leave the
 * folder (a separator, "." or "..") is refused; the caller tells the user it failed.
 */
export function planRename(storedPath: string | undefined, editedName: string): RenamePlan {
  const name = editedName.trim();
  if (!storedPath || name === "") return { kind: "nothing" };
  if (name === "." || name === ".." || /[\\/]/.test(name) || name.includes("\0"))
    return { kind: "refused" };
  const to = `${storedPath.slice(0, storedPath.length - fileNameOf(storedPath).length)}${name}`;
  return to === storedPath ? { kind: "same" } : { kind: "rename", to };
}
