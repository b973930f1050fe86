// The two yt-dlp runs that look at a link before anything is downloaded: the link check (can
// yt-dlp read it at all?) and the flat playlist listing (which items does a playlist hold?).

import { errorMessage, getAppPaths } from "../core/commands";
import { appendCookiesArgs } from "./commandBuilder";
import {
  classifyUrlHost,
  linkCheckArgs,
  playlistListingArgs,
  playlistListingFromRun,
  UNDOWNLOADABLE_LINK_MESSAGE,
  urlSupportFromRun,
} from "./links";
import { isInstagramUrl, resolveInstagramMedia } from "./instagram";
import { resolveTool, runTool, ytDlpChildEnv } from "./toolInvocation";
import type { PlaylistListing, UrlSupport } from "./types";

export const LINK_CHECK_TIMEOUT_MS = 20_000;
export const PLAYLIST_LISTING_TIMEOUT_MS = 120_000;

function cookiesArgs(): string[] {
  const list: string[] = [];
  appendCookiesArgs(list);
  return list;
}

/** Whether yt-dlp can read a link: "supported", "unsupported" or "unknown"; never fails. */
export async function checkUrlSupport(url: string): Promise<UrlSupport> {
  if (classifyUrlHost(url) === "unsupported") return "unsupported";
  // Instagram links are read by the outside download service, not by yt-dlp.
  if (isInstagramUrl(url)) {
    try {
      return (await resolveInstagramMedia(url)).items.length > 0 ? "supported" : "unknown";
    } catch {
      return "unknown";
    }
  }
  const args = linkCheckArgs(url, cookiesArgs());
  if (!args) return "unsupported";
  try {
    const ytDlp = await resolveTool("yt-dlp");
    const result = await runTool(ytDlp, "yt-dlp", args, {
      env: ytDlpChildEnv(),
      timeoutMs: LINK_CHECK_TIMEOUT_MS,
    });
    return urlSupportFromRun(result);
  } catch {
    return "unknown";
  }
}

async function ytDlpCacheDir(): Promise<string | undefined> {
  try {
    return (await getAppPaths()).ytdlpCacheDir || undefined;
  } catch {
    return undefined;
  }
}

/**
 * The items of a playlist link, at most 400. Rejects with an error whose message is the text to
 * show: yt-dlp's own error output, "No playlist items found…", or the tool run's failure.
 */
export async function listPlaylist(url: string): Promise<PlaylistListing> {
  const args = playlistListingArgs(url, cookiesArgs(), await ytDlpCacheDir());
  if (!args) throw new Error(UNDOWNLOADABLE_LINK_MESSAGE);
  const ytDlp = await resolveTool("yt-dlp");
  let result;
  try {
    result = await runTool(ytDlp, "yt-dlp", args, {
      env: ytDlpChildEnv(),
      timeoutMs: PLAYLIST_LISTING_TIMEOUT_MS,
    });
  } catch (error) {
    throw new Error(errorMessage(error));
  }
  const listing = playlistListingFromRun(result, url);
  if (!listing.ok) throw new Error(listing.error);
  return listing.value;
}

/** The name the follow checker knows the listing by. */
export const listFlatPlaylist = listPlaylist;
