// The download of an Instagram post through the service: each media item is fetched by the host,
// two at a time, and converted with ffmpeg when the preset asks for another format or for audio.
// Like a yt-dlp run, everything is written in the job's own folder first (a carousel into a folder
// of its own inside it), named by the output template; the finished files then go to their final
// names by the same placement and collision policy, so no name the user's files hold is ever
// written to, converted or deleted.

import {
  deleteFile,
  downloadsFolder,
  errorMessage,
  errorText,
  joinPath,
  writeTextFile,
} from "../core/commands";
import type { NewLogEntry } from "../core/logs";
import type { Settings } from "../core/settings";
import { normalizeOutputTemplate } from "./outputTemplate";
import {
  applyFormatOverride,
  optionValue,
  planFfmpegConversion,
  runInstagramConversion,
  type FfmpegConversionPlan,
} from "./formats";
import { downloadUrlToFile } from "./http";
import {
  collectionSummary,
  countLabel,
  firstThumbnail,
  instagramTitle,
  resolveInstagramMedia,
  type InstagramResolution,
} from "./instagram";
import type { InstagramMediaItem } from "./instagramParser";
import { NO_DOWNLOAD_FOLDER, ownFolder } from "./commandBuilder";
import { downloadFolderOfJobFolder, prepareJobFolder, removeJobFolder } from "./jobFolder";
import { carryOutPlacement, type PlacedFiles } from "./placement";
import { planPlacement } from "./placementPlan";
import { unhiddenName } from "./names";
import { findJob } from "./jobs";
import { jobsOnDisk, listNotSavedReason, NOT_STARTED, planNotSavedReason } from "./scheduler";
import type { SubtitlePreferences } from "./subtitles";
import { resolveTool, runTool } from "./toolInvocation";
import type { DownloadJob, JobPatch, PlacementRecord, Preset } from "./types";

export interface InstagramDownloadInput {
  job: DownloadJob;
  preset: Preset;
  settings: Settings;
  subtitlePreferences: SubtitlePreferences;
  updateJob: (id: string, patch: JobPatch) => void;
  addLog: (entry: NewLogEntry) => void;
}

export type InstagramDownloadResult =
  | { code: 1; failDetail: string }
  | {
      code: 0;
      lastKnownOutputPath: string;
      outputPaths: string[];
      resolved: InstagramResolution;
      /** Under "skip", the user's file held the main file's name and was kept in its place. */
      foundInPlace: boolean;
      /** Every file put in place, which the job's folder holds until the job's end is on disk. */
      placed: string[];
    };

/**
 * A name that every file system takes and a file manager shows: no control or reserved
 * characters, no trailing dots, no dot first.
 */
/** Why a run of a job removed while it went ends without its files put in place. */
export const REMOVED_DURING_RUN = "The download was removed while it ran";

export function safeFileName(name: string): string {
  return unhiddenName(
    name
      .replace(/[\u0000-\u001f<>:"/\\|?*]/g, "-")
      .replace(/\s+/g, " ")
      .replace(/(?<!\.)\.+$/, "")
      .trim(),
  );
}

const SOURCE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "gif", "mp4", "mov", "webm"];

function sourceExtension(item: InstagramMediaItem): string {
  const named = `${item.suggestedFilename ?? ""} ${item.sourceUrl ?? ""}`.toLowerCase();
  for (const ext of SOURCE_EXTENSIONS) {
    if (new RegExp(`\\.${ext}(\\b|$)`).test(named)) return ext === "jpeg" ? "jpg" : ext;
  }
  return item.type === "video" ? "mp4" : "jpg";
}

function fillTemplate(template: string, title: string, id: string): string {
  return template
    .replace(/%\(title\)s/g, title)
    .replace(/%\((?:id|display_id|webpage_url_basename)\)s/g, id)
    .replace(/%\([^)]*\)s/g, "");
}

function withoutExtensionPlaceholder(template: string): string {
  return template.replace(/\.?%\(ext\)s/gi, "");
}

interface PlannedItem {
  item: InstagramMediaItem;
  /** The finished file's names below the job's folder: the carousel's folder, then the file. */
  names: string[];
  /** Where the finished file is written, in the job's folder. */
  destination: string;
  /** Where the item is fetched to: its destination, or a file beside it to convert from. */
  fetchPath: string;
  convert: boolean;
}

interface RunFolders {
  /** Where the finished files go. */
  download: string;
  /** The job's own folder inside it, where everything is written first. */
  job: string;
}

type Log = (level: NewLogEntry["level"], message: string) => void;

/** Why the path cannot download the job as asked, or nothing. */
function refusal(
  job: DownloadJob,
  preset: Preset,
  subtitlePreferences: SubtitlePreferences,
): string | undefined {
  if (subtitlePreferences.mode !== "off")
    return "Instagram DownloadGram path does not support subtitles yet.";
  const args = applyFormatOverride(job, preset);
  if (
    job.overrides?.format?.toLowerCase() === "avi" ||
    optionValue(args, "--merge-output-format").toLowerCase() === "avi"
  )
    return "Instagram DownloadGram path does not support AVI conversion.";
  return undefined;
}

/** The job's own template, else the preset's, else the default name for the policy. */
function outputTemplate(job: DownloadJob, preset: Preset, settings: Settings): string {
  const own = job.overrides?.filenameTemplate?.trim()
    ? job.overrides.filenameTemplate
    : preset.filenameTemplate?.trim()
      ? preset.filenameTemplate
      : undefined;
  if (own) return normalizeOutputTemplate(own);
  return settings.fileCollision === "rename" ? "%(title)s [%(id)s].%(ext)s" : "%(title)s.%(ext)s";
}

/**
 * The job's own folder, where a yt-dlp run of the job would write, made empty and kept with the
 * job before anything is written; or why the run cannot use it. The path never continues an
 * earlier attempt, and the placement takes any finished file it finds there, so what an attempt
 * left (a fetched file whose conversion failed) goes first.
 */
async function openJobFolder(
  job: DownloadJob,
  settings: Settings,
  updateJob: InstagramDownloadInput["updateJob"],
): Promise<RunFolders | string> {
  const own = await ownFolder(job, settings, { downloadsFolder });
  if (!own) return NO_DOWNLOAD_FOLDER;
  await removeJobFolder(own, job.id);
  const unusable = await prepareJobFolder(own);
  if (unusable) return unusable;
  if (job.jobFolder !== own) {
    updateJob(job.id, { jobFolder: own });
    try {
      await jobsOnDisk();
    } catch (error) {
      return listNotSavedReason(error, NOT_STARTED);
    }
  }
  return { download: downloadFolderOfJobFolder(own), job: own };
}

/**
 * Names every item that is downloaded (an audio preset leaves the images out) inside the job's
 * folder: a single item by the template, a carousel's items numbered in a folder named by it.
 */
function planItems(
  resolution: InstagramResolution,
  names: { template: string; title: string; id: string },
  jobFolder: string,
  plan: FfmpegConversionPlan | undefined,
  log: Log,
): PlannedItem[] {
  const { template, title, id } = names;
  const items = resolution.items;
  const extensionFor = (item: InstagramMediaItem) =>
    item.type === "video" && plan ? (plan.outputExt ?? "mp4") : sourceExtension(item);
  const carousel =
    safeFileName(fillTemplate(withoutExtensionPlaceholder(template), title, id).trim()) ||
    safeFileName(title) ||
    "instagram";
  const single = () => {
    const ext = extensionFor(items[0]);
    const name = fillTemplate(template.replace(/%\(ext\)s/gi, ext), title, id);
    return (
      safeFileName((name.includes(`.${ext}`) ? name : `${name}.${ext}`).trim()) ||
      `instagram.${ext}`
    );
  };
  const planned: PlannedItem[] = [];
  for (const item of items) {
    if (plan?.mode === "audio" && item.type === "image") {
      log(
        "info",
        `Skipping Instagram image ${item.index + 1}/${items.length} for audio extraction preset`,
      );
      continue;
    }
    const itemNames =
      resolution.kind === "carousel"
        ? [carousel, `${String(item.index + 1).padStart(2, "0")}.${extensionFor(item)}`]
        : [single()];
    const destination = itemNames.reduce(joinPath, jobFolder);
    const convert = item.type === "video" && plan !== undefined;
    const fetchPath = convert ? `${destination}.source.${sourceExtension(item)}` : destination;
    planned.push({ item, names: itemNames, destination, fetchPath, convert });
  }
  return planned;
}

interface Progress {
  job: DownloadJob;
  updateJob: InstagramDownloadInput["updateJob"];
  log: Log;
  /** Where the job shows it is writing: the carousel's folder, or the item's file. */
  locationOf: (entry: PlannedItem) => string;
  outputPaths: string[];
  itemCount: number;
}

/**
 * Fetches the items, two at a time; answers the first failure. A failed fetch stops the pool
 * from taking further items, and fetches still in flight then leave the job alone: the run has
 * already answered with the failure.
 */
async function fetchItems(plans: PlannedItem[], progress: Progress): Promise<string | undefined> {
  const { job, updateJob, log } = progress;
  const m = plans.length;
  const k = Math.min(m, 2);
  const converting = plans.some((p) => p.convert);
  updateJob(job.id, {
    status: "Downloading",
    phase: "Downloading streams",
    statusDetail: m === 1 ? "Downloading Instagram media" : `Downloading carousel (${k} at a time)`,
    progress: 0,
    speed: undefined,
    eta: undefined,
    outputPaths: progress.outputPaths,
    outputPath: progress.locationOf(plans[0]),
  });
  log(
    "info",
    m > 1
      ? `Instagram carousel download started with ${k} parallel fetches for ${m} item(s)`
      : "Downloading Instagram media",
  );
  let failure: string | undefined;
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (failure === undefined && next < m) {
      const entry = plans[next++];
      const { type, index, downloadUrl } = entry.item;
      log(
        "info",
        `Downloading Instagram ${type} ${index + 1}/${progress.itemCount} → ${entry.destination}`,
      );
      try {
        await downloadUrlToFile(downloadUrl, entry.fetchPath, job.url);
      } catch (error) {
        failure ??= `Instagram download failed: ${String(error)}`;
        return;
      }
      if (failure !== undefined) return;
      done += 1;
      updateJob(job.id, {
        status: "Downloading",
        phase: "Downloading streams",
        statusDetail:
          done === m
            ? converting
              ? "Downloads finished, preparing conversion"
              : "Finalizing Instagram download"
            : m === 1
              ? "Downloading Instagram media"
              : `Carousel downloaded ${done}/${m}`,
        progress: Math.max(1, Math.round((done / m) * (converting ? 70 : 95))),
        outputPaths: progress.outputPaths,
        outputPath: progress.locationOf(entry),
      });
    }
  };
  await Promise.all(Array.from({ length: k }, worker));
  return failure;
}

/** Converts the fetched videos one after the other; answers the first failure. */
async function convertItems(
  plans: PlannedItem[],
  plan: FfmpegConversionPlan,
  progress: Progress,
  addLog: InstagramDownloadInput["addLog"],
): Promise<string | undefined> {
  const { job, updateJob } = progress;
  const conversions = plans.filter((p) => p.convert);
  const tools = { resolveTool, runTool };
  for (const [k, entry] of conversions.entries()) {
    const result = await runInstagramConversion(
      job,
      entry.item,
      updateJob,
      addLog,
      entry.fetchPath,
      entry.destination,
      plan,
      tools,
    );
    if (!result.ok) return result.failDetail;
    // The fetched file is the run's own, in the job's folder.
    await deleteFile(entry.fetchPath).catch(() => undefined);
    updateJob(job.id, {
      status: "Post-processing",
      phase: "Converting with FFmpeg",
      progress: 70 + Math.round(((k + 1) / conversions.length) * 25),
      outputPaths: progress.outputPaths,
      outputPath: progress.locationOf(entry),
    });
  }
  return undefined;
}

/** Where "Save video details" goes in the job's folder: beside the item, or in the carousel's folder. */
function detailsPath(resolution: InstagramResolution, plans: PlannedItem[], jobFolder: string) {
  const first = plans[0];
  return resolution.kind === "carousel"
    ? joinPath(joinPath(jobFolder, first.names[0]), "instagram.info.json")
    : first.destination.replace(/\.[^./\\]*$/, "") + ".info.json";
}

function detailsText(
  job: DownloadJob,
  resolution: InstagramResolution,
  title: string,
  outputPaths: string[],
): string {
  const content = {
    extractor: "downloadgram",
    webpage_url: job.url,
    title,
    kind: resolution.kind,
    shortcode: resolution.shortcode,
    provider: resolution.providerInstance,
    output_paths: outputPaths,
    items: resolution.items.map((item) => ({
      index: item.index,
      type: item.type,
      id: item.id,
      source_url: item.sourceUrl,
      thumbnail_url: item.thumbnailUrl,
      suggested_filename: item.suggestedFilename,
    })),
  };
  return JSON.stringify(content, null, 2);
}

/**
 * Plans where the files the run wrote (the main one first) go from the job's folder, by the
 * collision policy, as a yt-dlp run's are, and keeps the plan with the job before anything moves,
 * so a start after a crash or a quit in the middle finishes it. Answers why it cannot be made.
 */
async function planFiles(
  job: DownloadJob,
  folders: RunFolders,
  written: readonly string[],
  input: Pick<InstagramDownloadInput, "settings" | "updateJob">,
  log: Log,
): Promise<PlacementRecord | string> {
  const planned = await planPlacement({
    jobFolder: folders.job,
    policy: input.settings.fileCollision,
    // The placement takes the main file last.
    reported: [...written.slice(1), written[0]],
    keepsStreams: false,
    log: (message) => log("info", message),
  });
  if (!planned.ok) return planned.reason;
  input.updateJob(job.id, { placement: planned.plan });
  try {
    await jobsOnDisk();
  } catch (error) {
    input.updateJob(job.id, { placement: undefined });
    return planNotSavedReason(error, folders.job);
  }
  return planned.plan;
}

/** Carries out the plan; answers the files placed, or why the main file could not be moved. */
async function placeFiles(
  job: DownloadJob,
  folders: RunFolders,
  plan: PlacementRecord,
  input: Pick<InstagramDownloadInput, "settings" | "updateJob">,
  log: Log,
): Promise<PlacedFiles | string> {
  try {
    return await carryOutPlacement(
      { jobId: job.id, jobFolder: folders.job, plan },
      (message) => log("info", message),
      async (changed) => {
        input.updateJob(job.id, { placement: changed });
        await jobsOnDisk();
      },
    );
  } catch (error) {
    input.updateJob(job.id, { placement: undefined });
    return `Could not move the download into ${folders.download}: ${errorMessage(error)}`;
  }
}

async function saveDetails(path: string, text: string, log: Log): Promise<boolean> {
  try {
    await writeTextFile(path, text);
    return true;
  } catch (error) {
    log("warn", `Instagram metadata backup failed: ${errorText(error)}`);
    return false;
  }
}

interface FetchedPost {
  job: DownloadJob;
  resolution: InstagramResolution;
  title: string;
  plans: PlannedItem[];
  folders: RunFolders;
}

/**
 * Saves the details when the setting asks for them and puts the run's files in place; answers
 * the files placed, or why they could not be. The details go with the media and name them where
 * the placement puts them.
 */
async function placeDownload(
  post: FetchedPost,
  input: Pick<InstagramDownloadInput, "settings" | "updateJob">,
  log: Log,
): Promise<PlacedFiles | string> {
  const { job, resolution, title, plans, folders } = post;
  const wanted = plans.map((p) => p.names.reduce(joinPath, folders.download));
  const details = input.settings.saveMetadataFiles
    ? detailsPath(resolution, plans, folders.job)
    : undefined;
  const describe = (outputPaths: string[]) =>
    saveDetails(details!, detailsText(job, resolution, title, outputPaths), log);
  const described = details !== undefined && (await describe(wanted));
  if (described) log("info", `Instagram metadata backup saved: ${details}`);
  const written = [...plans.map((p) => p.destination), ...(described ? [details!] : [])];
  const plan = await planFiles(job, folders, written, input, log);
  if (typeof plan === "string") return plan;
  if (described) {
    const placedAt = (p: PlannedItem, i: number) =>
      plan.moves.find((move) => move.from === p.destination)?.to ?? wanted[i];
    await describe(plans.map(placedAt));
  }
  return placeFiles(job, folders, plan, input, log);
}

/**
 * Downloads an Instagram post through the service: answers the outcome rather than throwing,
 * except when a path, folder or existence operation of the shell fails outside the fetches.
 */
export async function runInstagramDownload(
  input: InstagramDownloadInput,
): Promise<InstagramDownloadResult> {
  const { job, preset, settings, subtitlePreferences, updateJob, addLog } = input;
  const log: Log = (level, message) => addLog({ level, message, jobId: job.id });
  const refused = refusal(job, preset, subtitlePreferences);
  if (refused) {
    log("warn", refused);
    return { code: 1, failDetail: refused };
  }

  updateJob(job.id, {
    phase: "Resolving formats",
    statusDetail: "Resolving Instagram media",
    thumbnail: undefined,
    thumbnailStatus: "pending",
    thumbnailError: undefined,
    subtitleStatus: "unavailable",
    hasManualSubtitles: false,
    hasAutoSubtitles: false,
    availableSubtitleLanguages: [],
    resolvedSubtitleSource: "none",
  });
  let resolution: InstagramResolution;
  try {
    resolution = await resolveInstagramMedia(job.url);
  } catch (error) {
    return { code: 1, failDetail: `Instagram resolution failed: ${String(error)}` };
  }

  const title = instagramTitle(resolution, job.url);
  const planned = planFfmpegConversion(job, preset);
  const plan: FfmpegConversionPlan | undefined = planned.mode === "none" ? undefined : planned;
  const items = resolution.items;
  if (plan?.mode === "audio" && !items.some((item) => item.type === "video"))
    return {
      code: 1,
      failDetail: "This Instagram URL does not contain any video items to extract audio from.",
    };

  const thumbnail = firstThumbnail(items);
  updateJob(job.id, {
    title,
    mediaCollectionSummary: collectionSummary(resolution),
    ...(thumbnail ? { thumbnail, thumbnailStatus: "ready" as const } : {}),
  });
  log(
    "info",
    `Instagram resolver returned ${countLabel(items.length, "media item")} via ${resolution.providerInstance}`,
  );

  const fail = (failDetail: string): InstagramDownloadResult => {
    log("error", failDetail);
    return { code: 1, failDetail };
  };
  const folders = await openJobFolder(job, settings, updateJob);
  if (typeof folders === "string") return fail(folders);
  const template = outputTemplate(job, preset, settings);
  const names = { template, title, id: resolution.shortcode || job.id };
  const plans = planItems(resolution, names, folders.job, plan, log);
  const carousel = resolution.kind === "carousel";
  const progress: Progress = {
    job,
    updateJob,
    log,
    locationOf: (entry) => (carousel ? joinPath(folders.job, entry.names[0]) : entry.destination),
    outputPaths: plans.map((p) => p.destination),
    itemCount: items.length,
  };
  const failure =
    (await fetchItems(plans, progress)) ??
    (plan ? await convertItems(plans, plan, progress, addLog) : undefined);
  if (failure !== undefined) return { code: 1, failDetail: failure };
  // A job removed meanwhile has nobody to download for; the end of its run takes its folder.
  if (!findJob(job.id)) return { code: 1, failDetail: REMOVED_DURING_RUN };

  const placed = await placeDownload({ job, resolution, title, plans, folders }, input, log);
  if (typeof placed === "string") return fail(placed);

  // The job names its media, in item order, not the details saved beside them.
  const media = placed.files
    .filter((file) => file !== placed.main && !file.endsWith(".json"))
    .sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
  const outputPaths = placed.main ? [placed.main, ...media] : media;
  const finalOutput = carousel ? joinPath(folders.download, plans[0].names[0]) : outputPaths[0];
  updateJob(job.id, {
    outputPath: finalOutput,
    outputPaths,
    title,
    progress: 100,
    phase: "Generating thumbnail",
    statusDetail: "Finalizing Instagram download",
  });
  return {
    code: 0,
    lastKnownOutputPath: finalOutput,
    outputPaths,
    resolved: resolution,
    foundInPlace: placed.foundInPlace,
    placed: placed.files,
  };
}
