// What the app learns about a job's media before and after the download: title, length,
// chapters, creator, playlist, subtitles and qualities (one yt-dlp run printing the media's JSON),
// and a picture for the job: the site's thumbnail fetched into the thumbnails folder, or a frame
// of the downloaded file, with an optional contact sheet of nine frames.

import { deleteFile, errorText, getAppPaths } from "../core/commands";
import { addLog, type LogLevel } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { convertFileSrc, fs } from "../core/shell";
import { appendCookiesArgs } from "./commandBuilder";
import { downloadUrlToFile } from "./http";
import { isInstagramUrl, probeInstagramMetadata } from "./instagram";
import { jobMediaFacts, playlistItemOf } from "./formats";
import { findJob, useJobsStore } from "./jobs";
import { UNDOWNLOADABLE_LINK_MESSAGE, isDownloadableUrl } from "./links";
import { withoutInvisibleCharacters } from "./names";
import { probePool } from "./probePool";
import { isYouTubeUrl, resolveTool, runTool, ytDlpChildEnv } from "./toolInvocation";
import type {
  Chapter,
  DownloadJob,
  FormatOption,
  JobPatch,
  JobStatus,
  MediaMetadata,
} from "./types";

export const METADATA_PROBE_TIMEOUT_MS = 60_000;
export const THUMBNAIL_FRAME_TIMEOUT_MS = 120_000;
export const CONTACT_SHEET_TIMEOUT_MS = 180_000;

const IMAGE_EXTENSIONS = new Set(["jpg", "jpeg", "png", "webp", "gif", "bmp", "avif"]);
const VIDEO_EXTENSIONS = new Set(["mp4", "mov", "webm", "mkv", "avi", "m4v"]);
const THUMBNAIL_EXTENSIONS = ["jpg", "webp", "png", "jpeg"];
// The hosts under which the page itself and its local files are served.
const OWN_HOSTS = new Set(["localhost"]);

const collator = new Intl.Collator();

// ---- reading yt-dlp's JSON -----------------------------------------------------------------

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

// A title or name to show: what the site wrote, without the invisible characters that can make
// it read other than it is.
function shownText(value: unknown): string {
  return typeof value === "string" ? withoutInvisibleCharacters(value).trim() : "";
}

function firstText(read: (value: unknown) => string, ...values: unknown[]): string | undefined {
  for (const value of values) {
    const found = read(value);
    if (found) return found;
  }
  return undefined;
}

function positiveNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

function languageKeys(value: unknown): string[] {
  if (!isObject(value)) return [];
  return Object.keys(value)
    .map((key) => key.trim())
    .filter((key) => key !== "")
    .sort(collator.compare);
}

function readChapters(value: unknown): Chapter[] {
  if (!Array.isArray(value)) return [];
  const chapters: Chapter[] = [];
  value.forEach((entry, i) => {
    if (!isObject(entry)) return;
    const start = entry.start_time;
    if (typeof start !== "number" || !Number.isFinite(start) || start < 0) return;
    const chapter: Chapter = {
      title: shownText(entry.title) || `Chapter ${i + 1}`,
      startTime: start,
    };
    if (typeof entry.end_time === "number" && Number.isFinite(entry.end_time))
      chapter.endTime = entry.end_time;
    chapters.push(chapter);
  });
  return chapters;
}

const missingCodec = (codec: unknown) => {
  const value = typeof codec === "string" ? codec.trim().toLowerCase() : "";
  return value === "" || value === "none";
};

function formatNote(entry: Json, fps: number | undefined): string | undefined {
  const parts: string[] = [];
  if (fps !== undefined && fps >= 50) parts.push(`${Math.round(fps)}fps`);
  const range = text(entry.dynamic_range).toUpperCase();
  if (range && range !== "SDR") parts.push(range);
  const note = text(entry.format_note);
  if (/hdr|hlg|dv/i.test(note) && !parts.some((part) => /hdr|hlg|dv/i.test(part))) parts.push(note);
  return parts.length ? parts.join(" \u00b7 ") : undefined;
}

interface Candidate {
  height: number;
  fps?: number;
  ext?: string;
  size?: number;
  note?: string;
  hasAudio: boolean;
}

const score = (c: Candidate) => (c.size ?? 0) + (c.hasAudio ? 1_000_000_000 : 0) + (c.fps ?? 0);

/** The qualities a user can pick, best first: one per height (at most 8), then audio. */
export function buildFormatOptions(formats: unknown): FormatOption[] {
  if (!Array.isArray(formats)) return [];
  const byHeight = new Map<number, Candidate>();
  let bestAudio: { ext?: string; size?: number } | undefined;
  for (const entry of formats) {
    if (!isObject(entry)) continue;
    const noVideo = missingCodec(entry.vcodec);
    const noAudio = missingCodec(entry.acodec);
    if (noVideo && noAudio) continue;
    const fps = positiveNumber(entry.fps);
    const ext = text(entry.ext).toLowerCase() || undefined;
    const size = positiveNumber(entry.filesize) ?? positiveNumber(entry.filesize_approx);
    if (!noVideo) {
      const height = Number(entry.height);
      if (!Number.isFinite(height) || height <= 0) continue;
      const candidate: Candidate = {
        height,
        fps,
        ext,
        size,
        note: formatNote(entry, fps),
        hasAudio: !noAudio,
      };
      const held = byHeight.get(height);
      if (!held || score(candidate) >= score(held)) byHeight.set(height, candidate);
    } else if (!bestAudio || (size ?? 0) >= (bestAudio.size ?? 0)) {
      bestAudio = { ext, size };
    }
  }
  const options: FormatOption[] = [...byHeight.values()]
    .sort((a, b) => b.height - a.height)
    .slice(0, 8)
    .map((c) => {
      const option: FormatOption = {
        id: `h:${c.height}`,
        label: `${c.height}p`,
        height: c.height,
        hasVideo: true,
        hasAudio: c.hasAudio,
        formatSelector: `bv*[height<=${c.height}]+ba/b[height<=${c.height}]`,
      };
      if (c.fps !== undefined) option.fps = c.fps;
      if (c.ext !== undefined) option.ext = c.ext;
      if (c.size !== undefined) option.filesizeBytes = c.size;
      if (c.note !== undefined) option.note = c.note;
      return option;
    });
  if (bestAudio || options.some((option) => option.hasAudio)) {
    const audio: FormatOption = {
      id: "audio",
      label: "Audio",
      hasVideo: false,
      hasAudio: true,
      formatSelector: "bestaudio/best",
    };
    if (bestAudio?.ext !== undefined) audio.ext = bestAudio.ext;
    if (bestAudio?.size !== undefined) audio.filesizeBytes = bestAudio.size;
    options.push(audio);
  }
  return options;
}

/** The metadata of yt-dlp's JSON description of one media item. */
export function metadataFromJson(info: Json): MediaMetadata {
  const manual = languageKeys(info.subtitles);
  const automatic = languageKeys(info.automatic_captions);
  const metadata: MediaMetadata = {
    title: shownText(info.title),
    thumbnailUrl: text(info.thumbnail),
    chapters: readChapters(info.chapters),
    hasManualSubtitles: manual.length > 0,
    hasAutoSubtitles: automatic.length > 0,
    availableSubtitleLanguages: [...new Set([...manual, ...automatic])],
    formats: buildFormatOptions(info.formats),
  };
  const optional: Partial<MediaMetadata> = {
    uploader: firstText(shownText, info.uploader, info.channel, info.creator),
    uploaderId: firstText(text, info.uploader_id, info.channel_id),
    playlist: firstText(shownText, info.playlist_title, info.playlist),
    playlistId: firstText(text, info.playlist_id),
    mediaDurationSeconds: positiveNumber(info.duration),
  };
  for (const [key, value] of Object.entries(optional))
    if (value !== undefined) Object.assign(metadata, { [key]: value });
  return metadata;
}

async function ytDlpCacheArgs(): Promise<string[]> {
  try {
    const { ytdlpCacheDir } = await getAppPaths();
    return ytdlpCacheDir ? ["--cache-dir", ytdlpCacheDir] : [];
  } catch {
    return [];
  }
}

/**
 * The one entry a probe limited to `playlistItem` describes: yt-dlp still answers the page as a
 * playlist, holding that entry alone.
 */
function pickedEntry(info: Json, playlistItem: number | undefined): Json {
  if (playlistItem === undefined || info._type !== "playlist" || !Array.isArray(info.entries))
    return info;
  const entries = info.entries.filter(isObject);
  return entries.find((entry) => entry.playlist_index === playlistItem) ?? entries[0] ?? info;
}

/**
 * The media's description from one yt-dlp run; rejects with a text. `playlistItem` limits a
 * page of several videos to its entry at that position.
 */
export async function probeMediaMetadata(
  url: string,
  playlistItem?: number,
): Promise<MediaMetadata> {
  // The link reaches yt-dlp twice, once after "--referer": anything but a web link could be read
  // as an option there.
  if (!isDownloadableUrl(url)) throw UNDOWNLOADABLE_LINK_MESSAGE;
  if (isInstagramUrl(url) && useSettingsStore.getState().settings.instagramEngine !== "yt-dlp") {
    return { ...(await probeInstagramMetadata(url)), chapters: [] };
  }
  const item = playlistItemOf({ playlistItem });
  const args = ["--dump-single-json", "--skip-download", "--no-playlist"];
  if (item !== undefined) args.push("--playlist-items", String(item));
  args.push("--referer", url, url);
  appendCookiesArgs(args);
  const ytDlp = await resolveTool("yt-dlp");
  const result = await runTool(ytDlp, "yt-dlp", [...(await ytDlpCacheArgs()), ...args], {
    env: ytDlpChildEnv(),
    timeoutMs: METADATA_PROBE_TIMEOUT_MS,
  });
  if (result.code !== 0) throw result.stderr.trim() || `yt-dlp exited with code ${result.code}`;
  const info: unknown = JSON.parse(result.stdout);
  if (!isObject(info)) throw "yt-dlp printed no media description";
  return metadataFromJson(pickedEntry(info, item));
}

// ---- pictures ------------------------------------------------------------------------------

/** The extension of a path or address: letters and digits after the last dot, lower-cased. */
export function extensionOf(pathOrUrl: string): string | undefined {
  const bare = pathOrUrl.split(/[?#]/)[0];
  const dot = bare.lastIndexOf(".");
  if (dot < 0) return undefined;
  const ext = bare.slice(dot + 1);
  return /^[A-Za-z0-9]+$/.test(ext) ? ext.toLowerCase() : undefined;
}

const hasExtensionIn = (set: Set<string>) => (path: string) => {
  const ext = extensionOf(path);
  return ext !== undefined && set.has(ext);
};
export const isImagePath = hasExtensionIn(IMAGE_EXTENSIONS);
export const isVideoPath = hasExtensionIn(VIDEO_EXTENSIONS);

/** The job's files as far as known: `outputPaths`, else `outputPath`. */
export function jobOutputPaths(job: Pick<DownloadJob, "outputPath" | "outputPaths">): string[] {
  if (job.outputPaths?.length) return job.outputPaths;
  return job.outputPath ? [job.outputPath] : [];
}

async function thumbnailsDir(): Promise<string> {
  return (await getAppPaths()).thumbnailsDir;
}

async function thumbnailPath(file: string): Promise<string> {
  const dir = await thumbnailsDir();
  return `${dir}${dir.includes("\\") ? "\\" : "/"}${file}`;
}

async function ensureThumbnailsDir(): Promise<void> {
  const dir = await thumbnailsDir();
  if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
}

const log = (jobId: string, message: string, level: LogLevel = "info") =>
  addLog({ level, message, jobId });

const ENDED: ReadonlySet<JobStatus> = new Set(["Done", "Failed"]);

/**
 * The job a metadata or thumbnail step works for, and what the step may still change of it. The
 * step waits for a place among the probes and then runs for seconds; meanwhile its job may start,
 * fail, finish or be removed. The step tells its own phase and detail only while the job stands
 * where it stood when the step was asked for, so a run's phase, a pause and a failure's reason
 * stay on the card; once the job has ended or gone since, the step changes nothing more of it
 * and starts no further probe, download or frame for it.
 */
class StepTarget {
  private readonly asked: Pick<DownloadJob, "status" | "statusChangedAt"> | undefined;

  constructor(readonly jobId: string) {
    const job = findJob(jobId);
    this.asked = job && { status: job.status, statusChangedAt: job.statusChangedAt };
  }

  private movedOn(job: DownloadJob): boolean {
    return job.status !== this.asked?.status || job.statusChangedAt !== this.asked.statusChangedAt;
  }

  /** The job is gone, or its run has ended since the step was asked for. */
  get ended(): boolean {
    const job = findJob(this.jobId);
    return !job || !this.asked || (this.movedOn(job) && ENDED.has(job.status));
  }

  /**
   * The job's files, while its run is where it was when the step was asked for. A step asked for
   * when the job was added may run while the download writes its files; a frame or a sheet of a
   * half-written merge would be wrong, and the step at the run's end makes them from the whole.
   */
  files(): string[] {
    const job = findJob(this.jobId);
    return job && !this.movedOn(job) ? jobOutputPaths(job) : [];
  }

  update(patch: JobPatch): void {
    const job = findJob(this.jobId);
    if (!job || this.ended) return;
    const allowed = { ...patch };
    if (this.movedOn(job)) {
      delete allowed.phase;
      delete allowed.statusDetail;
    }
    useJobsStore.getState().updateJob(this.jobId, allowed);
  }
}

const tail = (textValue: string, length: number) => textValue.slice(-length).trim();

interface FrameAttempt {
  name: "primary" | "fallback";
  filter: string;
}

const FRAME_ATTEMPTS: FrameAttempt[] = [
  {
    name: "primary",
    filter:
      "blackframe=amount=98:threshold=32,select='lt(lavfi.blackframe.pblack,98)',scale=320:-1",
  },
  { name: "fallback", filter: "thumbnail,scale=320:-1" },
];

/** A 320 px frame of the media as the job's thumbnail; never rejects. */
export function generateThumbnailFromFile(jobId: string, input: string): Promise<void> {
  return frameThumbnail(new StepTarget(jobId), input);
}

async function frameThumbnail(target: StepTarget, input: string): Promise<void> {
  if (target.ended) return;
  const { jobId } = target;
  target.update({
    phase: "Generating thumbnail",
    statusDetail: "",
    thumbnailStatus: "generating",
    thumbnailError: undefined,
  });
  try {
    const ffmpeg = await resolveTool("ffmpeg");
    await ensureThumbnailsDir();
    const output = await thumbnailPath(`${jobId}.jpg`);
    log(jobId, `[thumb] ffmpeg primary: extracting frame from ${input.slice(0, 150)}...`);
    log(jobId, `[thumb] ffmpeg output path: ${output}`);
    for (const attempt of FRAME_ATTEMPTS) {
      if (attempt.name === "fallback")
        log(jobId, "[thumb] Primary extraction failed, trying simple fallback", "warn");
      const args = ["-y", "-i", input, "-frames:v", "1", "-vf", attempt.filter, output];
      const result = await runTool(ffmpeg, "ffmpeg", args, {
        timeoutMs: THUMBNAIL_FRAME_TIMEOUT_MS,
      });
      log(jobId, `[thumb] ffmpeg ${attempt.name} exit code: ${result.code}`);
      if (result.stderr)
        log(jobId, `[thumb] ffmpeg ${attempt.name} stderr (tail): ${tail(result.stderr, 300)}`);
      if (result.code === 0 && (await fs.exists(output))) {
        log(
          jobId,
          `[thumb] ${attempt.name === "primary" ? "Primary" : "Fallback"} extraction succeeded`,
        );
        target.update({ thumbnail: convertFileSrc(output), thumbnailStatus: "ready" });
        if (useSettingsStore.getState().settings.generateThumbnailContactSheets)
          await contactSheet(target, input);
        return;
      }
    }
    log(jobId, "[thumb] Both ffmpeg extraction attempts failed", "warn");
    target.update({ thumbnailStatus: "failed", thumbnailError: "Could not generate thumbnail" });
  } catch (error) {
    log(jobId, `[thumb] Exception: ${errorText(error)}`, "warn");
    target.update({ thumbnailStatus: "failed", thumbnailError: errorText(error) });
  }
}

/** Nine frames, one every 10 s, in a 3 × 3 sheet; never rejects, never changes the status. */
export function generateContactSheet(jobId: string, input: string): Promise<void> {
  return contactSheet(new StepTarget(jobId), input);
}

async function contactSheet(target: StepTarget, input: string): Promise<void> {
  if (target.ended) return;
  const { jobId } = target;
  try {
    const output = await thumbnailPath(`${jobId}-sheet.jpg`);
    log(jobId, `[thumb] ffmpeg contact sheet: ${output}`);
    const ffmpeg = await resolveTool("ffmpeg");
    const args = [
      "-y",
      "-i",
      input,
      "-frames:v",
      "1",
      "-vf",
      "fps=1/10,scale=180:-1:force_original_aspect_ratio=decrease,tile=3x3:padding=6:margin=6",
      output,
    ];
    const result = await runTool(ffmpeg, "ffmpeg", args, { timeoutMs: CONTACT_SHEET_TIMEOUT_MS });
    log(jobId, `[thumb] ffmpeg contact sheet exit code: ${result.code}`);
    if (result.stderr)
      log(jobId, `[thumb] contact sheet stderr (tail): ${tail(result.stderr, 300)}`);
    if (result.code === 0 && (await fs.exists(output))) {
      target.update({ thumbnailSheet: convertFileSrc(output) });
      log(jobId, "[thumb] Contact sheet ready");
    } else {
      log(jobId, "[thumb] Contact sheet generation failed", "warn");
    }
  } catch (error) {
    log(jobId, `[thumb] Contact sheet exception: ${errorText(error)}`, "warn");
  }
}

const FFMPEG_UNAVAILABLE = "FFmpeg is unavailable for thumbnail generation";

function isOwnHost(address: string): boolean {
  try {
    return OWN_HOSTS.has(new URL(address).hostname.toLowerCase());
  } catch {
    return false;
  }
}

async function contactSheetStep(target: StepTarget, enabled: boolean): Promise<void> {
  if (!enabled) return;
  const video = target.files().find(isVideoPath);
  if (!video) return;
  log(target.jobId, "[meta] Generating thumbnail contact sheet");
  await contactSheet(target, video);
}

async function remoteThumbnail(
  target: StepTarget,
  job: DownloadJob,
  address: string,
  sheets: boolean,
): Promise<void> {
  if (isOwnHost(address)) {
    target.update({ thumbnail: address, thumbnailStatus: "ready" });
    return;
  }
  const found = extensionOf(address.split("?")[0]);
  const ext =
    found === "jpeg" ? "jpg" : found && ["jpg", "webp", "png"].includes(found) ? found : "jpg";
  const file = `${job.id}.${ext}`;
  const saved = await thumbnailPath(file);
  log(job.id, `[meta] Downloading thumbnail → thumbnails/${file}`);
  let local: string | undefined;
  try {
    await downloadUrlToFile(address, saved, job.url);
    if (await fs.exists(saved)) local = convertFileSrc(saved);
  } catch (error) {
    log(job.id, `[meta] Thumbnail HTTP download failed: ${errorText(error)}`, "warn");
  }
  target.update({ thumbnail: local ?? address, thumbnailStatus: "ready" });
  await contactSheetStep(target, sheets);
}

async function mediaAddressThumbnail(
  target: StepTarget,
  job: DownloadJob,
  ffmpegIsLocal: boolean,
): Promise<void> {
  log(job.id, "[meta] Falling back to ffmpeg thumbnail extraction");
  const args = ["-f", "best", "-g", "--no-playlist"];
  // A page of several videos answers every video's address; the job's entry is the one wanted.
  const item = playlistItemOf(job.overrides);
  if (item !== undefined) args.push("--playlist-items", String(item));
  args.push("--referer", job.url, job.url);
  appendCookiesArgs(args);
  const ytDlp = await resolveTool("yt-dlp");
  const result = await runTool(ytDlp, "yt-dlp", args, {
    env: ytDlpChildEnv(),
    timeoutMs: METADATA_PROBE_TIMEOUT_MS,
  });
  if (result.stderr.trim())
    log(job.id, `[meta] Media URL stderr: ${result.stderr.slice(0, 300).trim()}`, "warn");
  if (result.code !== 0) {
    target.update({ thumbnailStatus: "failed", thumbnailError: "Failed to fetch media URL" });
    return;
  }
  const address = result.stdout
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== "");
  if (!address) {
    target.update({
      thumbnailStatus: "failed",
      thumbnailError: "No media URL found for thumbnail generation",
    });
  } else if (ffmpegIsLocal) {
    await frameThumbnail(target, address);
  } else {
    target.update({ thumbnailStatus: "failed", thumbnailError: FFMPEG_UNAVAILABLE });
  }
}

function metadataPatch(job: DownloadJob, metadata: MediaMetadata): JobPatch {
  const { mediaDurationSeconds, chapters } = jobMediaFacts(
    job.overrides,
    metadata.mediaDurationSeconds,
    metadata.chapters,
  );
  const patch: JobPatch = {
    hasChapters: chapters.length > 0,
    chapters,
    subtitleStatus:
      metadata.hasManualSubtitles || metadata.hasAutoSubtitles ? "available" : "unavailable",
    hasManualSubtitles: metadata.hasManualSubtitles,
    hasAutoSubtitles: metadata.hasAutoSubtitles,
    availableSubtitleLanguages: metadata.availableSubtitleLanguages,
  };
  if (metadata.title) patch.title = metadata.title;
  if (mediaDurationSeconds !== undefined) patch.mediaDurationSeconds = mediaDurationSeconds;
  if (metadata.mediaCollectionSummary)
    patch.mediaCollectionSummary = metadata.mediaCollectionSummary;
  // A follow's id set before stays; only what the probe knows is laid over it.
  const sourceRef = { ...(findJob(job.id)?.sourceRef ?? job.sourceRef) };
  const known = {
    creator: metadata.uploader,
    creatorId: metadata.uploaderId,
    playlist: metadata.playlist,
    playlistId: metadata.playlistId,
  };
  for (const [key, value] of Object.entries(known))
    if (value !== undefined) Object.assign(sourceRef, { [key]: value });
  patch.sourceRef = sourceRef;
  return patch;
}

/**
 * Probes a job's media and gets its picture, writing everything into the job and the log; never
 * rejects. Runs when a job is added and again when its download completes.
 */
export function fetchJobMetadata(jobId: string): Promise<void> {
  return metadataStep(new StepTarget(jobId));
}

async function metadataStep(target: StepTarget): Promise<void> {
  const { jobId } = target;
  const job = findJob(jobId);
  if (!job || target.ended) return;
  try {
    target.update({
      phase: "Generating thumbnail",
      statusDetail: "Fetching metadata",
      subtitleStatus: "checking",
    });
    const ffmpeg = await resolveTool("ffmpeg");
    await ensureThumbnailsDir();
    const sheets = useSettingsStore.getState().settings.generateThumbnailContactSheets;
    log(jobId, `[meta] Starting metadata fetch for ${job.url}`);

    let thumbnailUrl = "";
    try {
      const metadata = await probeMediaMetadata(job.url, job.overrides?.playlistItem);
      target.update(metadataPatch(job, metadata));
      const langs = metadata.availableSubtitleLanguages.join(", ") || "none";
      log(
        jobId,
        `[meta] Subtitle availability: manual=${metadata.hasManualSubtitles} auto=${metadata.hasAutoSubtitles} langs=${langs}`,
      );
      thumbnailUrl = metadata.thumbnailUrl;
    } catch (error) {
      target.update({ subtitleStatus: "error" });
      log(jobId, `[meta] Metadata probe failed: ${errorText(error)}`, "warn");
    }
    if (target.ended) return;

    const outputs = target.files();
    if (/^https?:/i.test(thumbnailUrl)) {
      await remoteThumbnail(target, job, thumbnailUrl, sheets);
      return;
    }
    const image = outputs.find(isImagePath);
    if (image) {
      log(jobId, "[meta] Using downloaded image as thumbnail");
      target.update({ thumbnail: convertFileSrc(image), thumbnailStatus: "ready" });
      return;
    }
    const video = outputs.find(isVideoPath);
    if (video) {
      if (ffmpeg.isLocal) {
        log(jobId, "[meta] Generating thumbnail from downloaded file");
        await frameThumbnail(target, video);
      } else {
        target.update({ thumbnailStatus: "failed", thumbnailError: FFMPEG_UNAVAILABLE });
      }
      return;
    }
    log(jobId, "[meta] No usable thumbnail URL from metadata probe", "warn");
    if (isYouTubeUrl(job.url)) {
      target.update({ thumbnailStatus: "failed", thumbnailError: "No thumbnail available" });
      return;
    }
    await mediaAddressThumbnail(target, job, ffmpeg.isLocal);
  } catch (error) {
    const message = errorText(error);
    if (/invalid utf-8 sequence/i.test(message)) {
      log(jobId, `[meta] Metadata decode warning: ${message}`, "warn");
      return;
    }
    log(jobId, `[meta] Exception in fetchMetadata: ${message}`, "error");
    target.update({ subtitleStatus: "error", thumbnailStatus: "failed", thumbnailError: message });
  }
}

/**
 * The metadata step of a new job, run when a place in the probe pool is free; the job itself is
 * already listed and its details fill in once the step has run. Never rejects.
 */
export function queueJobMetadata(jobId: string): Promise<void> {
  const target = new StepTarget(jobId);
  return probePool.run(() => metadataStep(target));
}

/** Deletes a job's cached pictures; the first failure ends the step and is logged. */
export async function cleanupThumbnails(jobId: string): Promise<void> {
  try {
    const names = [...THUMBNAIL_EXTENSIONS.map((ext) => `${jobId}.${ext}`), `${jobId}-sheet.jpg`];
    for (const name of names) {
      const path = await thumbnailPath(name);
      if (await fs.exists(path)) await deleteFile(path);
    }
  } catch (error) {
    log(jobId, `Thumbnail cleanup failed: ${errorText(error)}`, "warn");
  }
}

/** The picture to show for a job: a downloaded image of its own, else its thumbnail. */
export function jobDisplayThumbnail(
  job: Pick<DownloadJob, "outputPath" | "outputPaths" | "thumbnail">,
): string | undefined {
  const image = jobOutputPaths(job).find(isImagePath);
  if (!image) return job.thumbnail;
  try {
    return convertFileSrc(image);
  } catch {
    return job.thumbnail;
  }
}
