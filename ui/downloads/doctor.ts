// The download doctor's reasoning: which kind of problem a failure text describes, what the user
// can safely do about it, and the cleaned report a user may copy or open as a GitHub issue.
//
// Nothing here sends anything. A report leaves out the link unless the user ticks it in, and
// the failure text loses links, user folder names and sign-in secrets before it is shown.

import { historyDomain } from "../library/historyStore";
import { useSettingsStore } from "../core/settings";
import { hideLinkSecrets, redactSecretText } from "../core/secrets";
import { redactCookiesPath } from "../engine/commandBuilder";
import type { ToolRecord } from "../tools/toolsStore";
import { PROJECT_REPOSITORY_URL } from "../core/project";
import { firstCharacters, hideHomeDir, LINK_IN_TEXT } from "./redaction";

export type ProblemAction = "settings" | "retry" | "tools";

export interface DownloadProblem {
  kind: string;
  title: string;
  summary: string;
  action?: ProblemAction;
  actionLabel?: string;
}

interface ProblemRule {
  problem: DownloadProblem;
  words: readonly (string | RegExp)[];
}

// Tested in this order; the first rule with a word anywhere in the lower-cased text wins.
const PROBLEM_RULES: readonly ProblemRule[] = [
  {
    problem: {
      kind: "sign-in",
      title: "This needs sign-in",
      summary: "Quorvex cannot access this media until you choose a cookies.txt sign-in file.",
      action: "settings",
      actionLabel: "Choose sign-in file",
    },
    words: [
      "login",
      "sign in",
      "cookies.txt",
      "private",
      "members-only",
      "age-restricted",
      /\bhttp (?:error )?40[13]\b/,
    ],
  },
  {
    problem: {
      kind: "site-blocked",
      title: "The site is blocking this request",
      summary:
        "This is usually temporary. Wait a while before retrying; a sign-in file may help only when the site itself requires login.",
      action: "retry",
      actionLabel: "Retry now",
    },
    words: ["429", /rate[\s\S]limit/, "not a bot", "temporarily blocked", "too many requests"],
  },
  // The site answered with an error of HTTP (as the engine words it, or as yt-dlp printed it):
  // it was reached, so the connection is not the cause.
  {
    problem: {
      kind: "not-found",
      title: "The site has nothing at this link",
      summary:
        "Open the link in your browser to check it: the media may have been removed or moved. Retrying the same link will not help.",
    },
    words: [/\bhttp (?:error )?(?:404|410)\b/],
  },
  {
    problem: {
      kind: "site-error",
      title: "The site could not answer",
      summary: "The fault is on the site's side and usually passes. Wait a while, then retry.",
      action: "retry",
      actionLabel: "Retry now",
    },
    words: [/\bhttp (?:error )?5\d\d\b/],
  },
  {
    problem: {
      kind: "site-refused",
      title: "The site refused this request",
      summary:
        "Check the link in your browser. If it opens there, a newer yt-dlp may read the site: update it in Tools, then retry.",
      action: "tools",
      actionLabel: "Open Tools",
    },
    words: [/\bhttp (?:error )?4\d\d\b/],
  },
  {
    problem: {
      kind: "tooling",
      title: "A download tool needs attention",
      summary: "Update or repair the listed tool, then retry the download.",
      action: "tools",
      actionLabel: "Open Tools",
    },
    words: ["ffmpeg", "yt-dlp", "aria2", "format", "extractor", "unsupported url"],
  },
  {
    problem: {
      kind: "storage",
      title: "Quorvex could not save the file",
      summary: "Check that your download folder exists, has space, and is writable.",
      action: "settings",
      actionLabel: "Open download settings",
    },
    // "read-only file system" is how Linux refuses a write where Windows says access is denied.
    words: [
      "disk",
      "folder",
      "path",
      "permission",
      "access is denied",
      "read-only file system",
      "write the file",
      "space",
    ],
  },
  {
    problem: {
      kind: "network",
      title: "Quorvex could not reach the site",
      summary: "Check your connection, VPN, or firewall, then retry.",
      action: "retry",
      actionLabel: "Retry now",
    },
    words: ["network", "connection", "timed out", "certificate", "dns", "unreachable"],
  },
];

const UNKNOWN_PROBLEM: DownloadProblem = {
  kind: "unknown",
  title: "Quorvex could not safely fix this",
  summary:
    "The error does not match a safe automatic fix. You can send a redacted report for investigation.",
};

export function classifyDownloadProblem(failureText: string): DownloadProblem {
  const text = failureText.toLowerCase();
  const rule = PROBLEM_RULES.find((candidate) =>
    candidate.words.some((word) =>
      typeof word === "string" ? text.includes(word) : word.test(text),
    ),
  );
  return { ...(rule ? rule.problem : UNKNOWN_PROBLEM) };
}

// ---- cleaning ------------------------------------------------------------------------------

export const FAILURE_TEXT_LIMIT = 600;
const NAME = "[name]";
const LINK_REMOVED = "[link removed]";

/**
 * A text of the report that may name a link (the media title is a failed download's link when
 * the page never named it): each link removed, or, when the user ticked the link in, shown
 * without its user, password and sign-in values.
 */
function reportLinks(text: string, includeLink: boolean): string {
  const shown = hideLinkSecrets(text);
  return includeLink ? shown : shown.replace(LINK_IN_TEXT, LINK_REMOVED);
}

/**
 * A failure text fit for a public report: links, user folder names and sign-in values removed,
 * white space collapsed, at most 600 characters.
 */
export function cleanFailureText(text: string): string {
  const cookiesPath = useSettingsStore.getState().settings.cookiesFilePath;
  const cleaned = redactCookiesPath(
    redactSecretText(text),
    typeof cookiesPath === "string" ? cookiesPath : "",
  )
    .replace(LINK_IN_TEXT, LINK_REMOVED)
    .replace(/[a-z]:\\Users\\[^\\\s]+/gi, `C:\\Users\\${NAME}`)
    .replace(/(?<![A-Za-z0-9._~-])\/home\/[^/\s]+/g, `/home/${NAME}`)
    .replace(
      /(cookie|authorization)[^\S\r\n]*[:=][^\r\n]*/gi,
      (_match, word: string) => `${word}: [removed]`,
    )
    .replace(/--cookies(?:-from-browser)?\s+(?:\(path redacted\)|\S+)/gi, "--cookies [removed]");
  return firstCharacters(
    hideHomeDir(cleaned, NAME).replace(/\s+/g, " ").trim(),
    FAILURE_TEXT_LIMIT,
  );
}

// ---- report --------------------------------------------------------------------------------

export interface ProblemReportInput {
  mediaTitle?: string;
  link: string;
  failureText: string;
  appVersion: string;
  osLabel: string;
  tools: readonly ToolRecord[];
  includeLink: boolean;
}

function toolStatus(tools: readonly ToolRecord[], id: string): string {
  const tool = tools.find((record) => record.id === id);
  if (!tool) return "not checked";
  return tool.version ? `${tool.status} (${tool.version})` : tool.status;
}

export function buildProblemReport(input: ProblemReportInput): string {
  const cleaned = cleanFailureText(input.failureText);
  const lines = [
    "## Download problem",
    "",
    `- Quorvex: ${input.appVersion}`,
    `- OS: ${input.osLabel}`,
    `- Site: ${historyDomain(input.link)}`,
    `- yt-dlp: ${toolStatus(input.tools, "yt-dlp")}`,
    `- FFmpeg: ${toolStatus(input.tools, "ffmpeg")}`,
  ];
  if (input.mediaTitle)
    lines.push(`- Media title: ${reportLinks(input.mediaTitle, input.includeLink)}`);
  lines.push(input.includeLink ? `- Link: ${hideLinkSecrets(input.link)}` : "- Link: not included");
  lines.push(
    "",
    "### What happened",
    cleaned || "Download failed without an error message.",
    "",
    "### What I tried",
    "- Used Quorvex Download Doctor",
    "",
    "### Expected result",
    "The media should download successfully.",
  );
  return lines.join("\n");
}

export const ISSUE_TITLE_LIMIT = 72;

/** Form encoding: spaces as "+", everything but letters, digits and `*-._` percent-encoded. */
function formEncode(text: string): string {
  return encodeURIComponent(text)
    .replace(/[!'()~]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase()}`)
    .replace(/%20/g, "+");
}

/**
 * The address of a new issue of the project, filled with the report. The issue's title names no
 * link, even one the report holds.
 */
export function buildIssueUrl(report: string, mediaTitle?: string | null): string {
  const title = mediaTitle
    ? `Download problem: ${firstCharacters(reportLinks(mediaTitle, false), ISSUE_TITLE_LIMIT)}`
    : "Download problem";
  return `${PROJECT_REPOSITORY_URL}/issues/new?title=${formEncode(title)}&body=${formEncode(report)}`;
}
