// The separate FFmpeg conversion: a download that fell back to simpler formats is converted back
// to the preset's codecs, with progress from ffmpeg's own report against the length ffprobe
// gives, and the converted file takes the place of the original. A file the job did not write is
// never converted or replaced: the converted file follows the user's collision policy.

import { deleteFile, errorText, renameFile, renameFileNoReplace } from "../core/commands";
import { addLog } from "../core/logs";
import type { FileCollision } from "../core/settings";
import { fs } from "../core/shell";
import { commandText } from "./commandBuilder";
import { optionValue } from "./formats";
import { LineCollector } from "./lineCollector";
import { endByControl, logFor, logLineFor, update, type Run } from "./runState";
import { ffmpegHandles, startUnlessControlled, takePendingControl } from "./scheduler";
import { resolveTool, runTool, streamTool } from "./toolInvocation";

export const FFMPEG_PROGRESS_THROTTLE_MS = 250;
export const DURATION_PROBE_TIMEOUT_MS = 15_000;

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

export type ConversionOutcome = { kind: "done"; path: string } | { kind: "ended" };

/** The file a conversion starts from, and whether the job wrote it or found it in place. */
export interface ConversionInput {
  path: string;
  written: boolean;
}

interface Placement {
  temporary: string;
  final: string;
  /** The final file with a number: "{stem} ({k}).{extension}". */
  numbered: (k: number) => string;
  /** The final file may be replaced: the user chose to overwrite, or it is the input itself. */
  replaceable: boolean;
  policy: FileCollision;
}

/**
 * The conversion's temporary file: "{stem}.converting.{extension}", or the first numbered
 * "{stem} ({k}).converting.{extension}" when a file already holds that name. ffmpeg writes it
 * over whatever is there, and it is moved onto the final name or deleted afterwards.
 */
async function freeTemporaryName(stem: string, extension: string): Promise<string> {
  for (let k = 1; ; k += 1) {
    const candidate = `${stem}${k === 1 ? "" : ` (${k})`}.converting.${extension}`;
    if (!(await fs.exists(candidate))) return candidate;
  }
}

const skippedNote = (final: string) =>
  `${final} already exists: kept it, and the download unconverted (file collision policy: skip existing files)`;

/**
 * Moves the converted file to the final name, or by the collision policy to the first free
 * numbered name, or nowhere when the policy skips existing files; answers where it went. The
 * move itself refuses an existing target, so a file that appears meanwhile is never replaced.
 */
async function placeConverted(place: Placement): Promise<string | undefined> {
  if (place.replaceable) {
    await renameFile(place.temporary, place.final);
    return place.final;
  }
  for (let k = 1; ; k += 1) {
    const candidate = k === 1 ? place.final : place.numbered(k);
    try {
      await renameFileNoReplace(place.temporary, candidate);
      return candidate;
    } catch (error) {
      if (!(await fs.exists(candidate))) throw error;
      if (place.policy === "skip") return undefined;
    }
  }
}

export async function convertSeparately(
  run: Run,
  builtList: readonly string[],
  ffmpegArgs: readonly string[],
  source: ConversionInput,
): Promise<ConversionOutcome> {
  const id = run.jobId;
  const input = source.path;
  if (!source.written) {
    // yt-dlp took a file of the same name for its download: converting it would consume a file
    // that is not the job's, and yt-dlp's own skip leaves it as it is too.
    logFor(
      run,
      `Skipping FFmpeg conversion: ${input} was already there, not downloaded by this job`,
    );
    return { kind: "done", path: input };
  }
  const extension =
    optionValue(builtList, "--merge-output-format") ||
    optionValue(builtList, "--recode-video") ||
    "mp4";
  // The final extension only: a dot in a folder name is not one.
  const stem = input.replace(/\.[^./\\]*$/, "");
  const final = `${stem}.${extension}`;
  const policy = run.settings.fileCollision;
  const replaceable = policy === "overwrite" || final === input;
  if (policy === "skip" && !replaceable && (await fs.exists(final))) {
    logFor(run, skippedNote(final));
    return { kind: "done", path: input };
  }
  const temporary = await freeTemporaryName(stem, extension);
  const place: Placement = {
    temporary,
    final,
    numbered: (k) => `${stem} (${k}).${extension}`,
    replaceable,
    policy,
  };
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
      logLineFor(run, `[ffmpeg] ${line}`);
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
    if (line) logLineFor(run, `[ffmpeg] ${line}`);
  };
  let stderrRest = "";
  const stdout = new LineCollector(onProgressLine);
  const stderr = new LineCollector(onErrorLine);
  let code: number;
  try {
    const handle = await startUnlessControlled(ffmpegHandles, id, () =>
      streamTool(ffmpeg, "ffmpeg", args, {
        onStdoutLine: onProgressLine,
        onStderrLine: onErrorLine,
        onStdoutChunk: (chunk) => stdout.push(chunk),
        onStderrChunk: (chunk) => stderr.push(chunk),
      }),
    );
    // Without a process, a pause or stop asked meanwhile ends the conversion below.
    code = handle ? await handle.wait() : 1;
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
  // The converted file is put in place before the original goes, so a failed move never leaves
  // the media under its temporary name only.
  let placed: string | undefined;
  try {
    placed = await placeConverted(place);
  } catch (error) {
    logFor(run, `File swap failed: ${errorText(error)}`, "error");
    await deleteFile(temporary).catch(() => undefined);
    return { kind: "done", path: input };
  }
  if (!placed) {
    logFor(run, skippedNote(final));
    await deleteFile(temporary).catch(() => undefined);
    return { kind: "done", path: input };
  }
  if (placed !== final) logFor(run, `${final} already exists: the converted file is ${placed}`);
  if (placed !== input) {
    await deleteFile(input).catch((error) =>
      logFor(run, `File swap failed: ${errorText(error)}`, "error"),
    );
  }
  return { kind: "done", path: placed };
}
