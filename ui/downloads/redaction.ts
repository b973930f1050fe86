// Redaction for what leaves the machine in a support ZIP or a support text: links shortened to
// site and path, the user's folder name hidden, and sign-in secrets (authorization and cookie
// headers wherever they stand, and every secret of the argument lists the log holds) replaced.
//
// Paths are redacted in both their Windows and their Linux forms, whatever the platform: a log
// or a settings file can come from either, and a missed user name is worse than an ellipsis too
// many.

import { homeFolder } from "../core/commands";
import { REDACTED_SECRET, redactSecretText } from "../core/secrets";

export interface RedactionOptions {
  redactUrls: boolean;
  redactPaths: boolean;
}

/** What stands in for a user's folder name. */
export const NAME_PLACEHOLDER = "…";

/** Site and path of a link, without scheme, credentials, port, query or fragment. */
export function shortenUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return text;
  }
  const host = url.hostname.replace(/^www\./i, "");
  const path = url.pathname.replace(/(?<!\/)\/+$/, "");
  return path ? `${host}${path}` : host;
}

// ---- user folders --------------------------------------------------------------------------

let knownHomeDir: string | null = null;

/**
 * Learns the running user's home folder from the shell, so that a home outside /home (root's,
 * or one an administrator placed elsewhere) is hidden too. On failure the /home rule still holds.
 */
export async function learnHomeDir(): Promise<void> {
  try {
    setHomeDirForRedaction(await homeFolder());
  } catch {
    // Nothing learnt; the /home/<name> rule still applies.
  }
}

/** What `learnHomeDir` records; tests set it directly. Null forgets it. */
export function setHomeDirForRedaction(path: string | null): void {
  const trimmed = (path ?? "").replace(/(?<!\/)\/+$/, "");
  // "" (the root folder) or a relative text names no user; hiding it would mangle every path.
  knownHomeDir = trimmed.startsWith("/") ? trimmed : null;
}

// A Linux user folder counts only where a path starts: "/home/" inside a link such as
// example.com/home/page is no folder of this machine.
const NOT_AFTER_PATH_CHAR = "(?<![A-Za-z0-9._~-])";
const NOT_BEFORE_PATH_CHAR = "(?![A-Za-z0-9._~-])";

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function homeDirPattern(home: string): RegExp {
  return new RegExp(`${NOT_AFTER_PATH_CHAR}${escapeRegExp(home)}${NOT_BEFORE_PATH_CHAR}`, "g");
}

/** Replaces the last part of the running user's home folder, when it lies outside /home. */
export function hideHomeDir(text: string, placeholder: string): string {
  const home = knownHomeDir;
  if (!home || /^\/home\/[^/]+$/.test(home)) return text;
  return text.replace(
    homeDirPattern(home),
    () => `${home.slice(0, home.lastIndexOf("/"))}/${placeholder}`,
  );
}

/** Writes the running user's home folder, wherever a path starts with it, as "~". */
function homeAsTilde(text: string): string {
  return knownHomeDir ? text.replace(homeDirPattern(knownHomeDir), "~") : text;
}

const WINDOWS_USER = /([A-Za-z]):\\Users\\[^\\]+/gi;
// The same path as JSON or Python text writes it, every backslash doubled.
const WINDOWS_USER_ESCAPED = /\\\\Users\\\\[^\\]+/gi;
const LINUX_USER = new RegExp(`${NOT_AFTER_PATH_CHAR}/home/[^/]+`, "g");

/**
 * The value as text with the user's folder name hidden: the running user's home folder becomes
 * "~", and `C:\Users\<name>` (any drive, any case, also with doubled backslashes) and
 * `/home/<name>` lose the name. A name runs to the next separator or the end of the text, so
 * whatever follows it on the line without a separator is hidden with it.
 */
export function redactUserPath(value: unknown): string {
  return homeAsTilde(String(value))
    .replace(WINDOWS_USER, (_match, drive: string) => `${drive}:\\Users\\${NAME_PLACEHOLDER}`)
    .replace(WINDOWS_USER_ESCAPED, `\\\\Users\\\\${NAME_PLACEHOLDER}`)
    .replace(LINUX_USER, `/home/${NAME_PLACEHOLDER}`);
}

// ---- log lines -----------------------------------------------------------------------------

/**
 * A link in a text runs to a blank or a ")"; a "(REDACTED)" that stands for its user and password
 * or for a value of its query is part of it, so that a link with credentials is shortened or
 * removed whole.
 */
export const LINK_IN_TEXT = /https?:\/\/(?:\(REDACTED\)|[^\s)])*/gi;
// A link given as a path with a query or a fragment, as --print-traffic prints a request's target
// ("send: b'GET /v?token=… HTTP/1.1") and a redirect's ("Location: /v?sig=…"): shortened as a
// link is, its query goes.
const PATH_QUERY =
  /(\b(?:(?:GET|HEAD|POST|PUT|PATCH|DELETE|OPTIONS) |(?:Content-)?Location:\s*)\/[^\s?#'"\\]*)[?#][^\s'"\\]*/gi;
// A cookies option whose value the secrets' redaction replaced; the support ZIP names it as it
// names every other secret.
const COOKIES_OPTION = /(^|\s)(--cookies(?:-from-browser)?)\s+\(path redacted\)/gi;

/**
 * A log line (or several) made fit for a support ZIP. Sign-in secrets go first, whatever the
 * options: a secret that looks like a link or a path must not be shortened into a part that
 * stays.
 */
export function redactLogLine(line: string, options: RedactionOptions): string {
  let text = redactSecretText(line);
  if (options.redactUrls)
    text = text.replace(LINK_IN_TEXT, (link) => shortenUrl(link)).replace(PATH_QUERY, "$1");
  if (options.redactPaths) text = redactUserPath(text);
  return text.replace(
    COOKIES_OPTION,
    (_match, lead: string, option: string) => `${lead}${option} ${REDACTED_SECRET}`,
  );
}

// ---- texts ---------------------------------------------------------------------------------

/** The first `count` characters, never cutting a character in two (half of one breaks JSON). */
export function firstCharacters(text: string, count: number): string {
  if (text.length <= count) return text;
  let end = 0;
  let taken = 0;
  while (end < text.length && taken < count) {
    const code = text.codePointAt(end)!;
    end += code > 0xffff ? 2 : 1;
    taken += 1;
  }
  return text.slice(0, end);
}
