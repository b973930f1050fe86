// Whether a yt-dlp run saved anything, and why not. yt-dlp 2023.03.04 exits with code 0 when an
// option kept it from saving (a size limit, a filter on the title, the date or the views, subtitles
// missing in the languages asked for) and with code 101 when an option stopped it early
// ("--break-on-reject", "--break-on-existing", "--max-downloads"), whether or not it saved a file
// first. So neither code tells the outcome: the run's own files do, and yt-dlp's line says why
// when there are none.

import { parseYtDlpArgs } from "../core/ytDlpOptions";
import { optionValue } from "./formats";
import type { PlacementRecord } from "./types";

const CHECK_OPTIONS = "Check the preset's options, then retry.";

// yt-dlp's lines for a video an option left out, each with yt-dlp's reason in its first group and
// the options that can give it. A title is printed in some of them, so a page can print such a
// line of its own: a line counts only where the run has an option that gives it. A line of two
// titles' places is first looked at for its end, so that a title holding the words between them
// many times is not read again from each.
const LEFT_OUT: readonly [RegExp, readonly string[]][] = [
  [
    /^\[download\] (File is (?:larger|smaller) than (?:max|min)-filesize \(.*\))\. Aborting\.$/,
    ["--max-filesize", "--min-filesize"],
  ],
  [
    /^(?=.*\), skipping \.\.$)\[download\] (.* does not pass filter \(.*\)), skipping \.\.$/,
    ["--match-filters"],
  ],
  [/^(?=.*"$)\[download\] (".*" title did not match pattern ".*")$/, ["--match-title"]],
  [/^(?=.*"$)\[download\] (".*" title matched reject pattern ".*")$/, ["--reject-title"]],
  [
    /^\[download\] (\S+ upload date is not in range .*)$/,
    ["--date", "--datebefore", "--dateafter"],
  ],
  [
    /^\[download\] (Skipping .*, because it has (?:not reached minimum|exceeded the maximum) view count \(\d+\/\d+\))$/,
    ["--min-views", "--max-views"],
  ],
  [/^\[download\] (Skipping ".*" because it is age restricted)$/, ["--age-limit"]],
];
const NO_SUBTITLES = "[info] There's no subtitles for the requested languages";

/**
 * The reader of a run's lines for why yt-dlp saved nothing: answers yt-dlp's reason when the line
 * is one in which it says so. `list` is the run's argument list, which names the options that can
 * leave a video out and the subtitle languages asked for.
 */
export function notSavedReader(list: readonly string[]): (line: string) => string | undefined {
  const options = new Set(parseYtDlpArgs(list).map((read) => read.option));
  const leftOut = LEFT_OUT.filter(([, givenBy]) => givenBy.some((option) => options.has(option)));
  const languages = optionValue(list, "--sub-langs");
  const asked = languages ? ` (${languages.split(",").join(", ")})` : "";
  const noSubtitles = options.has("--skip-download")
    ? `there are no subtitles in the requested languages${asked}. Choose other subtitle languages, then retry.`
    : undefined;
  return (line) => {
    if (line === NO_SUBTITLES) return noSubtitles;
    for (const [pattern] of leftOut) {
      const match = pattern.exec(line);
      if (match) return `${match[1]}. ${CHECK_OPTIONS}`;
    }
    return undefined;
  };
}

// Options that make yt-dlp save no media: it only simulates, lists or prints.
const NO_DOWNLOAD = new Set([
  "--simulate",
  "--skip-download",
  "--list-formats",
  "--list-subs",
  "--list-thumbnails",
  "--dump-json",
  "--dump-single-json",
  "--print",
  "--get-url",
  "--get-title",
  "--get-id",
  "--get-thumbnail",
  "--get-description",
  "--get-duration",
  "--get-filename",
  "--get-format",
]);

/** The first option of the preset that asks yt-dlp to save no media, as yt-dlp names it. */
function noDownloadOption(presetArgs: readonly string[]): string | undefined {
  const options = parseYtDlpArgs(presetArgs).map((read) => read.option);
  if (options.includes("--no-simulate")) return undefined;
  return options.find((option) => option !== undefined && NO_DOWNLOAD.has(option));
}

/**
 * Why a run that yt-dlp ended as it should saved nothing, or nothing when it saved a file. A run
 * saved nothing when it reported no file and either said why (a size limit that left the media out
 * does not make the details written before it a download) or left no finished file to place.
 */
export function nothingSavedReason(
  reported: readonly string[],
  plan: PlacementRecord,
  reason: string | undefined,
  presetArgs: readonly string[],
): string | undefined {
  if (reported.length > 0) return undefined;
  if (reason) return `Nothing was saved: ${reason}`;
  if (plan.moves.length > 0 || plan.main !== undefined) return undefined;
  // Worded without the tools' names, which the download doctor takes for a broken tool.
  const option = noDownloadOption(presetArgs);
  if (option) return `Nothing to save: the preset's ${option} asks for no download.`;
  return "Nothing was saved, and no reason was given. Open Logs for this job for full details.";
}
