// Finding a usable link in free text and telling what kind of link it is; the argument lists
// and answer readers of the link check and the flat playlist listing.

import type { Outcome, PlaylistEntry, PlaylistListing, ToolRunResult, UrlSupport } from "./types";
import { withoutInvisibleCharacters } from "./names";

/** Sites the app knows; every subdomain of a listed domain counts too. */
export const SUPPORTED_HOSTS: readonly string[] = [
  "youtube.com",
  "youtu.be",
  "tiktok.com",
  "instagram.com",
  "facebook.com",
  "fb.watch",
  "x.com",
  "twitter.com",
  "twitch.tv",
  "vimeo.com",
  "soundcloud.com",
];

const YOUTUBE_MAIN = "youtube.com";
const YOUTUBE_SHORT = "youtu.be";

/** YouTube's hosts, in lower case: the site, its web, mobile and music sites, and short links. */
export const YOUTUBE_HOSTS: ReadonlySet<string> = new Set([
  YOUTUBE_MAIN,
  `www.${YOUTUBE_MAIN}`,
  `m.${YOUTUBE_MAIN}`,
  `music.${YOUTUBE_MAIN}`,
  YOUTUBE_SHORT,
]);

const IMAGE_LINK_PATTERN = /\.(avif|bmp|gif|jpe?g|png|svg|webp)(?:$|[?#])/i;

/** Shown when an entry point is handed a link that yt-dlp must never receive. */
export const UNDOWNLOADABLE_LINK_MESSAGE = "Only http and https links can be downloaded";

/** Playlist listings stop after this many entries. */
export const PLAYLIST_ENTRY_LIMIT = 400;

export const NO_PLAYLIST_ITEMS_MESSAGE =
  "No playlist items found. The list may be private (try cookies.txt) or empty.";

function parseAnyUrl(text: string): URL | undefined {
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

// The URL parser drops control characters at the ends and tabs and line breaks inside, but the
// link handed to yt-dlp is the text as given; a NUL inside cannot even be passed to a process.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

/**
 * The text as an absolute http or https URL, or nothing. Control characters other than the
 * blanks and line ends around the text make it no link.
 */
export function parseHttpUrl(text: string): URL | undefined {
  if (CONTROL_CHARACTER.test(text.trim())) return undefined;
  const url = parseAnyUrl(text);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return undefined;
  return url;
}

/**
 * Whether a link may be handed to yt-dlp. Only web links qualify: anything else could name a
 * local file or, starting with "-", be read as an option.
 */
export function isDownloadableUrl(text: string): boolean {
  return parseHttpUrl(text) !== undefined;
}

function withoutWww(host: string): string {
  return host.toLowerCase().replace(/^www\./, "");
}

function isSupportedHost(host: string): boolean {
  return SUPPORTED_HOSTS.some((domain) => host === domain || host.endsWith(`.${domain}`));
}

function isYouTubeHost(host: string): boolean {
  return YOUTUBE_HOSTS.has(withoutWww(host));
}

/** The first link of a supported site in the text, serialised; nothing otherwise. */
export function extractSupportedUrl(text: string): string | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  const candidate = (/https?:\/\/\S+/i.exec(trimmed)?.[0] ?? trimmed).replace(
    /(?<![)\].,;])[)\].,;]+$/,
    "",
  );
  const url = parseHttpUrl(candidate);
  if (!url || !isSupportedHost(url.hostname)) return undefined;
  return url.href;
}

export function hostKey(url: string): string | undefined {
  const parsed = parseHttpUrl(url);
  return parsed ? withoutWww(parsed.hostname) : undefined;
}

export function isImageUrl(url: string): boolean {
  const parsed = parseHttpUrl(url);
  if (!parsed) return false;
  return IMAGE_LINK_PATTERN.test(parsed.pathname + parsed.search + parsed.hash);
}

export function classifyUrlHost(url: string): UrlSupport {
  const parsed = parseHttpUrl(url);
  if (!parsed) return "unsupported";
  return isSupportedHost(parsed.hostname) ? "supported" : "unknown";
}

function youTubeListParam(url: URL): string {
  return (url.searchParams.get("list") ?? "").trim();
}

/** "LL" (liked videos) and "UL…" lists hang off single videos and are not playlists. */
function isRealYouTubeList(list: string): boolean {
  return list !== "" && !list.startsWith("UL") && list !== "LL";
}

function endsWithDomain(host: string, domain: string): boolean {
  return host.endsWith(domain);
}

export function isPlaylistUrl(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed) return false;
  const url = parseAnyUrl(trimmed);
  if (!url) {
    const lower = trimmed.toLowerCase();
    return lower.includes("list=") || lower.includes("/playlist");
  }
  const host = withoutWww(url.hostname);
  const path = url.pathname.toLowerCase();
  if (YOUTUBE_HOSTS.has(host))
    return path.includes("/playlist") || isRealYouTubeList(youTubeListParam(url));
  if (
    endsWithDomain(host, "soundcloud.com") &&
    (path.includes("/sets/") || path.includes("/playlists/"))
  )
    return true;
  if (endsWithDomain(host, "vimeo.com") && path.includes("/showcase/")) return true;
  if (endsWithDomain(host, "dailymotion.com") && path.includes("/playlist/")) return true;
  return /\/(?:playlists?|sets)\b/i.test(path);
}

function firstPathSegment(url: URL): string {
  const segment = url.pathname.split("/")[1] ?? "";
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The video id of a YouTube link that names a video inside a real playlist. */
function videoIdInPlaylist(text: string): string | undefined {
  const url = parseAnyUrl(text.trim());
  if (!url || !isYouTubeHost(url.hostname) || !isRealYouTubeList(youTubeListParam(url)))
    return undefined;
  const id =
    withoutWww(url.hostname) === YOUTUBE_SHORT
      ? firstPathSegment(url)
      : (url.searchParams.get("v") ?? "").trim();
  return id || undefined;
}

export function isYouTubeVideoInPlaylist(text: string): boolean {
  return videoIdInPlaylist(text) !== undefined;
}

export function youTubeWatchUrl(videoId: string): string {
  return `https://www.${YOUTUBE_MAIN}/watch?v=${encodeURIComponent(videoId)}`;
}

/** The watch link of the video alone, when the link names a video inside a playlist. */
export function singleVideoUrl(text: string): string | undefined {
  const id = videoIdInPlaylist(text);
  return id === undefined ? undefined : youTubeWatchUrl(id);
}

export function playlistEntryUrl(id: string, playlistUrl: string): string {
  if (!id) return playlistUrl;
  const url = parseAnyUrl(playlistUrl);
  return url && isYouTubeHost(url.hostname) ? youTubeWatchUrl(id) : playlistUrl;
}

/** A link as compared with another: its serialisation without the fragment. */
function linkKey(text: string): string {
  const url = parseHttpUrl(text.trim());
  if (!url) return text.trim();
  url.hash = "";
  return url.href;
}

/** What one entry of a listing downloads: a link, limited to one item of it when needed. */
export interface EntryDownload {
  url: string;
  playlistItem?: number;
}

/**
 * What each entry of a listing downloads, in the listing's order. An entry with a link of its
 * own downloads that link. The entries of a generic page with several videos all carry the
 * page's own link (or none, which stands for the page): such an entry downloads the page limited
 * to its position, as otherwise each of them would download every video of the page.
 */
export function entryDownloads(
  entries: readonly Pick<PlaylistEntry, "url" | "index">[],
  pageUrl: string,
): EntryDownload[] {
  const keys = entries.map((entry) => linkKey(entry.url));
  const uses = new Map<string, number>();
  for (const key of keys) uses.set(key, (uses.get(key) ?? 0) + 1);
  const page = linkKey(pageUrl);
  return entries.map((entry, i) => {
    const ownLink = keys[i] !== page && uses.get(keys[i]) === 1;
    return ownLink || entry.index <= 0
      ? { url: entry.url }
      : { url: entry.url, playlistItem: entry.index };
  });
}

/** A whole text read as a decimal number; NaN for anything else (hex, blanks, words). */
function readDecimal(text: string): number {
  return /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i.test(text) ? Number(text) : Number.NaN;
}

const PLACEHOLDER_VALUES = new Set(["NA", "None"]);

/** A field of the listing as text: yt-dlp writes an index or a duration as a number. */
function fieldText(value: unknown): string {
  if (typeof value === "number") return String(value);
  return typeof value === "string" ? value.trim() : "";
}

/**
 * One line of the listing (index, id, title, link and duration, written as JSON) as an entry;
 * `position` stands in for a missing index.
 */
export function parsePlaylistLine(
  line: string,
  playlistUrl: string,
  position: number,
): PlaylistEntry | undefined {
  let fields: unknown;
  try {
    fields = JSON.parse(line);
  } catch {
    return undefined;
  }
  if (!Array.isArray(fields) || fields.length < 3) return undefined;
  const [indexText, idText, titleText, rawLink, durationText] = fields.map(fieldText);
  const id = idText || indexText || `item-${position}`;
  if (id === "NA") return undefined;
  const rawTitle = withoutInvisibleCharacters(titleText).trim() || `Item ${position}`;

  const indexNumber = readDecimal(indexText);
  const index =
    Number.isFinite(indexNumber) && indexNumber > 0 ? Math.floor(indexNumber) : position;
  const link =
    // An entry's link becomes a job, and a job takes only a link that parses as http or https
    // (which also rules out the "NA" and "None" placeholders).
    !isDownloadableUrl(rawLink) ? playlistEntryUrl(id, playlistUrl) : rawLink;
  const duration = readDecimal(durationText);

  const entry: PlaylistEntry = {
    key: `${id}:${index}`,
    id,
    index,
    title: PLACEHOLDER_VALUES.has(rawTitle) ? `Item ${index}` : rawTitle,
    url: link,
  };
  if (Number.isFinite(duration) && duration > 0) entry.durationSeconds = duration;
  return entry;
}

/**
 * The print template of the listing: index, id, title, link and duration. Written as JSON, a
 * tab or a line break in a title stays in the title: in plain text it would make a field, or a
 * line of any entry the page chose.
 */
export const PLAYLIST_PRINT_TEMPLATE =
  "[%(playlist_index)j,%(id)j,%(title)j,%(webpage_url)j,%(duration)j]";

/**
 * The yt-dlp arguments of the flat playlist listing, or nothing for a link that is not a web
 * link. `cookiesArgs` are the cookies options of the settings; `cacheDir` the yt-dlp cache folder
 * when the application folders resolved.
 */
export function playlistListingArgs(
  url: string,
  cookiesArgs: string[],
  cacheDir?: string,
): string[] | undefined {
  if (!isDownloadableUrl(url)) return undefined;
  const args = [
    "--flat-playlist",
    "--skip-download",
    "--ignore-config",
    "--no-warnings",
    "--print",
    PLAYLIST_PRINT_TEMPLATE,
    url,
    ...cookiesArgs,
  ];
  return cacheDir ? ["--cache-dir", cacheDir, ...args] : args;
}

/** The listing from a finished yt-dlp run: its entries, or the failure text users see. */
export function playlistListingFromRun(
  result: ToolRunResult,
  playlistUrl: string,
): Outcome<PlaylistListing> {
  if (result.code !== 0) {
    const text =
      result.stderr.trim() || result.stdout.trim() || `yt-dlp exited with code ${result.code}`;
    return { ok: false, error: text.slice(0, 400) };
  }
  const lines = result.stdout
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  const entries: PlaylistEntry[] = [];
  const keys = new Set<string>();
  for (const line of lines) {
    const entry = parsePlaylistLine(line, playlistUrl, entries.length + 1);
    if (!entry || keys.has(entry.key)) continue;
    keys.add(entry.key);
    entries.push(entry);
    if (entries.length >= PLAYLIST_ENTRY_LIMIT) break;
  }
  if (entries.length === 0) return { ok: false, error: NO_PLAYLIST_ITEMS_MESSAGE };
  return {
    ok: true,
    value: {
      entries,
      count: entries.length,
      truncated: lines.length > entries.length || entries.length >= PLAYLIST_ENTRY_LIMIT,
    },
  };
}

/** The yt-dlp arguments of the link check, or nothing for a link that is not a web link. */
export function linkCheckArgs(url: string, cookiesArgs: string[]): string[] | undefined {
  if (!isDownloadableUrl(url)) return undefined;
  return [
    "--skip-download",
    "--no-playlist",
    "--flat-playlist",
    "--print",
    "%(id)s",
    url,
    ...cookiesArgs,
  ];
}

/** Reads the link check's yt-dlp run: an id printed means yt-dlp can read the link. */
export function urlSupportFromRun(result: ToolRunResult): UrlSupport {
  if (result.code === 0 && result.stdout.trim() !== "") return "supported";
  const stderr = result.stderr.toLowerCase();
  const refusals = ["unsupported url", "no suitable extractor", "unable to extract"];
  return refusals.some((text) => stderr.includes(text)) ? "unsupported" : "unknown";
}

/** The host name of a link without one leading "www." label, or "unknown". */
export function historyDomain(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return "unknown";
  }
}
