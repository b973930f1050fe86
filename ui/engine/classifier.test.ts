import {
  GENERIC_FAILURE_REASON,
  classifyFailureText,
  failureReasonFromHints,
  isWarningLine,
} from "./classifier";

const LOGIN =
  "This video needs login. Import a cookies.txt file in Settings → Download Engine (Chrome auto-read no longer works).";
const NETWORK = "Network error while contacting the site. Check your connection and retry.";
const FORMAT =
  "No compatible format for this preset. Try another preset (e.g. Best) or check Tools for a current yt-dlp.";
const UNSUPPORTED =
  "This URL is not supported (or the site layout changed). Update yt-dlp from Tools and try again.";

const reasons: Record<number, string> = {
  400: "Bad Request",
  403: "Forbidden",
  410: "Gone",
  451: "Unavailable For Legal Reasons",
  500: "Internal Server Error",
  503: "Service Unavailable",
};
// An HTTP error is the site's answer: the connection worked, and the status says why.
const httpReasons: Record<number, string> = {
  400: "The site refused the request (HTTP 400). Check the link; if it opens in a browser, update yt-dlp from Tools and retry.",
  403: LOGIN,
  410: "The site has nothing at this link (HTTP 410). Check the link; the media may have been removed or moved.",
  451: "This media is blocked in your region (geo-restricted).",
  500: "The site could not answer (HTTP 500), a fault on its side. Wait a bit, then retry.",
  503: "The site could not answer (HTTP 503), a fault on its side. Wait a bit, then retry.",
};

describe("classifyFailureText", () => {
  it.each<[string, string, string | undefined]>([
    [
      "bot check with a curly apostrophe",
      "ERROR: [youtube] abc: Sign in to confirm you’re not a bot",
      LOGIN,
    ],
    [
      "403 is a login problem, not a network one",
      "ERROR: unable to download video data: HTTP Error 403: Forbidden",
      LOGIN,
    ],
    ["unavailable video", "ERROR: Video unavailable", LOGIN],
    [
      "login beats rate limit",
      "ERROR: Private video\nERROR: HTTP Error 429: Too Many Requests",
      LOGIN,
    ],
    ["age gate", "ERROR: Sign in to confirm your age", LOGIN],
    [
      "age restriction",
      "ERROR: This video is age-restricted",
      "Age-restricted video. Sign in via cookies.txt (export from a browser where you can watch it), then retry.",
    ],
    [
      "geo block",
      "ERROR: This video is not available in your country",
      "This media is blocked in your region (geo-restricted).",
    ],
    [
      "rate limit",
      "ERROR: HTTP Error 429: Too Many Requests",
      "The site rate-limited you. Wait a bit, then retry (or lower max concurrent downloads).",
    ],
    ["network beats ffmpeg", "ERROR: read timed out\nERROR: ffmpeg not found", NETWORK],
    [
      "real 404 from the local server",
      "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by <HTTPError 404: 'File not found'>)",
      "The site has nothing at this link (HTTP 404). Check the link; the media may have been removed or moved.",
    ],
    ...[410, 500, 503, 400, 451, 403].map((status): [string, string, string] => [
      `real ${status} from the local server`,
      `ERROR: [generic] None: Unable to download webpage: HTTP Error ${status}: ${reasons[status]} (caused by <HTTPError ${status}: '${reasons[status]}'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U`,
      httpReasons[status],
    ]),
    [
      "a stream the site no longer has",
      "ERROR: unable to download video data: HTTP Error 404: Not Found",
      "The site has nothing at this link (HTTP 404). Check the link; the media may have been removed or moved.",
    ],
    [
      "real refused connection",
      "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
      NETWORK,
    ],
    [
      "ffmpeg missing",
      "ERROR: ffmpeg is not installed",
      "FFmpeg is missing or broken. Open Tools and install or repair FFmpeg.",
    ],
    [
      "aria2c failure as this yt-dlp prints it",
      "ERROR: aria2c exited with code 29\nERROR: aria2c failed",
      "aria2 failed. Retry, or turn off aria2 in Settings / Tools if downloads keep failing.",
    ],
    [
      "real unavailable format",
      "ERROR: [generic] clip: Requested format is not available. Use --list-formats for a list of available formats",
      FORMAT,
    ],
    ["unsupported url", "ERROR: [generic] Unsupported URL: something", UNSUPPORTED],
    [
      "invalid url",
      "ERROR: 'abc' is not a valid URL",
      "The URL looks invalid. Paste a full http(s) link and try again.",
    ],
    [
      "disk full",
      "ERROR: unable to write data: [Errno 28] No space left on device",
      "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.",
    ],
    [
      "file size limit reached",
      "ERROR: unable to write data: [Errno 27] File too large",
      "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.",
    ],
    [
      "a file name over the file system's limit is not a disk problem",
      "ERROR: unable to open for writing: [Errno 36] File name too long: '/home/u/Downloads/x.mp4.part'",
      "The file name is longer than the file system allows. Shorten the file name template of the preset (cut the title with %(title).150B, for example).",
    ],
    [
      "a tool that reached its memory bound, whatever it printed before",
      "WARNING: [generic] Falling back on generic information extractor\nERROR: \nyt-dlp used more than 4096 MiB of memory and was stopped",
      "yt-dlp used more than 4096 MiB of memory and was stopped",
    ],
    [
      "the memory bound beats a network error",
      "ERROR: Unable to download webpage: read timed out\nffmpeg used more than 16384 MiB of memory and was stopped",
      "ffmpeg used more than 16384 MiB of memory and was stopped",
    ],
    [
      "archive skip",
      "[download] abc has already been recorded in the archive",
      "Skipped because this URL is already in the download archive.",
    ],
    ["a rule never spans two lines", "ERROR: geo\nrestricted", undefined],
    [
      "no rule: last error line",
      "ERROR: Something odd happened here",
      "Something odd happened here",
    ],
    ["too short error line", "STDERR: ERROR: boom", undefined],
    [
      "download tag removed",
      "STDERR: error: [download]   Got error: something went wrong",
      "Got error: something went wrong",
    ],
    [
      "a trailing warning is skipped",
      "ERROR: Something odd happened here\r\nWARNING: error while reading",
      "Something odd happened here",
    ],
    [
      "an over-long line is passed over",
      `ERROR: An earlier error line\nERROR: ${"x".repeat(221)}`,
      "An earlier error line",
    ],
    [
      "lines without the word error give nothing",
      "Traceback (most recent call last):\n  File x",
      undefined,
    ],
    ["blank text", "  \n\t ", undefined],
  ])("%s", (_name, text, expected) => {
    expect(classifyFailureText(text)).toBe(expected);
  });
});

describe("failureReasonFromHints", () => {
  it("redacts the cookies path from a traceback yt-dlp printed", () => {
    // The last lines yt-dlp 2023.03.04 prints when the cookies file is missing.
    const hints = [
      '  File "/usr/lib/python3/dist-packages/yt_dlp/utils.py", line 1597, in open',
      "    with open(file, 'w' if write else 'r', encoding='utf-8') as f:",
      "FileNotFoundError: [Errno 2] No such file or directory: '/home/u/no such/cookies.txt'",
    ];
    expect(failureReasonFromHints(hints, "/home/u/no such/cookies.txt")).toBe(
      "FileNotFoundError: [Errno 2] No such file or directory: '(path redacted)'",
    );
  });

  it("falls back to the generic reason", () => {
    expect(failureReasonFromHints([], "")).toBe(GENERIC_FAILURE_REASON);
    expect(failureReasonFromHints(["Killed"], "/c.txt")).toBe(GENERIC_FAILURE_REASON);
  });
});

describe("the words a page gave the run", () => {
  const TOO_LONG =
    "The file name is longer than the file system allows. Shorten the file name template of the preset (cut the title with %(title).150B, for example).";
  const tooLong = (name: string) =>
    `ERROR: unable to open for writing: [Errno 36] File name too long: '${name}.mp4.part'`;

  // yt-dlp quotes the page's title in the name of a file it could not write, its id in its
  // errors, and prints a title as it is, line breaks and all.
  it.each<[string, string, string[], string | undefined]>([
    [
      "a login wall's words in a title",
      tooLong("Sign in to confirm your age x"),
      ["Sign in to confirm your age x"],
      TOO_LONG,
    ],
    [
      "a warning's word in a title, in yt-dlp's error line",
      tooLong("A warning x"),
      ["A warning x"],
      TOO_LONG,
    ],
    [
      "a title that makes a line of yt-dlp's host",
      'ERROR: Skipping the remaining entries in playlist "A\nyt-dlp used more than 1 MiB of memory and was stopped"',
      ["A\nyt-dlp used more than 1 MiB of memory and was stopped"],
      'Skipping the remaining entries in playlist "A',
    ],
    [
      "an error line of a title's own, after a line break",
      'ERROR: Skipping the remaining entries in playlist "A\nERROR: this is my error"',
      ["A\nERROR: this is my error"],
      'Skipping the remaining entries in playlist "A',
    ],
    [
      "yt-dlp's own words beside a title that holds others",
      "ERROR: unable to open for writing: [Errno 13] Permission denied: 'HTTP Error 403.mp4.part'",
      ["HTTP Error 403"],
      "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.",
    ],
    [
      "a short title inside yt-dlp's words",
      "ERROR: Sign in to confirm your age",
      ["in"],
      "This video needs login. Import a cookies.txt file in Settings → Download Engine (Chrome auto-read no longer works).",
    ],
  ])("%s", (_name, text, pageTexts, expected) => {
    expect(classifyFailureText(text, pageTexts)).toBe(expected);
  });

  it("reads an error line as an error whatever a name in it says", () => {
    expect(isWarningLine(tooLong("A warning x"))).toBe(false);
    expect(isWarningLine("[https @ 0x5] warning: reconnecting")).toBe(true);
  });
});
