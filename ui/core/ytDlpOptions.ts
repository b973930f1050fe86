// How yt-dlp reads an argument list, for judging lists that come from outside (an imported
// preset) and for finding the secrets in any list before it is logged, shown or exported: which
// option each argument really is, whichever way it is written. yt-dlp parses with
// Python's optparse, which takes "--name=value", any beginning of a long name that names one
// option only ("--print-to" is --print-to-file), and clusters of one-letter options ("-xkf best"
// is -x -k -f best); an option that takes a value takes the next arguments whatever they hold.
//
// The table is yt-dlp 2023.03.04's: each option's spellings and how many values it takes, as
// printed by
//   python3 -c 'from yt_dlp.options import create_parser
//   for o in create_parser()._get_all_options():
//       print(o._short_opts + o._long_opts, o.nargs if o.takes_value() else 0)'
// An option a later yt-dlp adds is unknown here, and an unknown option is never taken as safe.
//
// An option it does not know is read with the arguments after it up to the next option or link:
// an alias that another list defines, or an option of a later yt-dlp, may take them as its values,
// and how many it takes cannot be known.
//
// "--alias NAMES OPTIONS" adds options while the list is read: from there on each name takes as
// many values as OPTIONS has fields ("{0}", "{}"), and yt-dlp reads OPTIONS, filled with them, as
// if it stood in the list in its place, so an option at its end that lacks a value takes the
// argument after the alias. What an alias sets is known only once it runs; it is read here as one
// option with all those values.

import { shellWords } from "./shellWords";

const OPTIONS: readonly (readonly [names: string, values: number])[] = [
  ["-h --help", 0],
  ["--version", 0],
  ["-U --update", 0],
  ["--no-update", 0],
  ["--update-to", 1],
  ["-i --ignore-errors", 0],
  ["--no-abort-on-error", 0],
  ["--abort-on-error --no-ignore-errors", 0],
  ["--dump-user-agent", 0],
  ["--list-extractors", 0],
  ["--extractor-descriptions", 0],
  ["--use-extractors --ies", 1],
  ["--force-generic-extractor", 0],
  ["--default-search", 1],
  ["--ignore-config --no-config", 0],
  ["--no-config-locations", 0],
  ["--config-locations", 1],
  ["--flat-playlist", 0],
  ["--no-flat-playlist", 0],
  ["--live-from-start", 0],
  ["--no-live-from-start", 0],
  ["--wait-for-video", 1],
  ["--no-wait-for-video", 0],
  ["--mark-watched", 0],
  ["--no-mark-watched", 0],
  ["--no-colors --no-colours", 0],
  ["--compat-options", 1],
  ["--alias", 2],
  ["--proxy", 1],
  ["--socket-timeout", 1],
  ["--source-address", 1],
  ["-4 --force-ipv4", 0],
  ["-6 --force-ipv6", 0],
  ["--enable-file-urls", 0],
  ["--geo-verification-proxy", 1],
  ["--cn-verification-proxy", 1],
  ["--geo-bypass", 0],
  ["--no-geo-bypass", 0],
  ["--geo-bypass-country", 1],
  ["--geo-bypass-ip-block", 1],
  ["--playlist-start", 1],
  ["--playlist-end", 1],
  ["-I --playlist-items", 1],
  ["--match-title", 1],
  ["--reject-title", 1],
  ["--min-filesize", 1],
  ["--max-filesize", 1],
  ["--date", 1],
  ["--datebefore", 1],
  ["--dateafter", 1],
  ["--min-views", 1],
  ["--max-views", 1],
  ["--match-filters", 1],
  ["--no-match-filter", 0],
  ["--break-match-filters", 1],
  ["--no-break-match-filters", 0],
  ["--no-playlist", 0],
  ["--yes-playlist", 0],
  ["--age-limit", 1],
  ["--download-archive", 1],
  ["--no-download-archive", 0],
  ["--max-downloads", 1],
  ["--break-on-existing", 0],
  ["--break-on-reject", 0],
  ["--break-per-input", 0],
  ["--no-break-per-input", 0],
  ["--skip-playlist-after-errors", 1],
  ["--include-ads", 0],
  ["--no-include-ads", 0],
  ["-N --concurrent-fragments", 1],
  ["-r --limit-rate --rate-limit", 1],
  ["--throttled-rate", 1],
  ["-R --retries", 1],
  ["--file-access-retries", 1],
  ["--fragment-retries", 1],
  ["--retry-sleep", 1],
  ["--skip-unavailable-fragments --no-abort-on-unavailable-fragments", 0],
  ["--abort-on-unavailable-fragments --no-skip-unavailable-fragments", 0],
  ["--keep-fragments", 0],
  ["--no-keep-fragments", 0],
  ["--buffer-size", 1],
  ["--resize-buffer", 0],
  ["--no-resize-buffer", 0],
  ["--http-chunk-size", 1],
  ["--test", 0],
  ["--playlist-reverse", 0],
  ["--no-playlist-reverse", 0],
  ["--playlist-random", 0],
  ["--lazy-playlist", 0],
  ["--no-lazy-playlist", 0],
  ["--xattr-set-filesize", 0],
  ["--hls-prefer-native", 0],
  ["--hls-prefer-ffmpeg", 0],
  ["--hls-use-mpegts", 0],
  ["--no-hls-use-mpegts", 0],
  ["--download-sections", 1],
  ["--downloader --external-downloader", 1],
  ["--downloader-args --external-downloader-args", 1],
  ["-a --batch-file", 1],
  ["--no-batch-file", 0],
  ["--id", 0],
  ["-P --paths", 1],
  ["-o --output", 1],
  ["--output-na-placeholder", 1],
  ["--autonumber-size", 1],
  ["--autonumber-start", 1],
  ["--restrict-filenames", 0],
  ["--no-restrict-filenames", 0],
  ["--windows-filenames", 0],
  ["--no-windows-filenames", 0],
  ["--trim-filenames --trim-file-names", 1],
  ["-w --no-overwrites", 0],
  ["--force-overwrites --yes-overwrites", 0],
  ["--no-force-overwrites", 0],
  ["-c --continue", 0],
  ["--no-continue", 0],
  ["--part", 0],
  ["--no-part", 0],
  ["--mtime", 0],
  ["--no-mtime", 0],
  ["--write-description", 0],
  ["--no-write-description", 0],
  ["--write-info-json", 0],
  ["--no-write-info-json", 0],
  ["--write-annotations", 0],
  ["--no-write-annotations", 0],
  ["--write-playlist-metafiles", 0],
  ["--no-write-playlist-metafiles", 0],
  ["--clean-info-json --clean-infojson", 0],
  ["--no-clean-info-json --no-clean-infojson", 0],
  ["--write-comments --get-comments", 0],
  ["--no-write-comments --no-get-comments", 0],
  ["--load-info-json --load-info", 1],
  ["--cookies", 1],
  ["--no-cookies", 0],
  ["--cookies-from-browser", 1],
  ["--no-cookies-from-browser", 0],
  ["--cache-dir", 1],
  ["--no-cache-dir", 0],
  ["--rm-cache-dir", 0],
  ["--write-thumbnail", 0],
  ["--no-write-thumbnail", 0],
  ["--write-all-thumbnails", 0],
  ["--list-thumbnails", 0],
  ["--write-link", 0],
  ["--write-url-link", 0],
  ["--write-webloc-link", 0],
  ["--write-desktop-link", 0],
  ["-q --quiet", 0],
  ["--no-warnings", 0],
  ["-s --simulate", 0],
  ["--no-simulate", 0],
  ["--ignore-no-formats-error", 0],
  ["--no-ignore-no-formats-error", 0],
  ["--skip-download --no-download", 0],
  ["-O --print", 1],
  ["--print-to-file", 2],
  ["-g --get-url", 0],
  ["-e --get-title", 0],
  ["--get-id", 0],
  ["--get-thumbnail", 0],
  ["--get-description", 0],
  ["--get-duration", 0],
  ["--get-filename", 0],
  ["--get-format", 0],
  ["-j --dump-json", 0],
  ["-J --dump-single-json", 0],
  ["--print-json", 0],
  ["--force-write-archive --force-write-download-archive --force-download-archive", 0],
  ["--newline", 0],
  ["--no-progress", 0],
  ["--progress", 0],
  ["--console-title", 0],
  ["--progress-template", 1],
  ["-v --verbose", 0],
  ["--dump-pages --dump-intermediate-pages", 0],
  ["--write-pages", 0],
  ["--load-pages", 0],
  ["--youtube-print-sig-code", 0],
  ["--print-traffic --dump-headers", 0],
  ["-C --call-home", 0],
  ["--no-call-home", 0],
  ["--encoding", 1],
  ["--legacy-server-connect", 0],
  ["--no-check-certificates", 0],
  ["--prefer-insecure --prefer-unsecure", 0],
  ["--user-agent", 1],
  ["--referer", 1],
  ["--add-headers", 1],
  ["--bidi-workaround", 0],
  ["--sleep-requests", 1],
  ["--sleep-interval --min-sleep-interval", 1],
  ["--max-sleep-interval", 1],
  ["--sleep-subtitles", 1],
  ["-f --format", 1],
  ["-S --format-sort", 1],
  ["--format-sort-force --S-force", 0],
  ["--no-format-sort-force", 0],
  ["--video-multistreams", 0],
  ["--no-video-multistreams", 0],
  ["--audio-multistreams", 0],
  ["--no-audio-multistreams", 0],
  ["--all-formats", 0],
  ["--prefer-free-formats", 0],
  ["--no-prefer-free-formats", 0],
  ["--check-formats", 0],
  ["--check-all-formats", 0],
  ["--no-check-formats", 0],
  ["-F --list-formats", 0],
  ["--list-formats-as-table", 0],
  ["--list-formats-old --no-list-formats-as-table", 0],
  ["--merge-output-format", 1],
  ["--allow-unplayable-formats", 0],
  ["--no-allow-unplayable-formats", 0],
  ["--write-subs --write-srt", 0],
  ["--no-write-subs --no-write-srt", 0],
  ["--write-auto-subs --write-automatic-subs", 0],
  ["--no-write-auto-subs --no-write-automatic-subs", 0],
  ["--all-subs", 0],
  ["--list-subs", 0],
  ["--sub-format", 1],
  ["--sub-langs --srt-langs", 1],
  ["-u --username", 1],
  ["-p --password", 1],
  ["-2 --twofactor", 1],
  ["-n --netrc", 0],
  ["--netrc-location", 1],
  ["--video-password", 1],
  ["--ap-mso", 1],
  ["--ap-username", 1],
  ["--ap-password", 1],
  ["--ap-list-mso", 0],
  ["--client-certificate", 1],
  ["--client-certificate-key", 1],
  ["--client-certificate-password", 1],
  ["-x --extract-audio", 0],
  ["--audio-format", 1],
  ["--audio-quality", 1],
  ["--remux-video", 1],
  ["--recode-video", 1],
  ["--postprocessor-args --ppa", 1],
  ["-k --keep-video", 0],
  ["--no-keep-video", 0],
  ["--post-overwrites", 0],
  ["--no-post-overwrites", 0],
  ["--embed-subs", 0],
  ["--no-embed-subs", 0],
  ["--embed-thumbnail", 0],
  ["--no-embed-thumbnail", 0],
  ["--embed-metadata --add-metadata", 0],
  ["--no-embed-metadata --no-add-metadata", 0],
  ["--embed-chapters --add-chapters", 0],
  ["--no-embed-chapters --no-add-chapters", 0],
  ["--embed-info-json", 0],
  ["--no-embed-info-json", 0],
  ["--metadata-from-title", 1],
  ["--parse-metadata", 1],
  ["--replace-in-metadata", 3],
  ["--xattrs --xattr", 0],
  ["--concat-playlist", 1],
  ["--fixup", 1],
  ["--prefer-avconv --no-prefer-ffmpeg", 0],
  ["--prefer-ffmpeg --no-prefer-avconv", 0],
  ["--ffmpeg-location --avconv-location", 1],
  ["--exec", 1],
  ["--no-exec", 0],
  ["--exec-before-download", 1],
  ["--no-exec-before-download", 0],
  ["--convert-subs --convert-sub --convert-subtitles", 1],
  ["--convert-thumbnails", 1],
  ["--split-chapters --split-tracks", 0],
  ["--no-split-chapters --no-split-tracks", 0],
  ["--remove-chapters", 1],
  ["--no-remove-chapters", 0],
  ["--force-keyframes-at-cuts", 0],
  ["--no-force-keyframes-at-cuts", 0],
  ["--use-postprocessor", 1],
  ["--sponsorblock-mark", 1],
  ["--sponsorblock-remove", 1],
  ["--sponsorblock-chapter-title", 1],
  ["--no-sponsorblock", 0],
  ["--sponsorblock-api", 1],
  ["--sponskrub", 0],
  ["--no-sponskrub", 0],
  ["--sponskrub-cut", 0],
  ["--no-sponskrub-cut", 0],
  ["--sponskrub-force", 0],
  ["--no-sponskrub-force", 0],
  ["--sponskrub-location", 1],
  ["--sponskrub-args", 1],
  ["--extractor-retries", 1],
  ["--allow-dynamic-mpd --no-ignore-dynamic-mpd", 0],
  ["--ignore-dynamic-mpd --no-allow-dynamic-mpd", 0],
  ["--hls-split-discontinuity", 0],
  ["--no-hls-split-discontinuity", 0],
  ["--extractor-args", 1],
  ["--youtube-include-dash-manifest --no-youtube-skip-dash-manifest", 0],
  ["--youtube-skip-dash-manifest --no-youtube-include-dash-manifest", 0],
  ["--youtube-include-hls-manifest --no-youtube-skip-hls-manifest", 0],
  ["--youtube-skip-hls-manifest --no-youtube-include-hls-manifest", 0],
];

/** One option as yt-dlp reads it, or one argument that is no option it knows. */
export interface ParsedArg {
  /** The option's first long name ("--format" for "-f", "--format=x" or "--form"). */
  option?: string;
  /** The option and its values as standalone arguments, or the argument as written. */
  words: string[];
  /** The values the option takes, as yt-dlp reads them. */
  values?: string[];
  /** The arguments of the list it was read from, [start, end). */
  start: number;
  end: number;
  /** Where a value joined to the option begins in the argument at `start` ("--opt=x", "-vpx"). */
  valueAt?: number;
  /** The values it takes are missing, or a value was given to an option that takes none. */
  broken?: true;
  /** How many of its values are missing at the end of the list. */
  missing?: number;
  /** An option that an "--alias" of the list defined. */
  alias?: true;
  /** An option this reader does not know, with the arguments after it that it may take. */
  unknown?: true;
}

interface OptionSpec {
  name: string;
  values: number;
  alias?: true;
}

/** The options the list's "--alias" options defined so far, by spelling. */
type Aliases = Map<string, OptionSpec>;

const LONG = new Map<string, OptionSpec>();
const SHORT = new Map<string, OptionSpec>();
for (const [names, values] of OPTIONS) {
  const spellings = names.split(" ");
  const spec = { name: spellings.find((spelling) => spelling.startsWith("--"))!, values };
  for (const spelling of spellings) (spelling.startsWith("--") ? LONG : SHORT).set(spelling, spec);
}

/** Whether yt-dlp itself has an option of this spelling ("-f", "--format"), not a beginning of one. */
export function isYtDlpOption(spelling: string): boolean {
  return LONG.has(spelling) || SHORT.has(spelling);
}

/** The spelling "--alias" gives one of its names: as written when it begins with "-", else "--name". */
export function aliasSpelling(name: string): string {
  const spelling = name.trim();
  return spelling.startsWith("-") ? spelling : `--${spelling}`;
}

/** The option a long name means: itself, else the one option every name it begins names. */
function longOption(name: string, aliases: Aliases): OptionSpec | undefined {
  const exact = aliases.get(name) ?? LONG.get(name);
  if (exact) return exact;
  const meant = new Set<OptionSpec>();
  // An alias takes its spelling from the option that had it.
  for (const [spelling, spec] of LONG)
    if (spelling.startsWith(name)) meant.add(aliases.get(spelling) ?? spec);
  for (const [spelling, spec] of aliases)
    if (spelling.startsWith("--") && spelling.startsWith(name)) meant.add(spec);
  return meant.size === 1 ? [...meant][0] : undefined;
}

function withSpec(read: ParsedArg, spec: OptionSpec): ParsedArg {
  return spec.alias ? { ...read, alias: true } : read;
}

// A link is never taken for the value of an option this reader does not know: it is a link
// wherever it stands, and its user and password are hidden as a link's.
const LINK = /^[a-z][a-z0-9+.-]*:\/\//i;

/** An option this reader does not know, with every argument after it up to an option or link. */
function unknownOption(args: readonly string[], at: number, read: ParsedArg): ParsedArg {
  let end = at + 1;
  while (end < args.length && !args[end].startsWith("-") && !LINK.test(args[end])) end += 1;
  const joined = read.valueAt === undefined ? [] : [args[at].slice(read.valueAt)];
  const values = [...joined, ...args.slice(at + 1, end)];
  return {
    ...read,
    words: [...read.words, ...args.slice(at + 1, end)],
    end,
    unknown: true,
    ...(values.length > 0 ? { values } : {}),
  };
}

function readLong(args: readonly string[], at: number, aliases: Aliases): ParsedArg {
  const arg = args[at];
  const equals = arg.indexOf("=");
  const spec = longOption(equals < 0 ? arg : arg.slice(0, equals), aliases);
  if (!spec) {
    const joinedAt = equals < 0 ? {} : { valueAt: equals + 1 };
    return unknownOption(args, at, { words: [arg], start: at, end: at + 1, ...joinedAt });
  }
  const end = at + 1 + Math.max(0, spec.values - (equals < 0 ? 0 : 1));
  const read = withSpec({ option: spec.name, words: args.slice(at, end), start: at, end }, spec);
  if (equals >= 0 && spec.values === 0) return { ...read, broken: true };
  const joinedAt = equals < 0 ? {} : { valueAt: equals + 1 };
  if (end > args.length)
    return { ...read, end: args.length, broken: true, missing: end - args.length, ...joinedAt };
  if (spec.values === 0) return read;
  const joined = equals < 0 ? [] : [arg.slice(equals + 1)];
  const values = [...joined, ...args.slice(at + 1, end)];
  return { ...read, values, ...joinedAt };
}

/** The options of one cluster "-xkf" with what the last of them takes; the rest unknown. */
function readShort(args: readonly string[], at: number, aliases: Aliases): ParsedArg[] {
  const arg = args[at];
  const read: ParsedArg[] = [];
  for (let i = 1; i < arg.length; i += 1) {
    const spec = aliases.get(`-${arg[i]}`) ?? SHORT.get(`-${arg[i]}`);
    if (!spec) {
      // Whether the rest of the argument is its value or more letters cannot be known either.
      const rest = arg.slice(i + 1);
      const word = { words: [`-${arg[i]}`, ...(rest ? [rest] : [])], start: at, end: at + 1 };
      read.push(unknownOption(args, at, rest ? { ...word, valueAt: i + 1 } : word));
      break;
    }
    if (spec.values === 0) {
      read.push(
        withSpec({ option: spec.name, words: [`-${arg[i]}`], start: at, end: at + 1 }, spec),
      );
      continue;
    }
    const glued = arg.slice(i + 1);
    const end = at + 1 + spec.values - (glued ? 1 : 0);
    const values = [...(glued ? [glued] : []), ...args.slice(at + 1, end)];
    const item: ParsedArg = {
      option: spec.name,
      words: [`-${arg[i]}`, ...values],
      start: at,
      end: Math.min(end, args.length),
      ...(end > args.length ? { broken: true as const, missing: end - args.length } : { values }),
      ...(glued ? { valueAt: i + 1 } : {}),
    };
    read.push(withSpec(item, spec));
    break;
  }
  return read;
}

// A field of Python's str.format ("{0}", "{name}", "{}", with a conversion or format after "!"
// or ":"); "{{" and "}}" stand for one brace.
const FORMAT_FIELD = /\{\{|\}\}|\{([^{}!:]*)(?:[!:][^{}]*)?\}/g;

/** The options "--alias NAMES OPTIONS" adds, each with every value it takes. */
function defineAlias(names: string, expansion: string, aliases: Aliases): void {
  // yt-dlp gives an alias one value for each distinct field; every "{}" is a field of its own.
  const fields = new Set<string>();
  let unnamed = 0;
  for (const [, field] of expansion.matchAll(FORMAT_FIELD)) {
    if (field !== undefined) fields.add(field === "" ? `{}${(unnamed += 1)}` : field);
  }
  // The expansion with any values in its fields, as yt-dlp reads it when the alias is used: an
  // option at its end that lacks values takes them from the arguments after the alias.
  const filled = expansion.replace(FORMAT_FIELD, (brace, field) =>
    field === undefined ? brace[0] : "x",
  );
  const expanded = read(
    shellWords(filled).map((word) => word.text),
    aliases,
  );
  const spellings = names.split(",").map(aliasSpelling);
  const spec: OptionSpec = {
    name: spellings.find((spelling) => spelling.startsWith("--")) ?? spellings[0],
    values: fields.size + (expanded.at(-1)?.missing ?? 0),
    alias: true,
  };
  for (const spelling of spellings) aliases.set(spelling, spec);
}

function read(args: readonly string[], aliases: Aliases): ParsedArg[] {
  const parsed: ParsedArg[] = [];
  let at = 0;
  while (at < args.length) {
    const arg = args[at];
    if (arg === "--") {
      parsed.push({ words: args.slice(at), start: at, end: args.length });
      break;
    }
    const items: ParsedArg[] = arg.startsWith("--")
      ? [readLong(args, at, aliases)]
      : arg.startsWith("-") && arg !== "-"
        ? readShort(args, at, aliases)
        : [{ words: [arg], start: at, end: at + 1 }];
    for (const item of items) {
      if (item.option === "--alias" && item.values)
        defineAlias(item.values[0], item.values[1], aliases);
    }
    parsed.push(...items);
    at = Math.max(...items.map((item) => item.end));
  }
  return parsed;
}

/** The argument list as yt-dlp reads it, in order; arguments after "--" are links. */
export function parseYtDlpArgs(args: readonly string[]): ParsedArg[] {
  return read(args, new Map());
}

/**
 * The list without the arguments of the given reads of it (options with the values yt-dlp takes
 * for them): unlike a search for a word, it never takes out a value that only looks like an option,
 * which would leave that value's option to take the next argument instead.
 */
export function withoutReads(args: readonly string[], reads: readonly ParsedArg[]): string[] {
  return args.filter((_, at) => !reads.some((item) => at >= item.start && at < item.end));
}
