// What a sign-in looks like in the text of a command the app cannot read as arguments: code in
// another language ("python3 -c", "perl -e", "node -e"), a command run on another machine, a
// request's body, a program that signs in by rules of its own. There no reading says which value
// signs in, so the values of these shapes are hidden wherever they stand in the text:
//
// - a value after a user's or a password's option: a long option named for a secret, "-u" or
//   "-U" with a user and a password ("me:pw", "me,pw", "me%pw"), "-p" or "-P" with a value that
//   reads as a credential, sshpass's "-p" with any value, apart, joined by "=" or in a list of
//   quoted arguments ("-u","me:pw");
// - a word after "Bearer", "Basic" or "Token" that reads as a credential, and any word there after
//   a sign-in header's name ("Authorization: Bearer …");
// - the value of a key named for a secret: "token=…", "auth=(…)", "'password': '…'",
//   "Authorization:'…'";
// - a link's user and password, the values of its query's sign-in keys, and a path segment that
//   reads as a key ("bot123:…", a run of twenty letters and digits).
//
// A credential is told from a word by its shape (a digit, a sign, a capital inside it, or its
// length), so a title or an ordinary command put into the text ("notify-send -u low", "the
// Bearer of Bad News", "Key: C minor", "mkdir -p /tmp/x") stays whole.

import {
  HEADER_NAME,
  hiddenValue,
  isMarker,
  redactAddressCredentials,
  REDACTED_SECRET,
  replaceLinks,
  signInOf,
} from "./programArgs";

/** Whether a word reads as a credential rather than as a word of a sentence. */
function credentialLike(value: string): boolean {
  // A sign that ends a word ("Key:", "done.") is the sentence's.
  const word = value.replace(/[.,:;!?]$/, "");
  return /[^A-Za-z]/.test(word) || /.[A-Z]/.test(word) || word.length >= 16;
}

// A value that is a path, a file's name, a pattern, a number or a template names a folder, a file,
// what to look for, a port or a field, and a shell's operator or redirection ends the command:
// none is a secret ("mkdir -p build/2024", "cp -p video.mp4 backup/", "grep -P '\d+'").
const NO_SECRET = /^(?:[/.~{$%&|;<>]|\d+$)|[/\\]|^[\w-]+\.[A-Za-z][A-Za-z0-9]{1,4}$/;

/**
 * What the value after an option shows, or nothing when the option signs in with none. sshpass's
 * "-p" takes only a password, which shows no shape of its own ("-p hunter").
 */
function flagValue(flag: string, value: string, sshpass = false): string | undefined {
  // An option with its value joined ("--password=…") takes none apart; an option is no value.
  if (flag.includes("=") || /^(?:$|-)/.test(value) || isMarker(value)) return undefined;
  if (sshpass && /^-[A-Za-z]*p$/.test(flag)) return REDACTED_SECRET;
  if (flag.startsWith("--")) {
    const signIn = signInOf(flag);
    return signIn && hiddenValue(signIn, value);
  }
  if (/^-[uU]$/.test(flag)) return /^[^:,%]+[:,%]./.test(value) ? REDACTED_SECRET : undefined;
  if (/^-[pP]$/.test(flag) && credentialLike(value) && !NO_SECRET.test(value))
    return REDACTED_SECRET;
  return undefined;
}

// An option in a text, apart or in a list of quoted arguments, and the value after it in its
// quotes; the value is looked ahead at, so that a value that is an option begins a match too.
// A value the app hid already ("(path redacted)") is one value, whatever blank it holds.
const FLAG_AND_VALUE =
  /(?<![\w-])(["']?)(--?[A-Za-z][\w-]*)\1(?=(\s*,\s*|\s+)(?:(["'])([^"'\n]*)\4|(\(path redacted\)|\(REDACTED\)|[^\s"',;)}\]]+)))/g;

const WORD_CHAR = /\w/;
const BLANK = /\s/;

/** Where the blanks and the one comma that part two arguments, from `at` on, end. */
function afterParting(text: string, at: number): number {
  let end = at;
  while (BLANK.test(text[end] ?? "")) end += 1;
  if (text[end] === ",") end += 1;
  while (BLANK.test(text[end] ?? "")) end += 1;
  return end;
}

/** Where a one-dash option ("-e", "'-p'") that begins at `at` ends, or -1 when none begins there. */
function shortOptionEnd(text: string, at: number): number {
  const quote = text[at] === '"' || text[at] === "'" ? text[at] : "";
  const dash = at + quote.length;
  if (text[dash] !== "-" || !/[A-Za-z]/.test(text[dash + 1] ?? "")) return -1;
  let end = dash + 2;
  while (WORD_CHAR.test(text[end] ?? "")) end += 1;
  if (!quote) return end;
  return text[end] === quote ? end + 1 : -1;
}

/**
 * Where sshpass's options begin in a text: after "sshpass" and the options before each, apart or
 * in a list of quoted arguments ("sshpass -e -p", "sshpass","-p"). An option belongs to the last
 * "sshpass" before it. Read in one pass, each "sshpass" up to the next: a title of many options
 * must not stall the window.
 */
function sshpassOptionStarts(text: string): Set<number> {
  const starts = new Set<number>();
  const found: number[] = [];
  for (let at = text.indexOf("sshpass"); at >= 0; at = text.indexOf("sshpass", at + 1))
    found.push(at);
  found.forEach((start, i) => {
    const next = found[i + 1] ?? text.length;
    if (WORD_CHAR.test(text[start - 1] ?? "")) return;
    const name = start + "sshpass".length;
    // The quote after the name may close its argument or open the next.
    const from = text[name] === '"' || text[name] === "'" ? [name, name + 1] : [name];
    for (let at of from) {
      for (;;) {
        at = afterParting(text, at);
        if (at >= next) break;
        starts.add(at);
        const end = shortOptionEnd(text, at);
        if (end < 0) break;
        at = end;
      }
    }
  });
  return starts;
}

function hideFlagValues(text: string): string {
  const sshpass = sshpassOptionStarts(text);
  const pieces: string[] = [];
  let copied = 0;
  for (const match of text.matchAll(FLAG_AND_VALUE)) {
    const [flagText, , flag, gap, valueQuote = "", quoted, bare] = match;
    const value = quoted ?? bare;
    const start = match.index + flagText.length + gap.length + valueQuote.length;
    // A value the option before took is no option of its own ("-p -p").
    if (start < copied) continue;
    const hidden = flagValue(flag, value, sshpass.has(match.index));
    if (hidden === undefined) continue;
    pieces.push(text.slice(copied, start), hidden);
    copied = start + value.length;
  }
  return pieces.length === 0 ? text : `${pieces.join("")}${text.slice(copied)}`;
}

// A word after an authorization scheme's name.
const SCHEME_WORD = /\b(Bearer|Basic|Token)(\s+)([\w.~+/][\w.~+/-]*=*)/gi;
// The name of the header the scheme's name stands in, before it ("Authorization: ").
const HEADER_BEFORE = /([\w-]+):\s*$/;

/** Whether a sign-in header's name ends before `at`: "X-Auth-Token: ", never a title's "Key: ". */
function inSignInHeader(text: string, at: number): boolean {
  const name = HEADER_BEFORE.exec(text.slice(Math.max(0, at - 200), at))?.[1];
  return name !== undefined && HEADER_NAME.test(name) && signInOf(name) !== undefined;
}

/** The words after a scheme's name hidden that read as credentials, or stand in a sign-in header. */
function hideSchemeWords(text: string): string {
  return text.replace(SCHEME_WORD, (match, scheme: string, gap: string, word: string, at: number) =>
    // A number after the word is a title's ("Token 2049 keynote"), not a credential.
    (credentialLike(word) && !/^\d{1,15}$/.test(word)) || inSignInHeader(text, at)
      ? `${scheme}${gap}${REDACTED_SECRET}`
      : match,
  );
}

// A key and its value: "key=value" with the value bare, quoted, or a bracketed tuple or call;
// "'key': 'value'" with the key or the value quoted, as code and JSON write them.
// A configuration's "key = value", as curl's ("user = \"me:pw\""), counts as well.
const ASSIGNED =
  /(?<![\w-])(-{0,2}[A-Za-z_][\w-]*)([^\S\n]*=[^\S\n]*)((["'])[^"'\n]*\4|[\w.]*\([^()\n]*\)|[^\s&;,'")}\]]+)/g;
const KEYED =
  /(["'])([A-Za-z_][\w-]*)\1(\s*:\s*)(?:(["'])([^"'\n]*)\4|([^\s,'"}\]]+))|(?<![\w-])([A-Za-z_][\w-]*)(\s*:\s*)(["'])([^"'\n]*)\9/g;

/** The value shown for a key's: hidden when the key signs in, in the quotes it had. */
function keyedValue(key: string, value: string, quote = ""): string | undefined {
  const signIn = signInOf(key);
  const shown = signIn && hiddenValue(signIn, value);
  return shown === undefined || value === REDACTED_SECRET ? undefined : `${quote}${shown}${quote}`;
}

function hideKeyedValues(text: string): string {
  return text
    .replace(ASSIGNED, (match, key: string, equals: string, value: string) => {
      const quote = /^["']/.test(value) ? value[0] : "";
      const inner = quote ? value.slice(1, -1) : value;
      const shown = keyedValue(key, inner, quote);
      return shown === undefined ? match : `${key}${equals}${shown}`;
    })
    .replace(KEYED, (match, ...groups: (string | undefined)[]) => {
      const [keyQuote, quotedKey, gap1, valueQuote1, quoted1, bare1, key2, gap2, valueQuote2] =
        groups;
      const quoted2 = groups[9];
      if (quotedKey !== undefined) {
        const shown = keyedValue(quotedKey, quoted1 ?? bare1 ?? "", valueQuote1 ?? "");
        return shown === undefined ? match : `${keyQuote}${quotedKey}${keyQuote}${gap1}${shown}`;
      }
      const shown = keyedValue(key2!, quoted2 ?? "", valueQuote2);
      return shown === undefined ? match : `${key2}${gap2}${shown}`;
    });
}

// A netrc's entry ("machine h login me password pw", as printf writes one): the words after its
// sign-in keys, where a machine is named before them.
const NETRC_MACHINE = /\bmachine\s+\S/;
const NETRC_VALUE = /(\b(?:login|password|account)\s+)([^\s'"\\]+)/g;

/** A text with the sign-in values of a netrc's entries hidden. */
function hideNetrcValues(text: string): string {
  if (!NETRC_MACHINE.test(text)) return text;
  return text.replace(NETRC_VALUE, (match, key: string, value: string) =>
    value === REDACTED_SECRET ? match : `${key}${REDACTED_SECRET}`,
  );
}

// What follows a link's scheme, up to a blank, a quote or a bracket that ends it in code.
const LINK_REST = /[^\s'"<>()[\]{}]+/y;
// A path segment that reads as a key: a chat bot's "bot123:…", or a long run of letters and digits.
const KEY_SEGMENT = /^(?:[A-Za-z]*\d+:[\w-]+|(?=[\w-]*\d)(?=[\w-]*[A-Za-z])[\w-]{20,})$/;

// A service link's key where a web link has its host and port ("tgram://bot:TOKEN/chat"): what
// follows the colon is no port.
const AUTHORITY_KEY = /^([^@:/]+:)(?!\d*$)[^@/]+$/;
const WEB_SCHEME = /^(?:https?|ftps?|wss?):/i;

/** A link with a service's key in its authority and each path segment that reads as a key hidden. */
function hidePathKeys(given: string): string {
  const at = given.indexOf("//") + 2;
  const slash = given.indexOf("/", at);
  const authority = given.slice(at, slash < 0 ? given.length : slash);
  const key = WEB_SCHEME.test(given) ? null : AUTHORITY_KEY.exec(authority);
  const link = key
    ? `${given.slice(0, at)}${key[1]}${REDACTED_SECRET}${given.slice(at + authority.length)}`
    : given;
  const start = link.indexOf("/", link.indexOf("//") + 2);
  if (start < 0) return link;
  const end = link.slice(start).search(/[?#]/);
  const path = end < 0 ? link.slice(start) : link.slice(start, start + end);
  const shown = path
    .split("/")
    .map((segment) => (KEY_SEGMENT.test(segment) ? REDACTED_SECRET : segment))
    .join("/");
  return `${link.slice(0, start)}${shown}${link.slice(start + path.length)}`;
}

/** A text of a command the app cannot read, with every value shaped as a sign-in hidden. */
export function hideSignInLooks(text: string): string {
  const shaped = hideNetrcValues(hideKeyedValues(hideSchemeWords(hideFlagValues(text))));
  return redactAddressCredentials(replaceLinks(shaped, LINK_REST, hidePathKeys));
}

/**
 * The arguments of a command the app cannot read, each with the shapes of a sign-in hidden, and
 * the value after an option that signs in (an argument of its own) hidden too.
 */
export function hideSignInLookArgs(args: readonly string[]): string[] {
  return args.map((arg, i) => {
    const flag = args[i - 1];
    const apart = flag === undefined || !flag.startsWith("-") ? undefined : flagValue(flag, arg);
    return apart ?? hideSignInLooks(arg);
  });
}
