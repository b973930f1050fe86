// One yt-dlp process of a job's run: its lines logged, its own markers reflected in the job, its
// record read back from the run's file, and a rerun without aria2c when the external downloader
// failed. Before each process, the partial files it would continue are checked against the
// downloader that wrote them (`preparePartials`). What the run did is read only where the page
// cannot write (see `runMarkers.ts`).

import { deleteFile, errorText, getAppPaths, homeFolder, joinPath } from "../core/commands";
import { fileNameOf } from "../core/pathNames";
import { fs } from "../core/shell";
import { hiddenLinks, secretLineReader } from "../core/secrets";
import { parseYtDlpArgs, withoutReads } from "../core/ytDlpOptions";
import { readArchiveIds } from "./archives";
import { ownMatch } from "./classifier";
import { commandText, hideLiterally, redactCookiesPath } from "./commandBuilder";
import { findJob } from "./jobs";
import { LineCollector } from "./lineCollector";
import { downloadsWithAria2c, preparePartials } from "./partials";
import {
  YtDlpOutputParser,
  splitPostprocessMarkers,
  type ParsedLine,
  type PostprocessStep,
  type Transfer,
} from "./parser";
import {
  archiveSkipLine,
  pageTextsOf,
  readRunFile,
  runTokenOf,
  skippedByArchive,
  type ArchiveSkipLine,
  type RunRecord,
} from "./runMarkers";
import { logFor, logLineFor, update, type Run } from "./runState";
import { notSavedReader } from "./savedNothing";
import { controlPending, pendingControlOf, startUnlessControlled, ytDlpHandles } from "./scheduler";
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
  /** The files the run's record says it finished, the main one last. */
  reportedFiles: string[];
  formatUnavailable: boolean;
  aria2Error: boolean;
  /** The run's archive kept yt-dlp from downloading an item, as the archive bears out. */
  archiveSkipped: boolean;
  /** An option stopped yt-dlp early, which it ends with code 101 as if it had failed. */
  stoppedByOption: boolean;
  /** yt-dlp's reason for leaving a video out, the last it gave. */
  notSaved?: string;
  errorHints: string[];
  /** The texts the page gave the run (titles, ids, names): none of yt-dlp's own words. */
  pageTexts: string[];
  /** yt-dlp's last line told of a write of the run's file, in the app's cache folder. */
  endedWritingRunFile?: boolean;
}

// yt-dlp's error for a format the page does not offer: "ERROR: [generic] clip: Requested format
// is not available. Use --list-formats …", at the start of its line.
const FORMAT_UNAVAILABLE = /^ERROR: (?:\[[^\]]+\] .*?: )?Requested format is not available/i;
const DOWNLOADER_WORDS = /aria2c|downloader/;

/** The list without every external-downloader option, as yt-dlp reads it, and its value. */
export function withoutDownloaderArgs(list: readonly string[]): string[] {
  const reads = parseYtDlpArgs(list).filter((read) => DOWNLOADER_OPTIONS.has(read.option ?? ""));
  return withoutReads(list, reads);
}

/** The file of a job's run record, in the application's cache folder. */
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

/**
 * The card of a run's job as its live lines tell it: the transfer's progress (at most every
 * 500 ms, but at once for a new transfer, a new file or the last line), its file and the step
 * under way. Keeps the names of the files the run wrote.
 */
function cardOfRun(run: Run) {
  const id = run.jobId;
  const files = new Set<string>();
  let lastProgressAt = Number.NEGATIVE_INFINITY;
  // Once post-processing began, the card goes back to downloading only for a new transfer.
  let postProcessing = false;
  let downloading = false;
  let lastFile: string | undefined;

  /** What the card says as a transfer changes state; nothing while it stays as it was. */
  const transferPatch = (transfer: Transfer | undefined): JobPatch | undefined => {
    if (transfer === "downloading" && (postProcessing || !downloading)) {
      postProcessing = false;
      downloading = true;
      return DOWNLOADING;
    }
    // A stream yt-dlp finds complete on disk, as a restarted merge does, is no transfer: the
    // card shows it done, without a speed and a time left that nothing measured.
    if (transfer !== "on disk") return undefined;
    postProcessing = true;
    return { ...DOWNLOADING, status: "Post-processing", speed: undefined, eta: undefined };
  };

  /** The file's patch: the path, and a title from it while the job has none. */
  const filePatch = (file: string): JobPatch => {
    files.add(file);
    const path = inJobFolder(run, file);
    lastFile = path;
    const title = findJob(id)?.title ? undefined : titleFromFileName(fileNameOf(path), id);
    return title ? { outputPath: path, title } : { outputPath: path };
  };

  const apply = (parsed: ParsedLine | undefined) => {
    if (!parsed) return;
    const { file, transfer, ...fields } = parsed;
    const state = transferPatch(transfer);
    const newFile = file !== undefined && inJobFolder(run, file) !== lastFile;
    const patch: JobPatch = { ...fields, ...state, ...(file === undefined ? {} : filePatch(file)) };
    // The transfer's last line is applied whatever the throttle says, so a full bar never
    // stands over a speed and a time left from before.
    const finished = transfer !== "on disk" && fields.progress === 100;
    if (finished && fields.eta === undefined) patch.eta = "00:00";
    const carriesProgress =
      (fields.progress !== undefined && fields.progress !== 0) ||
      fields.speed !== undefined ||
      fields.eta !== undefined;
    if (carriesProgress && !finished) {
      const now = Date.now();
      if (!state && !newFile && now - lastProgressAt <= PROGRESS_THROTTLE_MS) return;
      lastProgressAt = now;
    }
    if (Object.keys(patch).length > 0) update(id, patch);
  };

  const step = (done: PostprocessStep) => {
    const patch = postprocessPatch(done);
    if (!patch) return;
    postProcessing = true;
    update(id, patch);
  };
  return { apply, step, files };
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
    pageTexts: [],
  };
  const token = runTokenOf(list);
  const parser = new YtDlpOutputParser(token, downloadsWithAria2c(list));
  const notSaved = notSavedReader(list);
  const archiveLines: ArchiveSkipLine[] = [];
  const downloaderLines: string[] = [];
  const card = cardOfRun(run);

  const runFileWrite = run.markerFile && ` to: ${run.markerFile}`;
  const onOrdinaryLine = (line: string) => {
    // yt-dlp tells of each write of the run's file ("[info] Writing '<template>' to: <file>") and
    // ends at once when it fails.
    result.endedWritingRunFile =
      !!runFileWrite && line.startsWith("[info] Writing '") && line.endsWith(runFileWrite);
    logLineFor(run, readOut(withoutKnown(line)));
    result.notSaved = notSaved(line) ?? result.notSaved;
    const skipped = archiveSkipLine(line);
    if (skipped) archiveLines.push(skipped);
    card.apply(parser.parse(line));
  };

  const onStdout = (raw: string) => {
    const line = raw.replace(/\r/g, "");
    if (!line) return;
    const { steps, markers, rest } = splitPostprocessMarkers(line, token);
    steps.forEach((step, i) => {
      logLineFor(run, markers[i]);
      card.step(step);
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
    if (FORMAT_UNAVAILABLE.test(line)) {
      result.formatUnavailable = true;
      logFor(run, "Requested format is not available, preparing fallback", "warn");
      update(id, {
        phase: "Resolving formats",
        statusDetail: "Requested format unavailable, trying adaptive fallback",
      });
    }
    // Whether the words are the downloader's or a name's is known once the run's record is read.
    if (!warning && DOWNLOADER_WORDS.test(line)) downloaderLines.push(line);
    card.apply(parser.parse(line));
  };

  // A job removed while its run was being prepared has nobody left to download for, and the
  // watch that ends the processes of removed jobs has already looked.
  if (!findJob(id)) return result;
  const stdout = new LineCollector(onStdout);
  const stderr = new LineCollector(onStderr);
  // yt-dlp appends to the marker file: an earlier attempt's lines must not count for this one.
  if (run.markerFile) await deleteFile(run.markerFile).catch(() => undefined);
  await preparePartials(run, list);
  // yt-dlp reads its archive as it starts, and records in it what it downloads.
  const archive = await archiveAtStart(run, list);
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
  const record = await readMarkerFile(run, (line) => logLineFor(run, readOut(withoutKnown(line))));
  Object.assign(result, whatItDid(result.code, list, record, { archive, archiveLines, card }));
  // The downloader's words count where they are yt-dlp's, not a name's.
  result.aria2Error = downloaderLines.some((line) =>
    ownMatch(line, DOWNLOADER_WORDS, result.pageTexts),
  );
  // A process the user's pause or stop ended did not fail: its code says only that it was ended.
  const control = pendingControlOf(id);
  if (control) logFor(run, `yt-dlp ended for the user's ${control}`);
  else if (result.aria2Error) logFor(run, "Downloader specific error detected", "error");
  if (!control) logFor(run, `Process finished with code ${result.code}`);
  return result;
}

/** What a finished attempt did, as its record, its archive and its exit code tell it. */
function whatItDid(
  code: number,
  list: readonly string[],
  record: RunRecord,
  read: {
    archive: ReadonlySet<string>;
    archiveLines: ArchiveSkipLine[];
    card: { files: Set<string> };
  },
): Pick<AttemptResult, "reportedFiles" | "pageTexts" | "stoppedByOption" | "archiveSkipped"> {
  return {
    reportedFiles: record.files,
    pageTexts: [...new Set([...pageTextsOf(record), ...read.card.files])],
    // yt-dlp ends with 101 only when an option stopped it early.
    stoppedByOption: code === 101,
    archiveSkipped: skippedByArchive({
      archive: read.archive,
      record,
      lines: read.archiveLines,
      code,
      list,
    }),
  };
}

const DOWNLOADING: JobPatch = {
  status: "Downloading",
  phase: "Downloading streams",
  statusDetail: "Downloading media streams",
};

/** A file yt-dlp named, relative to its working folder (the job's) or absolute, as a path. */
function inJobFolder(run: Run, file: string): string {
  return file.startsWith("/") || !run.jobFolder ? file : joinPath(run.jobFolder, file);
}

/**
 * The ids in the archive yt-dlp reads for the list (the last one named, as yt-dlp takes it), as
 * the run begins; none without one, or when it cannot be read.
 */
async function archiveAtStart(run: Run, list: readonly string[]): Promise<Set<string>> {
  const named = parseYtDlpArgs(list)
    .filter(
      (read) => read.option === "--download-archive" || read.option === "--no-download-archive",
    )
    .at(-1);
  const path = named?.option === "--download-archive" ? named.values?.[0] : undefined;
  if (!path) return new Set();
  // yt-dlp reads "~/" as the home folder, and a relative path in its working folder.
  const home = path.startsWith("~/") ? await homeFolder() : undefined;
  return readArchiveIds(home ? joinPath(home, path.slice(2)) : inJobFolder(run, path));
}

/**
 * The run's record, from the file yt-dlp wrote during the attempt, with each line logged; then
 * the file is deleted. No file means no record: nothing met, nothing finished.
 */
async function readMarkerFile(run: Run, log: (line: string) => void): Promise<RunRecord> {
  if (!run.markerFile) return readRunFile("");
  let text: string;
  try {
    text = await fs.readTextFile(run.markerFile);
  } catch {
    return readRunFile("");
  }
  for (const line of text.split("\n")) if (line) log(line);
  await deleteFile(run.markerFile).catch(() => undefined);
  return readRunFile(text);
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
