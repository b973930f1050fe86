// Reading a version and a build label out of what a tool prints for its version probe. The rules
// cover the builds users meet: release and git builds of the FFmpeg providers, the distributions'
// own builds ("ffmpeg version 5.1.9-0+deb12u1"), "aria2 version 1.36.0", "deno 2.9.6 (stable…)".

export function firstLine(text: string): string {
  const trimmed = text.trim();
  const end = trimmed.search(/\r?\n/);
  return (end < 0 ? trimmed : trimmed.slice(0, end)).trim();
}

/** The word that follows `keyword` (any letter case) as a word of its own, or "". */
export function wordAfter(line: string, keyword: string): string {
  const escaped = keyword.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const match = new RegExp(`(?:^|\\s)${escaped}\\s+(\\S+)`, "i").exec(line);
  return match ? match[1] : "";
}

export interface FfmpegVersion {
  version: string;
  /** The version word names a git build (a nightly). */
  gitBuild: boolean;
}

const datedGit = /^(\d{4}-\d{2}-\d{2})-git-([0-9a-f]+)/i;
const numberedGit = /^N-\d+-g([0-9a-fA-F]+)-(\d{4})(\d{2})(\d{2})$/;
const dotted = /^\d+(?:\.\d+)+/;
const numbered = /^N-\d+/i;

export function parseFfmpegVersion(line: string): FfmpegVersion {
  const word = wordAfter(line, "version");
  let match = datedGit.exec(word);
  if (match) return { version: `${match[1]}-git-${match[2].toLowerCase()}`, gitBuild: true };
  match = numberedGit.exec(word);
  if (match) {
    const [, hash, year, month, day] = match;
    return { version: `${year}-${month}-${day}-git-${hash.toLowerCase()}`, gitBuild: true };
  }
  match = dotted.exec(word);
  if (match) return { version: match[0], gitBuild: false };
  match = numbered.exec(word);
  if (match) return { version: match[0], gitBuild: true };
  return { version: word || line || "Detected", gitBuild: false };
}

/** The build label of an FFmpeg: where it comes from, refined by what its banner or path say. */
export function ffmpegVariant(line: string, path: string, isLocal: boolean): string {
  const base = isLocal ? "Bundled" : "System";
  const banner = line.toLowerCase();
  const where = path.toLowerCase();
  if (parseFfmpegVersion(line).gitBuild || banner.includes("-git-")) return "Nightly";
  if (banner.includes("shared") || where.includes("shared")) return "Shared";
  if (banner.includes("full_build") || banner.includes("full-build") || where.includes("-full"))
    return isLocal ? "Bundled (Full)" : "Full Build";
  if (banner.includes("essentials")) return "Essentials";
  return base;
}

/** The version of a tool that prints "<keyword> <version> …" on its first line. */
export function versionAfterKeyword(stdout: string, keyword: string): string {
  const line = firstLine(stdout);
  return wordAfter(line, keyword) || line || "Detected";
}
