// How the programs yt-dlp runs read their arguments, and which values there sign in: one
// vocabulary of sign-in words for the names of options, keys, headers and variables, the user
// and password of proxies and links, and each program's own one-letter options (curl's "-u",
// httpie's "-a"). A program that is not named is read every way.

import { fileNameOf } from "./pathNames";

export const REDACTED_SECRET = "(REDACTED)";
/** What stands in the log for the cookies file or browser. */
export const REDACTED_PATH = "(path redacted)";

export const isMarker = (text: string) => text === REDACTED_SECRET || text === REDACTED_PATH;

// ---- what signs in --------------------------------------------------------------------------

/** How a value signs in: all of it, or the user and password of the proxy it names. */
export type SignIn = "whole" | "proxy";

// The words that name a value that signs in, one vocabulary for the names of options, keys,
// headers and variables, written with "-" or "_": passwords, secrets, tokens, cookies,
// authorization, two-factor codes, user names, personal access tokens ("GITHUB_PAT"), keys
// ("--http-passwd", "--rpc-secret", "po_token", "Ocp-Apim-Subscription-Key") and a certificate given with its password (curl's
// "--cert file:password"). A key file's path, like yt-dlp's client certificate's, is no secret.
const SECRET_NAME =
  /passw(?:or)?d|secret|token|cookie|bearer|credential|twofactor|authori[sz]|authenticat|(?:^|_)(?:pass|pwd|pat|auth|session)(?:_|$)|(?:^|_)(?:user|user_?name|login)$|(?<!certificate_)key$|(?:^|_)cert$/;

/** Whether an option, a key, a header or a variable of this name takes a value that signs in. */
export function signInOf(name: string): SignIn | undefined {
  const key = name.trim().toLowerCase().replace(/^-+/, "").replace(/-/g, "_");
  // An option that turns something off ("--no-cookies") takes no secret.
  if (key.startsWith("no_")) return undefined;
  // A proxy ("--proxy", "--geo-verification-proxy", aria2c's "--all-proxy", ffmpeg's
  // "-http_proxy", the variable "https_proxy") signs in with the user and password in it.
  if (key.endsWith("proxy")) return "proxy";
  return SECRET_NAME.test(key) ? "whole" : undefined;
}

// ---- addresses ------------------------------------------------------------------------------

// A scheme and the "//" after it: "https://", "socks5://".
export const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * A proxy (with a scheme or without) with its user and password hidden. They run to its last
 * "@" whatever they hold: urllib and the downloaders sign in with "pw#x" from
 * "http://me:pw#x@host:3128", where a web link's "#", "?" or "/" would end them.
 */
export function hideProxyUser(address: string): string {
  const scheme = SCHEME.exec(address)?.[0] ?? "";
  const at = address.lastIndexOf("@");
  if (at < scheme.length) return address;
  return `${scheme}${REDACTED_SECRET}${address.slice(at)}`;
}

/**
 * A link with its user and password hidden. They run to the last "@" before the path, query or
 * fragment, as yt-dlp reads a link: "me@mail.test:pw@host" signs in as "me@mail.test".
 */
export function hideLinkUser(address: string): string {
  const scheme = SCHEME.exec(address)?.[0] ?? "";
  const at = address.slice(scheme.length).split(/[/?#]/, 1)[0].lastIndexOf("@");
  if (at < 0) return address;
  return `${scheme}${REDACTED_SECRET}${address.slice(scheme.length + at)}`;
}

const SCHEME_CHAR = /[a-z0-9+.-]/i;
const LETTER = /[a-z]/i;
const WORD_CHAR = /\w/;

/**
 * A text with each link in it replaced by what `shown` makes of it. A link is a scheme
 * ("https://", which begins a word) and what `rest` (sticky) reads after it. Found from each
 * "://" back to the scheme's name, in one pass: a run like "a-a-a…" or "a.a.a…", which each of its
 * letters could begin, must not be read again from each of them.
 */
export function replaceLinks(
  text: string,
  rest: RegExp,
  shown: (link: string, scheme: string) => string,
): string {
  const pieces: string[] = [];
  let copied = 0;
  for (let at = text.indexOf("://"); at >= 0; at = text.indexOf("://", at + 1)) {
    let name = at;
    while (name > copied && SCHEME_CHAR.test(text[name - 1])) name -= 1;
    // The first letter of the name that begins a word begins the scheme.
    while (name < at && !(LETTER.test(text[name]) && !WORD_CHAR.test(text[name - 1] ?? "")))
      name += 1;
    if (name === at) continue;
    rest.lastIndex = at + 3;
    if (!rest.test(text)) continue;
    pieces.push(
      text.slice(copied, name),
      shown(text.slice(name, rest.lastIndex), text.slice(name, at + 3)),
    );
    copied = rest.lastIndex;
    at = copied - 1;
  }
  return pieces.length === 0 ? text : `${pieces.join("")}${text.slice(copied)}`;
}

// The user and password of a link in a text, where a blank ends a link too.
const LINK_CREDENTIALS = /[^\s/?#]*@/y;
// A query or a fragment in a text, up to a blank or a quote that ends it, without the signs that
// end a sentence after it: a link's, or a link's without its start, as yt-dlp names a page by
// its link's last segment ("[generic] v?id=7&token=…: Downloading webpage"). A run of those signs
// belongs to the query only when more of it follows, found in one pass: a line of a thousand dots
// must not stall the log.
// yt-dlp writes a link's "?" and "#" in a file's name as their full-width forms ("？", "＃"), and
// the name is read as the link it was made of.
const QUERY_IN_TEXT = /[?#？＃](?:[^\s'".,:;!]|[.,:;!]+(?=[^\s'".,:;!]))*/g;
// One "key=value" piece of a query or a fragment.
const QUERY_PIECE = /([?#&;？＃])([^=?#&;？＃]+)=([^?#&;？＃]*)/g;
// The keys of a signed link's signature or its session, which grant what a password would: the
// clouds' and the CDNs' ("X-Goog-Signature", Akamai's "hdnts" and "hmac"), a web token.
const SIGNATURE_KEY =
  /^(?:l?sig|signature|x-amz-signature|x-goog-signature|hmac|jwt|hdnts|sessionid)$/i;
// A checksum key that signs a link only beside the time the link expires at.
const EXPIRING_SIGNATURE_KEY = /^(?:md5|hash)$/i;
const EXPIRES_KEY = /[?#&;？＃]expires=/i;
// A signed token's piece in a link's path, where yt-dlp may name the page by that segment:
// Akamai's "exp=…~acl=…~hmac=…".
const PATH_TOKEN = /((?:^|[~/])hmac=)[^\s'"~&;#?/:,]+/gi;

/**
 * A link's reference (absolute, or a path as a request or a redirect names it) with the values
 * of its query's and fragment's sign-in keys hidden: "?token=…", "&sig=…", "#access_token=…".
 */
export function hideQuerySecrets(reference: string): string {
  const at = reference.search(/[?#？＃]/);
  if (at < 0) return reference;
  const expiring = EXPIRES_KEY.test(reference.slice(at));
  const query = reference
    .slice(at)
    .replace(QUERY_PIECE, (piece, lead: string, key: string, value) => {
      const signs =
        signInOf(key) !== undefined ||
        SIGNATURE_KEY.test(key) ||
        (expiring && EXPIRING_SIGNATURE_KEY.test(key));
      return signs && value !== "" && value !== REDACTED_SECRET
        ? `${lead}${key}=${REDACTED_SECRET}`
        : piece;
    });
  return `${reference.slice(0, at)}${query}`;
}

/**
 * A text with the user and password of every link hidden, and the sign-in values of every query
 * in it, a link's or one that stands after a word.
 */
export function redactAddressCredentials(text: string): string {
  return replaceLinks(text, LINK_CREDENTIALS, (_, scheme) => `${scheme}${REDACTED_SECRET}@`)
    .replace(QUERY_IN_TEXT, hideQuerySecrets)
    .replace(PATH_TOKEN, `$1${REDACTED_SECRET}`);
}

/** What a value that signs in shows, or nothing when it shows as it is. */
export function hiddenValue(signIn: SignIn, value: string): string | undefined {
  const shown = signIn === "whole" ? REDACTED_SECRET : hideProxyUser(value);
  return shown === value ? undefined : shown;
}

/** One value to replace in a list: a whole argument, or its end from `from` on (a joined value). */
export interface SecretValue {
  index: number;
  from?: number;
  shown: string;
}

/** A list with the values found replaced. */
export function withValues(args: readonly string[], found: readonly SecretValue[]): string[] {
  const shown = [...args];
  for (const { index, from, shown: value } of found)
    shown[index] = `${args[index].slice(0, from ?? 0)}${value}`;
  return shown;
}

// ---- headers --------------------------------------------------------------------------------

// A header's name and colon inside an argument: "Cookie:", "--header=Authorization:",
// "-HProxy-Authorization:", "X-Api-Key:" (an item of httpie's).
const HEADER_LABEL = /(?:^|[=\s:])([\w-]+):[^\S\r\n]*/g;
// The names that only a header has: the sign-in headers' own, and names of several words joined
// as headers' are ("X-Api-Key"). Free text ("Key: C minor", "Session: 3 of 5") begins with neither.
export const HEADER_NAME = /[-_]|^(?:authorization|cookie)$/i;

/**
 * Where the value of a sign-in header begins in an argument, if one stands there; with
 * `headerNames`, only a name that is a header's counts.
 */
function signInHeaderValue(arg: string, headerNames = false): number | undefined {
  for (const match of arg.matchAll(HEADER_LABEL)) {
    if (signInOf(match[1]) && (!headerNames || HEADER_NAME.test(match[1])))
      return match.index + match[0].length;
  }
  return undefined;
}

// ---- the programs yt-dlp hands arguments to -------------------------------------------------

/**
 * How a program reads an argument that begins with one dash: as the name of one option (ffmpeg's
 * "-headers"), or as a cluster of one-letter options, some of which sign in.
 */
export interface Reading {
  dashNames: boolean;
  letters: ReadonlyMap<string, SignIn>;
  /** Options whose names sound like a secret but whose values are none. */
  plain?: ReadonlySet<string>;
  /** Letters that sign in only at the start of an argument. */
  leading?: ReadonlyMap<string, SignIn>;
  /** Whether an argument shaped as a header signs in only by a name that is a header's. */
  headerNames?: boolean;
  /** Letters that sign in only with their value joined ("-pS"); apart, the next word is none. */
  joined?: ReadonlyMap<string, SignIn>;
}

// curl's one-letter options that sign in: user and password, the proxy's user, cookies, a client
// certificate with its password, and a proxy. httpie's "-a" is its user and password. aria2c's,
// wget's and axel's take no secret (aria2c's "-u" is an upload limit); ffmpeg has no clusters.
const CURL: Reading = {
  dashNames: false,
  letters: new Map([
    ["u", "whole"],
    ["U", "whole"],
    ["b", "whole"],
    ["E", "whole"],
    ["x", "proxy"],
  ]),
};
const HTTPIE: Reading = { dashNames: false, letters: new Map([["a", "whole"]]) };
export const NAMES: Reading = { dashNames: true, letters: new Map() };
// A program this reader does not know takes no header it is known to: an argument shaped as one
// may be a title it is given ("Key: C minor").
export const OTHER: Reading = { ...NAMES, headerNames: true };
// ffmpeg's "-pass" is the number of an encoding pass.
export const FFMPEG: Reading = { ...NAMES, plain: new Set(["-pass"]) };

/** A reading in which each of the readings' sign-in forms signs in. */
export function eitherOf(readings: readonly Reading[]): Reading {
  const [first, ...rest] = readings;
  const plain = [...(first?.plain ?? [])].filter((name) => rest.every((r) => r.plain?.has(name)));
  return {
    dashNames: readings.some((reading) => reading.dashNames),
    letters: new Map(readings.flatMap((reading) => [...reading.letters])),
    plain: new Set(plain),
  };
}

// A program that is not named may be any of them; httpie's "-a" counts where an argument begins
// with it, so that a one-dash name holding an "a" ("-headers") is not read as its cluster.
export const ANY: Reading = { ...eitherOf([CURL, NAMES]), leading: HTTPIE.letters };

// Programs a command after a download may run that sign in with one letter of their own:
// sshpass's password, lftp's user and password ("-u me,pw"), smbclient's ("-U me%pw").
const oneLetter = (letter: string): Reading => ({
  dashNames: false,
  letters: new Map([[letter, "whole"]]),
});

// 7-Zip's and MySQL's password, joined to its "-p" ("-pS"): alone, the "-p" asks for it.
const joinedLetter = (letter: string): Reading => ({
  dashNames: false,
  letters: new Map(),
  joined: new Map([[letter, "whole"]]),
});

// The programs yt-dlp runs, by the names their files have; every other known one reads one-dash
// names (ffmpeg, ffprobe, AtomicParsley) or only long options (aria2c, wget, axel). Then the
// programs that sign in by their own letters.
export const PROGRAMS = new Map<string, Reading>([
  ["curl", CURL],
  ["http", HTTPIE],
  ["httpie", HTTPIE],
  ["ffmpeg", FFMPEG],
  ["ffprobe", FFMPEG],
  ["avconv", FFMPEG],
  ...["aria2c", "wget", "axel", "atomicparsley", "sponskrub"].map((name) => [name, NAMES] as const),
  ["sshpass", oneLetter("p")],
  ["lftp", oneLetter("u")],
  ["smbclient", oneLetter("U")],
  ["transmission-remote", oneLetter("n")],
  ...["7z", "7za", "7zr", "mysql", "mysqldump", "mariadb"].map(
    (name) => [name, joinedLetter("p")] as const,
  ),
]);

/** A program file's name without its folder and ".exe", in lower case. */
export function programName(path: string): string {
  return fileNameOf(path)
    .replace(/\.exe$/i, "")
    .toLowerCase();
}

// yt-dlp's external downloaders, by the key of their arguments and the name of their program,
// in the order yt-dlp tries them for a name it does not know.
const DOWNLOADERS: readonly [key: string, program: string][] = [
  ["curl", "curl"],
  ["axel", "axel"],
  ["wget", "wget"],
  ["aria2c", "aria2c"],
  ["httpie", "http"],
  ["ffmpeg", "ffmpeg"],
  ["avconv", "avconv"],
];

// The protocols a "--downloader" value may name before its ":".
const PROTOCOL = "http|ftp|m3u8|dash|rtsp|rtmp|mms";
const DOWNLOADER_PROTOCOLS = new RegExp(`^((?:${PROTOCOL})(?:,(?:${PROTOCOL}))*):`, "i");

/**
 * The protocols a "--downloader" value is for ("default" for all it does not name) and the
 * program it selects, as yt-dlp finds it: "[PROTO,...:]NAME", where NAME is a downloader's name
 * or the path of a program whose name holds one; none for "native".
 */
export function downloaderChoice(value: string): { protocols: string[]; program?: string } {
  const protocols = DOWNLOADER_PROTOCOLS.exec(value)?.[1];
  const path = value.slice(protocols === undefined ? 0 : protocols.length + 1).trim();
  const name = programName(path).replace(/\.[^.]*$/, "");
  const exact = DOWNLOADERS.find(([key]) => key === name);
  const program = (exact ?? DOWNLOADERS.find(([, file]) => name.includes(file)))?.[1];
  return { protocols: protocols?.toLowerCase().split(",") ?? ["default"], program };
}

// ---- the arguments of other programs --------------------------------------------------------

/** Where an option of another program takes its sign-in value: joined from `from`, or after it. */
function signInOption(arg: string, reading: Reading) {
  if (!/^(?:-[^-]|--.)/.test(arg)) return undefined;
  if (arg.startsWith("--") || reading.dashNames) {
    const equals = arg.indexOf("=");
    const name = equals < 0 ? arg : arg.slice(0, equals);
    // A name holds no blank: a quoted text that begins with a dash ("-p Bearer") is no option.
    const signIn = reading.plain?.has(name) || /\s/.test(name) ? undefined : signInOf(name);
    if (signIn) return equals < 0 ? { signIn } : { signIn, from: equals + 1 };
    if (arg.startsWith("--")) return undefined;
  }
  const joined = reading.joined?.get(arg[1]);
  if (joined) return arg.length > 2 ? { signIn: joined, from: 2 } : undefined;
  const leading = reading.leading?.get(arg[1]);
  if (leading) return arg.length > 2 ? { signIn: leading, from: 2 } : { signIn: leading };
  // The first letter of a cluster that signs in takes the rest of the argument, or the next one.
  for (let at = 1; at < arg.length; at += 1) {
    const signIn = reading.letters.get(arg[at]);
    if (signIn) return at + 1 < arg.length ? { signIn, from: at + 1 } : { signIn };
  }
  return undefined;
}

// A variable or setting given its value in one argument: wget's "http_proxy=…", a command's
// "TOKEN=… curl …".
const ASSIGNMENT = /^([\w.-]+)=/;

/** The sign-in value of an assignment, if the name it sets signs in. */
function assignedSecret(arg: string): { signIn: SignIn; from: number } | undefined {
  const name = ASSIGNMENT.exec(arg)?.[1];
  const signIn = name === undefined ? undefined : signInOf(name);
  return signIn && { signIn, from: name!.length + 1 };
}

/** An argument of another program, and whether it was written without quotes or escapes. */
export interface ToolArg {
  text: string;
  bare: boolean;
}

/**
 * The sign-in values in another program's arguments, read as `reading` says: options named for a
 * secret or a proxy, one-letter options that sign in, settings that sign in, and sign-in
 * headers, whose value runs to the end of their argument, and on over the arguments after it up
 * to the next option when written without quotes.
 */
export function toolSecrets(args: readonly ToolArg[], reading: Reading): SecretValue[] {
  const found: SecretValue[] = [];
  let headerGoesOn = false;
  for (let i = 0; i < args.length && args[i].text !== "--"; i += 1) {
    const { text, bare } = args[i];
    if (headerGoesOn && !text.startsWith("-")) {
      found.push({ index: i, shown: REDACTED_SECRET });
      continue;
    }
    const header = signInHeaderValue(text, reading.headerNames);
    headerGoesOn = header !== undefined && bare;
    if (header !== undefined) {
      if (header < text.length) found.push({ index: i, from: header, shown: REDACTED_SECRET });
      continue;
    }
    const option = signInOption(text, reading) ?? assignedSecret(text);
    if (!option) continue;
    let index = option.from === undefined ? i + 1 : i;
    let from = option.from;
    // A value given on the input ("--with-token <<< TOKEN") stands after the here-string's sign.
    if (from === undefined && args[index]?.text === "<<<") index += 1;
    else if (from === undefined && args[index]?.text.startsWith("<<<")) from = 3;
    if (index >= args.length) continue;
    const shown = hiddenValue(option.signIn, args[index].text.slice(from ?? 0));
    if (shown !== undefined) found.push({ index, from, shown });
    i = index;
  }
  return found;
}

/**
 * Another program's arguments with their secrets and links' hidden; `bare` says which of them
 * were written without quotes in the text they were read from (all, for a list).
 */
export function redactToolArgs(
  args: readonly string[],
  reading: Reading,
  bare: readonly boolean[] = [],
): string[] {
  const found = toolSecrets(
    args.map((text, i) => ({ text, bare: bare[i] ?? true })),
    reading,
  );
  return withValues(args, found).map(redactAddressCredentials);
}
