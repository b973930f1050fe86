// Which site a link belongs to, where that changes what the Downloads workspace offers:
// SponsorBlock works only on YouTube, and Instagram posts may go through the web resolver.

import { YOUTUBE_HOSTS } from "../engine/links";
import type { MediaCollectionSummary } from "../engine/types";

const INSTAGRAM_DOMAIN = "instagram.com";

function hostOf(text: string): string | undefined {
  try {
    return new URL(text).hostname.toLowerCase();
  } catch {
    return undefined;
  }
}

export function isYouTubeUrl(text: string): boolean {
  const host = hostOf(text);
  if (host === undefined) {
    const lower = text.toLowerCase();
    return lower.includes("youtube.com") || lower.includes("youtu.be");
  }
  return YOUTUBE_HOSTS.has(host);
}

export function isInstagramUrl(text: string): boolean {
  const host = hostOf(text);
  return host !== undefined && (host === INSTAGRAM_DOMAIN || host.endsWith(`.${INSTAGRAM_DOMAIN}`));
}

/** What an Instagram post holds, as the composer words it. */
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

export function summarizeInstagramCollection(
  summary: MediaCollectionSummary | undefined,
): InstagramCollectionSummary | undefined {
  if (!summary) return undefined;
  const itemCount = summary.totalItems;
  const kind = summary.kind || (itemCount > 1 ? "carousel" : "single");
  const hasImage = summary.imageCount > 0;
  const hasVideo = summary.videoCount > 0;
  return {
    kind,
    itemCount,
    imageCount: summary.imageCount,
    videoCount: summary.videoCount,
    hasImage,
    hasVideo,
    isImageOnly: hasImage && !hasVideo,
    isVideoOnly: hasVideo && !hasImage,
    isMixedCarousel: kind === "carousel" && hasImage && hasVideo,
  };
}
