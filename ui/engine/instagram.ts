// Instagram links are fetched without yt-dlp by default: the link is posted to an outside
// download service (DownloadGram), the media items are read out of the HTML it answers, and each
// item is fetched by the host, two at a time, and converted with ffmpeg when the preset asks for
// another format or for audio. The service's addresses are configurable (tests point them at a
// stand-in on 127.0.0.1).

import { deleteFile, errorText, writeTextFile } from "../core/commands";
import type { NewLogEntry } from "../core/logs";
import type { Settings } from "../core/settings";
import { fs, path as shellPath } from "../core/shell";
import { normalizeOutputTemplate } from "./commandBuilder";
import {
  applyFormatOverride,
  optionValue,
  planFfmpegConversion,
  runInstagramConversion,
  type FfmpegConversionPlan,
} from "./formats";
import { downloadUrlToFile, postFormForText } from "./http";
import type { SubtitlePreferences } from "./subtitles";
import { resolveTool, runTool } from "./toolInvocation";
import type {
  DownloadJob,
  FormatOption,
  JobPatch,
  MediaCollectionSummary,
  MediaMetadata,
  Preset,
} from "./types";

export const INSTAGRAM_DOMAIN = "instagram.com";

export interface InstagramProvider {
  id: string;
  label: string;
  enabled: boolean;
  endpoint: string;
  referer: string;
  origin: string;
  formFields: [string, string][];
  parser: string;
  tokenMode: "jwt-query" | "none";
  resultBlockSelectors: string[];
  downloadLinkSelector: string;
  thumbnailSelector: string;
  mediaIconSelector: string;
  lastChecked: string;
  notes: string;
}

export type InstagramItemType = "image" | "video";

export interface InstagramMediaItem {
  index: number;
  id: string;
  type: InstagramItemType;
  downloadUrl: string;
  thumbnailUrl: string | null;
  sourceUrl: string | null;
  suggestedFilename: string | null;
  provider: string;
}

export interface InstagramResolution {
  provider: "downloadgram";
  providerInstance: string;
  sourceUrl: string;
  shortcode: string;
  resourceType: "post" | "reel" | "tv" | "unknown";
  kind: "carousel" | "single";
  items: InstagramMediaItem[];
  resolvedAt: string;
}

export interface InstagramCollectionSummary {
  kind: string;
  itemCount: number;
  imageCount: number;
  videoCount: number;
  hasImage: boolean;
  hasVideo: boolean;
  isImageOnly: boolean;
  isVideoOnly: boolean;
  isMixedCarousel: boolean;
}

function builtInProvider(
  id: string,
  label: string,
  site: string,
  formFields: [string, string][],
  resultBlockSelectors: string[],
): InstagramProvider {
  return {
    id,
    label,
    enabled: true,
    endpoint: `https://api.${site}/media`,
    referer: `https://${site}/`,
    origin: `https://${site}`,
    formFields,
    parser: id,
    tokenMode: "jwt-query",
    resultBlockSelectors,
    downloadLinkSelector: "a[href]",
    thumbnailSelector: "img[src]",
    mediaIconSelector: ".format-icon i",
    lastChecked: "2026-05-05",
    notes: "The site's live form posts the link with these fields and answers result blocks.",
  };
}

export const BUILT_IN_INSTAGRAM_PROVIDERS: readonly InstagramProvider[] = [
  builtInProvider(
    "downloadgram-app",
    "DownloadGram App",
    "downloadgram.app",
    [],
    [".download-items"],
  ),
  builtInProvider(
    "downloadgram-org",
    "DownloadGram Org",
    "downloadgram.org",
    [["v", "3"]],
    [".download-items", ".dlsection", "#downloadhere"],
  ),
];

let providers: readonly InstagramProvider[] = BUILT_IN_INSTAGRAM_PROVIDERS;

/** Points the path at other service addresses (a stand-in in tests); null restores the built-in. */
export function setInstagramProviders(next: readonly InstagramProvider[] | null): void {
  providers = next ?? BUILT_IN_INSTAGRAM_PROVIDERS;
}

/** The providers that take part: enabled and complete. */
export function activeInstagramProviders(): InstagramProvider[] {
  return providers.filter(
    (p) =>
      p.enabled !== false &&
      Boolean(p.id && p.endpoint && p.referer && p.origin && p.tokenMode) &&
      p.resultBlockSelectors.length > 0,
  );
}

// The page itself and its local files are served under this host; an item address there would
// let the service steer the host's fetch into the application.
const OWN_HOSTS = new Set(["localhost"]);

export function isInstagramUrl(url: string): boolean {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === INSTAGRAM_DOMAIN || host.endsWith(`.${INSTAGRAM_DOMAIN}`);
  } catch {
    return false;
  }
}

// ---- reading the service's answer ----------------------------------------------------------

/** Undoes JavaScript string escapes as the service's script writes them. */
export function unescapeScriptText(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c !== "\\" || i === text.length - 1) {
      out += c;
      continue;
    }
    const next = text[++i];
    const hex = (digits: number) => {
      const code = text.slice(i + 1, i + 1 + digits);
      if (new RegExp(`^[0-9a-fA-F]{${digits}}$`).test(code)) {
        out += String.fromCharCode(parseInt(code, 16));
        i += digits;
      } else {
        out += next;
      }
    };
    if (next === "x") hex(2);
    else if (next === "u") hex(4);
    else
      out +=
        { n: "\n", r: "\r", t: "\t", b: "\b", f: "\f" }[next as "n" | "r" | "t" | "b" | "f"] ??
        next;
  }
  return out;
}

const PAYLOAD_MARKERS = ["['innerHTML']=", ".innerHTML=", ".html("];

function quotedPayload(answer: string): string | undefined {
  for (const marker of PAYLOAD_MARKERS) {
    for (let at = answer.indexOf(marker); at >= 0; at = answer.indexOf(marker, at + 1)) {
      let i = at + marker.length;
      while (/\s/.test(answer[i] ?? "")) i += 1;
      if (answer[i] === "=") {
        i += 1;
        while (/\s/.test(answer[i] ?? "")) i += 1;
      }
      const quote = answer[i];
      if (quote !== "'" && quote !== '"') continue;
      let end = i + 1;
      while (end < answer.length && !(answer[end] === quote && answer[end - 1] !== "\\")) end += 1;
      if (end >= answer.length) throw "DownloadGram payload string was not terminated.";
      let inner = answer.slice(i + 1, end);
      if (quote === '"') inner = inner.replace(/\\"/g, '"');
      return unescapeScriptText(inner);
    }
  }
  return undefined;
}

/** The HTML that holds the result blocks, from the service's answer; fails with its text. */
export function extractHtmlPayload(answer: string): string {
  const trimmed = answer.trim();
  if (trimmed.startsWith("{") && trimmed.endsWith("}")) {
    const parsed = JSON.parse(trimmed) as Record<string, unknown>;
    const message =
      typeof parsed.message === "string"
        ? parsed.message
        : typeof parsed.error === "string"
          ? parsed.error
          : undefined;
    if (message !== undefined) throw `DownloadGram API error: ${message}`;
  }
  const alertAt = answer.indexOf("pushAlert(");
  if (alertAt >= 0) {
    const open = answer.indexOf("'", alertAt);
    const close = open >= 0 ? answer.indexOf("')", open + 1) : -1;
    if (close > open) {
      const alert = unescapeScriptText(answer.slice(open + 1, close)).trim();
      if (alert) throw alert;
    }
  }
  if (trimmed.startsWith("<")) return trimmed;
  const payload = quotedPayload(answer);
  if (payload === undefined) throw "Could not find DownloadGram HTML payload.";
  return payload.trim();
}

function absoluteAddress(value: string | null | undefined, origin: string): string | undefined {
  const raw = (value ?? "").trim();
  if (!raw || raw === "#" || /^javascript:/i.test(raw)) return undefined;
  try {
    const url = new URL(raw, origin);
    if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
    if (OWN_HOSTS.has(url.hostname.toLowerCase())) return undefined;
    return url.href;
  } catch {
    return undefined;
  }
}

interface TokenData {
  filename?: string;
  url?: string;
}

function tokenData(downloadUrl: string): TokenData {
  try {
    const token = new URL(downloadUrl).searchParams.get("token") ?? "";
    const parts = token.split(".");
    if (parts.length < 2) return {};
    let base64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (base64.length % 4 !== 0) base64 += "=";
    const json = JSON.parse(
      new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))),
    );
    const data: TokenData = {};
    if (typeof json?.filename === "string") data.filename = json.filename;
    if (typeof json?.url === "string") data.url = json.url;
    return data;
  } catch {
    return {};
  }
}

function lastPathSegment(url: string): string | undefined {
  try {
    const segments = new URL(url).pathname.split("/").filter((s) => s !== "");
    const last = segments.at(-1);
    return last === undefined ? undefined : decodeURIComponent(last);
  } catch {
    return undefined;
  }
}

function itemId(token: TokenData, n: number): string {
  const raw = (token.filename ?? token.url ?? `item-${n + 1}`).replace(/^https?:\/\//i, "");
  const id = raw
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .toLowerCase();
  return id || `item-${n + 1}`;
}

/** The media items of the service's HTML, one per result block that has a usable address. */
export function parseInstagramItems(
  html: string,
  provider: InstagramProvider,
): InstagramMediaItem[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const blocks = doc.querySelectorAll(provider.resultBlockSelectors.join(","));
  const items: InstagramMediaItem[] = [];
  blocks.forEach((block, n) => {
    const link = block.querySelector(provider.downloadLinkSelector);
    const downloadUrl = absoluteAddress(link?.getAttribute("href"), provider.origin);
    if (!downloadUrl) return;
    const thumbnail = block.querySelector(provider.thumbnailSelector);
    const token = tokenData(downloadUrl);
    const jwt = provider.tokenMode === "jwt-query";
    const icon = (
      block.querySelector(provider.mediaIconSelector)?.getAttribute("class") ?? ""
    ).toLowerCase();
    const named = `${token.filename ?? ""} ${token.url ?? ""}`.toLowerCase();
    const type: InstagramItemType = icon.includes("video")
      ? "video"
      : icon.includes("photo") || icon.includes("image")
        ? "image"
        : /\.(mp4|mov|webm)(\b|$)/.test(named)
          ? "video"
          : "image";
    const sourceUrl = jwt ? (token.url ?? null) : null;
    const suggestedFilename = jwt
      ? (token.filename ?? (token.url ? (lastPathSegment(token.url) ?? null) : null))
      : null;
    items.push({
      index: n,
      id: itemId(token, n),
      type,
      downloadUrl,
      thumbnailUrl: absoluteAddress(thumbnail?.getAttribute("src"), provider.origin) ?? null,
      sourceUrl,
      suggestedFilename,
      provider: provider.id,
    });
  });
  return items;
}

function linkParts(url: string): {
  shortcode: string;
  resourceType: InstagramResolution["resourceType"];
} {
  let segments: string[] = [];
  try {
    segments = new URL(url).pathname.split("/").filter((s) => s !== "");
  } catch {
    // Not a link: no shortcode.
  }
  const first = (segments[0] ?? "").toLowerCase();
  const shortcode =
    segments.length >= 2 && ["p", "reel", "tv"].includes(segments[0]) ? segments[1] : "instagram";
  const resourceType =
    first === "p" ? "post" : first === "reel" ? "reel" : first === "tv" ? "tv" : "unknown";
  return { shortcode, resourceType };
}

/** Resolves a post through the providers in order; rejects with the last provider's failure. */
export async function resolveInstagramMedia(url: string): Promise<InstagramResolution> {
  if (!isInstagramUrl(url)) throw "DownloadGram resolver only accepts Instagram URLs.";
  let failure: string | undefined;
  for (const provider of activeInstagramProviders()) {
    try {
      const form = new URLSearchParams([["url", url], ...provider.formFields, ["lang", "en"]]);
      const answer = await postFormForText(
        provider.endpoint,
        form.toString(),
        provider.referer,
        provider.origin,
      );
      const items = parseInstagramItems(extractHtmlPayload(answer), provider);
      if (items.length === 0) throw `${provider.label} returned no downloadable media items.`;
      return {
        provider: "downloadgram",
        providerInstance: provider.id,
        sourceUrl: url,
        ...linkParts(url),
        kind: items.length > 1 ? "carousel" : "single",
        items,
        resolvedAt: new Date().toISOString(),
      };
    } catch (error) {
      failure = error instanceof Error ? error.message : String(error);
    }
  }
  throw failure ?? "DownloadGram resolution failed.";
}

export function instagramTitle(resolution: InstagramResolution | undefined, url: string): string {
  const fromLink = linkParts(url);
  const shortcode = resolution?.shortcode ?? fromLink.shortcode;
  const type = resolution?.resourceType ?? fromLink.resourceType;
  if (type === "reel") return `Instagram reel ${shortcode}`;
  if (type === "tv") return `Instagram IGTV ${shortcode}`;
  if (type === "post")
    return resolution && resolution.items.length > 1
      ? `Instagram carousel ${shortcode}`
      : `Instagram post ${shortcode}`;
  return `Instagram media ${shortcode}`;
}

function firstThumbnail(items: readonly InstagramMediaItem[]): string | undefined {
  const thumbnail = items[0]?.thumbnailUrl?.trim();
  if (thumbnail) return thumbnail;
  return items.find((item) => item.type === "image" && item.downloadUrl)?.downloadUrl;
}

function collectionSummary(resolution: InstagramResolution): MediaCollectionSummary {
  const videoCount = resolution.items.filter((item) => item.type === "video").length;
  return {
    totalItems: resolution.items.length,
    imageCount: resolution.items.length - videoCount,
    videoCount,
    kind: resolution.kind,
  };
}

const countLabel = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The metadata probe's answer for an Instagram link on the web path (no chapters). */
export async function probeInstagramMetadata(
  url: string,
): Promise<Omit<MediaMetadata, "chapters">> {
  const resolution = await resolveInstagramMedia(url);
  const summary = collectionSummary(resolution);
  const formats: FormatOption[] = [];
  if (summary.imageCount > 0)
    formats.push({
      id: "ig:images",
      label: countLabel(summary.imageCount, "image"),
      hasVideo: false,
      hasAudio: false,
      formatSelector: "original",
    });
  if (summary.videoCount > 0)
    formats.push({
      id: "ig:videos",
      label: countLabel(summary.videoCount, "video"),
      hasVideo: true,
      hasAudio: true,
      formatSelector: "original",
    });
  return {
    title: instagramTitle(resolution, url),
    thumbnailUrl: firstThumbnail(resolution.items) ?? "",
    mediaCollectionSummary: summary,
    hasManualSubtitles: false,
    hasAutoSubtitles: false,
    availableSubtitleLanguages: [],
    formats,
  };
}

export function summarizeInstagramCollection(
  summary: MediaCollectionSummary | undefined,
): InstagramCollectionSummary | undefined {
  if (!summary) return undefined;
  const kind = summary.kind || (summary.totalItems > 1 ? "carousel" : "single");
  const hasImage = summary.imageCount > 0;
  const hasVideo = summary.videoCount > 0;
  return {
    kind,
    itemCount: summary.totalItems,
    imageCount: summary.imageCount,
    videoCount: summary.videoCount,
    hasImage,
    hasVideo,
    isImageOnly: hasImage && !hasVideo,
    isVideoOnly: hasVideo && !hasImage,
    isMixedCarousel: kind === "carousel" && hasImage && hasVideo,
  };
}

// ---- the download --------------------------------------------------------------------------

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
    };

/** A name that every file system takes: no control or reserved characters, no trailing dots. */
export function safeFileName(name: string): string {
  return name
    .replace(/[\u0000-\u001f<>:"/\\|?*]/g, "-")
    .replace(/\s+/g, " ")
    .replace(/\.+$/, "")
    .trim();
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
  };
}
