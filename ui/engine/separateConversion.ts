// The separate FFmpeg conversion: a download that fell back to simpler formats is converted back
// to the preset's codecs, with progress from ffmpeg's own report against the length ffprobe
// gives, and the converted file takes the place of the original in the job's own folder.

import { deleteFile, errorText, renameFile } from "../core/commands";
import { addLog } from "../core/logs";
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

/**
 * Converts the file yt-dlp wrote in the job's folder; the converted file takes its place there.
 * Nothing else is in that folder, so neither the temporary file nor the final one can meet a
 * file the job did not write.
 */
export async function convertSeparately(
  run: Run,
  builtList: readonly string[],
  ffmpegArgs: readonly string[],
  input: string,
): Promise<ConversionOutcome> {
  const id = run.jobId;
  const extension =
    optionValue(builtList, "--merge-output-format") ||
    optionValue(builtList, "--recode-video") ||
    "mp4";
  // The final extension only: a dot in a folder name is not one.
  const stem = input.replace(/\.[^./\\]*$/, "");
  const final = `${stem}.${extension}`;
  const temporary = `${stem}.converting.${extension}`;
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
  try {
    await renameFile(temporary, final);
  } catch (error) {
    logFor(run, `File swap failed: ${errorText(error)}`, "error");
    await deleteFile(temporary).catch(() => undefined);
    return { kind: "done", path: input };
  }
  if (final !== input) {
    await deleteFile(input).catch((error) =>
      logFor(run, `File swap failed: ${errorText(error)}`, "error"),
    );
  }
  return { kind: "done", path: final };
}
