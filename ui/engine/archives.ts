// What the app has downloaded before, kept as plain text files in the archive folder:
// "urls.txt" (the app's own list of links), "yt-dlp.txt" (yt-dlp's archive for ordinary
// downloads) and one "watchlist-{id}.txt" per follow (yt-dlp's archive for that follow).
//
// yt-dlp honours only the last "--download-archive" it is given, so the command line of a
// follow's download names the follow's archive alone: that is the file the follow checker reads
// to skip items already fetched. The app's own "urls.txt" is checked before every run.

import { errorMessage, getAppPaths, joinPath, readTextFile, writeTextFile } from "../core/commands";
import { isMissingFileFailure, isUnreadableFileFailure } from "../core/hostFailures";
import { reportKeptAside } from "../core/unreadableFileReports";
import { moveUnreadableAside } from "../core/unreadableCopies";

const collator = new Intl.Collator();

export function normalizeArchiveUrl(url: string): string {
  return url.trim();
}

async function archiveFile(name: string): Promise<string> {
  const { archiveDir } = await getAppPaths();
  return joinPath(archiveDir, name);
}

export const urlsArchivePath = () => archiveFile("urls.txt");
export const ytDlpArchivePath = () => archiveFile("yt-dlp.txt");
export const watchlistArchivePath = (followId: string) => archiveFile(`watchlist-${followId}.txt`);

function archiveLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** Lines of a file; one not written yet has none. A read that failed is passed on. */
async function readLines(path: string): Promise<string[]> {
  try {
    return archiveLines(await readTextFile(path));
  } catch (error) {
    if (isMissingFileFailure(errorMessage(error))) return [];
    throw error;
  }
}

/**
 * The ids a yt-dlp archive holds, one a line ("{extractor} {id}"); none when it cannot be read,
 * so that nothing is taken for archived on the word of a file that could not be checked.
 */
export async function readArchiveIds(path: string): Promise<Set<string>> {
  try {
    return new Set(await readLines(path));
  } catch {
    return new Set();
  }
}

/**
 * The links of "urls.txt". A list that could not be read fails, rather than reading as empty:
 * the next record would write the empty list over it.
 */
export async function readDownloadedUrls(): Promise<Set<string>> {
  return new Set(await readLines(await urlsArchivePath()));
}

export async function isDownloadedBefore(url: string): Promise<boolean> {
  const wanted = normalizeArchiveUrl(url);
  if (!wanted) return false;
  return (await readDownloadedUrls()).has(wanted);
}

/** The whole text of "urls.txt" for a set of links: sorted, one a line, ending in a line feed. */
export function formatDownloadedUrls(urls: Iterable<string>): string {
  return `${[...urls].sort(collator.compare).join("\n")}\n`;
}

// Runs that finish together would otherwise both read the old list and the later write would
// drop the link of the earlier one; records are therefore made one after another.
let recording: Promise<unknown> = Promise.resolve();

/** Adds a link to "urls.txt", rewriting the file in order; a link already there writes nothing. */
export function recordDownloaded(url: string): Promise<void> {
  const next = recording.then(() => recordNow(url));
  recording = next.catch(() => undefined);
  return next;
}

async function recordNow(url: string): Promise<void> {
  const entry = normalizeArchiveUrl(url);
  if (!entry) return;
  const path = await urlsArchivePath();
  const urls = await readOrSetAside(path);
  if (urls.has(entry)) return;
  urls.add(entry);
  await writeTextFile(path, formatDownloadedUrls(urls));
}

/**
 * The list to extend. One that is there but is no UTF-8 text (edited by hand in another
 * encoding, say) is moved aside whole, and the user told where, before a new list starts; any
 * other failure, such as a long list's text lost on its way from the host, leaves the file alone
 * and fails the record.
 */
async function readOrSetAside(path: string): Promise<Set<string>> {
  try {
    return new Set(await readLines(path));
  } catch (error) {
    if (!isUnreadableFileFailure(errorMessage(error))) throw error;
    reportKeptAside("urls.txt", await moveUnreadableAside(path));
    return new Set();
  }
}

/** Item ids of a follow's archive: the last word of every line ("youtube abc123" gives "abc123"). */
export async function readWatchlistArchiveIds(followId: string): Promise<Set<string>> {
  // yt-dlp keeps this file and skips what it lists by itself; an unreadable one only costs the
  // checker its shortcut.
  const lines = await readLines(await watchlistArchivePath(followId)).catch(() => []);
  return new Set(lines.map((line) => line.split(/\s+/).at(-1)!));
}
