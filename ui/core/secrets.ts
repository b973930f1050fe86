// Secrets in yt-dlp arguments: the values of its account, video, TV-provider and client
// certificate passwords, its two-factor code and user names, headers that sign in, the cookies
// file or browser, and the user and password of a proxy or a link; and what yt-dlp hands on: an
// alias's expansion and the values of its use (an alias can set any option), the sign-in keys of
// extractor arguments, and the sign-in options and headers in the arguments of a downloader or a
// post-processor (aria2c's "--http-passwd", curl's "-uuser:pw", ffmpeg's "-headers
// 'Authorization: …'"). A preset may carry them; they must never reach the log, the screen, a
// failure reason or a support ZIP. An argument list is read the way yt-dlp reads it (clusters of
// short options, joined values, abbreviated long names, aliases), so every form that sets a secret
// for yt-dlp is found, and a value yt-dlp takes for another option is left alone. Where a value
// cannot be read with certainty (an option yt-dlp does not know, a program that is not named),
// every reading of it counts, and what any of them would sign in with is hidden.

import { shellQuote, shellWords } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

export const REDACTED_SECRET = "(REDACTED)";
/** What stands in the log for the cookies file or browser. */
export const REDACTED_PATH = "(path redacted)";

// ---- what signs in --------------------------------------------------------------------------

/** How an option's value signs in: all of it, or the user and password of the address it is. */
type SignIn = "whole" | "address";

// The name of an option or a key whose value signs in, in yt-dlp's words and the other programs':
// passwords, secrets, tokens, cookies, two-factor codes, user names and keys ("--password",
// "--http-passwd", "--rpc-secret", "--http-user", "po_token", "innertube_key"), written with "-"
// or "_". A key file's path, like the certificate's, is no secret.
const SECRET_NAME =
  /passw(?:or)?d|secret|token|cookie|bearer|credential|twofactor|(?:^|_)(?:pass|pwd|auth|session)(?:_|$)|(?:^|_)(?:user|user_?name|login)$|(?<!certificate_)key$/;

/** Whether an option or a key of this name takes a value that signs in, and how. */
function signInOf(name: string): SignIn | undefined {
  const key = name.trim().toLowerCase().replace(/^-+/, "").replace(/-/g, "_");
  // An option that turns something off ("--no-cookies") takes no secret.
  if (key.startsWith("no_")) return undefined;
  // A proxy ("--proxy", "--geo-verification-proxy", aria2c's "--all-proxy", ffmpeg's
  // "-http_proxy") signs in with the user and password of its address.
  if (key.endsWith("proxy")) return "address";
  return SECRET_NAME.test(key) ? "whole" : undefined;
}

// ---- addresses ------------------------------------------------------------------------------

// A scheme and the "//" after it: "https://", "socks5://".
const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * An address (with a scheme or without, as a proxy may be given) with its user and password
 * hidden. They run to the last "@" before the path, query or fragment, as urllib and the tools
 * read them: "me@mail.test:pw@host" signs in as "me@mail.test", a password may hold "'" or "@".
 */
function hideUserInfo(address: string): string {
  const scheme = SCHEME.exec(address)?.[0] ?? "";
  const at = address.slice(scheme.length).split(/[/?#]/, 1)[0].lastIndexOf("@");
  if (at < 0) return address;
  return `${scheme}${REDACTED_SECRET}${address.slice(scheme.length + at)}`;
}

// The same in a text, where a blank ends an address too: a proxy option, a link or yt-dlp's own
// debug lines may carry one anywhere in an argument.
const ADDRESS_CREDENTIALS = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#]*@/gi;

/** A text with the user and password of every address in it replaced. */
export function redactAddressCredentials(text: string): string {
  return text.replace(ADDRESS_CREDENTIALS, `$1${REDACTED_SECRET}@`);
}

/** What a value that signs in shows, or nothing when it shows as it is. */
function hiddenValue(signIn: SignIn, value: string): string | undefined {
  const shown = signIn === "whole" ? REDACTED_SECRET : hideUserInfo(value);
  return shown === value ? undefined : shown;
}

/** One value to replace in a list: a whole argument, or its end from `from` on (a joined value). */
interface SecretValue {
  index: number;
  from?: number;
  shown: string;
}

// ---- headers --------------------------------------------------------------------------------

// A header whose value signs in: cookies, authorization of any kind, tokens, keys and the like.
const SIGN_IN_HEADER = /auth|cookie|token|secret|pass|session|api-?key/i;

// A header's name and colon inside an argument: "Cookie:", "--header=Authorization:",
// "-HProxy-Authorization:".
const HEADER_LABEL = /(?:^|[=\s:])([\w-]+):[^\S\r\n]*/g;

/** Where the value of a sign-in header begins in an argument, if one stands there. */
function signInHeaderValue(arg: string): number | undefined {
  for (const match of arg.matchAll(HEADER_LABEL)) {
    if (SIGN_IN_HEADER.test(match[1])) return match.index + match[0].length;
  }
  return undefined;
}

// ---- the arguments of other programs --------------------------------------------------------

/**
 * How a program reads an argument that begins with one dash: as the name of one option (ffmpeg's
 * "-headers"), or as a cluster of one-letter options, some of which sign in.
 */
interface Reading {
  dashNames: boolean;
  letters: ReadonlyMap<string, SignIn>;
}

// curl's one-letter options that sign in: user and password, the proxy's user, cookies, a client
// certificate with its password, and a proxy's address. aria2c's, wget's and axel's take no
// secret (aria2c's "-u" is an upload limit), and ffmpeg has no clusters.
const CURL_LETTERS = new Map<string, SignIn>([
  ["u", "whole"],
  ["U", "whole"],
  ["b", "whole"],
  ["E", "whole"],
  ["x", "address"],
]);
const CURL: Reading = { dashNames: false, letters: CURL_LETTERS };
const NAMES: Reading = { dashNames: true, letters: new Map() };
// A program that is not named may be any of them.
const ANY: Reading = { dashNames: true, letters: CURL_LETTERS };

/** Where an option of another program takes its sign-in value: joined from `from`, or after it. */
function signInOption(arg: string, reading: Reading) {
  if (!/^(?:-[^-]|--.)/.test(arg)) return undefined;
  if (arg.startsWith("--") || reading.dashNames) {
    const equals = arg.indexOf("=");
    const signIn = signInOf(equals < 0 ? arg : arg.slice(0, equals));
    if (signIn) return equals < 0 ? { signIn } : { signIn, from: equals + 1 };
    if (arg.startsWith("--")) return undefined;
  }
  // The first letter of a cluster that signs in takes the rest of the argument, or the next one.
  for (let at = 1; at < arg.length; at += 1) {
    const signIn = reading.letters.get(arg[at]);
    if (signIn) return at + 1 < arg.length ? { signIn, from: at + 1 } : { signIn };
  }
  return undefined;
}

/** An argument of another program, and whether it was written without quotes or escapes. */
interface ToolArg {
  text: string;
  bare: boolean;
}

/**
 * The sign-in values in another program's arguments, read as `reading` says: options named for a
 * secret or a proxy, one-letter options that sign in, and sign-in headers, whose value runs to the
 * end of their argument, and on over the arguments after it up to the next option when written
 * without quotes.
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
    const option = signInOption(text, reading);
    const index = option?.from === undefined ? i + 1 : i;
    if (!option || index >= args.length) continue;
    const shown = hiddenValue(option.signIn, args[index].text.slice(option.from ?? 0));
    if (shown !== undefined) found.push({ index, from: option.from, shown });
    i = index;
  }
  return found;
}

// The programs a downloader's arguments are for, as yt-dlp matches them ("curl:", "aria2c,curl:",
// "ffmpeg_i1:"), and the post-processors and programs of a post-processor's ("Merger+ffmpeg_i1:").
const DOWNLOADER = "ffmpeg_[io]\\d*|aria2c|avconv|axel|curl|ffmpeg|httpie|wget";
const DOWNLOADER_KEYS = new RegExp(`^(?:${DOWNLOADER})(?:,(?:${DOWNLOADER}))*:`, "i");
const POSTPROCESSOR_KEYS = /^\w+(?:\+\w+)?(?:,\w+(?:\+\w+)?)*:/i;

/** How the programs a text is handed to read it; post-processors run ffmpeg and its kind. */
function handedOnReading(option: string, keys: string): Reading {
  if (option !== "--downloader-args") return NAMES;
  const programs = keys.toLowerCase().slice(0, -1).split(",");
  if (!programs.includes("curl")) return keys ? NAMES : ANY;
  return programs.every((program) => program === "curl") ? CURL : ANY;
}

/**
 * The arguments yt-dlp hands to a downloader or a post-processor ("aria2c:--http-passwd=x -x 4"),
 * split as yt-dlp splits them (Python's shlex), with their sign-in values replaced; nothing when
 * none stands there.
 */
function redactHandedOn(option: string, value: string): string | undefined {
  const keys =
    (option === "--downloader-args" ? DOWNLOADER_KEYS : POSTPROCESSOR_KEYS).exec(value)?.[0] ?? "";
  const text = value.slice(keys.length);
  const words = shellWords(text);
  const args = words.map((word) => ({
    text: word.text,
    bare: !/['"\\]/.test(text.slice(word.start, word.end)),
  }));
  let shown = text;
  const found = toolSecrets(args, handedOnReading(option, keys));
  for (const { index, from, shown: hidden } of found.reverse()) {
    const word = words[index];
    const arg = `${word.text.slice(0, from ?? 0)}${hidden}`;
    if (arg === word.text) continue;
    shown = `${shown.slice(0, word.start)}${shellQuote(arg)}${shown.slice(word.end)}`;
  }
  return shown === text ? undefined : `${keys}${shown}`;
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
function shownValue(option: string, value: string, position: number): string | undefined {
  switch (option) {
    case "--add-headers":
      return SIGN_IN_HEADER.test(value.split(":", 1)[0]) ? REDACTED_SECRET : undefined;
    case "--alias":
      // The alias's name stays; what it expands to can set any option.
      return position === 1 ? REDACTED_SECRET : undefined;
    case "--extractor-args":
      return redactExtractorArgs(value);
    default: {
      if (HANDED_TO_PROGRAMS.has(option)) return redactHandedOn(option, value);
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
 * The secrets of an argument that is no option yt-dlp knows. A link's are its user and password.
 * In a list yt-dlp reads, an unknown option is an alias defined elsewhere or a later yt-dlp's
 * option: all it may take is hidden. In a text that may be another program's command line
 * (aria2c's as yt-dlp prints it), it is read as that program's option, its value joined or in the
 * argument after it.
 */
function otherSecrets(item: ParsedArg, args: readonly string[], ytDlpReads: boolean) {
  const arg = args[item.start];
  if (!item.unknown) {
    const link = SCHEME.test(arg) ? hiddenValue("address", arg) : undefined;
    return link === undefined ? [] : [{ index: item.start, shown: link }];
  }
  if (ytDlpReads) return valuesOf(item).map((value) => ({ ...value, shown: REDACTED_SECRET }));
  // The letters of a cluster before it were yt-dlp's.
  if (!arg.startsWith(item.words[0])) return [];
  const window = args.slice(item.start, Math.max(item.end, item.start + 2));
  const found = toolSecrets(
    window.map((text) => ({ text, bare: true })),
    NAMES,
  );
  return found.map((value) => ({ ...value, index: item.start + value.index }));
}

/**
 * The values of the secret options in a yt-dlp argument list. `ytDlpReads` says whether yt-dlp
 * reads the list: in a text that is not a yt-dlp command line "-pix_fmt" is ffmpeg's option, not
 * "-p" with the value "ix_fmt", and an option yt-dlp does not know is another program's.
 */
function secretValues(args: readonly string[], ytDlpReads = true): SecretValue[] {
  const found = new Map<number, SecretValue>();
  const add = (value: SecretValue) => found.has(value.index) || found.set(value.index, value);
  for (const item of parseYtDlpArgs(args)) {
    if (!item.option) {
      otherSecrets(item, args, ytDlpReads).forEach(add);
      continue;
    }
    if (!item.values && !item.missing) continue;
    if (item.valueAt !== undefined && !ytDlpReads && !args[item.start].startsWith("--")) continue;
    valuesOf(item).forEach(({ index, from }, position) => {
      const value = args[index].slice(from ?? 0);
      const shown = item.alias ? REDACTED_SECRET : shownValue(item.option!, value, position);
      if (shown !== undefined) add({ index, from, shown });
    });
  }
  return [...found.values()].sort((a, b) => a.index - b.index);
}

/**
 * The words of one option read from a list, with its secrets replaced. An alias's use is known as
 * one only in its list, and what an option yt-dlp does not know takes cannot be known: their
 * values are hidden here whatever they say.
 */
export function redactOptionWords(item: ParsedArg): string[] {
  if (!item.alias && !item.unknown) return redactSecretArgs(item.words);
  const [first, ...values] = item.words;
  const equals = first.startsWith("--") ? first.indexOf("=") : -1;
  const head = equals < 0 ? first : `${first.slice(0, equals + 1)}${REDACTED_SECRET}`;
  return [head, ...values.map(() => REDACTED_SECRET)];
}

/** A yt-dlp argument list with the value of every secret option replaced. */
export function redactSecretArgs(args: readonly string[]): string[] {
  const shown = args.map(redactAddressCredentials);
  for (const { index, from, shown: value } of secretValues(args)) {
    shown[index] = redactAddressCredentials(`${args[index].slice(0, from ?? 0)}${value}`);
  }
  return shown;
}

// A program file named for yt-dlp: "yt-dlp", "yt-dlp.exe", "yt-dlp_linux", "local-yt-dlp".
const YT_DLP_FILE = /(?:^|[._-])yt-dlp(?:[._-][\w.-]*)?$/i;

/** Whether a program path names yt-dlp (a managed copy, a system copy, a release's file name). */
export function isYtDlpProgram(path: string): boolean {
  return YT_DLP_FILE.test(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1));
}

// ---- texts ---------------------------------------------------------------------------------

// A header value runs to the end of its line; the label and the blanks after it stay. "cookie:"
// also ends a longer word, as in a Set-Cookie line.
const HEADER_VALUE = /((?:authorization|cookie):[^\S\r\n]*)[^\r\n]+/gi;

// The value of a cookies option in any letter case: a quoted text (a backslash escapes the next
// character) or a run of non-blank characters. A value already redacted is left alone.
const COOKIES_OPTION =
  /(^|\s)(--cookies(?:-from-browser)?)(\s+)(?!\(path redacted\))("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|\S+)/gi;

/** Replaces the value after every cookies option in a command text. */
export function redactCookiesArgs(text: string): string {
  return text.replace(
    COOKIES_OPTION,
    (_match, lead: string, option: string) => `${lead}${option} ${REDACTED_PATH}`,
  );
}

/** One argument of a text: where it stands, its quotes, and the argument it writes. */
interface Word {
  start: number;
  end: number;
  quote: string;
  arg: string;
}

// An argument in a text: a quoted text in which a backslash escapes the next character (as a
// command line or Python's repr of a list writes it, items apart by ", " inside "[...]"), a value
// redacted already, or a run of non-blank characters.
const WORD =
  /(?<=^|[\s[,])(["'])((?:\\[\s\S]|(?!\1)[^\\])*)\1(?=$|[\s,\]])|(?<!\S)\(path redacted\)|(?<!\S)(?!\[["'])\S+/g;

function wordsOf(line: string): Word[] {
  return [...line.matchAll(WORD)].map((match) => ({
    start: match.index,
    end: match.index + match[0].length,
    quote: match[1] ?? "",
    arg: match[1] ? match[2].replace(/\\([\s\S])/g, "$1") : match[0],
  }));
}

/** How the arguments of a run of a line's words are read, and what of them is secret. */
type ListReading = (words: readonly Word[]) => SecretValue[];

const argsOf = (words: readonly Word[]) => words.map((word) => word.arg);
// yt-dlp's arguments; words that may be anyone's are read as its too, without a value joined to
// a one-letter option; curl's arguments (as yt-dlp prints the command line it runs).
const YT_DLP_ARGS: ListReading = (words) => secretValues(argsOf(words));
const ANYONES_ARGS: ListReading = (words) => secretValues(argsOf(words), false);
const CURL_ARGS: ListReading = (words) =>
  toolSecrets(
    words.map((word) => ({ text: word.arg, bare: word.quote === "" })),
    CURL,
  );

// A program file named for curl, whose one-letter options sign in.
const CURL_FILE = /^curl(?:\.exe)?$/i;

// The label of yt-dlp's debug line of its arguments: "Command-line config: [...]", "User config
// "<path>": [...]".
const CONFIG_LABEL = /\bconfig(?: "[^"\n]*")?: (?=\[)/i;

/**
 * The runs of a line's words, each with how it is read: the arguments after the word naming
 * yt-dlp or curl, or after the label of yt-dlp's debug line, are that program's; the rest may be
 * anyone's.
 */
function runsOf(line: string, words: readonly Word[]): [from: number, reading: ListReading][] {
  const named = words.findIndex((word) => isYtDlpProgram(word.arg) || isCurl(word.arg));
  if (named >= 0) {
    const reading = isCurl(words[named].arg) ? CURL_ARGS : YT_DLP_ARGS;
    return [
      [0, ANYONES_ARGS],
      [named + 1, reading],
    ];
  }
  const label = CONFIG_LABEL.exec(line);
  const at = label ? words.findIndex((word) => word.start > label.index) : -1;
  return at < 0
    ? [[0, ANYONES_ARGS]]
    : [
        [0, ANYONES_ARGS],
        [at, YT_DLP_ARGS],
      ];
}

function isCurl(path: string): boolean {
  return CURL_FILE.test(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1));
}

/** A word of a text with its value (from `at` on, or whole) shown as `shown`, quoted as it was. */
function wordText(word: Word, at: number | undefined, shown: string): string {
  const marker = shown === REDACTED_SECRET || shown === REDACTED_PATH;
  // A whole value hidden stands bare, as yt-dlp's debug line writes no quotes around "PRIVATE".
  if (at === undefined && marker) return shown;
  const arg = `${word.arg.slice(0, at ?? 0)}${shown}`;
  // Arguments handed to another program, partly hidden, may hold blanks of their own.
  const quote = word.quote || (!marker && /[\s'"\\]/.test(arg) ? '"' : "");
  const escaped = quote ? arg.replace(new RegExp(`[\\\\${quote}]`, "g"), "\\$&") : arg;
  return `${quote}${escaped}${quote}`;
}

function redactLine(line: string): string {
  // Only an option can carry a secret; most lines the tools print have none.
  if (!/(?:^|[\s[,'"])-/.test(line)) return line;
  const words = wordsOf(line);
  const runs = runsOf(line, words);
  let text = line;
  // From the last word back, so the places of the words still to replace stay as they were.
  runs.reverse().forEach(([from, reading], i) => {
    const part = words.slice(from, i === 0 ? words.length : runs[i - 1][0]);
    for (const { index, from: at, shown } of reading(part).reverse()) {
      const word = part[index];
      text = `${text.slice(0, word.start)}${wordText(word, at, shown)}${text.slice(word.end)}`;
    }
  });
  return text;
}

// yt-dlp's debug line of the proxies it uses, each address as it was given: a proxy without a
// scheme keeps its user and password at its start.
const PROXY_MAP = /(Proxy map: )(.*)/g;
const QUOTED = /(["'])((?:\\.|(?!\1)[^\\])*)\1/g;

function redactProxyMap(text: string): string {
  return text.replace(
    PROXY_MAP,
    (_line, label: string, map: string) =>
      `${label}${map.replace(QUOTED, (_quoted, quote: string, address: string) => `${quote}${hideUserInfo(address)}${quote}`)}`,
  );
}

/**
 * A text (a logged command line, a tool's output line, an error message) with every secret
 * replaced: header values to the end of their line first, so that no option can take the header's
 * label as its value and leave the rest standing; then the values of secret options, line by
 * line; then the addresses of yt-dlp's proxy map, the cookies options in any letter case and the
 * credentials of addresses.
 */
export function redactSecretText(text: string): string {
  const withoutHeaders = text.replace(HEADER_VALUE, `$1${REDACTED_SECRET}`);
  const lines = withoutHeaders.split("\n").map(redactLine).join("\n");
  return redactAddressCredentials(redactCookiesArgs(redactProxyMap(lines)));
}
