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
