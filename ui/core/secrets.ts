// Secrets in the argument lists the app hands its tools: the values of yt-dlp's account, video,
// TV-provider and client certificate passwords, its two-factor code and user names, headers that
// sign in, the cookies file or browser, and the user and password of a proxy or a link; and what
// yt-dlp hands on: an alias's expansion and the values of its use (an alias can set any option),
// the sign-in keys of extractor arguments, the arguments of a downloader or a post-processor, and
// the commands it runs. A preset may carry them; they must never reach the log, the screen, a
// failure reason or a support ZIP.
//
// A list is read once, the way yt-dlp reads it (clusters of short options, joined values,
// abbreviated long names, aliases), and what it hands on is read the way the program it goes to
// reads it: the program is the one the option names ("curl:", "aria2c:"), the downloader the
// list selects, or the first word of a command, never a word met elsewhere. Where a value cannot
// be read with certainty (an option yt-dlp does not know, a program that is not named), every
// reading of it counts, and what any of them would sign in with is hidden. Every place that shows
// a list (a preset's card, the log, yt-dlp's own echo of its arguments) shows this reading.

import {
  ANY,
  downloaderChoice,
  eitherOf,
  FFMPEG,
  hiddenValue,
  hideLinkUser,
  hideProxyUser,
  isMarker,
  NAMES,
  programName,
  PROGRAMS,
  redactAddressCredentials,
  REDACTED_PATH,
  REDACTED_SECRET,
  redactToolArgs,
  SCHEME,
  signInOf,
  toolSecrets,
  withValues,
  type Reading,
  type SecretValue,
} from "./programArgs";
import { pythonRepr, pythonStrings } from "./pythonText";
import { rewriteWords, shellQuote, shellWords, type ShellWord } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

export { REDACTED_PATH, REDACTED_SECRET } from "./programArgs";

// ---- commands -------------------------------------------------------------------------------

// A program file named for yt-dlp: "yt-dlp", "yt-dlp.exe", "yt-dlp_linux", "local-yt-dlp".
const YT_DLP_FILE = /(?:^|[._-])yt-dlp(?:[._-][\w.-]*)?$/i;

/** Whether a program path names yt-dlp (a managed copy, a system copy, a release's file name). */
function isYtDlpProgram(path: string): boolean {
  return YT_DLP_FILE.test(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1));
}

/** Whether a word names a program whose command lines are read: yt-dlp or one it runs. */
function isKnownProgram(path: string): boolean {
  return isYtDlpProgram(path) || PROGRAMS.has(programName(path));
}

/**
 * The arguments of one run of a program with their secrets hidden, read as the program reads
 * them: yt-dlp's as yt-dlp does, a program it runs as that one does, any other every way.
 */
export function redactCommandArgs(
  program: string,
  args: readonly string[],
  bare: readonly boolean[] = [],
): string[] {
  if (isYtDlpProgram(program)) return redactSecretArgs(args);
  return redactToolArgs(args, PROGRAMS.get(programName(program)) ?? ANY, bare);
}

// A word that ends one command of a shell's line and begins the next.
const SHELL_OPERATOR = /^(?:;|&&?|\|\|?|\|&)$/;
// A shell variable set for the command it stands before.
const VARIABLE = /^[A-Za-z_]\w*=/;

/** Where each command of a shell's line begins: after an operator or a bare word ending in ";". */
function commandStarts(words: readonly ShellWord[], line: string): number[] {
  const starts = [0];
  words.forEach((word, i) => {
    const raw = line.slice(word.start, word.end);
    if (SHELL_OPERATOR.test(word.text) || /(?<![\\'"]);$/.test(raw)) starts.push(i + 1);
  });
  return starts;
}

/**
 * The words of a shell's line (a command yt-dlp runs with "--exec") with their secrets hidden:
 * the variables set before each command, and the arguments of each command as its program
 * reads them.
 */
function redactShellWords(words: readonly ShellWord[], line: string): string[] {
  const texts = words.map((word) => word.text);
  const bare = words.map((word) => !/['"\\]/.test(line.slice(word.start, word.end)));
  const starts = commandStarts(words, line);
  return starts.flatMap((start, i) => {
    const end = i + 1 < starts.length ? starts[i + 1] : texts.length;
    const command = texts.slice(start, end);
    const variables = command.findIndex((word) => !VARIABLE.test(word));
    const at = start + (variables < 0 ? command.length : variables);
    const shownVariables = redactToolArgs(texts.slice(start, at), NAMES);
    if (at === end) return shownVariables;
    const [program, ...rest] = texts.slice(at, end);
    // An operator ending the command, or an option standing where the program should, is no
    // program's name.
    if (program.startsWith("-") || SHELL_OPERATOR.test(program))
      return [...shownVariables, ...redactToolArgs(texts.slice(at, end), ANY, bare.slice(at))];
    return [...shownVariables, program, ...redactCommandArgs(program, rest, bare.slice(at + 1))];
  });
}

/** A shell's line with the secrets of its commands hidden; nothing when none stands there. */
function redactShellLine(line: string): string | undefined {
  const words = shellWords(line);
  const shown = rewriteShellWords(line, words, redactShellWords(words, line));
  return shown === line ? undefined : shown;
}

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
  const shown = redactShellLine(value.slice(when.length));
  return shown === undefined ? undefined : `${when}${shown}`;
}

// The extractor an extractor argument is for: "youtube:", "generic:".
const EXTRACTOR_PREFIX = /^[\w-]+:/;

/**
 * Extractor arguments ("generic:password=x;impersonate") with the values of their sign-in keys
 * replaced; nothing when none stands there.
 */
function redactExtractorArgs(value: string): string | undefined {
  const prefix = EXTRACTOR_PREFIX.exec(value)?.[0] ?? "";
  const pieces = value
    .slice(prefix.length)
    .split(";")
    .map((piece) => {
      const equals = piece.indexOf("=");
      const secret = equals > 0 && signInOf(piece.slice(0, equals)) !== undefined;
      return secret ? `${piece.slice(0, equals + 1)}${REDACTED_SECRET}` : piece;
    });
  const shown = `${prefix}${pieces.join(";")}`;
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
      const value = args[index].slice(from ?? 0);
      const shown = item.alias
        ? REDACTED_SECRET
        : shownValue(item.option!, value, position, context);
      if (shown !== undefined) add({ index, from, shown });
    });
  }
  return [...found.values()].sort((a, b) => a.index - b.index);
}

/** A yt-dlp argument list with the value of every secret option replaced. */
export function redactSecretArgs(args: readonly string[]): string[] {
  return withValues(args, secretValues(args)).map(redactAddressCredentials);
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

// ---- texts ---------------------------------------------------------------------------------

/**
 * A shell word written again: a value hidden whole stands bare; otherwise in the quotes it had,
 * or bare when it can be.
 */
function shellWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  if (raw.startsWith('"')) return `"${shown.replace(/["\\$`]/g, "\\$&")}"`;
  if (raw.startsWith("'") && !shown.includes("'")) return `'${shown}'`;
  return shellQuote(shown);
}

function rewriteShellWords(
  line: string,
  words: readonly ShellWord[],
  shown: readonly string[],
  write = shellWord,
): string {
  return rewriteWords(line, words, shown, write);
}

// An argument of a command line as the log writes it: bare, or in double quotes when it holds a
// blank (a backslash may escape a quote in it); "(path redacted)" stands for a value hidden
// already.
const LOG_WORD = /\(path redacted\)|"(?:\\.|[^"\\])*"(?=\s|$)|"[^"]*"(?=\s|$)|\S+/g;

function logWord(match: RegExpMatchArray): ShellWord {
  const raw = match[0];
  const quoted = raw.length > 1 && raw.startsWith('"') && raw.endsWith('"');
  const text = quoted ? raw.slice(1, -1).replace(/\\(["\\])/g, "$1") : raw;
  return { start: match.index!, end: match.index! + raw.length, text };
}

function logWords(line: string): ShellWord[] {
  return [...line.matchAll(LOG_WORD)].map(logWord);
}

/** The first argument of a line as the log writes it, read without reading the rest. */
function firstLogWord(line: string): string | undefined {
  const first = new RegExp(LOG_WORD.source, "y");
  first.lastIndex = line.search(/\S/);
  const match = first.lastIndex < 0 ? null : first.exec(line);
  return match ? logWord(match).text : undefined;
}

/** An argument written again as the log writes it; a value hidden whole stands bare. */
function writeLogWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  return raw.startsWith('"') || /\s/.test(shown) ? `"${shown}"` : shown;
}

/**
 * A command line as the log writes it, read back by `logWords`: the program and its arguments,
 * one with a blank in double quotes, a value hidden whole bare.
 */
export function logCommandLine(program: string, args: readonly string[]): string {
  return [program, ...args].map((arg) => writeLogWord("", arg)).join(" ");
}

/**
 * A command line with its secrets hidden, its program first: as the log writes it
 * ("/usr/bin/yt-dlp -f best URL"), or as yt-dlp prints one it runs, quoted for a shell.
 */
function redactCommandLine(line: string, shell = false): string {
  const words = shell ? shellWords(line) : logWords(line);
  const [program, ...args] = words.map((word) => word.text);
  if (program === undefined) return line;
  const bare = words.slice(1).map((word) => !/['"\\]/.test(line.slice(word.start, word.end)));
  const shown = [program, ...redactCommandArgs(program, args, bare)];
  return rewriteWords(line, words, shown, shell ? shellWord : writeLogWord);
}

/** A Python value written again: a value hidden whole stands bare, as before. */
const pythonWord = (raw: string, shown: string) =>
  isMarker(shown) ? shown : pythonRepr(shown, raw.startsWith('"') ? '"' : undefined);

// yt-dlp's debug lines, as the list or map they print: a value hidden already counts as one.
const pythonValues = (text: string) => pythonStrings(text, [REDACTED_SECRET, REDACTED_PATH]);

// yt-dlp's echo of the arguments it read ("[debug] Command-line config: [...]", and the lists of
// its configuration files, "[debug] | User config "<path>": [...]"), and its map of proxies.
const CONFIG_ECHO = /\[debug\] (?:\| )*(?:[\w-]+ )?config(?: "[^\n]*?")?: (?=\[)/i;
const PROXY_MAP = /\[debug\] Proxy map: (?=\{)/;
// The commands yt-dlp prints: a program's command line ("[debug] curl command line: curl …") and
// the command it runs after a download ("[Exec] Executing command: curl …").
const PROGRAM_LINE = /\[debug\] [^\s:]+ command line: /;
const EXEC_LINE = /\[Exec\] Executing command: /;

// The options after which yt-dlp's echo writes "PRIVATE" in place of the next argument, whatever
// that was: an alias's use among them, whose values then stand after it.
const ECHO_PRIVATE_AFTER = new Set([
  "-p",
  "--password",
  "-u",
  "--username",
  "--video-password",
  "--ap-password",
  "--ap-username",
]);
// What such an argument is read as: an option no yt-dlp knows, so that what it may have taken is
// hidden.
const ECHO_HIDDEN_ARGUMENT = "--\u0000hidden";

/** yt-dlp's echo of an argument list, read as the list it is. */
function redactConfigEcho(list: string): string {
  const items = pythonValues(list);
  const args = items.map((item, i) =>
    item.text === "PRIVATE" && ECHO_PRIVATE_AFTER.has(items[i - 1]?.text ?? "")
      ? ECHO_HIDDEN_ARGUMENT
      : item.text,
  );
  const shown = redactSecretArgs(args).map((arg, i) => (arg === args[i] ? items[i].text : arg));
  return rewriteWords(list, items, shown, pythonWord);
}

/** yt-dlp's map of proxies, each address read as a proxy. */
function redactProxyMap(map: string): string {
  const items = pythonValues(map);
  const shown = items.map((item) => hideProxyUser(item.text));
  return rewriteWords(map, items, shown, pythonWord);
}

// A line that is one header, as ffmpeg's "-headers" value stands in yt-dlp's print of its
// command line, one header a line (a tool's error line comes after "STDERR: ").
const HEADER_LINE = /^((?:STDERR: )?([A-Za-z][\w-]*):[^\S\r\n]*)\S.*$/;

/**
 * A line of a text with the secrets of the argument list it is hidden, when it is one: yt-dlp's
 * echo of its arguments, its proxies, a command it prints or runs, or a command line the log
 * wrote, which begins with the program it runs; or a header's value, when the line is a header
 * that signs in. Any other line is free text (a title, a file name, a message) and is not read as
 * arguments.
 */
function redactLine(line: string): string {
  const header = HEADER_LINE.exec(line);
  if (header && signInOf(header[2])) return `${header[1]}${REDACTED_SECRET}`;
  const readers: [RegExp, (rest: string) => string][] = [
    [CONFIG_ECHO, redactConfigEcho],
    [PROXY_MAP, redactProxyMap],
    [PROGRAM_LINE, (rest) => redactCommandLine(rest, true)],
    [EXEC_LINE, (rest) => redactShellLine(rest) ?? rest],
  ];
  for (const [label, read] of readers) {
    const match = label.exec(line);
    if (!match) continue;
    const at = match.index + match[0].length;
    return `${line.slice(0, at)}${read(line.slice(at))}`;
  }
  const first = firstLogWord(line);
  return first !== undefined && isKnownProgram(first) ? redactCommandLine(line) : line;
}

// A header value runs to the end of its line; the label and the blanks after it stay. "cookie:"
// also ends a longer word, as in a Set-Cookie line.
const HEADER_VALUE = /((?:authorization|cookie):[^\S\r\n]*)[^\r\n]+/gi;

/**
 * A text (a logged command line, a tool's output line, an error message) with every secret
 * replaced: header values to the end of their line first, so that no option can take the header's
 * label as its value and leave the rest standing; then, line by line, the argument lists it holds;
 * then the credentials of links.
 */
export function redactSecretText(text: string): string {
  const withoutHeaders = text.replace(HEADER_VALUE, `$1${REDACTED_SECRET}`);
  return redactAddressCredentials(withoutHeaders.split("\n").map(redactLine).join("\n"));
}
