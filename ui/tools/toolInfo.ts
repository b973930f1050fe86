// What the front end knows about each managed tool besides its record: the words shown for it,
// the files it is made of, its home page and rough download size, and how a pip installation of
// yt-dlp is recognised from its path.

import { fileNameOf } from "../core/pathNames";
import type { ToolId, ToolRecord } from "./toolsStore";

export const toolDescriptions: Readonly<Record<ToolId, string>> = {
  "yt-dlp": "Core media downloader engine",
  ffmpeg: "Audio & video processing",
  aria2: "Multi-connection downloads",
  deno: "JavaScript runtime for challenges",
};

export const toolHomePages: Readonly<Record<ToolId, string>> = {
  "yt-dlp": "https://github.com/yt-dlp/yt-dlp",
  ffmpeg: "https://ffmpeg.org",
  aria2: "https://aria2.github.io",
  deno: "https://deno.com",
};

/** Rough download sizes in MB, summed up for the setup prompt. */
export const toolDownloadSizesMb: Readonly<Record<ToolId, number>> = {
  "yt-dlp": 16,
  ffmpeg: 140,
  aria2: 5,
  deno: 31,
};

/** Only these tools publish a nightly track. */
export const channelToolIds: readonly ToolId[] = ["yt-dlp", "ffmpeg"];

export function hasChannels(id: string): boolean {
  return (channelToolIds as readonly string[]).includes(id);
}

/** The release track of a record: nightly only where the tool has one and the record asks. */
export function trackOf(record: Pick<ToolRecord, "id" | "channel">): "stable" | "nightly" {
  return hasChannels(record.id) && record.channel === "nightly" ? "nightly" : "stable";
}

/** The executable a tool's records and host commands refer to, without ".exe". */
export const toolBinaryBaseNames: Readonly<Record<ToolId, string>> = {
  "yt-dlp": "yt-dlp",
  ffmpeg: "ffmpeg",
  aria2: "aria2c",
  deno: "deno",
};

export function isWindowsPlatform(): boolean {
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);
}

/**
 * Whether the tool's makers publish a build this system can download. aria2 publishes Windows
 * builds only: here the app's install of it can only fail, and a newer aria2 comes with the
 * system's packages.
 */
export function hasBuildForThisSystem(id: ToolId): boolean {
  return id !== "aria2" || isWindowsPlatform();
}

/** A tool the app's own download can install or update: missing or newer, with a build here. */
export function isUpdatableHere(record: Pick<ToolRecord, "id" | "status" | "updateAvailable">) {
  return (
    hasBuildForThisSystem(record.id) &&
    (record.updateAvailable === true || record.status === "Missing")
  );
}

/**
 * Whether a copy lies among the files the system's packages own (/usr, /bin, /sbin, but not
 * /usr/local). A pip or in-place update of it can only fail as a normal user, and as root would
 * overwrite the package's files behind the package manager's back.
 */
export function isSystemPackagePath(path: string | null | undefined): boolean {
  if (!path || isWindowsPlatform()) return false;
  if (path.startsWith("/usr/local/")) return false;
  return ["/usr/", "/bin/", "/sbin/"].some((root) => path.startsWith(root));
}

export const SYSTEM_PACKAGE_REASON =
  "Installed by the system's packages: update it with the system's package manager";

export function isPipInstallPath(path: string | null | undefined): boolean {
  if (!path) return false;
  const normalized = path.toLowerCase().replace(/\\/g, "/");
  const name = fileNameOf(normalized);
  if (name !== "yt-dlp" && name !== "yt-dlp.exe" && !name.startsWith("yt-dlp.")) return false;
  return normalized.includes("/scripts/") || normalized.includes("/site-packages/");
}

export function isPipManagedYtDlp(
  record: Pick<ToolRecord, "id" | "variant" | "systemPath" | "path">,
): boolean {
  if (record.id !== "yt-dlp") return false;
  return (
    record.variant?.toLowerCase() === "pip" ||
    isPipInstallPath(record.systemPath) ||
    isPipInstallPath(record.path)
  );
}

export function pipVariantFor(path: string | null | undefined): string | undefined {
  return isPipInstallPath(path) ? "pip" : undefined;
}

/** "<name> v<version>" when the version is known, else the name alone. */
export function toolLabel(name: string, version?: string | null): string {
  return version ? `${name} v${version}` : name;
}
