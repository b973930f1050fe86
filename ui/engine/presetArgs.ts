// Whether a preset's arguments can stand before the app's own options. yt-dlp reads the whole
// list at once: an option at the end of the preset that lacks its value takes the app's next
// option for it, and the app's next values then become links; "--" makes links of everything
// after it; a word that is no option's value is a link; and an alias may take the name of an
// option the app passes, or end the options itself. The editor names such a list before it is
// saved, and a run refuses one that came in another way (a file, an import, an older version).
//
// An option yt-dlp 2023.03.04 does not know (a later yt-dlp's, or an alias of an earlier preset)
// takes values this reader cannot count; yt-dlp itself refuses one it does not know.

import { redactSecretArgs } from "../core/secrets";
import { shellWords } from "../core/shellWords";
import { aliasSpelling, isYtDlpOption, parseYtDlpArgs, type ParsedArg } from "../core/ytDlpOptions";

const ENDS_OPTIONS =
  "makes yt-dlp read every argument after it as a link, the app's own options too";

/** What is wrong with an "--alias" definition, or nothing. */
function aliasProblem(names: string, expansion: string): string | undefined {
  for (const name of names.split(",")) {
    const spelling = aliasSpelling(name);
    if (isYtDlpOption(spelling))
      return `"${name.trim()}" is already yt-dlp's option "${spelling}", and an alias of that name would change what the app's own options do.`;
  }
  if (shellWords(expansion).some((word) => word.text === "--"))
    return `"${names}" is an alias that holds "--", which ${ENDS_OPTIONS}.`;
  return undefined;
}

function readProblem(read: ParsedArg, shown: readonly string[]): string | undefined {
  const written = shown[read.start];
  if (read.missing === 1)
    return `"${written}" lacks its value, so yt-dlp would take the app's own next option for it.`;
  if (read.missing)
    return `"${written}" lacks ${read.missing} values, so yt-dlp would take the app's own next options for them.`;
  if (read.broken) return `"${written}" gives a value to an option that takes none.`;
  if (read.option === undefined && written === "--") return `"--" ${ENDS_OPTIONS}.`;
  if (read.option === undefined && !read.unknown)
    return `"${written}" is no option, and yt-dlp would read it as a link.`;
  if (read.option === "--alias" && read.values) return aliasProblem(read.values[0], read.values[1]);
  return undefined;
}

/**
 * Why a preset's arguments cannot stand before the app's own options, naming the argument as the
 * preset's card shows it: a stray piece may be part of a password an earlier editor split.
 */
export function presetArgsProblem(args: readonly string[]): string | undefined {
  const shown = redactSecretArgs(args);
  for (const read of parseYtDlpArgs(args)) {
    const problem = readProblem(read, shown);
    if (problem) return problem;
  }
  return undefined;
}

/** The failure reason of a run whose preset's arguments cannot stand as they are. */
export function presetArgsRefusedReason(problem: string): string {
  return `Refused: ${problem} Edit the preset's arguments in Presets, then retry.`;
}

// ---- files the preset names ------------------------------------------------------------------

// The options whose value is a file or folder yt-dlp reads or writes for itself, never a download,
// each with the place of the path among its values. yt-dlp reads a relative one against its
// working folder: the download's own folder, which goes at the download's end, and from which
// whatever it holds is put in the download folder as downloaded. Before downloads had folders of
// their own, yt-dlp ran in the download folder, where such a file lives on from run to run.
// Left as they are: "--output" and "--paths", which say where the downloads go (below the
// download's folder, and from there into the download folder); "--config-locations", refused
// before the run (see `presetPathsGuard`); "--exec" and "--exec-before-download", commands that
// run in the download's folder by design; "--cookies-from-browser", whose profile is a browser's.
const FILE_OPTIONS: ReadonlyMap<string, number> = new Map([
  ["--download-archive", 0],
  ["--batch-file", 0],
  ["--load-info-json", 0],
  ["--cookies", 0],
  ["--cache-dir", 0],
  ["--ffmpeg-location", 0],
  ["--netrc-location", 0],
  ["--client-certificate", 0],
  ["--client-certificate-key", 0],
  ["--sponskrub-location", 0],
  // Its file is an output template: a "%" of the folder is doubled.
  ["--print-to-file", 1],
]);

/** A path yt-dlp reads against its working folder: not absolute, not "~…", not standard input. */
function isRelativePath(path: string): boolean {
  return path !== "" && path !== "-" && !path.startsWith("/") && !path.startsWith("~");
}

export type AnchoredArgs = { ok: true; args: string[] } | { ok: false; reason: string };

/**
 * The preset's arguments with each relative file of an option yt-dlp reads or writes for itself
 * (see `FILE_OPTIONS`) made absolute in the download folder; refused when an alias names such a
 * file by a relative path, which is known only once yt-dlp runs.
 */
export function anchoredPresetArgs(args: readonly string[], downloadFolder: string): AnchoredArgs {
  const reads = parseYtDlpArgs(args);
  const anchored: string[] = [];
  for (const read of reads) {
    const at = FILE_OPTIONS.get(read.option ?? "");
    if (read.option === "--alias" && read.values) {
      const inner = parseYtDlpArgs(shellWords(read.values[1]).map((word) => word.text));
      const named = inner.find((option) => {
        const path = option.values?.[FILE_OPTIONS.get(option.option ?? "") ?? -1];
        return path !== undefined && isRelativePath(path);
      });
      if (named) {
        return {
          ok: false,
          reason: `Refused: the preset's alias "${read.values[0]}" names a file of yt-dlp's own by a relative path ("${named.words.join(" ")}"), which yt-dlp would read in the download's own folder. Give the option in the preset itself, or the file's full path, then retry.`,
        };
      }
    }
    const value = at === undefined || read.alias ? undefined : read.values?.[at];
    if (value === undefined || !isRelativePath(value)) {
      // Each read as standalone arguments: the list means what it meant.
      anchored.push(...read.words);
      continue;
    }
    const folder =
      read.option === "--print-to-file" ? downloadFolder.replace(/%/g, "%%") : downloadFolder;
    const values = [...read.values!];
    values[at!] = `${folder.replace(/\/+$/, "")}/${value.replace(/^(\.\/)+/, "")}`;
    anchored.push(read.option!, ...values);
  }
  return { ok: true, args: anchored };
}
