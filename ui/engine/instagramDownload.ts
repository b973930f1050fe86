// The download of an Instagram post through the service: each media item is fetched by the host,
// two at a time, into the job's folder (a carousel into a folder of its own), named by the
// output template and the collision setting, and converted with ffmpeg when the preset asks for
// another format or for audio.

import { deleteFile, errorText, writeTextFile } from "../core/commands";
import type { NewLogEntry } from "../core/logs";
import type { Settings } from "../core/settings";
import { fs, path as shellPath } from "../core/shell";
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
import { unhiddenName } from "./names";
import type { SubtitlePreferences } from "./subtitles";
import { resolveTool, runTool } from "./toolInvocation";
import type { DownloadJob, JobPatch, Preset } from "./types";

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
      /** Some of the files were in the folder before the run, which took them as they were. */
      foundInPlace: boolean;
    };

/**
 * A name that every file system takes and a file manager shows: no control or reserved
 * characters, no trailing dots, no dot first.
 */
export function safeFileName(name: string): string {
  return unhiddenName(
    name
      .replace(/[\u0000-\u001f<>:"/\\|?*]/g, "-")
      .replace(/\s+/g, " ")
      .replace(/\.+$/, "")
      .trim(),
  );
}

function splitName(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? { stem: name.slice(0, dot), ext: name.slice(dot) } : { stem: name, ext: "" };
}

/** The path a wanted file name gets by the collision setting, or nothing when it is skipped. */
async function collisionPath(
  folder: string,
  wanted: string,
  collision: string,
): Promise<{ path: string; skipped: boolean }> {
  const name = safeFileName(wanted) || "instagram-file";
  const path = await shellPath.join(folder, name);
  if (collision === "overwrite") return { path, skipped: false };
  const exists = await fs.exists(path);
  if (collision === "skip") return { path, skipped: exists };
  if (!exists) return { path, skipped: false };
  const { stem, ext } = splitName(name);
  for (let k = 2; ; k += 1) {
    const candidate = await shellPath.join(folder, `${stem} (${k})${ext}`);
    if (!(await fs.exists(candidate))) return { path: candidate, skipped: false };
  }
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
  destination: string;
  fetchPath: string;
  convert: boolean;
  output?: string;
}

/**
 * Downloads an Instagram post through the service: answers the outcome rather than throwing,
 * except when a path, folder or existence operation of the shell fails outside the fetches.
 */
export async function runInstagramDownload(
  input: InstagramDownloadInput,
): Promise<InstagramDownloadResult> {
  const { job, preset, settings, subtitlePreferences, updateJob, addLog } = input;
  const log = (level: NewLogEntry["level"], message: string) =>
    addLog({ level, message, jobId: job.id });
  const refuse = (failDetail: string): InstagramDownloadResult => {
    log("warn", failDetail);
    return { code: 1, failDetail };
  };
  if (subtitlePreferences.mode !== "off")
    return refuse("Instagram DownloadGram path does not support subtitles yet.");
  const args = applyFormatOverride(job, preset);
  if (
    job.overrides?.format?.toLowerCase() === "avi" ||
    optionValue(args, "--merge-output-format").toLowerCase() === "avi"
  )
    return refuse("Instagram DownloadGram path does not support AVI conversion.");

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
  let folder = job.overrides?.downloadDir?.trim()
    ? job.overrides.downloadDir
    : settings.defaultDownloadDir;
  if (!folder?.trim()) folder = await shellPath.downloadDir();
  const ownTemplate = job.overrides?.filenameTemplate?.trim()
    ? job.overrides.filenameTemplate
    : preset.filenameTemplate?.trim()
      ? preset.filenameTemplate
      : undefined;
  const template = ownTemplate
    ? normalizeOutputTemplate(ownTemplate)
    : settings.fileCollision === "rename"
      ? "%(title)s [%(id)s].%(ext)s"
      : "%(title)s.%(ext)s";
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

  const idText = resolution.shortcode || job.id;
  const carousel = resolution.kind === "carousel";
  let target: string;
  let singleTarget: { path: string; skipped: boolean } | undefined;
  const extensionFor = (item: InstagramMediaItem) =>
    item.type === "video" && plan ? (plan.outputExt ?? "mp4") : sourceExtension(item);
  if (carousel) {
    const name =
      safeFileName(fillTemplate(withoutExtensionPlaceholder(template), title, idText).trim()) ||
      safeFileName(title) ||
      "instagram";
    target = await shellPath.join(folder, name);
    if ((await fs.exists(target)) && settings.fileCollision === "rename") {
      const base = name || "instagram-carousel";
      for (let k = 2; ; k += 1) {
        const candidate = await shellPath.join(folder, `${base} (${k})`);
        if (!(await fs.exists(candidate))) {
          target = candidate;
          break;
        }
      }
    }
    await fs.mkdir(target, { recursive: true });
  } else {
    const ext = extensionFor(items[0]);
    let name = fillTemplate(template.replace(/%\(ext\)s/gi, ext), title, idText);
    if (!name.includes(`.${ext}`)) name = `${name}.${ext}`;
    name = safeFileName(name.trim()) || `instagram.${ext}`;
    singleTarget = await collisionPath(folder, name, settings.fileCollision);
    target = singleTarget.path;
  }

  const n = items.length;
  const plans: PlannedItem[] = [];
  const outputs = new Map<InstagramMediaItem, string>();
  let foundInPlace = false;
  for (const item of items) {
    const i = item.index + 1;
    if (plan?.mode === "audio" && item.type === "image") {
      log("info", `Skipping Instagram image ${i}/${n} for audio extraction preset`);
      continue;
    }
    const ext = extensionFor(item);
    const chosen = carousel
      ? await collisionPath(
          target,
          `${String(item.index + 1).padStart(2, "0")}.${ext}`,
          settings.fileCollision,
        )
      : singleTarget!;
    if (chosen.skipped) {
      foundInPlace = true;
      outputs.set(item, chosen.path);
      log("info", `Skipping existing Instagram item ${i}/${n}`);
      continue;
    }
    const convert = item.type === "video" && plan !== undefined;
    plans.push({
      item,
      destination: chosen.path,
      fetchPath: convert ? `${chosen.path}.source.${sourceExtension(item)}` : chosen.path,
      convert,
    });
  }

  const outputList = () =>
    items.flatMap((item) => {
      const found = outputs.get(item) ?? plans.find((p) => p.item === item)?.destination;
      return found ? [found] : [];
    });
  const locationOf = (destination: string) => (carousel ? target : destination);
  const converting = plans.some((p) => p.convert);
  const weight = converting ? 70 : 95;
  const m = plans.length;
  let firstFetched: string | undefined;

  if (m > 0) {
    const k = Math.min(m, 2);
    updateJob(job.id, {
      status: "Downloading",
      phase: "Downloading streams",
      statusDetail:
        m === 1 ? "Downloading Instagram media" : `Downloading carousel (${k} at a time)`,
      progress: 0,
      speed: undefined,
      eta: undefined,
      outputPaths: outputList(),
      outputPath: locationOf(plans[0].destination),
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
    // A failed fetch stops the pool from taking further items, and fetches still in flight then
    // leave the job alone: the run has already answered with the failure.
    const worker = async () => {
      while (failure === undefined && next < plans.length) {
        const entry = plans[next++];
        const i = entry.item.index + 1;
        log("info", `Downloading Instagram ${entry.item.type} ${i}/${n} → ${entry.destination}`);
        try {
          await downloadUrlToFile(entry.item.downloadUrl, entry.fetchPath, job.url);
        } catch (error) {
          failure ??= `Instagram download failed: ${String(error)}`;
          return;
        }
        if (failure !== undefined) return;
        done += 1;
        firstFetched ??= entry.destination;
        if (!entry.convert) outputs.set(entry.item, entry.destination);
        const all = done === m;
        updateJob(job.id, {
          status: "Downloading",
          phase: "Downloading streams",
          statusDetail: all
            ? converting
              ? "Downloads finished, preparing conversion"
              : "Finalizing Instagram download"
            : m === 1
              ? "Downloading Instagram media"
              : `Carousel downloaded ${done}/${m}`,
          progress: Math.max(1, Math.round((done / m) * weight)),
          outputPaths: outputList(),
          outputPath: locationOf(entry.destination),
        });
      }
    };
    await Promise.all(Array.from({ length: k }, worker));
    if (failure !== undefined) return { code: 1, failDetail: failure };

    const conversions = plans.filter((p) => p.convert);
    let converted = 0;
    const tools = { resolveTool, runTool };
    for (const entry of conversions) {
      const result = await runInstagramConversion(
        job,
        entry.item,
        updateJob,
        addLog,
        entry.fetchPath,
        entry.destination,
        plan!,
        tools,
      );
      if (!result.ok) return { code: 1, failDetail: result.failDetail };
      await deleteFile(entry.fetchPath).catch(() => undefined);
      outputs.set(entry.item, entry.destination);
      converted += 1;
      updateJob(job.id, {
        status: "Post-processing",
        phase: "Converting with FFmpeg",
        progress: 70 + Math.round((converted / conversions.length) * 25),
        outputPaths: outputList(),
        outputPath: locationOf(entry.destination),
      });
    }
  } else {
    log("info", "Instagram download skipped because the target files already exist");
  }

  const finalOutput = carousel ? target : (firstFetched ?? target);
  const ordered = items.flatMap((item) => (outputs.has(item) ? [outputs.get(item)!] : []));
  const finalList = ordered.length ? ordered : [finalOutput];
  if (settings.saveMetadataFiles) {
    const metadataPath = carousel
      ? await shellPath.join(target, "instagram.info.json")
      : `${splitName(finalOutput).stem}.info.json`;
    const content = {
      extractor: "downloadgram",
      webpage_url: job.url,
      title,
      kind: resolution.kind,
      shortcode: resolution.shortcode,
      provider: resolution.providerInstance,
      output_paths: finalList,
      items: items.map((item) => ({
        index: item.index,
        type: item.type,
        id: item.id,
        source_url: item.sourceUrl,
        thumbnail_url: item.thumbnailUrl,
        suggested_filename: item.suggestedFilename,
      })),
    };
    try {
      await writeTextFile(metadataPath, JSON.stringify(content, null, 2));
      log("info", `Instagram metadata backup saved: ${metadataPath}`);
    } catch (error) {
      log("warn", `Instagram metadata backup failed: ${errorText(error)}`);
    }
  }
  updateJob(job.id, {
    outputPath: finalOutput,
    outputPaths: finalList,
    title,
    progress: 100,
    phase: "Generating thumbnail",
    statusDetail: "Finalizing Instagram download",
  });
  return {
    code: 0,
    lastKnownOutputPath: finalOutput,
    outputPaths: finalList,
    resolved: resolution,
    foundInPlace,
  };
}
