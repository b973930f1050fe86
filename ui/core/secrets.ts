// Secrets in yt-dlp arguments: the values of its account, video, TV-provider and client
// certificate passwords, its two-factor code and user names, headers that sign in, and the
// cookies file or browser; and what yt-dlp hands on: an alias's expansion and the values of its
// use (an alias can set any option), the sign-in keys of extractor arguments, and the sign-in
// options and headers in the arguments of a downloader or a post-processor (aria2c's
// "--http-passwd", ffmpeg's "-headers 'Authorization: …'"). A preset may carry them; they must
// never reach the log, the screen, a failure reason or a support ZIP. An argument list is read the
// way yt-dlp reads it (clusters of short options, joined values, abbreviated long names, aliases),
// so every form that sets a secret for yt-dlp is found, and a value yt-dlp takes for another
// option is left alone.

import { shellQuote, shellWords } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

export const REDACTED_SECRET = "(REDACTED)";
/** What stands in the log for the cookies file or browser. */
export const REDACTED_PATH = "(path redacted)";

const SECRET_OPTIONS = new Map([
  ["--username", REDACTED_SECRET],
  ["--password", REDACTED_SECRET],
  ["--twofactor", REDACTED_SECRET],
  ["--video-password", REDACTED_SECRET],
  ["--ap-username", REDACTED_SECRET],
  ["--ap-password", REDACTED_SECRET],
  ["--client-certificate-password", REDACTED_SECRET],
  ["--cookies", REDACTED_PATH],
  ["--cookies-from-browser", REDACTED_PATH],
]);

// A header whose value signs in: cookies, authorization of any kind, tokens, keys and the like.
const SIGN_IN_HEADER = /auth|cookie|token|secret|pass|session|api-?key/i;

// The name of an option or a key whose value signs in, in the other programs' words: passwords,
// secrets, tokens, cookies, user names and keys ("--http-passwd", "--rpc-secret", "--http-user",
// "po_token", "innertube_key"), written with "-" or "_".
const SECRET_NAME =
  /passw(?:or)?d|secret|token|cookie|bearer|credential|(?:^|_)(?:pass|pwd|auth|session)(?:_|$)|(?:^|_)(?:user|user_?name|login)$|key$/;

function isSecretName(name: string): boolean {
  return SECRET_NAME.test(name.trim().toLowerCase().replace(/^-+/, "").replace(/-/g, "_"));
}

// One-letter options that take a user and password: curl's "-u me:pw".
const SECRET_LETTERS = new Set(["-u"]);

/**
 * How an argument of another program carries a secret: after its "=", in the argument after it,
 * or not at all.
 */
function toolOptionSecret(arg: string): "joined" | "next" | undefined {
  // An option that turns something off ("--no-cookies") takes no secret.
  if (!arg.startsWith("-") || arg === "--" || /^-+no[-_]/i.test(arg)) return undefined;
  if (SECRET_LETTERS.has(arg)) return "next";
  const equals = arg.indexOf("=");
  if (!isSecretName(equals < 0 ? arg : arg.slice(0, equals))) return undefined;
  return equals < 0 ? "next" : "joined";
}

// A header's name and colon inside an argument: "Cookie:", "--header=Authorization:",
// "aria2c:-HProxy-Authorization:".
const HEADER_LABEL = /(?:^|[=\s:])([\w-]+):[^\S\r\n]*/g;

/** Where the value of a sign-in header begins in an argument, if one stands there. */
function signInHeaderValue(arg: string): number | undefined {
  for (const match of arg.matchAll(HEADER_LABEL)) {
    if (SIGN_IN_HEADER.test(match[1])) return match.index + match[0].length;
  }
  return undefined;
}

// The programs some arguments are for, before a colon: "aria2c:", "ffmpeg_i1:", "Merger+ffmpeg:".
const PROGRAM_PREFIX = /^[\w+.,-]+:/;

/**
 * The arguments yt-dlp hands to a downloader or a post-processor ("aria2c:--http-passwd=x -x 4"),
 * with the values of their sign-in options and headers replaced; nothing when none stands there.
 * A sign-in header's value runs to the end of its argument, and on over the arguments after it up
 * to the next option when it was written without quotes.
 */
function redactToolArgs(value: string): string | undefined {
  const words = shellWords(value);
  const hidden = new Map<number, string>();
  let headerGoesOn = false;
  for (let i = 0; i < words.length; i += 1) {
    const { text } = words[i];
    if (headerGoesOn && !text.startsWith("-")) {
      hidden.set(i, REDACTED_SECRET);
      continue;
    }
    const header = signInHeaderValue(text);
    if (header !== undefined) {
      if (header < text.length) hidden.set(i, `${text.slice(0, header)}${REDACTED_SECRET}`);
      headerGoesOn = !/['"\\]/.test(value.slice(words[i].start, words[i].end));
      continue;
    }
    headerGoesOn = false;
    const prefix = i === 0 ? (PROGRAM_PREFIX.exec(text)?.[0].length ?? 0) : 0;
    const arg = text.slice(prefix);
    const secret = toolOptionSecret(arg);
    if (secret === "joined") {
      hidden.set(i, `${text.slice(0, prefix + arg.indexOf("=") + 1)}${REDACTED_SECRET}`);
    } else if (secret === "next" && i + 1 < words.length) {
      hidden.set(i + 1, REDACTED_SECRET);
      i += 1;
    }
  }
  let shown = value;
  for (const [i, text] of [...hidden].reverse()) {
    if (text === words[i].text) continue;
    shown = `${shown.slice(0, words[i].start)}${shellQuote(text)}${shown.slice(words[i].end)}`;
  }
  return shown === value ? undefined : shown;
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
      const secret = equals > 0 && isSecretName(piece.slice(0, equals));
      return secret ? `${piece.slice(0, equals + 1)}${REDACTED_SECRET}` : piece;
    });
  const shown = `${prefix}${pieces.join(";")}`;
  return shown === value ? undefined : shown;
}

const HANDED_TO_PROGRAMS = new Set([
  "--downloader-args",
  "--postprocessor-args",
  "--sponskrub-args",
]);

/** What one value of an option as yt-dlp read it shows, or nothing when it stays as it is. */
function shownValue(item: ParsedArg, value: string, position: number): string | undefined {
  if (item.alias) return REDACTED_SECRET;
  switch (item.option) {
    case "--add-headers":
      return SIGN_IN_HEADER.test(value.split(":", 1)[0]) ? REDACTED_SECRET : undefined;
    case "--alias":
      // The alias's name stays; what it expands to can set any option.
      return position === 1 ? REDACTED_SECRET : undefined;
    case "--extractor-args":
      return redactExtractorArgs(value);
    default:
      if (HANDED_TO_PROGRAMS.has(item.option!)) return redactToolArgs(value);
      return SECRET_OPTIONS.get(item.option!);
  }
}

/** One value to replace: a whole argument, or its end from `from` on (a joined value). */
interface SecretValue {
  index: number;
  from?: number;
  shown: string;
}

/** The values an option took, each with the argument it stands in and where it begins there. */
function valuesOf(item: ParsedArg): { index: number; from?: number }[] {
  const apart = Array.from({ length: item.end - item.start - 1 }, (_, i) => ({
    index: item.start + 1 + i,
  }));
  return item.valueAt === undefined ? apart : [{ index: item.start, from: item.valueAt }, ...apart];
}

/**
 * The values of the secret options in a yt-dlp argument list. `joinedShort` says whether a value
 * joined to a one-letter option counts: in a text that is not a yt-dlp command line "-pix_fmt" is
 * ffmpeg's option, not "-p" with the value "ix_fmt". An argument yt-dlp does not know is read as
 * another program's option (aria2c's command line as yt-dlp prints it).
 */
function secretValues(args: readonly string[], joinedShort = true): SecretValue[] {
  const found: SecretValue[] = [];
  for (const item of parseYtDlpArgs(args)) {
    if (!item.option) {
      const arg = args[item.start];
      const secret = item.words[0] === arg ? toolOptionSecret(arg) : undefined;
      if (secret === "joined")
        found.push({ index: item.start, from: arg.indexOf("=") + 1, shown: REDACTED_SECRET });
      if (secret === "next" && item.start + 1 < args.length)
        found.push({ index: item.start + 1, shown: REDACTED_SECRET });
      continue;
    }
    if (!item.values && !item.missing) continue;
    if (item.valueAt !== undefined && !joinedShort && !args[item.start].startsWith("--")) continue;
    valuesOf(item).forEach(({ index, from }, position) => {
      const shown = shownValue(item, args[index].slice(from ?? 0), position);
      if (shown !== undefined) found.push({ index, from, shown });
    });
  }
  return found;
}

/**
 * The words of one option read from a list, with its secrets replaced. An alias's use is known as
 * one only in its list, so its values are hidden here whatever its words say.
 */
export function redactOptionWords(item: ParsedArg): string[] {
  if (!item.alias) return redactSecretArgs(item.words);
  const [first, ...values] = item.words;
  const equals = first.startsWith("--") ? first.indexOf("=") : -1;
  const head = equals < 0 ? first : `${first.slice(0, equals + 1)}${REDACTED_SECRET}`;
  return [head, ...values.map(() => REDACTED_SECRET)];
}

// The user and password of an address ("http://me:pw@proxy:3128", a link that signs in): a proxy
// option, a link or yt-dlp's own "Proxy map" debug line may carry them anywhere in an argument.
const ADDRESS_CREDENTIALS = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@'"]*@/gi;

/** A text with the user and password of every address in it replaced. */
export function redactAddressCredentials(text: string): string {
  return text.replace(ADDRESS_CREDENTIALS, `$1${REDACTED_SECRET}@`);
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

// Where yt-dlp's own arguments begin in a line: after the word naming yt-dlp, or after the label
// of its debug line ("Command-line config: [...]", "User config "<path>": [...]").
const CONFIG_LABEL = /\bconfig(?: "[^"\n]*")?: (?=\[)/i;

function ytDlpArgsStart(line: string, words: readonly Word[]): number {
  const named = words.findIndex((word) => isYtDlpProgram(word.arg));
  if (named >= 0) return named + 1;
  const label = CONFIG_LABEL.exec(line);
  if (!label) return -1;
  const at = words.findIndex((word) => word.start > label.index);
  return at < 0 ? -1 : at;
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
  const start = ytDlpArgsStart(line, words);
  // Words before yt-dlp's arguments, or all of them when the line names no yt-dlp, are read as
  // a list too, but without values joined to one-letter options.
  const lists: [from: number, to: number, joinedShort: boolean][] =
    start < 0
      ? [[0, words.length, false]]
      : [
          [0, start, false],
          [start, words.length, true],
        ];
  let text = line;
  // From the last word back, so the places of the words still to replace stay as they were.
  for (const [from, to, joinedShort] of lists.reverse()) {
    const part = words.slice(from, to);
    const found = secretValues(
      part.map((word) => word.arg),
      joinedShort,
    ).reverse();
    for (const { index, from: at, shown } of found) {
      const word = part[index];
      text = `${text.slice(0, word.start)}${wordText(word, at, shown)}${text.slice(word.end)}`;
    }
  }
  return text;
}

/**
 * A text (a logged command line, a tool's output line, an error message) with every secret
 * replaced: header values to the end of their line first, so that no option can take the header's
 * label as its value and leave the rest standing; then the values of secret options, line by
 * line; then the cookies options in any letter case and the credentials of addresses.
 */
export function redactSecretText(text: string): string {
  const withoutHeaders = text.replace(HEADER_VALUE, `$1${REDACTED_SECRET}`);
  return redactAddressCredentials(
    redactCookiesArgs(withoutHeaders.split("\n").map(redactLine).join("\n")),
  );
}
