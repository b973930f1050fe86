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

import { shellQuote, shellWords, type ShellWord } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

export const REDACTED_SECRET = "(REDACTED)";
/** What stands in the log for the cookies file or browser. */
export const REDACTED_PATH = "(path redacted)";

const isMarker = (text: string) => text === REDACTED_SECRET || text === REDACTED_PATH;

// ---- what signs in --------------------------------------------------------------------------

/** How a value signs in: all of it, or the user and password of the proxy it names. */
type SignIn = "whole" | "proxy";

// The words that name a value that signs in, one vocabulary for the names of options, keys,
// headers and variables, written with "-" or "_": passwords, secrets, tokens, cookies,
// authorization, two-factor codes, user names, keys ("--http-passwd", "--rpc-secret",
// "po_token", "Ocp-Apim-Subscription-Key") and a certificate given with its password (curl's
// "--cert file:password"). A key file's path, like yt-dlp's client certificate's, is no secret.
const SECRET_NAME =
  /passw(?:or)?d|secret|token|cookie|bearer|credential|twofactor|authoriz|(?:^|_)(?:pass|pwd|auth|session)(?:_|$)|(?:^|_)(?:user|user_?name|login)$|(?<!certificate_)key$|(?:^|_)cert$/;

/** Whether an option, a key, a header or a variable of this name takes a value that signs in. */
function signInOf(name: string): SignIn | undefined {
  const key = name.trim().toLowerCase().replace(/^-+/, "").replace(/-/g, "_");
  // An option that turns something off ("--no-cookies") takes no secret.
  if (key.startsWith("no_")) return undefined;
  // A proxy ("--proxy", "--geo-verification-proxy", aria2c's "--all-proxy", ffmpeg's
  // "-http_proxy", the variable "https_proxy") signs in with the user and password in it.
  if (key.endsWith("proxy")) return "proxy";
  return SECRET_NAME.test(key) ? "whole" : undefined;
}

// ---- addresses ------------------------------------------------------------------------------

// A scheme and the "//" after it: "https://", "socks5://".
const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * A proxy (with a scheme or without) with its user and password hidden. They run to its last
 * "@" whatever they hold: urllib and the downloaders sign in with "pw#x" from
 * "http://me:pw#x@host:3128", where a web link's "#", "?" or "/" would end them.
 */
function hideProxyUser(address: string): string {
  const scheme = SCHEME.exec(address)?.[0] ?? "";
  const at = address.lastIndexOf("@");
  if (at < scheme.length) return address;
  return `${scheme}${REDACTED_SECRET}${address.slice(at)}`;
}

/**
 * A link with its user and password hidden. They run to the last "@" before the path, query or
 * fragment, as yt-dlp reads a link: "me@mail.test:pw@host" signs in as "me@mail.test".
 */
function hideLinkUser(address: string): string {
  const scheme = SCHEME.exec(address)?.[0] ?? "";
  const at = address.slice(scheme.length).split(/[/?#]/, 1)[0].lastIndexOf("@");
  if (at < 0) return address;
  return `${scheme}${REDACTED_SECRET}${address.slice(scheme.length + at)}`;
}

// The same in a text, where a blank ends a link too.
const LINK_CREDENTIALS = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#]*@/gi;

/** A text with the user and password of every link in it replaced. */
export function redactAddressCredentials(text: string): string {
  return text.replace(LINK_CREDENTIALS, `$1${REDACTED_SECRET}@`);
}

/** What a value that signs in shows, or nothing when it shows as it is. */
function hiddenValue(signIn: SignIn, value: string): string | undefined {
  const shown = signIn === "whole" ? REDACTED_SECRET : hideProxyUser(value);
  return shown === value ? undefined : shown;
}

/** One value to replace in a list: a whole argument, or its end from `from` on (a joined value). */
interface SecretValue {
  index: number;
  from?: number;
  shown: string;
}

/** A list with the values found replaced. */
function withValues(args: readonly string[], found: readonly SecretValue[]): string[] {
  const shown = [...args];
  for (const { index, from, shown: value } of found)
    shown[index] = `${args[index].slice(0, from ?? 0)}${value}`;
  return shown;
}

// ---- headers --------------------------------------------------------------------------------

// A header's name and colon inside an argument: "Cookie:", "--header=Authorization:",
// "-HProxy-Authorization:", "X-Api-Key:" (an item of httpie's).
const HEADER_LABEL = /(?:^|[=\s:])([\w-]+):[^\S\r\n]*/g;

/** Where the value of a sign-in header begins in an argument, if one stands there. */
function signInHeaderValue(arg: string): number | undefined {
  for (const match of arg.matchAll(HEADER_LABEL)) {
    if (signInOf(match[1])) return match.index + match[0].length;
  }
  return undefined;
}

// ---- the programs yt-dlp hands arguments to -------------------------------------------------

/**
 * How a program reads an argument that begins with one dash: as the name of one option (ffmpeg's
 * "-headers"), or as a cluster of one-letter options, some of which sign in.
 */
interface Reading {
  dashNames: boolean;
  letters: ReadonlyMap<string, SignIn>;
  /** Options whose names sound like a secret but whose values are none. */
  plain?: ReadonlySet<string>;
  /** Letters that sign in only at the start of an argument. */
  leading?: ReadonlyMap<string, SignIn>;
}

// curl's one-letter options that sign in: user and password, the proxy's user, cookies, a client
// certificate with its password, and a proxy. httpie's "-a" is its user and password. aria2c's,
// wget's and axel's take no secret (aria2c's "-u" is an upload limit); ffmpeg has no clusters.
const CURL: Reading = {
  dashNames: false,
  letters: new Map([
    ["u", "whole"],
    ["U", "whole"],
    ["b", "whole"],
    ["E", "whole"],
    ["x", "proxy"],
  ]),
};
const HTTPIE: Reading = { dashNames: false, letters: new Map([["a", "whole"]]) };
const NAMES: Reading = { dashNames: true, letters: new Map() };
// ffmpeg's "-pass" is the number of an encoding pass.
const FFMPEG: Reading = { ...NAMES, plain: new Set(["-pass"]) };

/** A reading in which each of the readings' sign-in forms signs in. */
function eitherOf(readings: readonly Reading[]): Reading {
  const [first, ...rest] = readings;
  const plain = [...(first?.plain ?? [])].filter((name) => rest.every((r) => r.plain?.has(name)));
  return {
    dashNames: readings.some((reading) => reading.dashNames),
    letters: new Map(readings.flatMap((reading) => [...reading.letters])),
    plain: new Set(plain),
  };
}

// A program that is not named may be any of them; httpie's "-a" counts where an argument begins
// with it, so that a one-dash name holding an "a" ("-headers") is not read as its cluster.
const ANY: Reading = { ...eitherOf([CURL, NAMES]), leading: HTTPIE.letters };

// The programs yt-dlp runs, by the names their files have; every other known one reads one-dash
// names (ffmpeg, ffprobe, AtomicParsley) or only long options (aria2c, wget, axel).
const PROGRAMS = new Map<string, Reading>([
  ["curl", CURL],
  ["http", HTTPIE],
  ["httpie", HTTPIE],
  ["ffmpeg", FFMPEG],
  ["ffprobe", FFMPEG],
  ["avconv", FFMPEG],
  ...["aria2c", "wget", "axel", "atomicparsley", "sponskrub"].map((name) => [name, NAMES] as const),
]);

/** A program file's name without its folder and ".exe", in lower case. */
function programName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name.replace(/\.exe$/i, "").toLowerCase();
}

// yt-dlp's external downloaders, by the key of their arguments and the name of their program,
// in the order yt-dlp tries them for a name it does not know.
const DOWNLOADERS: readonly [key: string, program: string][] = [
  ["curl", "curl"],
  ["axel", "axel"],
  ["wget", "wget"],
  ["aria2c", "aria2c"],
  ["httpie", "http"],
  ["ffmpeg", "ffmpeg"],
  ["avconv", "avconv"],
];

// The protocols a "--downloader" value may name before its ":".
const PROTOCOL = "http|ftp|m3u8|dash|rtsp|rtmp|mms";
const DOWNLOADER_PROTOCOLS = new RegExp(`^((?:${PROTOCOL})(?:,(?:${PROTOCOL}))*):`, "i");

/**
 * The protocols a "--downloader" value is for ("default" for all it does not name) and the
 * program it selects, as yt-dlp finds it: "[PROTO,...:]NAME", where NAME is a downloader's name
 * or the path of a program whose name holds one; none for "native".
 */
function downloaderChoice(value: string): { protocols: string[]; program?: string } {
  const protocols = DOWNLOADER_PROTOCOLS.exec(value)?.[1];
  const path = value.slice(protocols === undefined ? 0 : protocols.length + 1).trim();
  const name = programName(path).replace(/\.[^.]*$/, "");
  const exact = DOWNLOADERS.find(([key]) => key === name);
  const program = (exact ?? DOWNLOADERS.find(([, file]) => name.includes(file)))?.[1];
  return { protocols: protocols?.toLowerCase().split(",") ?? ["default"], program };
}

// ---- the arguments of other programs --------------------------------------------------------

/** Where an option of another program takes its sign-in value: joined from `from`, or after it. */
function signInOption(arg: string, reading: Reading) {
  if (!/^(?:-[^-]|--.)/.test(arg)) return undefined;
  if (arg.startsWith("--") || reading.dashNames) {
    const equals = arg.indexOf("=");
    const name = equals < 0 ? arg : arg.slice(0, equals);
    const signIn = reading.plain?.has(name) ? undefined : signInOf(name);
    if (signIn) return equals < 0 ? { signIn } : { signIn, from: equals + 1 };
    if (arg.startsWith("--")) return undefined;
  }
  const leading = reading.leading?.get(arg[1]);
  if (leading) return arg.length > 2 ? { signIn: leading, from: 2 } : { signIn: leading };
  // The first letter of a cluster that signs in takes the rest of the argument, or the next one.
  for (let at = 1; at < arg.length; at += 1) {
    const signIn = reading.letters.get(arg[at]);
    if (signIn) return at + 1 < arg.length ? { signIn, from: at + 1 } : { signIn };
  }
  return undefined;
}

// A variable or setting given its value in one argument: wget's "http_proxy=…", a command's
// "TOKEN=… curl …".
const ASSIGNMENT = /^([\w.-]+)=/;

/** The sign-in value of an assignment, if the name it sets signs in. */
function assignedSecret(arg: string): { signIn: SignIn; from: number } | undefined {
  const name = ASSIGNMENT.exec(arg)?.[1];
  const signIn = name === undefined ? undefined : signInOf(name);
  return signIn && { signIn, from: name!.length + 1 };
}

/** An argument of another program, and whether it was written without quotes or escapes. */
interface ToolArg {
  text: string;
  bare: boolean;
}

/**
 * The sign-in values in another program's arguments, read as `reading` says: options named for a
 * secret or a proxy, one-letter options that sign in, settings that sign in, and sign-in
 * headers, whose value runs to the end of their argument, and on over the arguments after it up
 * to the next option when written without quotes.
 */
function toolSecrets(args: readonly ToolArg[], reading: Reading): SecretValue[] {
  const found: SecretValue[] = [];
  let headerGoesOn = false;
  for (let i = 0; i < args.length && args[i].text !== "--"; i += 1) {
    const { text, bare } = args[i];
    if (headerGoesOn && !text.startsWith("-")) {
      found.push({ index: i, shown: REDACTED_SECRET });
      continue;
    }
    const header = signInHeaderValue(text);
    headerGoesOn = header !== undefined && bare;
    if (header !== undefined) {
      if (header < text.length) found.push({ index: i, from: header, shown: REDACTED_SECRET });
      continue;
    }
    const option = signInOption(text, reading) ?? assignedSecret(text);
    const index = option?.from === undefined ? i + 1 : i;
    if (!option || index >= args.length) continue;
    const shown = hiddenValue(option.signIn, args[index].text.slice(option.from ?? 0));
    if (shown !== undefined) found.push({ index, from: option.from, shown });
    i = index;
  }
  return found;
}

/**
 * Another program's arguments with their secrets and links' hidden; `bare` says which of them
 * were written without quotes in the text they were read from (all, for a list).
 */
function redactToolArgs(
  args: readonly string[],
  reading: Reading,
  bare: readonly boolean[] = [],
): string[] {
  const found = toolSecrets(
    args.map((text, i) => ({ text, bare: bare[i] ?? true })),
    reading,
  );
  return withValues(args, found).map(redactAddressCredentials);
}

// ---- commands -------------------------------------------------------------------------------

// A program file named for yt-dlp: "yt-dlp", "yt-dlp.exe", "yt-dlp_linux", "local-yt-dlp".
const YT_DLP_FILE = /(?:^|[._-])yt-dlp(?:[._-][\w.-]*)?$/i;

/** Whether a program path names yt-dlp (a managed copy, a system copy, a release's file name). */
export function isYtDlpProgram(path: string): boolean {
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
 * A text with some of its words (as `words` read them) replaced by `shown`, each written as
 * `write` says; a word shown as it was stays as it was written.
 */
function rewriteWords(
  text: string,
  words: readonly { start: number; end: number; text: string }[],
  shown: readonly string[],
  write: (raw: string, shown: string) => string,
): string {
  let result = text;
  // From the last word back, so the places of the words still to replace stay as they were.
  for (let i = words.length - 1; i >= 0; i -= 1) {
    const word = words[i];
    if (shown[i] === word.text) continue;
    const raw = text.slice(word.start, word.end);
    result = `${result.slice(0, word.start)}${write(raw, shown[i])}${result.slice(word.end)}`;
  }
  return result;
}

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

function logWords(line: string): ShellWord[] {
  return [...line.matchAll(LOG_WORD)].map((match) => {
    const raw = match[0];
    const quoted = raw.length > 1 && raw.startsWith('"') && raw.endsWith('"');
    const text = quoted ? raw.slice(1, -1).replace(/\\(["\\])/g, "$1") : raw;
    return { start: match.index, end: match.index + raw.length, text };
  });
}

/** An argument written again as the log writes it; a value hidden whole stands bare. */
function logWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  return raw.startsWith('"') || /\s/.test(shown) ? `"${shown}"` : shown;
}

/**
 * A command line as the log writes it, read back by `logWords`: the program and its arguments,
 * one with a blank in double quotes, a value hidden whole bare.
 */
export function logCommandLine(program: string, args: readonly string[]): string {
  return [program, ...args].map((arg) => logWord("", arg)).join(" ");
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
  return rewriteWords(line, words, shown, shell ? shellWord : logWord);
}

// ---- Python's texts, as yt-dlp prints its lists and maps -----------------------------------

const PYTHON_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t" };

/** One quoted text of Python's repr at `at`: where it ends and the text it writes. */
function pythonString(line: string, at: number): { end: number; text: string } {
  const quote = line[at];
  let text = "";
  let i = at + 1;
  while (i < line.length && line[i] !== quote) {
    if (line[i] !== "\\") {
      text += line[i];
      i += 1;
      continue;
    }
    const next = line[i + 1] ?? "";
    const hex = { x: 2, u: 4, U: 8 }[next];
    const code = hex === undefined ? NaN : parseInt(line.slice(i + 2, i + 2 + hex), 16);
    text += Number.isNaN(code) ? (PYTHON_ESCAPES[next] ?? next) : String.fromCodePoint(code);
    i += 2 + (Number.isNaN(code) ? 0 : hex!);
  }
  // A text cut short (a header's value hidden to the end of the line) runs to the end.
  return { end: Math.min(i + 1, line.length), text };
}

/** A text as Python's repr writes it, in the quotes given or in those repr would choose. */
function pythonRepr(text: string, given?: string): string {
  const quote = given ?? (text.includes("'") && !text.includes('"') ? '"' : "'");
  const escaped = text.replace(/[\\\n\r\t]|[\x00-\x1f\x7f]/g, (char) => {
    const named = { "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t" }[char];
    return named ?? `\\x${char.charCodeAt(0).toString(16).padStart(2, "0")}`;
  });
  return `${quote}${escaped.replaceAll(quote, `\\${quote}`)}${quote}`;
}

/** A Python value written again: a value hidden whole stands bare, as before. */
const pythonWord = (raw: string, shown: string) =>
  isMarker(shown) ? shown : pythonRepr(shown, raw.startsWith('"') ? '"' : undefined);

/**
 * The quoted texts of a list or a map as Python's repr writes it, up to its end; a value hidden
 * already ("(REDACTED)") counts as one.
 */
function pythonStrings(line: string) {
  const items: { start: number; end: number; text: string }[] = [];
  let i = 1;
  while (i < line.length && !"]}".includes(line[i])) {
    if (line[i] === "'" || line[i] === '"') {
      const { end, text } = pythonString(line, i);
      items.push({ start: i, end, text });
      i = end;
      continue;
    }
    const marker = [REDACTED_SECRET, REDACTED_PATH].find((text) => line.startsWith(text, i));
    if (marker) items.push({ start: i, end: i + marker.length, text: marker });
    i += marker?.length ?? 1;
  }
  return items;
}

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
  const items = pythonStrings(list);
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
  const items = pythonStrings(map);
  const shown = items.map((item) => hideProxyUser(item.text));
  return rewriteWords(map, items, shown, pythonWord);
}

/**
 * A line of a text with the secrets of the argument list it is hidden, when it is one: yt-dlp's
 * echo of its arguments, its proxies, a command it prints or runs, or a command line the log
 * wrote, which begins with the program it runs. Any other line is free text (a title, a file
 * name, a message) and is not read as arguments.
 */
function redactLine(line: string): string {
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
  const first = logWords(line)[0]?.text;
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
