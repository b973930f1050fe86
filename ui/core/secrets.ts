// Secrets in yt-dlp arguments: the values of its account, video, TV-provider and client
// certificate passwords, its two-factor code and user names, headers that sign in, and the
// cookies file or browser. A preset may carry them; they must never reach the log, the screen, a
// failure reason or a support ZIP. An argument list is read the way yt-dlp reads it (clusters of
// short options, joined values, abbreviated long names), so every form that sets a secret for
// yt-dlp is found, and a value yt-dlp takes for another option is left alone.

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

/** What replaces the values of one option as yt-dlp read it, or nothing for other options. */
function markerFor(item: ParsedArg): string | undefined {
  if (!item.option || !item.values) return undefined;
  if (item.option === "--add-headers") {
    const field = item.values[0].split(":", 1)[0];
    return SIGN_IN_HEADER.test(field) ? REDACTED_SECRET : undefined;
  }
  return SECRET_OPTIONS.get(item.option);
}

/** One value to replace: a whole argument, or its end from `from` on (a joined value). */
interface SecretValue {
  index: number;
  from?: number;
  marker: string;
}

/**
 * The values of the secret options in a yt-dlp argument list. `joinedShort` says whether a value
 * joined to a one-letter option counts: in a text that is not a yt-dlp command line "-pix_fmt" is
 * ffmpeg's option, not "-p" with the value "ix_fmt".
 */
function secretValues(args: readonly string[], joinedShort = true): SecretValue[] {
  const found: SecretValue[] = [];
  for (const item of parseYtDlpArgs(args)) {
    const marker = markerFor(item);
    if (!marker) continue;
    if (item.valueAt !== undefined) {
      if (!joinedShort && !args[item.start].startsWith("--")) continue;
      found.push({ index: item.start, from: item.valueAt, marker });
    }
    for (let index = item.start + 1; index < item.end; index += 1) found.push({ index, marker });
  }
  return found;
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
  for (const { index, from, marker } of secretValues(args)) {
    shown[index] = from === undefined ? marker : `${args[index].slice(0, from)}${marker}`;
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
    for (const { index, from: at, marker } of found) {
      const word = part[index];
      const shown =
        at === undefined ? marker : `${word.quote}${word.arg.slice(0, at)}${marker}${word.quote}`;
      text = `${text.slice(0, word.start)}${shown}${text.slice(word.end)}`;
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
