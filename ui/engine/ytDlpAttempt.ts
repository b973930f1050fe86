// One yt-dlp process of a job's run: its lines logged, parsed and reflected in the job, the output
// marker lines read back from their file, and a rerun without aria2c when the external
// downloader failed. Before each process, the partial files it would continue are checked
// against the downloader that wrote them (`preparePartials`).

import { deleteFile, errorText, getAppPaths, joinPath } from "../core/commands";
import { fs } from "../core/shell";
import { hiddenLinks, secretLineReader } from "../core/secrets";
import { parseYtDlpArgs, withoutReads } from "../core/ytDlpOptions";
import { commandText, hideLiterally, redactCookiesPath } from "./commandBuilder";
import { findJob } from "./jobs";
import { LineCollector } from "./lineCollector";
import { preparePartials } from "./partials";
import {
  ALREADY_DOWNLOADED_WORDS,
  cleanPath,
  QUORVEX_OUTPUT_MARKER,
  YtDlpOutputParser,
  splitPostprocessMarkers,
  type ParsedLine,
  type PostprocessStep,
} from "./parser";
import { logFor, logLineFor, update, type Run } from "./runState";
import { notSavedReason, STOPPED_BY_OPTION_LINE } from "./savedNothing";
import { controlPending, startUnlessControlled, ytDlpHandles } from "./scheduler";
import { stderrLevels } from "./stderrLevels";
import { resolveTool, streamTool, ytDlpChildEnv } from "./toolInvocation";
import type { JobPatch, ToolProcessHandle } from "./types";

export const PROGRESS_THROTTLE_MS = 500;
const MAX_ERROR_HINTS = 40;
// Each with its other spellings ("--external-downloader", "--downloader=…", "--downloader-a").
const DOWNLOADER_OPTIONS = new Set(["--downloader", "--downloader-args"]);

/** The result of one yt-dlp process run. */
export interface AttemptResult {
  code: number;
  /** The files the run reported as finished (its output markers), the main one last. */
  reportedFiles: string[];
  formatUnavailable: boolean;
  aria2Error: boolean;
  archiveSkipped: boolean;
  /** An option stopped yt-dlp early, which it ends with code 101 as if it had failed. */
  stoppedByOption: boolean;
  /** yt-dlp's reason for leaving a video out, the last it gave. */
  notSaved?: string;
  errorHints: string[];
}

/** The list without every external-downloader option, as yt-dlp reads it, and its value. */
export function withoutDownloaderArgs(list: readonly string[]): string[] {
  const reads = parseYtDlpArgs(list).filter((read) => DOWNLOADER_OPTIONS.has(read.option ?? ""));
  return withoutReads(list, reads);
}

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
  // yt-dlp quotes the cookies file in its tracebacks, and a "link" it could not read in its
  // errors: a piece of a sign-in value an earlier editor split at its blanks.
  const links = hiddenLinks(list);
  const withoutKnown = (line: string) =>
    links.reduce((text, link) => hideLiterally(text, link), redactCookiesPath(line, cookies));
  // Each stream is read in order, so that a line is read with the lines before it (ffmpeg's
  // headers, one a line, in yt-dlp's print of ffmpeg's command line).
  const readOut = secretLineReader();
  const readErr = secretLineReader();
  const result: AttemptResult = {
    code: 1,
    reportedFiles: [],
    formatUnavailable: false,
    aria2Error: false,
    archiveSkipped: false,
    stoppedByOption: false,
    errorHints: [],
  };
  const parser = new YtDlpOutputParser();
  let lastProgressAt = Number.NEGATIVE_INFINITY;
  // Once post-processing began, yt-dlp's closing "[download]" lines (the end of a page's items)
  // must not take the card back to downloading; only a new transfer does.
  let postProcessing = false;

  const apply = (parsed: ParsedLine | undefined) => {
    if (!parsed) return;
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
    logLineFor(run, readOut(withoutKnown(line)));
    const reported = line.startsWith(QUORVEX_OUTPUT_MARKER)
      ? cleanPath(line.slice(QUORVEX_OUTPUT_MARKER.length))
      : "";
    if (reported) result.reportedFiles.push(reported);
    result.notSaved = notSavedReason(line, list) ?? result.notSaved;
    if (line === STOPPED_BY_OPTION_LINE) result.stoppedByOption = true;
    if (line.startsWith("[download] Destination:")) {
      postProcessing = false;
      update(id, {
        status: "Downloading",
        phase: "Downloading streams",
        statusDetail: "Downloading media streams",
      });
    } else if (line.startsWith("[download]") && line.endsWith(ALREADY_DOWNLOADED_WORDS)) {
      // A stream yt-dlp finds complete on disk, as a restarted merge does, is no transfer: the
      // card shows it done, without a speed and a time left that nothing measured.
      postProcessing = true;
      update(id, {
        status: "Post-processing",
        phase: "Downloading streams",
        statusDetail: "Downloading media streams",
        speed: undefined,
        eta: undefined,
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
      logLineFor(run, markers[i]);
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
    const shown = readErr(withoutKnown(line));
    logLineFor(run, `STDERR: ${shown}`, warning ? "warn" : "error");
    if (!warning) {
      result.errorHints.push(shown);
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

  // A job removed while its run was being prepared has nobody left to download for, and the
  // watch that ends the processes of removed jobs has already looked.
  if (!findJob(id)) return result;
  const stdout = new LineCollector(onStdout);
  const stderr = new LineCollector(onStderr);
  // yt-dlp appends to the marker file: an earlier attempt's lines must not count for this one.
  if (run.markerFile) await deleteFile(run.markerFile).catch(() => undefined);
  await preparePartials(run, list);
  let handle: ToolProcessHandle | undefined;
  try {
    const ytDlp = run.ytDlp ?? (await resolveTool("yt-dlp"));
    handle = await startUnlessControlled(ytDlpHandles, id, () =>
      streamTool(
        ytDlp,
        "yt-dlp",
        list,
        {
          onStdoutLine: onStdout,
          onStderrLine: onStderr,
          onStdoutChunk: (chunk) => stdout.push(chunk),
          onStderrChunk: (chunk) => stderr.push(chunk),
        },
        { env: ytDlpChildEnv(), encoding: "raw", cwd: run.jobFolder },
      ),
    );
  } catch (error) {
    const text = errorText(error);
    logFor(run, `Failed to spawn process: ${text}`, "error");
    ytDlpHandles.delete(id);
    result.errorHints.push(text);
    return result;
  }
  // The user paused the job before it started: the run ends it so.
  if (!handle) return result;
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
  if (
    result.code === 0 ||
    !usesDownloader ||
    !result.aria2Error ||
    !findJob(run.jobId) ||
    controlPending(run.jobId)
  )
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
