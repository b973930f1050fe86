// The link status line under the URL box: what the quick look at a link says at once, and what
// the yt-dlp check says a moment later.

import type { UrlSupport } from "../engine/types";

export interface LinkStatus {
  /** The trimmed text this status describes. */
  url: string;
  result: UrlSupport;
  /** A check is due or running. */
  pending: boolean;
  /** The result comes from the yt-dlp check. */
  verified: boolean;
  host?: string;
}

export type LinkLineTone = "green" | "blue" | "amber" | "grey";

export interface LinkLine {
  tone: LinkLineTone;
  spinning: boolean;
  title: string;
  description: string;
}

/** The line for the current link; nothing for an empty box. */
export function linkStatusLine(status: LinkStatus | undefined, link: string): LinkLine | undefined {
  if (!link) return undefined;
  const host = status?.url === link ? status.host : undefined;
  const forHost = host ? ` for ${host}` : "";
  const checking = !status || status.url !== link || status.pending;
  if (checking) {
    if (status?.url === link && status.result === "supported")
      return {
        tone: "green",
        spinning: false,
        title: "Link looks good",
        description: `${host ?? "this link"} was recognized instantly. Running a quick yt-dlp check now.`,
      };
    return {
      tone: "blue",
      spinning: true,
      title: "Checking link",
      description: `Running a quick compatibility check${forHost}.`,
    };
  }
  switch (status.result) {
    case "supported":
      return {
        tone: "green",
        spinning: false,
        title: "Ready to download",
        description: `Verified with yt-dlp${forHost}.`,
      };
    case "unsupported":
      return {
        tone: "amber",
        spinning: false,
        title: "Link looks invalid",
        description: host
          ? `This URL on ${host} does not look compatible.`
          : "Paste a full http or https media URL.",
      };
    default:
      return {
        tone: "grey",
        spinning: false,
        title: "Could not verify yet",
        description: `This link may still work, but it could require login, cookies, or a slower extractor${forHost}.`,
      };
  }
}
