// Carries one job from its start to an outcome: checks the downloaded-before list, sends
// Instagram links to the web path, runs yt-dlp with live progress, reruns without aria2c when
// the external downloader failed, tries simpler formats when the requested one is not offered,
// converts a fallback download back to the preset's codecs, puts the finished files from the
// job's own folder in the download folder, and hands the job to completion or failure. Pause and stop end a run by killing its process; the run turns that into "Paused" or
// "Stopped". The yt-dlp process, the separate conversion and the run's state live beside it.

import { downloadsFolder, errorMessage, errorText, getAppPaths } from "../core/commands";
import { addLog } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { isDownloadedBefore, watchlistArchivePath, ytDlpArchivePath } from "./archives";
import { failureReasonFromHints } from "./classifier";
import { buildYtDlpArgs, commandText } from "./commandBuilder";
import { completeJob, failJob, markAlreadyDownloaded } from "./completion";
import { fallbackConversionArgs, formatFallbackCandidates, optionValue } from "./formats";
import { isInstagramUrl } from "./instagram";
import { runInstagramDownload } from "./instagramDownload";
import { findJob } from "./jobs";
import { downloadFolderOfJobFolder, prepareJobFolder, removeJobFolder } from "./jobFolder";
import { carryOutPlacement, releasePlacement, type PlacedFiles } from "./placement";
import { planPlacement } from "./placementPlan";
import { removeJobFiles } from "./outputFiles";
import { removalHeld } from "./removals";
import { findPreset, usePresetsStore } from "./presets";
import { probeMediaMetadata } from "./probes";
import { endByControl, logFor, update, type Run } from "./runState";
import { nothingSavedReason } from "./savedNothing";
import {
  jobsOnDisk,
  listNotSavedReason,
  NOT_STARTED,
  planNotSavedReason,
  PREPARING_DOWNLOAD,
  takePendingControl,
} from "./scheduler";
import { convertSeparately } from "./separateConversion";
import { jobSubtitlePreferences } from "./subtitles";
import { resolveAria2c, resolveTool } from "./toolInvocation";
import type { DownloadJob } from "./types";
import { outputMarkerFile, runWithDownloaderFallback, type AttemptResult } from "./ytDlpAttempt";

const FORMAT_UNAVAILABLE_REASON = "Failed to resolve a compatible format";
const GENERIC_REASON = "Download failed — open Logs for this job for full details";
const RUNNABLE = new Set(["Queued", "Failed", "Downloading", "Post-processing"]);

// ---- outcomes of a finished yt-dlp run ------------------------------------------------------

/**
 * Puts the run's finished files from the job's folder in the download folder, by the collision
 * policy, and completes the job. What the placement will do is on disk before any file moves, so
 * a start after a crash or a quit in the middle finishes it (`finishPlacement`) instead of
 * downloading again. A placement that cannot be made fails the job; the job's folder then keeps
 * everything for a retry.
 */
async function placeAndComplete(
  run: Run,
  result: AttemptResult,
  builtList: readonly string[],
): Promise<void> {
  const reported = result.reportedFiles;
  const jobFolder = run.jobFolder!;
  const planned = await planPlacement({
    jobFolder,
    policy: run.settings.fileCollision,
    reported,
    keepsStreams: builtList.includes("-k") || builtList.includes("--keep-video"),
    log: (message) => logFor(run, message),
  });
  if (!planned.ok) {
    logFor(run, planned.reason, "error");
    return failJob(run, planned.reason);
  }
  const subtitlesOnly = builtList.includes("--skip-download") || undefined;
  // An item of the page in the archive says nothing of the others: the job was downloaded before
  // only when the run saved nothing new. What the job's folder holds decides, whatever the run's
  // file says: a subtitle-only run reports no file but saves some, and the run's file may have
  // gone during the run (a cache cleaner) while the video it named stands in the folder.
  const savedNew =
    reported.length > 0 || planned.plan.moves.length > 0 || planned.plan.main !== undefined;
  if (result.archiveSkipped && !savedNew) {
    await removeJobFolder(jobFolder, run.jobId);
    return markAlreadyDownloaded(run);
  }
  const unsaved = nothingSavedReason(reported, planned.plan, result.notSaved, run.preset.args);
  if (unsaved) {
    logFor(run, unsaved, "error");
    return failJob(run, unsaved);
  }
  update(run.jobId, { placement: { ...planned.plan, subtitlesOnly } });
  try {
    await jobsOnDisk();
  } catch (error) {
    update(run.jobId, { placement: undefined });
    const reason = planNotSavedReason(error, jobFolder);
    logFor(run, reason, "error");
    return failJob(run, reason);
  }
  await finishPlacement(run);
}

/** Carries out the placement the job's record holds, and completes the job. */
async function finishPlacement(run: Run): Promise<void> {
  const job = findJob(run.jobId);
  const plan = job?.placement;
  if (!job?.jobFolder || !plan) return;
  const download = downloadFolderOfJobFolder(job.jobFolder);
  let placed: PlacedFiles;
  try {
    placed = await carryOutPlacement(
      { jobId: job.id, jobFolder: job.jobFolder, plan },
      (message) => logFor(run, message),
      async (changed) => {
        update(run.jobId, { placement: changed });
        await jobsOnDisk();
      },
    );
  } catch (error) {
    const reason = `Could not move the download into ${download}: ${errorMessage(error)}`;
    logFor(run, reason, "error");
    update(run.jobId, { placement: undefined });
    return failJob(run, reason);
  }
  const main = placed.main ?? placed.files[0];
  // A subtitle-only run's files are the subtitles. Otherwise the job names its media file, as
  // yt-dlp reported it, not the files saved beside it.
  const files = plan.subtitlesOnly ? placed.files : main ? [main] : [];
  update(run.jobId, { outputPath: main, outputPaths: files.length ? files : undefined });
  await completeJob(run, main, files, placed.foundInPlace);
  await releaseOnceDone(run.jobId, job.jobFolder, placed.files);
}

/**
 * Lets go of the job's folder and the copies its placement kept once the job's end is on disk:
 * until then a start after a crash finds the plan, and tells the placed files by them. Where the
 * jobs list cannot be saved, they wait for the job's removal.
 */
async function releaseOnceDone(
  jobId: string,
  jobFolder: string,
  placed: readonly string[],
): Promise<void> {
  try {
    await jobsOnDisk();
  } catch {
    return;
  }
  await releasePlacement(jobId, jobFolder, placed);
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
  const jobFolder = findJob(run.jobId)?.jobFolder;
  if (removed(run)) return;
  if (outcome.code !== 0) return failJob(run, outcome.failDetail);
  await completeJob(run, outcome.lastKnownOutputPath, outcome.outputPaths, outcome.foundInPlace);
  if (jobFolder) await releaseOnceDone(run.jobId, jobFolder, outcome.placed);
}

async function carryOut(run: Run): Promise<void> {
  const job = run.snapshot;
  const { settings } = run;
  // The app ended while it was putting this job's finished files in place.
  if (job.placement && job.jobFolder) {
    logFor(run, "Putting the finished download in place, as the last run was ending");
    run.jobFolder = job.jobFolder;
    return finishPlacement(run);
  }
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
      downloadsFolder,
      ytDlpArchivePath,
      watchlistArchivePath,
      outputMarkerFile: async () => run.markerFile!,
    },
  );
  if (built.kind === "ended") return;
  // A pause asked while the run was being prepared ends it before anything downloads.
  if (endByControl(run, takePendingControl(run.jobId))) return;
  if (built.kind === "fail") {
    // The job's own log is where its Logs view and the download doctor look for the cause.
    logFor(run, built.reason, "error");
    return failJob(run, built.reason);
  }
  const builtList = built.args;
  const unusable = await prepareJobFolder(built.jobFolder);
  if (unusable) {
    logFor(run, unusable, "error");
    return failJob(run, unusable);
  }
  run.jobFolder = built.jobFolder;
  // Kept with the job before its tools start, so that a removal, a sweep or the next run finds
  // the folder whatever the settings say by then.
  if (job.jobFolder !== built.jobFolder) {
    update(run.jobId, { jobFolder: built.jobFolder });
    try {
      await jobsOnDisk();
    } catch (error) {
      const reason = listNotSavedReason(error, NOT_STARTED);
      logFor(run, reason, "error");
      return failJob(run, reason);
    }
  }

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

  const main = result.reportedFiles.at(-1);
  if (result.code === 0 && fallbackSucceeded && main) {
    const ffmpegArgs = fallbackConversionArgs(builtList);
    if (ffmpegArgs) {
      const converted = await convertSeparately(run, builtList, ffmpegArgs, main);
      if (converted.kind === "ended") return;
      result.reportedFiles = [...result.reportedFiles.slice(0, -1), converted.path];
      // The metadata step at completion makes the thumbnail from the job's file; the file yt-dlp
      // wrote is gone by now.
      update(run.jobId, { outputPath: converted.path });
    }
  }

  // An option that stops yt-dlp early ends the run as it should, whatever it saved.
  if (result.code === 0 || result.stoppedByOption) return placeAndComplete(run, result, builtList);
  if (endByControl(run, takePendingControl(run.jobId))) return;
  if (result.formatUnavailable)
    logFor(run, "Fallback failed: format unavailable after retry", "error");
  const cacheFolder = result.endedWritingRunFile ? (await getAppPaths()).cacheDir : undefined;
  const reason = result.formatUnavailable
    ? FORMAT_UNAVAILABLE_REASON
    : failureReasonFromHints(
        result.errorHints,
        settings.cookiesFilePath,
        result.pageTexts,
        cacheFolder,
      );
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
    if (!removed(run)) {
      logFor(run, `Download run failed: ${errorText(error)}`, "error");
      await failJob(run, errorMessage(error) || GENERIC_REASON);
    }
  }
  // The removal ended the run's process, which left its partial files behind; nothing holds them
  // now, and no job will ever continue them. A removal the user may still take back keeps them
  // until it is carried out.
  if (removed(run) && !removalHeld(run.jobId)) {
    await removeJobFiles(
      [{ ...run.snapshot, jobFolder: run.jobFolder ?? run.snapshot.jobFolder }],
      run.settings.defaultDownloadDir,
    );
  }
}
