// The newest published version of each tool. The host asks the release sources; when it cannot,
// the page asks the same source itself, so a lookup answers whenever either way works. A lookup
// never fails: every problem goes to the log and the answer is null.

import { invoke } from "../core/bridge";
import { errorText, fetchGitHubJson, fetchTextWithTimeout } from "../core/commands";
import { addLog } from "../core/logs";
import type { ToolId } from "./toolsStore";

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

interface Lookup {
  /** The tool as the log names it. */
  tool: string;
  command: string;
  args: Record<string, unknown>;
  message: string;
  commandText: string;
  source: string;
  /** Asks the source from the page and forms the version; "" when there is none. */
  fallback: (source: string) => Promise<string>;
  notFound: string;
}

async function lookUp(lookup: Lookup): Promise<string | null> {
  addLog({ level: "command", message: lookup.message, command: lookup.commandText });
  try {
    const answer = await invoke<unknown>(lookup.command, lookup.args);
    const version = typeof answer === "string" ? answer.trim() : "";
    return version || null;
  } catch (error) {
    addLog({
      level: "warn",
      message: `${lookup.tool} latest version check failed: ${errorText(error)}`,
    });
  }
  try {
    const version = await lookup.fallback(lookup.source);
    if (!version) {
      addLog({ level: "warn", message: lookup.notFound });
      return null;
    }
    return version;
  } catch (error) {
    addLog({
      level: "warn",
      message: `${lookup.tool} latest version fallback failed: ${errorText(error)}`,
    });
    return null;
  }
}

const fromGitHubTag = async (source: string) => withoutOneV(tagOf(await fetchGitHubJson(source)));
const fromTextFile = async (source: string) =>
  withoutOneV(firstWord(await fetchTextWithTimeout(source)));

export function fetchLatestYtDlpVersion(channel = "stable"): Promise<string | null> {
  return lookUp({
    tool: "yt-dlp",
    command: "fetch_latest_ytdlp_version",
    args: { channel },
    message: `Checking latest yt-dlp version (${channel})...`,
    commandText: `invoke("fetch_latest_ytdlp_version", { channel: "${channel}" })`,
    source: latestSourceFor("yt-dlp", trackOfChannel(channel)),
    fallback: fromGitHubTag,
    notFound: "Latest yt-dlp version not found in GitHub response",
  });
}

export function fetchLatestFfmpegVersion(channel = "stable"): Promise<string | null> {
  return lookUp({
    tool: "ffmpeg",
    command: "fetch_latest_ffmpeg_version",
    args: { channel },
    message: `Checking latest ffmpeg version (${channel})...`,
    commandText: `invoke("fetch_latest_ffmpeg_version", { channel: "${channel}" })`,
    source: latestSourceFor("ffmpeg", trackOfChannel(channel)),
    fallback: fromTextFile,
    notFound: "Latest ffmpeg version not found in response",
  });
}

export function fetchLatestAria2Version(): Promise<string | null> {
  return lookUp({
    tool: "aria2",
    command: "fetch_latest_aria2_version",
    args: {},
    message: "Checking latest aria2 version...",
    commandText: `invoke("fetch_latest_aria2_version")`,
    source: latestSourceFor("aria2", "stable"),
    fallback: async (source) =>
      withoutOneV(tagOf(await fetchGitHubJson(source)).replace(/^release-/i, "")),
    notFound: "Latest aria2 version not found in GitHub response",
  });
}

export function fetchLatestDenoVersion(): Promise<string | null> {
  return lookUp({
    tool: "deno",
    command: "fetch_latest_deno_version",
    args: {},
    message: "Checking latest deno version...",
    commandText: `invoke("fetch_latest_deno_version")`,
    source: latestSourceFor("deno", "stable"),
    fallback: fromTextFile,
    notFound: "Latest deno version not found in response",
  });
}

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
