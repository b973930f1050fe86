// Secrets in what the app shows and hands over: the argument lists it hands its tools (a
// preset's card, the logged command), what the tools print (yt-dlp's echo of its arguments, the
// commands it runs, headers and requests), a link the screen shows, and any text that may hold
// them (an error message, a stored log). A preset may carry them; they must never reach the log,
// the screen, a failure reason or a support ZIP. Every place that shows a list shows the one
// reading of it: yt-dlp's lists as yt-dlp reads them (ytDlpSecrets), the commands it runs as
// their programs do (commandSecrets), the lines the log holds as the command lines they are
// (commandLines), yt-dlp's echo as the list it is (ytDlpEcho), and headers as headers
// (headerSecrets). Any other line is free text and stays whole.

import { redactCommandLine, firstLogWord } from "./commandLines";
import {
  isKnownProgram,
  redactCommandArgs as readCommandArgs,
  redactShellLine,
} from "./commandSecrets";
import {
  HEADER_START,
  headerLine,
  hidePathQueries,
  redactRequest,
  REQUEST_LINE,
} from "./headerSecrets";
import { redactAddressCredentials, REDACTED_SECRET } from "./programArgs";
import { quoteStateAfter, type QuoteState } from "./shellWords";
import { redactConfigEcho, redactProxyMap } from "./ytDlpEcho";
import { redactSecretArgs } from "./ytDlpSecrets";

export { logCommandLine } from "./commandLines";
export { REDACTED_PATH, REDACTED_SECRET } from "./programArgs";
export { hiddenLinks, redactSecretArgs, shownOptionWords } from "./ytDlpSecrets";

/**
 * The arguments of one run of a program with their secrets hidden, read as the program reads
 * them: yt-dlp's as yt-dlp does, another's as `commandSecrets` reads it.
 */
export function redactCommandArgs(program: string, args: readonly string[]): string[] {
  return readCommandArgs(program, args, [], redactSecretArgs);
}

// yt-dlp's echo of the arguments it read ("[debug] Command-line config: [...]", and the lists of
// its configuration files, "[debug] | User config "<path>": [...]"), and its map of proxies.
const CONFIG_ECHO = /\[debug\] (?:\| )*(?:[\w-]+ )?config(?:: (?=\[)| ")/gi;
// The end of a configuration file's name in quotes, and the list's label after it.
const CONFIG_NAME_END = '": [';

/**
 * Where the label of yt-dlp's echo of its arguments ends in a line, if the line is one. A file's
 * name runs to the first end of a name after it, looked for once: a line of many labels whose
 * names never end must not be read to its end from each.
 */
function configEchoEnd(line: string): number | undefined {
  let nameEnd: number | undefined;
  for (const match of line.matchAll(CONFIG_ECHO)) {
    const end = match.index + match[0].length;
    if (!match[0].endsWith('"')) return end;
    nameEnd ??= line.indexOf(CONFIG_NAME_END, end);
    if (nameEnd >= 0) return nameEnd + CONFIG_NAME_END.length - 1;
  }
  return undefined;
}

/** Where a label ends in a line, if the line has it. */
const labelEnd = (label: RegExp) => (line: string) => {
  const match = label.exec(line);
  return match ? match.index + match[0].length : undefined;
};
const PROXY_MAP = /\[debug\] Proxy map: (?=\{)/;
// The commands yt-dlp prints: a program's command line ("[debug] curl command line: curl …") and
// the command it runs after a download ("[Exec] Executing command: curl …").
const PROGRAM_LINE = /\[debug\] [^\s:]+ command line: /;
const EXEC_LINE = /\[Exec\] Executing command: /;

// A header value runs to the end of its line; the label and the blanks after it stay. "cookie:"
// also ends a longer word, as in a Set-Cookie line. Read so in argument lists only, where no
// option may take the header's label as its value and leave the rest standing: in free text (a
// title, "Grandma's cookie: the recipe") the words stay.
const HEADER_VALUE = /((?:authorization|cookie):[^\S\r\n]*)[^\r\n]+/gi;
const withoutHeaderValues = (text: string) => text.replace(HEADER_VALUE, `$1${REDACTED_SECRET}`);

// The readers of the lines that are argument lists, each after its label.
const LIST_READERS: [(line: string) => number | undefined, (rest: string) => string][] = [
  [configEchoEnd, redactConfigEcho],
  [labelEnd(PROXY_MAP), redactProxyMap],
  [labelEnd(PROGRAM_LINE), (rest) => redactCommandLine(rest, true, true)],
  [labelEnd(EXEC_LINE), (rest) => redactShellLine(rest, redactSecretArgs) ?? rest],
];

/**
 * A line of a text with the secrets of the argument list it is hidden, when it is one: yt-dlp's
 * echo of its arguments, its proxies, a command it prints or runs, or a command line the log
 * wrote, which begins with the program it runs; a header's value, when the line is a header that
 * signs in; the headers of a request. Any other line is free text (a title, a file name, a
 * message) and is not read as arguments.
 */
function redactLine(line: string): string {
  const header = headerLine(line, false);
  if (header !== undefined) return header;
  if (REQUEST_LINE.test(line)) return redactRequest(line);
  for (const [labelEndIn, read] of LIST_READERS) {
    const at = labelEndIn(line);
    if (at === undefined) continue;
    return `${line.slice(0, at)}${read(withoutHeaderValues(line.slice(at)))}`;
  }
  // A header of a reply names a link by its path ("Location: /v?token=…").
  if (HEADER_START.test(line)) return hidePathQueries(line);
  const first = firstLogWord(line);
  if (first === undefined || !isKnownProgram(first)) return line;
  return redactCommandLine(withoutHeaderValues(line));
}

// A command yt-dlp prints whose quoted value may run over several lines: ffmpeg's headers, one a
// line.
const QUOTED_OVER_LINES = new RegExp(`${PROGRAM_LINE.source}|${EXEC_LINE.source}`);

/**
 * A reader of a text or of a tool's output, line by line, that hides the secrets of each line
 * (`redactLine`) and knows what the lines before it say: a line inside a command's value in
 * quotes that runs over several lines is a header when it is shaped as one, and signs in by its
 * name alone. The value ends with its quote, or at a line that is no header.
 */
export function secretLineReader(): (line: string) => string {
  // Where the quoted value stands after the lines read so far, read on line by line: a value of
  // many lines is read once, not again at each.
  let quoted: QuoteState | undefined;
  return (line) => {
    if (quoted !== undefined) {
      const value = line.replace(/^STDERR: /, "");
      quoted = HEADER_START.test(line) ? quoteStateAfter(`\n${value}`, quoted) : undefined;
      if (quoted?.quote === undefined) quoted = undefined;
      const header = headerLine(line, true);
      if (header !== undefined) return header;
    }
    const opening = QUOTED_OVER_LINES.exec(line);
    if (opening) {
      const state = quoteStateAfter(line.slice(opening.index + opening[0].length));
      if (state.quote !== undefined) quoted = state;
    }
    return redactLine(line);
  };
}

/**
 * A text the screen shows that may be a link or hold one (a download's title is its link until
 * the page names it): the user and password of its links and their queries' sign-in values
 * hidden, and nothing else of it read.
 */
export function hideLinkSecrets(text: string): string {
  return redactAddressCredentials(text);
}

/**
 * A text (a logged command line, a tool's output line, an error message) with every secret
 * replaced: line by line, the argument lists and headers it holds, the lines before each telling
 * how to read it; then the credentials of links.
 */
export function redactSecretText(text: string): string {
  return redactAddressCredentials(text.split("\n").map(secretLineReader()).join("\n"));
}
