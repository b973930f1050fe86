// Carries one job from its start to an outcome: checks the downloaded-before list, sends
// Instagram links to the web path, runs yt-dlp with live progress, reruns without aria2c when
// the external downloader failed, tries simpler formats when the requested one is not offered,
// converts a fallback download back to the preset's codecs, and hands the job to completion or
// failure. Pause and stop end a run by killing its process; the run turns that into "Paused" or
// "Stopped".

import {
  deleteFile,
  errorMessage,
  errorText,
  getAppPaths,
  joinPath,
  renameFile,
} from "../core/commands";
import { addLog, type LogLevel } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { fs } from "../core/shell";
import { isDownloadedBefore, watchlistArchivePath, ytDlpArchivePath } from "./archives";
import { failureReasonFromHints } from "./classifier";
import { buildYtDlpArgs, commandText, redactCookiesPath } from "./commandBuilder";
import { stderrLevels } from "./stderrLevels";
import { completeJob, failJob, markAlreadyDownloaded, type RunContext } from "./completion";
import { fallbackConversionArgs, formatFallbackCandidates, optionValue } from "./formats";
import { isInstagramUrl, runInstagramDownload } from "./instagram";
import { findJob, useJobsStore } from "./jobs";
import { isFinishedEntryName } from "./outputFiles";
import {
  YtDlpOutputParser,
  splitPostprocessMarkers,
  type ParsedLine,
  type PostprocessStep,
} from "./parser";
import { findPreset, usePresetsStore } from "./presets";
import { probeMediaMetadata } from "./probes";
import { PREPARING_DOWNLOAD, ffmpegHandles, takePendingControl, ytDlpHandles } from "./scheduler";
import { jobSubtitlePreferences, type SubtitlePreferences } from "./subtitles";
import { resolveAria2c, resolveTool, runTool, streamTool, ytDlpChildEnv } from "./toolInvocation";
import type {
  DownloadJob,
  JobPatch,
  Preset,
  PendingControl,
  ToolInvocation,
  ToolProcessHandle,
} from "./types";

export const PROGRESS_THROTTLE_MS = 500;
export const FFMPEG_PROGRESS_THROTTLE_MS = 250;
export const DURATION_PROBE_TIMEOUT_MS = 15_000;
const MAX_ERROR_HINTS = 40;
const FORMAT_UNAVAILABLE_REASON = "Failed to resolve a compatible format";
const GENERIC_REASON = "Download failed — open Logs for this job for full details";
const RUNNABLE = new Set(["Queued", "Failed", "Downloading", "Post-processing"]);
const DOWNLOADER_OPTIONS = new Set([
  "--external-downloader",
  "--external-downloader-args",
  "--downloader",
  "--downloader-args",
]);

/** The result of one yt-dlp process run. */
export interface AttemptResult {
  code: number;
  lastKnownOutputPath?: string;
  formatUnavailable: boolean;
  aria2Error: boolean;
  archiveSkipped: boolean;
  errorHints: string[];
}

interface Run extends RunContext {
  snapshot: DownloadJob;
  preset: Preset;
  subtitles: SubtitlePreferences;
  ytDlp?: ToolInvocation;
  /** Where yt-dlp writes the output marker lines of this run's attempts. */
  markerFile?: string;
}

const update = (id: string, patch: JobPatch) => useJobsStore.getState().updateJob(id, patch);

function logFor(run: Run, message: string, level: LogLevel = "info"): void {
  addLog({ level, message, jobId: run.jobId });
}

/** The list without every external-downloader option and the value after it. */
export function withoutDownloaderArgs(list: readonly string[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < list.length; i += 1) {
    if (DOWNLOADER_OPTIONS.has(list[i])) i += 1;
    else out.push(list[i]);
  }
  return out;
}

/** Splits a stream's output pieces into lines, decoding bytes as UTF-8 across piece borders. */
class LineCollector {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";

  constructor(private readonly onLine: (line: string) => void) {}

  push(chunk: unknown): void {
    const bytes = toBytes(chunk);
    this.buffer += bytes ? this.decoder.decode(bytes, { stream: true }) : String(chunk);
    const pieces = this.buffer.split("\n");
    this.buffer = pieces.pop() ?? "";
    for (const piece of pieces) this.onLine(piece);
  }

  /** What arrived after the last line feed so far. */
  get rest(): string {
    return this.buffer;
  }

  /** Passes on what is left after the last line feed. */
  flush(): void {
    this.buffer += this.decoder.decode();
    const rest = this.buffer;
    this.buffer = "";
    if (rest !== "") this.onLine(rest);
  }
}

function toBytes(chunk: unknown): Uint8Array | undefined {
  if (typeof chunk === "string") return undefined;
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk))
    return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk as number[]);
  const data = (chunk as { data?: unknown } | null)?.data;
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return undefined;
}

// ---- one yt-dlp process --------------------------------------------------------------------

/** The file of a job's output marker lines, in the application's cache folder. */
export async function outputMarkerFile(jobId: string): Promise<string> {
  const { cacheDir } = await getAppPaths();
  return joinPath(joinPath(cacheDir, "runs"), `${jobId}.txt`);
}

// Post-processors that do not work on the downloaded media, or run before it is downloaded:
// their steps leave the card as it is.
const BOOKKEEPING_POSTPROCESSORS = new Set([
  "MoveFiles",
  "Concat",
  "MetadataParser",
  "SponsorBlock",
  "Exec",
]);
const CONVERSION_POSTPROCESSORS = new Set(["VideoConvertor", "VideoRemuxer", "ExtractAudio"]);
const POSTPROCESSOR_DETAILS = new Map([
  ["Metadata", "Embedding metadata"],
  ["EmbedThumbnail", "Embedding thumbnail"],
  ["EmbedSubtitle", "Embedding subtitles"],
  ["SubtitlesConvertor", "Converting subtitles"],
  ["ThumbnailsConvertor", "Converting thumbnail"],
  ["SplitChapters", "Splitting chapters"],
  ["ModifyChapters", "Removing sections"],
]);

/** What the card says while a post-processor that yt-dlp started runs; nothing to leave it. */
function postprocessPatch(step: PostprocessStep): JobPatch | undefined {
  const name = step.postprocessor;
  if (step.status !== "started" || BOOKKEEPING_POSTPROCESSORS.has(name)) return undefined;
  // The transfer is over: its speed and time left no longer describe anything.
  const over = { status: "Post-processing" as const, speed: undefined, eta: undefined };
  if (name === "Merger")
    return { ...over, phase: "Merging streams", statusDetail: "Merging audio and video" };
  const detail = CONVERSION_POSTPROCESSORS.has(name)
    ? "Converting to target format"
    : (POSTPROCESSOR_DETAILS.get(name) ??
      (name.startsWith("Fixup") ? "Repairing the container" : "Post-processing"));
  return { ...over, phase: "Converting with FFmpeg", statusDetail: detail };
}

/**
 * A title taken from a file name: without the job's own tag (" [video] [id]", and what follows
 * it) or else without the extension, so the card never shows the file name with the job's id;
 * nothing when no name is left.
 */
export function titleFromFileName(name: string, jobId: string): string | undefined {
  const tag = [` [video] [${jobId}]`, ` [audio] [${jobId}]`]
    .map((text) => name.indexOf(text))
    .find((at) => at >= 0);
  const title = tag === undefined ? name.replace(/\.[^.]*$/, "") : name.slice(0, tag);
  return title.trim() || undefined;
}

/** One yt-dlp process with its lines logged, parsed and reflected in the job. */
export async function runAttempt(run: Run, list: string[]): Promise<AttemptResult> {
  const id = run.jobId;
  const cookies = run.settings.cookiesFilePath;
  const result: AttemptResult = {
    code: 1,
    formatUnavailable: false,
    aria2Error: false,
    archiveSkipped: false,
    errorHints: [],
  };
  const parser = new YtDlpOutputParser();
  let lastProgressAt = Number.NEGATIVE_INFINITY;
  // Once post-processing began, yt-dlp's closing "[download]" lines (the end of a page's items)
  // must not take the card back to downloading; only a new transfer does.
  let postProcessing = false;

  const apply = (parsed: ParsedLine | undefined) => {
    if (!parsed) return;
    if (parsed.outputPath) result.lastKnownOutputPath = parsed.outputPath;
    if (parsed.archiveSkipped) result.archiveSkipped = true;
    const patch: JobPatch = { ...parsed };
    delete patch.title;
    if (parsed.title && !findJob(id)?.title) {
      const title = titleFromFileName(parsed.title, id);
      if (title) patch.title = title;
    }
    // The transfer's last line is applied whatever the throttle says, so a full bar never
    // stands over a speed and a time left from before.
    const finished = parsed.progress === 100;
    if (finished && parsed.eta === undefined) patch.eta = "00:00";
    const carriesProgress =
      (parsed.progress !== undefined && parsed.progress !== 0) ||
      parsed.speed !== undefined ||
      parsed.eta !== undefined;
    if (carriesProgress && !finished) {
      const now = Date.now();
      if (now - lastProgressAt <= PROGRESS_THROTTLE_MS) return;
      lastProgressAt = now;
    }
    if (Object.keys(patch).length > 0) update(id, patch);
  };

  const onOrdinaryLine = (line: string) => {
    logFor(run, redactCookiesPath(line, cookies));
    if (line.startsWith("[download] Destination:")) {
      postProcessing = false;
      update(id, {
        status: "Downloading",
        phase: "Downloading streams",
        statusDetail: "Downloading media streams",
      });
    } else if (line.startsWith("[download]")) {
      if (!postProcessing)
        update(id, { phase: "Downloading streams", statusDetail: "Downloading media streams" });
    } else if (line.startsWith("[Merger]")) {
      postProcessing = true;
      update(id, {
        status: "Post-processing",
        phase: "Merging streams",
        statusDetail: "Merging audio and video",
      });
    } else if (line.startsWith("[ffmpeg]") || line.startsWith("[VideoConvertor]")) {
      postProcessing = true;
      update(id, {
        status: "Post-processing",
        phase: "Converting with FFmpeg",
        statusDetail: "Converting to target format",
      });
    }
    apply(parser.parse(line));
  };

  const onStdout = (raw: string) => {
    const line = raw.replace(/\r/g, "");
    if (!line) return;
    const { steps, markers, rest } = splitPostprocessMarkers(line);
    steps.forEach((step, i) => {
      logFor(run, markers[i]);
      const patch = postprocessPatch(step);
      if (!patch) return;
      postProcessing = true;
      update(id, patch);
    });
    if (rest) onOrdinaryLine(rest);
  };

  const stderrLevel = stderrLevels();
  const onStderr = (raw: string) => {
    const line = raw.replace(/\r/g, "");
    if (!line) return;
    const warning = stderrLevel(line) === "warn";
    logFor(run, `STDERR: ${redactCookiesPath(line, cookies)}`, warning ? "warn" : "error");
    if (!warning) {
      result.errorHints.push(line);
      if (result.errorHints.length > MAX_ERROR_HINTS) result.errorHints.shift();
    }
    if (/requested format is not available/i.test(line)) {
      result.formatUnavailable = true;
      logFor(run, "Requested format is not available, preparing fallback", "warn");
      update(id, {
        phase: "Resolving formats",
        statusDetail: "Requested format unavailable, trying adaptive fallback",
      });
    }
    if (!warning && (line.includes("aria2c") || line.includes("downloader"))) {
      result.aria2Error = true;
      logFor(run, "Downloader specific error detected", "error");
    }
    apply(parser.parse(line));
  };

  const stdout = new LineCollector(onStdout);
  const stderr = new LineCollector(onStderr);
  // yt-dlp appends to the marker file: an earlier attempt's lines must not count for this one.
  if (run.markerFile) await deleteFile(run.markerFile).catch(() => undefined);
  let handle: ToolProcessHandle;
  try {
    const ytDlp = run.ytDlp ?? (await resolveTool("yt-dlp"));
    handle = await streamTool(
      ytDlp,
      "yt-dlp",
      list,
      {
        onStdoutLine: onStdout,
        onStderrLine: onStderr,
        onStdoutChunk: (chunk) => stdout.push(chunk),
        onStderrChunk: (chunk) => stderr.push(chunk),
      },
      { env: ytDlpChildEnv(), encoding: "raw" },
    );
  } catch (error) {
    const text = errorText(error);
    logFor(run, `Failed to spawn process: ${text}`, "error");
    ytDlpHandles.delete(id);
    result.errorHints.push(text);
    return result;
  }
  ytDlpHandles.set(id, handle);
  result.code = await handle.wait();
  stdout.flush();
  stderr.flush();
  if (ytDlpHandles.get(id) === handle) ytDlpHandles.delete(id);
  await readMarkerFile(run, onStdout);
  logFor(run, `Process finished with code ${result.code}`);
  return result;
}

/**
 * Passes the output marker lines yt-dlp wrote during the attempt on as output lines, then
 * deletes the file. No file means no finished file: an archive skip, a subtitle-only run, or a
 * run that ended early.
 */
async function readMarkerFile(run: Run, onLine: (line: string) => void): Promise<void> {
  if (!run.markerFile) return;
  let text: string;
  try {
    text = await fs.readTextFile(run.markerFile);
  } catch {
    return;
  }
  for (const line of text.split("\n")) onLine(line);
  await deleteFile(run.markerFile).catch(() => undefined);
}

/** One attempt, and one rerun without the external downloader when that failed. */
export async function runWithDownloaderFallback(
  run: Run,
  list: string[],
): Promise<{ list: string[]; result: AttemptResult }> {
  const result = await runAttempt(run, [...list]);
  const usesDownloader = list.includes("--external-downloader") || list.includes("--downloader");
  if (result.code === 0 || !usesDownloader || !result.aria2Error || !findJob(run.jobId))
    return { list, result };
  const stripped = withoutDownloaderArgs(list);
  logFor(
    run,
    "aria2c failed during download — falling back to yt-dlp's built-in (native) downloader for this job",
    "warn",
  );
  logFor(
    run,
    `Retrying without aria2 external downloader:\n${commandText(run.ytDlp?.path ?? "yt-dlp", stripped)}`,
  );
  update(run.jobId, {
    phase: "Downloading streams",
    statusDetail: "Retrying with yt-dlp native (aria2 failed)",
  });
  return { list: stripped, result: await runAttempt(run, stripped) };
}

// ---- pause and stop ------------------------------------------------------------------------

function endPaused(run: Run, detail = "Paused. Resume to continue."): void {
  const job = findJob(run.jobId);
  if (!job) return;
  update(run.jobId, {
    status: "Paused",
    phase: job.phase ?? "Downloading streams",
    statusDetail: detail,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
    resumeBehavior: job.resumeBehavior ?? run.snapshot.resumeBehavior ?? "continue",
  });
}

function endStopped(run: Run, detail = "Stopped during processing. Restart to run again."): void {
  const job = findJob(run.jobId);
  if (!job) return;
  update(run.jobId, {
    status: "Stopped",
    phase: job.phase ?? "Converting with FFmpeg",
    statusDetail: detail,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: undefined,
    resumeBehavior: "restart",
    progress: 0,
  });
}

/** Ends the run when the user paused or stopped it meanwhile; true when it did. */
function endByControl(run: Run, control: PendingControl | undefined, stopDetail?: string): boolean {
  if (control === "pause") endPaused(run);
  else if (control === "stop") endStopped(run, stopDetail);
  return control !== undefined;
}

// ---- the separate FFmpeg conversion --------------------------------------------------------

/** The media's length in seconds from ffprobe, or nothing. */
export async function probeMediaDuration(
  path: string,
  jobId?: string,
): Promise<number | undefined> {
  const warn = (message: string) => addLog({ level: "warn", message, jobId });
  try {
    const ffprobe = await resolveTool("ffprobe");
    const result = await runTool(
      ffprobe,
      "ffprobe",
      ["-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path],
      { timeoutMs: DURATION_PROBE_TIMEOUT_MS },
    );
    if (result.code !== 0) {
      warn(`ffprobe duration probe failed (code ${result.code})`);
      return undefined;
    }
    const text = result.stdout.trim();
    const value = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i.test(text) ? Number(text) : NaN;
    if (!Number.isFinite(value) || value <= 0) {
      warn(`ffprobe returned invalid duration: ${text || "<empty>"}`);
      return undefined;
    }
    return value;
  } catch (error) {
    warn(`Could not probe media duration for FFmpeg progress: ${errorText(error)}`);
    return undefined;
  }
}

type ConversionOutcome = { kind: "done"; path: string } | { kind: "ended" };

async function convertSeparately(
  run: Run,
  builtList: readonly string[],
  input: string,
  ffmpegArgs: readonly string[],
): Promise<ConversionOutcome> {
  const id = run.jobId;
  const extension =
    optionValue(builtList, "--merge-output-format") ||
    optionValue(builtList, "--recode-video") ||
    "mp4";
  // The final extension only: a dot in a folder name is not one.
  const stem = input.replace(/\.[^./\\]*$/, "");
  const temporary = `${stem}.converting.${extension}`;
  const final = `${stem}.${extension}`;
  const duration = await probeMediaDuration(input, id);
  const known = duration !== undefined;
  update(id, {
    status: "Post-processing",
    phase: "Converting with FFmpeg",
    statusDetail: known ? "Converting to target format with FFmpeg" : "Converting to target format",
    progress: 0,
    speed: undefined,
    eta: undefined,
    ffmpegProgressKnown: known,
  });
  const args = [
    "-progress",
    "pipe:1",
    "-nostats",
    ...(known ? ["-stats_period", "0.5"] : []),
    "-i",
    input,
    ...ffmpegArgs,
    "-y",
    temporary,
  ];
  const ffmpeg = await resolveTool("ffmpeg");
  logFor(run, `Running separate FFmpeg conversion:\n${commandText(ffmpeg.path, args)}`);

  let outTimeUs = 0;
  let speed: string | undefined;
  let lastProgressAt = Number.NEGATIVE_INFINITY;
  const onProgressLine = (raw: string) => {
    const line = raw.replace(/\r/g, "").trim();
    if (!line) return;
    const eq = line.indexOf("=");
    if (eq < 0) {
      logFor(run, `[ffmpeg] ${line}`);
      return;
    }
    const key = line.slice(0, eq);
    const value = line.slice(eq + 1);
    if (key === "out_time_us" || key === "out_time_ms") {
      const micros = /^-?\d+$/.test(value.trim()) ? Number(value.trim()) : NaN;
      if (Number.isFinite(micros)) outTimeUs = micros;
    } else if (key === "speed") {
      speed = value.trim();
    } else if (key === "progress" && (value === "continue" || value === "end") && known) {
      const now = Date.now();
      if (value !== "end" && now - lastProgressAt < FFMPEG_PROGRESS_THROTTLE_MS) return;
      lastProgressAt = now;
      const percent = Math.min(100, Math.max(0, (outTimeUs / (duration! * 1_000_000)) * 100));
      update(id, {
        progress: percent,
        speed,
        statusDetail:
          value === "end"
            ? "Wrapping up FFmpeg conversion"
            : `Converting to target format (${Math.round(percent)}%)`,
      });
    }
  };
  const onErrorLine = (raw: string) => {
    const line = raw.replace(/\r/g, "");
    if (line) logFor(run, `[ffmpeg] ${line}`);
  };
  let stderrRest = "";
  const stdout = new LineCollector(onProgressLine);
  const stderr = new LineCollector(onErrorLine);
  let code: number;
  try {
    const handle = await streamTool(ffmpeg, "ffmpeg", args, {
      onStdoutLine: onProgressLine,
      onStderrLine: onErrorLine,
      onStdoutChunk: (chunk) => stdout.push(chunk),
      onStderrChunk: (chunk) => stderr.push(chunk),
    });
    ffmpegHandles.set(id, handle);
    code = await handle.wait();
    stdout.flush();
    stderrRest = stderr.rest;
    stderr.flush();
    if (ffmpegHandles.get(id) === handle) ffmpegHandles.delete(id);
  } catch (error) {
    logFor(run, `Failed to spawn FFmpeg: ${errorText(error)}`, "error");
    ffmpegHandles.delete(id);
    code = 1;
    stderrRest = errorText(error);
  }

  const control = takePendingControl(id);
  if (control) {
    await deleteFile(temporary).catch(() => undefined);
    endByControl(run, control, "Stopped during FFmpeg processing. Restart to run again.");
    return { kind: "ended" };
  }
  if (code !== 0) {
    logFor(run, `FFmpeg conversion failed (code ${code}):\n${stderrRest}`, "error");
    await deleteFile(temporary).catch(() => undefined);
    return { kind: "done", path: input };
  }
  logFor(run, "FFmpeg conversion succeeded, replacing original file");
  try {
    await deleteFile(input);
  } catch (error) {
    logFor(run, `File swap failed: ${errorText(error)}`, "error");
    await deleteFile(temporary).catch(() => undefined);
    return { kind: "done", path: input };
  }
  try {
    await renameFile(temporary, final);
    return { kind: "done", path: final };
  } catch (error) {
    // The original is gone and the converted file is the only copy: the job keeps the path that
    // exists, under its temporary name.
    logFor(run, `File swap failed: ${errorText(error)}`, "error");
    return { kind: "done", path: temporary };
  }
}

// ---- outcomes of a finished yt-dlp run ------------------------------------------------------

/** A subtitle-only run prints no file; its files carry the job's id in their names. */
async function subtitleFiles(run: Run): Promise<string[]> {
  const folder = run.snapshot.overrides?.downloadDir?.trim()
    ? run.snapshot.overrides.downloadDir
    : run.settings.defaultDownloadDir;
  if (!folder) return [];
  try {
    const entries = await fs.readDir(folder);
    const tag = `[${run.jobId}]`;
    return entries
      .filter(
        (entry) => entry.isFile && entry.name.includes(tag) && isFinishedEntryName(entry.name),
      )
      .map((entry) => joinPath(folder, entry.name))
      .sort();
  } catch {
    return [];
  }
}

// ---- the run -------------------------------------------------------------------------------

function startRun(job: DownloadJob): Run {
  const presets = usePresetsStore.getState().presets;
  const preset = findPreset(presets, job.presetId)!;
  const settings = useSettingsStore.getState().settings;
  return {
    jobId: job.id,
    url: job.url,
    snapshot: job,
    preset,
    subtitles: jobSubtitlePreferences(job, presets),
    settings,
  };
}

const removed = (run: Run) => findJob(run.jobId) === undefined;

async function runInstagram(run: Run): Promise<void> {
  const outcome = await runInstagramDownload({
    job: run.snapshot,
    preset: run.preset,
    settings: run.settings,
    subtitlePreferences: run.subtitles,
    updateJob: (id, patch) => update(id, patch),
    addLog,
  });
  if (outcome.code === 0) await completeJob(run, outcome.lastKnownOutputPath, outcome.outputPaths);
  else await failJob(run, outcome.failDetail);
}

async function carryOut(run: Run): Promise<void> {
  const job = run.snapshot;
  const { settings } = run;
  if (settings.skipDownloadedBefore) {
    try {
      if (await isDownloadedBefore(job.url)) return markAlreadyDownloaded(run);
    } catch (error) {
      logFor(run, `Could not read app download archive: ${errorText(error)}`, "warn");
    }
  }
  if (isInstagramUrl(job.url)) {
    if (settings.instagramEngine !== "yt-dlp") return runInstagram(run);
    logFor(
      run,
      "Instagram engine: yt-dlp (needs a recent x64 yt-dlp with curl_cffi, or cookies for some posts)",
    );
  }

  const ytDlp = await resolveTool("yt-dlp");
  const ffmpeg = await resolveTool("ffmpeg");
  const aria2c = await resolveAria2c();
  run.ytDlp = ytDlp;
  run.markerFile = await outputMarkerFile(job.id);
  const built = await buildYtDlpArgs(
    job,
    run.preset,
    run.subtitles,
    settings,
    { ytDlp, ffmpeg, aria2c },
    {
      addLog,
      updateJob: (id, patch) => update(id, patch),
      probeMediaMetadata,
      getAppPaths,
      joinPath,
      ytDlpArchivePath,
      watchlistArchivePath,
      outputMarkerFile: async () => run.markerFile!,
    },
  );
  if (built.kind === "fail") return failJob(run, built.reason);
  if (built.kind === "ended") return;
  const builtList = built.args;

  logFor(run, `Executing Command:\n${commandText(ytDlp.path, builtList)}`);
  update(run.jobId, {
    ...PREPARING_DOWNLOAD,
    thumbnailStatus: "pending",
    thumbnailError: undefined,
    fallbackUsed: false,
    fallbackFormat: undefined,
    ffmpegProgressKnown: undefined,
  });

  let { list: effective, result } = await runWithDownloaderFallback(run, [...builtList]);
  if (removed(run) || endByControl(run, takePendingControl(run.jobId))) return;

  let fallbackSucceeded = false;
  if (result.code !== 0 && result.formatUnavailable) {
    // One job never runs the same format twice: a preset ending in "/best" would otherwise list
    // "best" as a candidate after already trying it.
    const tried = new Set([optionValue(effective, "-f")]);
    const candidates = formatFallbackCandidates(effective).filter((candidate) => {
      if (tried.has(candidate.format)) return false;
      tried.add(candidate.format);
      return true;
    });
    for (const [i, candidate] of candidates.entries()) {
      update(run.jobId, {
        phase: "Resolving formats",
        statusDetail: `Trying fallback format ${i + 1}/${candidates.length}: ${candidate.format}`,
      });
      logFor(run, `Falling back to format: ${candidate.format}`, "warn");
      logFor(run, `Retrying with fallback format:\n${commandText(ytDlp.path, candidate.args)}`);
      ({ list: effective, result } = await runWithDownloaderFallback(run, candidate.args));
      if (removed(run) || endByControl(run, takePendingControl(run.jobId))) return;
      if (result.code === 0) {
        fallbackSucceeded = true;
        logFor(run, `Fallback succeeded with format: ${candidate.format}`);
        update(run.jobId, {
          fallbackUsed: true,
          fallbackFormat: candidate.format,
          statusDetail: `Adaptive fallback active (${candidate.format})`,
        });
        break;
      }
      if (!result.formatUnavailable) break;
    }
    if (!fallbackSucceeded && result.code !== 0 && result.formatUnavailable)
      logFor(run, "All fallback formats failed", "error");
  }

  if (result.code === 0 && fallbackSucceeded && result.lastKnownOutputPath) {
    const ffmpegArgs = fallbackConversionArgs(builtList);
    if (ffmpegArgs) {
      const converted = await convertSeparately(
        run,
        builtList,
        result.lastKnownOutputPath,
        ffmpegArgs,
      );
      if (converted.kind === "ended") return;
      result.lastKnownOutputPath = converted.path;
      // The metadata step at completion makes the thumbnail from the job's file; the file yt-dlp
      // wrote is gone by now.
      update(run.jobId, { outputPath: converted.path });
    }
  }

  if (result.code === 0) {
    if (result.archiveSkipped) return markAlreadyDownloaded(run);
    if (builtList.includes("--skip-download")) {
      const files = await subtitleFiles(run);
      if (files.length) update(run.jobId, { outputPath: files[0], outputPaths: files });
      return completeJob(run, result.lastKnownOutputPath, files);
    }
    return completeJob(run, result.lastKnownOutputPath);
  }
  if (endByControl(run, takePendingControl(run.jobId))) return;
  if (result.formatUnavailable)
    logFor(run, "Fallback failed: format unavailable after retry", "error");
  const reason = result.formatUnavailable
    ? FORMAT_UNAVAILABLE_REASON
    : failureReasonFromHints(result.errorHints, settings.cookiesFilePath);
  return failJob(run, reason || GENERIC_REASON);
}

/**
 * Carries one job from its start to an outcome. Awaited by the scheduler only; an error that
 * escapes the steps fails the job, so it never keeps counting as active.
 */
export async function runJob(id: string): Promise<void> {
  const job = findJob(id);
  if (!job || !RUNNABLE.has(job.status)) return;
  const run = startRun(job);
  try {
    await carryOut(run);
  } catch (error) {
    if (removed(run)) return;
    logFor(run, `Download run failed: ${errorText(error)}`, "error");
    await failJob(run, errorMessage(error) || GENERIC_REASON);
  }
}
