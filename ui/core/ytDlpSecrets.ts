// Secrets in the argument lists the app hands yt-dlp: the values of its account, video,
// TV-provider and client certificate passwords, its two-factor code and user names, headers that
// sign in, the cookies file or browser, and the user and password of a proxy or a link; and what
// yt-dlp hands on: an alias's expansion and the values of its use (an alias can set any option),
// the sign-in keys of extractor arguments, the arguments of a downloader or a post-processor, and
// the commands it runs.
//
// A list is read once, the way yt-dlp reads it (clusters of short options, joined values,
// abbreviated long names, aliases), and what it hands on is read the way the program it goes to
// reads it: the program is the one the option names ("curl:", "aria2c:"), the downloader the
// list selects, or the first word of a command, never a word met elsewhere in the list. Where a
// value cannot be read with certainty (an option yt-dlp does not know, a downloader that is not
// named), every reading of it counts, and what any of them would sign in with is hidden.

import { redactShellLine, rewriteShellWords } from "./commandSecrets";
import {
  ANY,
  downloaderChoice,
  eitherOf,
  FFMPEG,
  hiddenValue,
  hideLinkUser,
  isMarker,
  NAMES,
  PROGRAMS,
  redactAddressCredentials,
  REDACTED_PATH,
  REDACTED_SECRET,
  SCHEME,
  signInOf,
  toolSecrets,
  withValues,
  type Reading,
  type SecretValue,
} from "./programArgs";
import { quoteStateAfter, shellQuote, shellWords } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

// ---- what yt-dlp hands on -------------------------------------------------------------------

// The programs a downloader's arguments are for, as yt-dlp matches them ("curl:", "aria2c,curl:",
// "ffmpeg_i1:"), and the post-processors and programs of a post-processor's ("Merger+ffmpeg_i1:").
const DOWNLOADER = "ffmpeg_[io]\\d*|aria2c|avconv|axel|curl|ffmpeg|httpie|wget";
const DOWNLOADER_KEYS = new RegExp(`^(?:${DOWNLOADER})(?:,(?:${DOWNLOADER}))*:`, "i");
const POSTPROCESSOR_KEYS = /^\w+(?:\+\w+)?(?:,\w+(?:\+\w+)?)*:/i;
// When "--exec" runs its command.
const EXEC_WHEN =
  /^(?:pre_process|after_filter|video|before_dl|post_process|after_move|after_video|playlist):/i;

/** What the list says of the programs it hands on to. */
interface ListContext {
  /** How the downloaders the list selects read arguments given without a program's name, or
   * nothing when that cannot be known. */
  downloaders?: Reading;
}

/** How the programs a downloader's arguments are given to read them. */
function downloaderReading(keys: string, context: ListContext): Reading {
  if (!keys) return context.downloaders ?? ANY;
  const programs = keys.toLowerCase().slice(0, -1).split(",");
  return eitherOf(
    programs.map((key) => PROGRAMS.get(key.replace(/^ffmpeg_[io]\d*$/, "ffmpeg")) ?? ANY),
  );
}

/**
 * The arguments yt-dlp hands to a downloader or a post-processor ("aria2c:--http-passwd=x -x 4"),
 * split as yt-dlp splits them (Python's shlex), with their sign-in values replaced; nothing when
 * none stands there.
 */
function redactHandedOn(option: string, value: string, context: ListContext): string | undefined {
  const downloader = option === "--downloader-args";
  const keys = (downloader ? DOWNLOADER_KEYS : POSTPROCESSOR_KEYS).exec(value)?.[0] ?? "";
  const text = value.slice(keys.length);
  const words = shellWords(text);
  const args = words.map((word) => ({
    text: word.text,
    bare: !/['"\\]/.test(text.slice(word.start, word.end)),
  }));
  // Post-processors run ffmpeg, ffprobe and AtomicParsley; sponskrub reads its own.
  const reading = downloader
    ? downloaderReading(keys, context)
    : option === "--postprocessor-args"
      ? FFMPEG
      : NAMES;
  const shown = withValues(
    args.map((arg) => arg.text),
    toolSecrets(args, reading),
  );
  // yt-dlp splits the text again; a hidden part is written so that it reads as one argument.
  const rewritten = rewriteShellWords(text, words, shown, (_raw, arg) => shellQuote(arg));
  return rewritten === text ? undefined : `${keys}${rewritten}`;
}

/** The command "--exec" runs, read as a shell's line; nothing when it shows as it is. */
function redactExec(value: string): string | undefined {
  const when = EXEC_WHEN.exec(value)?.[0] ?? "";
  const shown = redactShellLine(value.slice(when.length), redactSecretArgs);
  return shown === undefined ? undefined : `${when}${shown}`;
}

/** "KEY=VALUE" pieces, joined by ";" again, each value shown as `shownOf` says. */
function shownPairs(
  pieces: readonly string[],
  shownOf: (key: string, value: string) => string | undefined,
): string {
  return pieces
    .map((piece) => {
      const equals = piece.indexOf("=");
      const shown =
        equals > 0 ? shownOf(piece.slice(0, equals), piece.slice(equals + 1)) : undefined;
      return shown === undefined ? piece : `${piece.slice(0, equals + 1)}${shown}`;
    })
    .join(";");
}

const signInKey = (key: string) => (signInOf(key) === undefined ? undefined : REDACTED_SECRET);

// The extractor an extractor argument is for: "youtube:", "generic:".
const EXTRACTOR_PREFIX = /^[\w-]+:/;

/**
 * Extractor arguments ("generic:password=x;impersonate") with the values of their sign-in keys
 * replaced; nothing when none stands there.
 */
function redactExtractorArgs(value: string): string | undefined {
  const prefix = EXTRACTOR_PREFIX.exec(value)?.[0] ?? "";
  const shown = `${prefix}${shownPairs(value.slice(prefix.length).split(";"), signInKey)}`;
  return shown === value ? undefined : shown;
}

/**
 * The "KEY=VALUE" pieces of a post-processor's arguments, split at ";" as yt-dlp splits them. A
 * piece without "=" makes yt-dlp refuse the list; it is read as the rest of the value before it,
 * a ";" the user meant inside a command.
 */
function postprocessorPieces(text: string): string[] {
  const pieces: string[] = [];
  for (const piece of text.split(";")) {
    if (pieces.length > 0 && !piece.includes("=")) pieces[pieces.length - 1] += `;${piece}`;
    else pieces.push(piece);
  }
  return pieces;
}

// The keys of a post-processor that name a command: "exec_cmd", and any a user may take for it
// ("exec", "cmd"), which yt-dlp refuses only after it has logged the list.
const COMMAND_KEY = /exec|cmd|command/i;

/**
 * A post-processor with its arguments ("Exec:exec_cmd=curl -u me:x …;when=after_move"): the
 * command of "exec_cmd", which yt-dlp runs as "--exec" runs its own, read as a shell's line, and
 * the values of sign-in keys replaced; nothing when all show as they are.
 */
function redactPostprocessor(value: string): string | undefined {
  const colon = value.indexOf(":");
  if (colon < 0) return undefined;
  const pieces = postprocessorPieces(value.slice(colon + 1));
  const shown = `${value.slice(0, colon + 1)}${shownPairs(pieces, (key, text) =>
    COMMAND_KEY.test(key) ? redactShellLine(text, redactSecretArgs) : signInKey(key),
  )}`;
  return shown === value ? undefined : shown;
}

// ---- yt-dlp's arguments ---------------------------------------------------------------------

const HANDED_TO_PROGRAMS = new Set([
  "--downloader-args",
  "--postprocessor-args",
  "--sponskrub-args",
]);

/** What one value of an option as yt-dlp read it shows, or nothing when it stays as it is. */
function shownValue(
  option: string,
  value: string,
  position: number,
  context: ListContext,
): string | undefined {
  switch (option) {
    case "--add-headers":
      return signInOf(value.split(":", 1)[0]) ? REDACTED_SECRET : undefined;
    case "--alias":
      // The alias's name stays; what it expands to can set any option.
      return position === 1 ? REDACTED_SECRET : undefined;
    case "--extractor-args":
      return redactExtractorArgs(value);
    case "--exec":
    case "--exec-before-download":
      return redactExec(value);
    case "--use-postprocessor":
      return redactPostprocessor(value);
    default: {
      if (HANDED_TO_PROGRAMS.has(option)) return redactHandedOn(option, value, context);
      const signIn = signInOf(option);
      if (signIn === undefined) return undefined;
      return option.startsWith("--cookies") ? REDACTED_PATH : hiddenValue(signIn, value);
    }
  }
}

/** The values an option took, each with the argument it stands in and where it begins there. */
function valuesOf(item: ParsedArg): { index: number; from?: number }[] {
  const apart = Array.from({ length: item.end - item.start - 1 }, (_, i) => ({
    index: item.start + 1 + i,
  }));
  return item.valueAt === undefined ? apart : [{ index: item.start, from: item.valueAt }, ...apart];
}

/**
 * How the downloaders a list selects read the arguments it gives without a program's name: each
 * one it names, and ffmpeg, which yt-dlp picks itself for some streams. Nothing when the list
 * names none, or when an alias or an option this reader does not know may name another.
 */
function selectedDownloaders(parsed: readonly ParsedArg[]): Reading | undefined {
  if (parsed.some((item) => item.alias || item.unknown || item.option === "--config-locations"))
    return undefined;
  // A later choice for a protocol takes the place of an earlier one.
  const chosen = new Map<string, string | undefined>();
  for (const item of parsed) {
    if (item.option !== "--downloader" || !item.values) continue;
    const { protocols, program } = downloaderChoice(item.values[0]);
    for (const protocol of protocols) chosen.set(protocol, program);
  }
  if (chosen.size === 0) return undefined;
  const programs = [...chosen.values()].flatMap((program) => program ?? []);
  return eitherOf([FFMPEG, ...programs.map((program) => PROGRAMS.get(program)!)]);
}

/**
 * The secrets of an argument that is no option yt-dlp knows. A link's are its user and password;
 * an unknown option is an alias defined elsewhere or a later yt-dlp's option: all it may take is
 * hidden.
 */
function otherSecrets(item: ParsedArg, args: readonly string[]): SecretValue[] {
  if (item.unknown) return valuesOf(item).map((value) => ({ ...value, shown: REDACTED_SECRET }));
  const arg = args[item.start];
  const link = SCHEME.test(arg) ? hideLinkUser(arg) : arg;
  return link === arg ? [] : [{ index: item.start, shown: link }];
}

/**
 * Where a value typed in quotes ends, when an earlier editor split it at its blanks and kept the
 * quotes (`"correct`, `horse"`): after the argument that closes the quote. Just after the value
 * when it begins with no quote (an apostrophe inside a password opens none).
 */
function quotedRunEnd(args: readonly string[], index: number, from = 0): number {
  const text = args[index].slice(from);
  let end = index + 1;
  if (!/^["']/.test(text)) return end;
  for (let state = quoteStateAfter(text); end < args.length && state.quote; end += 1)
    state = quoteStateAfter(` ${args[end]}`, state);
  return end;
}

/** The value the user typed in quotes, from the pieces an earlier editor split it into. */
function meantValue(args: readonly string[], index: number, end: number, from = 0): string {
  const typed = [args[index].slice(from), ...args.slice(index + 1, end)].join(" ");
  return shellWords(typed, "typed")[0]?.text ?? "";
}

/** The values of the secret options in a yt-dlp argument list. */
function secretValues(args: readonly string[]): SecretValue[] {
  const parsed = parseYtDlpArgs(args);
  const context: ListContext = { downloaders: selectedDownloaders(parsed) };
  const found = new Map<number, SecretValue>();
  const add = (value: SecretValue) => found.has(value.index) || found.set(value.index, value);
  for (const item of parsed) {
    if (!item.option) {
      otherSecrets(item, args).forEach(add);
      continue;
    }
    if (!item.values && !item.missing) continue;
    valuesOf(item).forEach(({ index, from }, position) => {
      const end = quotedRunEnd(args, index, from);
      const value =
        end > index + 1 ? meantValue(args, index, end, from) : args[index].slice(from ?? 0);
      const shown = item.alias
        ? REDACTED_SECRET
        : shownValue(item.option!, value, position, context);
      if (shown === undefined) return;
      if (end === index + 1) add({ index, from, shown });
      // Every piece of a value split at its blanks is hidden, each a piece of the secret.
      const mark = isMarker(shown) ? shown : REDACTED_SECRET;
      for (let i = index; i < end; i += 1)
        add({ index: i, from: i === index ? from : undefined, shown: mark });
    });
  }
  return [...found.values()].sort((a, b) => a.index - b.index);
}

/** A yt-dlp argument list with the value of every secret option replaced. */
export function redactSecretArgs(args: readonly string[]): string[] {
  return withValues(args, secretValues(args)).map(redactAddressCredentials);
}

/**
 * The arguments of a list that yt-dlp takes as links although the list's reading hides them:
 * pieces of a sign-in value typed in quotes that an earlier editor split at its blanks. yt-dlp
 * names such a "link" in its messages ("'SECRET\"' is not a valid URL").
 */
export function hiddenLinks(args: readonly string[]): string[] {
  const shown = redactSecretArgs(args);
  return parseYtDlpArgs(args)
    .filter((item) => !item.option && !item.unknown)
    .flatMap((item) =>
      args.slice(item.start, item.end).filter((_, i) => isMarker(shown[item.start + i])),
    );
}

/**
 * The words of one option read from a list, as the list's reading (`shown`, the list that
 * `redactSecretArgs` answers) shows them.
 */
export function shownOptionWords(item: ParsedArg, shown: readonly string[]): string[] {
  const [first] = item.words;
  const words = shown.slice(item.start, item.end);
  // One option of a cluster ("-p" of "-xp"): the option alone, and its joined value as shown.
  if (!/^-[^-]$/.test(first) || first === shown[item.start]) return words;
  const joined = item.valueAt === undefined ? [] : [shown[item.start].slice(item.valueAt)];
  return [first, ...joined, ...words.slice(1)];
}
