// Instagram posts may go through the web resolver instead of yt-dlp, which changes what the
// Downloads workspace offers for them.

import type { MediaCollectionSummary } from "../engine/types";

const INSTAGRAM_DOMAIN = "instagram.com";

export function isInstagramUrl(text: string): boolean {
  let host: string;
  try {
    host = new URL(text).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === INSTAGRAM_DOMAIN || host.endsWith(`.${INSTAGRAM_DOMAIN}`);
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
