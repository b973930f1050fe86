// Instagram links are fetched without yt-dlp by default: the link is posted to an outside
// download service (DownloadGram), the media items are read out of the HTML it answers, and each
// item is fetched by the host, two at a time, and converted with ffmpeg when the preset asks for
// another format or for audio. The service's addresses are configurable (tests point them at a
// stand-in on 127.0.0.1). This file resolves a link through the services; reading their answer
// and the download itself live beside it.

import { postFormForText } from "./http";
import {
  extractHtmlPayload,
  parseInstagramItems,
  type InstagramMediaItem,
  type InstagramProvider,
} from "./instagramParser";
import type { FormatOption, MediaCollectionSummary, MediaMetadata } from "./types";

export const INSTAGRAM_DOMAIN = "instagram.com";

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

export function isInstagramUrl(url: string): boolean {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === INSTAGRAM_DOMAIN || host.endsWith(`.${INSTAGRAM_DOMAIN}`);
  } catch {
    return false;
  }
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

export function firstThumbnail(items: readonly InstagramMediaItem[]): string | undefined {
  const thumbnail = items[0]?.thumbnailUrl?.trim();
  if (thumbnail) return thumbnail;
  return items.find((item) => item.type === "image" && item.downloadUrl)?.downloadUrl;
}

export function collectionSummary(resolution: InstagramResolution): MediaCollectionSummary {
  const videoCount = resolution.items.filter((item) => item.type === "video").length;
  return {
    totalItems: resolution.items.length,
    imageCount: resolution.items.length - videoCount,
    videoCount,
    kind: resolution.kind,
  };
}

export const countLabel = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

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
