// Turns the error output of a failed yt-dlp run into one sentence that says what to do next.
// yt-dlp quotes a page's texts in its errors (a title in the name of a file it could not write, an
// id, a link): a rule reads only yt-dlp's own words, never those inside a text the page gave.

import { redactSecrets } from "./commandBuilder";

const WRITE_FAILED =
  /no space left|file too large|disk quota exceeded|permission denied|access is denied/i;
const WRITE_FAILED_REASON =
  "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.";

interface FailureRule {
  pattern: RegExp;
  /** The sentence, or how to make it of the pattern's match. */
  message: string | ((match: RegExpExecArray) => string);
}

// A rule that names two words in order ("ffmpeg … not found") reads from the last first word
// before the second, so that a line of many first words is read once, not from each of them.
// Order matters: the first rule that matches wins, so a login wall reported together with a
// rate limit still reads as a login problem.
const FAILURE_RULES: readonly FailureRule[] = [
  {
    pattern:
      /sign in to confirm|confirm you.?re not a bot|login required|members-only|join this channel|private video|this video is private|video unavailable|not available on this app|http error 401|http error 403|status code 403|status code 401/i,
    message:
      "This video needs login. Import a cookies.txt file in Settings → Download Engine (Chrome auto-read no longer works).",
  },
  {
    pattern: /age.?restrict|confirm your age|age-gated/i,
    message:
      "Age-restricted video. Sign in via cookies.txt (export from a browser where you can watch it), then retry.",
  },
  {
    pattern:
      /geo.?restrict|not available in your country|blocked in your country|copyright(?:(?!copyright)[^\n])*?your country|http error 451/i,
    message: "This media is blocked in your region (geo-restricted).",
  },
  {
    pattern: /http error 429|too many requests|rate.?limit/i,
    message:
      "The site rate-limited you. Wait a bit, then retry (or lower max concurrent downloads).",
  },
  // The site answered, with an error of HTTP: the connection is fine, and the status says why.
  // yt-dlp reports it as "Unable to download webpage: HTTP Error 404: Not Found", which the
  // network rule below would take for a failure to reach the site.
  {
    pattern: /http error (404|410)\b/i,
    message: ([, status]) =>
      `The site has nothing at this link (HTTP ${status}). Check the link; the media may have been removed or moved.`,
  },
  {
    pattern: /http error (5\d\d)\b/i,
    message: ([, status]) =>
      `The site could not answer (HTTP ${status}), a fault on its side. Wait a bit, then retry.`,
  },
  {
    pattern: /http error (4\d\d)\b/i,
    message: ([, status]) =>
      `The site refused the request (HTTP ${status}). Check the link; if it opens in a browser, update yt-dlp from Tools and retry.`,
  },
  {
    pattern:
      /unable to download webpage|urlopen error|name or service not known|temporary failure in name resolution|network is unreachable|connection reset|connection timed out|timed out|ssl:|certificate verify failed/i,
    message: "Network error while contacting the site. Check your connection and retry.",
  },
  {
    pattern:
      /ffmpeg(?:(?!ffmpeg)[^\n])*?(not found|is not installed)|ffprobe(?:(?!ffprobe)[^\n])*?(not found)|is not a valid executable/i,
    message: "FFmpeg is missing or broken. Open Tools and install or repair FFmpeg.",
  },
  {
    pattern:
      /aria2c(?:(?!aria2c)[^\n])*?(not found|failed)|unable to run(?:(?!unable to run)[^\n])*?aria2/i,
    message:
      "aria2 failed. Retry, or turn off aria2 in Settings / Tools if downloads keep failing.",
  },
  {
    pattern:
      /requested format is not available|format is not available|no video formats|no formats found/i,
    message:
      "No compatible format for this preset. Try another preset (e.g. Best) or check Tools for a current yt-dlp.",
  },
  {
    pattern: /unsupported url|no suitable extractor|unable to extract/i,
    message:
      "This URL is not supported (or the site layout changed). Update yt-dlp from Tools and try again.",
  },
  {
    pattern: /is not a valid url|invalid url|empty hostname/i,
    message: "The URL looks invalid. Paste a full http(s) link and try again.",
  },
  {
    // yt-dlp cuts the titles of the default names to fit; a template of the user's own can
    // still make a name over the file system's 255 bytes.
    pattern: /file name too long/i,
    message:
      "The file name is longer than the file system allows. Shorten the file name template of the preset (cut the title with %(title).150B, for example).",
  },
  {
    pattern: WRITE_FAILED,
    message: WRITE_FAILED_REASON,
  },
  {
    pattern:
      /download archive(?:(?!download archive)[^\n])*?(already|skip)|has already been recorded in the archive/i,
    message: "Skipped because this URL is already in the download archive.",
  },
];

export const GENERIC_FAILURE_REASON = "Download failed — open Logs for this job for full details";

const WARNING_WORD = /\bwarning\b/i;

/**
 * True for a line yt-dlp means as a warning, not as the cause of a failure. yt-dlp's error lines
 * never are, whatever a name quoted in them says.
 */
export function isWarningLine(line: string): boolean {
  if (/^error:/i.test(line)) return false;
  return /^warning:/i.test(line) || WARNING_WORD.test(line);
}

/** Whether the text from `start` to `end` lies wholly inside one of the page's texts. */
type Spans = (start: number, end: number) => boolean;

/**
 * Where each of the page's texts stands in the text (every occurrence), as the question whether a
 * stretch lies inside one of them: answered by a search among the occurrences in order of their
 * starts, so that a text holding a short title many times is not read once per match.
 */
function pageTextSpans(text: string, pageTexts: readonly string[]): Spans {
  const spans: [number, number][] = [];
  for (const page of pageTexts) {
    if (!page) continue;
    for (let at = text.indexOf(page); at >= 0; at = text.indexOf(page, at + 1))
      spans.push([at, at + page.length]);
  }
  spans.sort(([a], [b]) => a - b);
  // The farthest end of the occurrences that begin up to each one.
  const reach: number[] = [];
  spans.forEach(([, end], i) => reach.push(Math.max(end, reach[i - 1] ?? 0)));
  return (start, end) => {
    let [low, high] = [0, spans.length];
    while (low < high) {
      const middle = (low + high) >> 1;
      if (spans[middle][0] <= start) low = middle + 1;
      else high = middle;
    }
    return low > 0 && reach[low - 1] >= end;
  };
}

/** The first match of the pattern in `text` from `from` to `to` that lies in no span. */
function unspannedMatch(
  text: string,
  pattern: RegExp,
  spans: Spans,
  from = 0,
  to = text.length,
): RegExpExecArray | undefined {
  const flags = pattern.flags.includes("g") ? pattern.flags : `${pattern.flags}g`;
  const every = new RegExp(pattern.source, flags);
  every.lastIndex = from;
  for (let match = every.exec(text); match && match.index < to; match = every.exec(text)) {
    const [start, end] = [match.index, match.index + match[0].length];
    if (end === start) every.lastIndex += 1;
    else if (end <= to && !spans(start, end)) return match;
  }
  return undefined;
}

/**
 * The first match of the pattern in yt-dlp's own words: one that does not lie wholly inside a
 * text the page gave the run (a title, an id, a name made of them), where the page wrote it.
 */
export function ownMatch(
  text: string,
  pattern: RegExp,
  pageTexts: readonly string[],
): RegExpExecArray | undefined {
  return unspannedMatch(text, pattern, pageTextSpans(text, pageTexts));
}

// Without a known cause, the most recent error line of a readable length says the most: a line
// whose every "error" a page wrote is none of yt-dlp's.
function lastErrorLine(text: string, spans: Spans): string | undefined {
  const lines: { line: string; at: number }[] = [];
  for (let at = 0; at <= text.length;) {
    const end = text.indexOf("\n", at);
    const stop = end < 0 ? text.length : end;
    lines.push({ line: text.slice(at, stop), at });
    at = stop + 1;
  }
  for (const { line, at } of lines.reverse()) {
    const shown = line
      .replace(/\r$/, "")
      .replace(/^stderr:\s*/i, "")
      .trim();
    if (!shown || isWarningLine(shown)) continue;
    // The line alone is searched: a search of the text from the line on would read to its end.
    if (!unspannedMatch(line, /error/i, (start, end) => spans(at + start, at + end))) continue;
    const candidate = shown
      .replace(/^error:\s*/i, "")
      .replace(/^\[download\]\s*/i, "")
      .trim();
    if (candidate.length >= 12 && candidate.length <= 220) return candidate;
  }
  return undefined;
}

// The host's own line for a tool that reached its memory bound (a page or a stream without end):
// the cause, whatever the tool printed as it failed.
const MEMORY_BOUND = /^\S+ used more than \d+ MiB of memory and was stopped$/m;

/** The failure's sentence; `pageTexts` are the texts the page gave the run (see `ownMatch`). */
export function classifyFailureText(
  text: string,
  pageTexts: readonly string[] = [],
): string | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  const spans = pageTextSpans(trimmed, pageTexts);
  const memory = unspannedMatch(trimmed, MEMORY_BOUND, spans);
  if (memory) return memory[0];
  for (const { pattern, message } of FAILURE_RULES) {
    const match = unspannedMatch(trimmed, pattern, spans);
    if (match) return typeof message === "string" ? message : message(match);
  }
  return lastErrorLine(trimmed, spans);
}

/**
 * The failed job's detail from the error lines of its last attempt. yt-dlp quotes the cookies
 * file in its tracebacks, so the path, and any sign-in secret, is redacted from whatever text is
 * chosen.
 */
export function failureReasonFromHints(
  errorHints: readonly string[],
  cookiesPath: string,
  pageTexts: readonly string[] = [],
  writingAppFolder?: string,
): string {
  let reason = classifyFailureText(errorHints.join("\n"), pageTexts) ?? GENERIC_FAILURE_REASON;
  // The run ended writing a file of the app's own, whose folder may lie on another disk than
  // the download folder: that folder is the one to free or repair.
  if (reason === WRITE_FAILED_REASON && writingAppFolder)
    reason = `Could not write to the app's cache folder ${writingAppFolder} (disk full or permissions). Free space on its disk or check its permissions, then retry.`;
  return redactSecrets(reason, cookiesPath);
}
