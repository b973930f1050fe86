// Every reader of a text that a page, a site or a tool can shape (a title, a file name, an id, a
// log line, a command, a header, a link) takes time linear in the text's length. A page chooses
// its title, and a reader that backtracks on it (a run of separators each of which could begin a
// match, option words each of which could end one) freezes the window for minutes. Each reader is
// fed texts of the shapes that make a pattern backtrack, grown step by step up to 100,000
// characters, and each call is held to a bound of processor time that a linear reader meets many
// times over and a quadratic or exponential one misses by far. Processor time, not the clock: a
// loaded machine slows the clock, not the work.

import fc from "fast-check";
import { loggedText } from "../core/logs";
import { redactCommandLine } from "../core/commandLines";
import { redactShellLine } from "../core/commandSecrets";
import { hideQuerySecrets } from "../core/programArgs";
import { pythonStrings } from "../core/pythonText";
import {
  hiddenLinks,
  hideLinkSecrets,
  redactCommandArgs,
  redactSecretArgs,
  secretLineReader,
} from "../core/secrets";
import { endsInQuote, shellWords } from "../core/shellWords";
import { hideSignInLooks } from "../core/signInLooks";
import { redactConfigEcho, redactProxyMap } from "../core/ytDlpEcho";
import { parseYtDlpArgs } from "../core/ytDlpOptions";
import { redactLogLine, redactUserPath } from "../downloads/redaction";
import { classifyFailureText } from "../engine/classifier";
import { splitPostprocessMarkers, YtDlpOutputParser } from "../engine/parser";
import { notSavedReader } from "../engine/savedNothing";

const LONGEST = 100_000;
// A linear reader takes from a few to a few hundred milliseconds for 100,000 characters on a busy
// machine; the quadratic ones took seconds, the exponential one minutes for less than a hundred.
const BOUND_MS = 1_000;

const words = (text: string) => text.split(" ");

// The public entry of each reader, as the app calls it.
const READERS: [string, (text: string) => unknown][] = [
  ["the log's entry", loggedText],
  ["a line at a time", (text) => text.split("\n").map(secretLineReader())],
  ["a title or a link on screen", hideLinkSecrets],
  ["a link's query", hideQuerySecrets],
  ["a command's sign-in looks", hideSignInLooks],
  ["a shell's line", (text) => redactShellLine(text, redactSecretArgs)],
  ["a shell's arguments", (text) => redactCommandArgs("sh", ["-c", text, "_", ...words(text)])],
  ["curl's arguments", (text) => redactCommandArgs("curl", words(text))],
  ["sshpass's arguments", (text) => redactCommandArgs("sshpass", words(text))],
  ["another program's arguments", (text) => redactCommandArgs("notify-send", words(text))],
  ["yt-dlp's list", (text) => redactSecretArgs(words(text))],
  ["yt-dlp's list, its links", (text) => hiddenLinks(words(text))],
  ["yt-dlp's --exec", (text) => redactSecretArgs(["--exec", text, "--password", text])],
  ["yt-dlp's options", (text) => parseYtDlpArgs(words(text))],
  ["a logged command line", (text) => redactCommandLine(text)],
  ["a printed command line", (text) => redactCommandLine(text, true, true)],
  ["yt-dlp's echo", (text) => redactConfigEcho(`[${text}`)],
  ["yt-dlp's proxies", (text) => redactProxyMap(`{${text}`)],
  ["Python's texts", (text) => pythonStrings(`[${text}`)],
  ["shell words", (text) => shellWords(text)],
  ["typed words", (text) => shellWords(text, "typed")],
  ["an open quote", endsInQuote],
  ["the support ZIP", (text) => redactLogLine(text, { redactUrls: true, redactPaths: true })],
  ["a user's folder", redactUserPath],
  ["a failure's cause", (text) => classifyFailureText(text, ["a", "error", text.slice(0, 30)])],
  ["a run's line", (text) => new YtDlpOutputParser("w0rd", true).parse(text)],
  ["a run's steps", (text) => splitPostprocessMarkers(text, "w0rd")],
  [
    "a video left out",
    (text) => notSavedReader(["--match-filters", "x", "--match-title", "y"])(text),
  ],
];

// Pieces that, repeated, make a backtracking pattern try again from each: runs of separators, of
// quotes and escapes, of option words, of the words and labels the readers look for.
const RUNS = [
  ...["a-", "a.", "a+", "a:", "a=", "a/", "a?", "a&", "a;", "a,", "a@", "a%", "a#"],
  ...[" ", "\n", "-", ".", ":", "a", "?."],
  ...["'", '"', "\\", `"'`, `'"`, '\\"', "$'", '"a"b ', `'a'" `],
  ...["-a ", "-p ", "-u ", "--password ", "'-a',", '"-a", ', '-a "x ', `-a 'x "`],
  ...["Bearer ", "Token ", "Authorization: ", "cookie: ", "X-A: b\n", "send: b'", "k: "],
  ...["k=(", "k='", "k=a.(", "'k': ", '"k":', "a:a@", "/a?b "],
  ...["x://", "http://", "https://a@", "(REDACTED)", "/home/", "C:\\Users\\"],
  ...["$@ ", "sh -c '$@' _ ", "eval ", "sh -c ", "sshpass "],
  ...['[debug] config "', "copyright", "ffmpeg", "aria2c", "download archive"],
  ...["error ", "[#", "__QUORVEX", '" title did not match pattern "', " does not pass filter ("],
];
// What a run stands in: a line yt-dlp prints, a command, code, a link.
const BEFORE = [
  "",
  '[download] "',
  "[Exec] Executing command: ",
  "[Exec] Executing command: echo '",
  "[debug] Command-line config: [",
  '[debug] | User config "',
  "[debug] curl command line: curl ",
  "sshpass ",
  "curl ",
  "sh -c '",
  "/usr/bin/yt-dlp ",
  'python3 -c "',
  "https://h/",
  "ERROR: ",
];
// What ends it: nothing, a word that is no option after options, a quote never closed.
const AFTER = ["", " x -b y", '"', "'", "://x", "="];

// Small steps first, where an exponential reader still answers within seconds, then up to the
// longest.
const LENGTHS = [...Array.from({ length: 16 }, (_, i) => 8 * (i + 1)), 1_000, 10_000, LONGEST];

function cpuMs(read: () => unknown): number {
  const before = process.cpuUsage();
  read();
  const { user, system } = process.cpuUsage(before);
  return (user + system) / 1000;
}

/** A text of `run` repeated between `before` and `after`, about `length` characters long. */
function shapedText(before: string, run: string, after: string, length: number): string {
  const room = length - before.length - after.length;
  return `${before}${run.repeat(Math.max(1, Math.ceil(room / run.length)))}${after}`;
}

/** The slowest call of any reader over the texts of one shape, grown to the longest. */
function slowest(before: string, run: string, after: string) {
  let worst = { ms: 0, reader: "", length: 0 };
  for (const length of LENGTHS) {
    const text = shapedText(before, run, after, length);
    for (const [reader, read] of READERS) {
      const ms = cpuMs(() => read(text));
      if (ms > worst.ms) worst = { ms, reader, length: text.length };
      // A reader past its bound at this length says enough; a longer text would only wait.
      if (ms > BOUND_MS) return worst;
    }
  }
  return worst;
}

/** That no reader took longer than the bound for a shape, saying which did. */
function expectInBounds(before: string, run: string, after: string) {
  const { ms, reader, length } = slowest(before, run, after);
  const shape = `${JSON.stringify(before)} + ${JSON.stringify(run)}… + ${JSON.stringify(after)}`;
  expect(
    ms,
    `${reader} took ${Math.round(ms)} ms for ${length} characters of ${shape}`,
  ).toBeLessThan(BOUND_MS);
}

describe("the readers of shaped text, in linear time", () => {
  // The shapes reported: a title of sshpass and two dozen options in yt-dlp's line of the command
  // it runs, and runs a link's scheme could begin at each letter of.
  it.each([
    ["[Exec] Executing command: echo 'sshpass ", "-a ", "x -b y'"],
    ["", "a-", "a"],
    ["", "a.", "a"],
    ["", "a+", "a"],
  ])("reads %j + %j… + %j in bounds", (before, run, after) => {
    expectInBounds(before, run, after);
  });

  // Each run in one of the lines it may stand in, the lines and their ends taken in turn.
  it.each(RUNS.map((run, i) => [run, BEFORE[i % BEFORE.length], AFTER[i % AFTER.length]]))(
    "reads runs of %j after %j, ending %j, in bounds",
    (run, before, after) => expectInBounds(before, run, after),
  );

  it("reads runs of mixed pieces in any line in bounds: nested quotes, options and separators", () => {
    fc.assert(
      fc.property(
        fc.constantFrom(...BEFORE),
        fc.array(fc.constantFrom(...RUNS), { minLength: 2, maxLength: 4 }),
        fc.constantFrom(...AFTER),
        (before, pieces, after) => expectInBounds(before, pieces.join(""), after),
      ),
      { numRuns: 6 },
    );
  });
});
