// The newest published version of each tool. The host asks the release sources; when it cannot,
// the page asks the same source itself, so a lookup answers whenever either way works. A lookup
// never fails: every problem goes to the log and the answer is null.

import { invoke } from "../core/bridge";
import { errorText, fetchGitHubJson, fetchTextWithTimeout } from "../core/commands";
import { addLog, type NewLogEntry } from "../core/logs";
import type { ToolId, ToolRecord } from "./toolsStore";

export type Track = "stable" | "nightly";

const githubApi = "https://api.github.com";
const ffmpegBuilds = "https://www.gyan.dev";
const denoDownloads = "https://dl.deno.land";

const sources: Readonly<Record<ToolId, Readonly<Record<Track, string>>>> = {
  "yt-dlp": {
    stable: `${githubApi}/repos/yt-dlp/yt-dlp/releases/latest`,
    nightly: `${githubApi}/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest`,
  },
  ffmpeg: {
    stable: `${ffmpegBuilds}/ffmpeg/builds/release-version`,
    nightly: `${ffmpegBuilds}/ffmpeg/builds/git-version`,
  },
  aria2: {
    stable: `${githubApi}/repos/aria2/aria2/releases/latest`,
    nightly: `${githubApi}/repos/aria2/aria2/releases/latest`,
  },
  deno: {
    stable: `${denoDownloads}/release-latest.txt`,
    nightly: `${denoDownloads}/release-latest.txt`,
  },
};

/** The address a tool's newest version is read from on a track; shown and logged as its source. */
export function latestSourceFor(id: ToolId, track: Track): string {
  return sources[id][track];
}

export function trackOfChannel(channel: string | null | undefined): Track {
  return channel === "nightly" ? "nightly" : "stable";
}

function withoutOneV(text: string): string {
  return text.replace(/^v/i, "").trim();
}

function firstWord(text: string): string {
  return text.trim().split(/\s+/u)[0] ?? "";
}

function tagOf(release: unknown): string {
  const tag = (release as { tag_name?: unknown } | null)?.tag_name;
  return typeof tag === "string" ? tag : "";
}

/** Where a lookup's log lines go: the log, unless the caller collects them itself. */
export type LookupReport = (entry: NewLogEntry) => void;

/**
 * Asks the host for a tool's newest version, and the source itself when the host cannot.
 * `channel` is given only to the tools that have tracks; `fallback` reads the source's answer.
 */
async function lookUp(
  tool: ToolId,
  command: string,
  channel: string | undefined,
  fallback: (source: string) => Promise<string>,
  notFoundIn: "GitHub response" | "response",
  report: LookupReport = addLog,
): Promise<string | null> {
  const withChannel = channel !== undefined;
  report({
    level: "command",
    message: `Checking latest ${tool} version${withChannel ? ` (${channel})` : ""}...`,
    command: withChannel
      ? `invoke("${command}", { channel: "${channel}" })`
      : `invoke("${command}")`,
  });
  try {
    const answer = await invoke<unknown>(command, withChannel ? { channel } : {});
    const version = typeof answer === "string" ? answer.trim() : "";
    return version || null;
  } catch (error) {
    report({ level: "warn", message: `${tool} latest version check failed: ${errorText(error)}` });
  }
  try {
    const version = await fallback(latestSourceFor(tool, trackOfChannel(channel)));
    if (version) return version;
    report({ level: "warn", message: `Latest ${tool} version not found in ${notFoundIn}` });
  } catch (error) {
    report({
      level: "warn",
      message: `${tool} latest version fallback failed: ${errorText(error)}`,
    });
  }
  return null;
}

const fromGitHubTag = async (source: string) => withoutOneV(tagOf(await fetchGitHubJson(source)));
const fromTextFile = async (source: string) =>
  withoutOneV(firstWord(await fetchTextWithTimeout(source)));
const fromAria2Tag = async (source: string) =>
  withoutOneV(tagOf(await fetchGitHubJson(source)).replace(/^release-/i, ""));

export const fetchLatestYtDlpVersion = (channel = "stable", report?: LookupReport) =>
  lookUp("yt-dlp", "fetch_latest_ytdlp_version", channel, fromGitHubTag, "GitHub response", report);

export const fetchLatestFfmpegVersion = (channel = "stable", report?: LookupReport) =>
  lookUp("ffmpeg", "fetch_latest_ffmpeg_version", channel, fromTextFile, "response", report);

export const fetchLatestAria2Version = (report?: LookupReport) =>
  lookUp("aria2", "fetch_latest_aria2_version", undefined, fromAria2Tag, "GitHub response", report);

export const fetchLatestDenoVersion = (report?: LookupReport) =>
  lookUp("deno", "fetch_latest_deno_version", undefined, fromTextFile, "response", report);

/** The lookup of a tool on the track its channel names. */
export function fetchLatestVersionFor(id: ToolId, channel?: string): Promise<string | null> {
  switch (id) {
    case "yt-dlp":
      return fetchLatestYtDlpVersion(channel || "stable");
    case "ffmpeg":
      return fetchLatestFfmpegVersion(channel || "stable");
    case "aria2":
      return fetchLatestAria2Version();
    case "deno":
      return fetchLatestDenoVersion();
  }
}

/** The version each record would be installed at: its known latest, else a lookup on its track. */
export async function targetVersionsOf(
  records: readonly ToolRecord[],
): Promise<Record<string, string>> {
  const found = await Promise.all(
    records.map(async (record) => {
      if (record.latestVersion) return [record.id, record.latestVersion] as const;
      try {
        const latest = await fetchLatestVersionFor(record.id, record.channel || "stable");
        return latest ? ([record.id, latest] as const) : null;
      } catch {
        return null;
      }
    }),
  );
  return Object.fromEntries(found.filter((entry) => entry !== null));
}
