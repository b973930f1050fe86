// Texts read as a POSIX shell reads its words: what yt-dlp splits into arguments with Python's
// shlex (an alias's expansion, the arguments it hands to a downloader or a post-processor, the
// line "--exec" runs), and what the user types into a preset's arguments.

/** One argument of such a text: where it stands in the text, and the argument it makes. */
export interface ShellWord {
  start: number;
  end: number;
  text: string;
}

/**
 * How a text is read. "shlex" as Python's shlex: inside double quotes a backslash keeps only a
 * double quote or a backslash after it, and an unclosed quote runs to the end of the text.
 * "typed" as a shell reads what a person types: inside double quotes a backslash also keeps a
 * "$" or a "`", "$'…'" holds escapes such as "\n" (bash's ANSI-C quotes), and a quote that
 * nothing closes is an ordinary character (an apostrophe in "Tom's"), where a shell would refuse
 * the line.
 */
export type ShellDialect = "shlex" | "typed";

const BLANK = /\s/;

/** Where the quote opened at `at` closes, or -1. */
function closingQuote(line: string, at: number): number {
  if (line[at] === "'") return line.indexOf("'", at + 1);
  for (let i = at + 1; i < line.length; i += 1) {
    if (line[i] === "\\") i += 1;
    else if (line[i] === '"') return i;
  }
  return -1;
}

/** Where the ANSI-C quote whose text begins at `from` closes, or -1. */
function closingAnsiQuote(line: string, from: number): number {
  for (let i = from; i < line.length; i += 1) {
    if (line[i] === "\\") i += 1;
    else if (line[i] === "'") return i;
  }
  return -1;
}

const ANSI_ESCAPE =
  /\\(?:([abeEfnrtv\\'"?])|x([\da-fA-F]{1,2})|u([\da-fA-F]{1,4})|U([\da-fA-F]{1,8})|([0-7]{1,3}))/g;
const ANSI_NAMED: Record<string, string> = {
  a: "\x07",
  b: "\b",
  e: "\x1b",
  E: "\x1b",
  f: "\f",
  n: "\n",
  r: "\r",
  t: "\t",
  v: "\v",
};

/** The text of an ANSI-C quote, its escapes read as bash reads them; an unknown one stays. */
function ansiText(quoted: string): string {
  return quoted.replace(ANSI_ESCAPE, (escape, named, byte, unit, wide, octal) => {
    if (named !== undefined) return ANSI_NAMED[named] ?? named;
    const code = parseInt(byte ?? unit ?? wide ?? octal, octal === undefined ? 16 : 8);
    return code <= 0x10ffff ? String.fromCodePoint(code) : escape;
  });
}

/**
 * The arguments of a text. Blanks part them; a backslash outside quotes keeps the next character;
 * single quotes keep everything up to the next one; inside double quotes a backslash escapes only
 * the characters the dialect names.
 */
export function shellWords(line: string, dialect: ShellDialect = "shlex"): ShellWord[] {
  const escapable = dialect === "typed" ? '"\\$`' : '"\\';
  const words: ShellWord[] = [];
  let at = 0;
  while (at < line.length) {
    if (BLANK.test(line[at])) {
      at += 1;
      continue;
    }
    const start = at;
    let text = "";
    while (at < line.length && !BLANK.test(line[at])) {
      const char = line[at];
      const close = char === "'" || char === '"' ? closingQuote(line, at) : -1;
      const ansiClose =
        dialect === "typed" && char === "$" && line[at + 1] === "'"
          ? closingAnsiQuote(line, at + 2)
          : -1;
      if (char === "\\") {
        text += line[at + 1] ?? "";
        at += 2;
      } else if (ansiClose >= 0) {
        text += ansiText(line.slice(at + 2, ansiClose));
        at = ansiClose + 1;
      } else if ((char === "'" || char === '"') && close < 0 && dialect === "typed") {
        text += char;
        at += 1;
      } else if (char === "'") {
        const end = close < 0 ? line.length : close;
        text += line.slice(at + 1, end);
        at = end + 1;
      } else if (char === '"') {
        at += 1;
        while (at < line.length && line[at] !== '"') {
          const escapes = line[at] === "\\" && escapable.includes(line[at + 1] ?? "");
          text += line[escapes ? at + 1 : at];
          at += escapes ? 2 : 1;
        }
        at += 1;
      } else {
        text += char;
        at += 1;
      }
    }
    words.push({ start, end: Math.min(at, line.length), text });
  }
  return words;
}

/**
 * Where reading a text as Python's shlex does stands at its end: inside the quote it names, or
 * outside; and whether a backslash there escapes what follows.
 */
export interface QuoteState {
  quote?: "'" | '"';
  escape?: boolean;
}

/** Where reading `text` on from `state` stands at its end; read on with the next piece. */
export function quoteStateAfter(text: string, state: QuoteState = {}): QuoteState {
  let { quote } = state;
  let at = state.escape ? 1 : 0;
  for (; at < text.length; at += 1) {
    const char = text[at];
    if (quote === "'") {
      if (char === "'") quote = undefined;
    } else if (char === "\\") at += 1;
    else if (char === '"') quote = quote ? undefined : '"';
    else if (char === "'" && !quote) quote = "'";
  }
  return { quote, escape: at > text.length };
}

/** Whether a text, read as Python's shlex reads it, ends inside a quote it opened. */
export function endsInQuote(text: string): boolean {
  return quoteStateAfter(text).quote !== undefined;
}

/** An argument written so that `shellWords` reads it back: bare when it can be, else quoted. */
export function shellQuote(text: string): string {
  if (text !== "" && !/[\s'"\\]/.test(text)) return text;
  return `'${text.replace(/'/g, `'"'"'`)}'`;
}

// What a shell reads as itself, outside the characters that are safe bare (Python's shlex.quote
// leaves only these unquoted).
const SHELL_SAFE = /^[\w@%+=:,./-]+$/;

// What a one-line text field cannot hold or does not show: line breaks (the field removes them),
// other control characters, and the invisible characters of formatting and of line separation.
const UNSHOWN = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/u;
const ANSI_WRITTEN: Record<string, string> = {
  "\n": "\\n",
  "\t": "\\t",
  "\r": "\\r",
  "\\": "\\\\",
  "'": "\\'",
};

/** A character in an ANSI-C quote: as itself when it shows, else as its escape. */
function ansiWritten(char: string): string {
  if (ANSI_WRITTEN[char]) return ANSI_WRITTEN[char];
  if (!UNSHOWN.test(char)) return char;
  const code = char.codePointAt(0)!;
  // bash reads "\xHH" as a byte: only the ASCII ones are characters of their own.
  if (code < 0x80) return `\\x${code.toString(16).padStart(2, "0")}`;
  if (code <= 0xffff) return `\\u${code.toString(16).padStart(4, "0")}`;
  return `\\U${code.toString(16).padStart(8, "0")}`;
}

/**
 * An argument written as a person would type it for a shell, so that a shell (and the "typed"
 * reading) reads it back whole: bare when it holds only safe characters, in single quotes, or in
 * double quotes when it holds a single quote. One that holds a line break or another character a
 * one-line field would drop or hide goes in bash's ANSI-C quotes, that character as its escape,
 * so the field shows it and an edit of the field keeps it.
 */
export function typedWord(text: string): string {
  if (SHELL_SAFE.test(text)) return text;
  if (UNSHOWN.test(text)) return `$'${Array.from(text, ansiWritten).join("")}'`;
  if (!text.includes("'")) return `'${text}'`;
  return `"${text.replace(/["\\$`]/g, "\\$&")}"`;
}

/**
 * A text with some of its words (as `words` read them) replaced by `shown`, each written as
 * `write` says; a word shown as it was stays as it was written.
 */
export function rewriteWords(
  text: string,
  words: readonly { start: number; end: number; text: string }[],
  shown: readonly string[],
  write: (raw: string, shown: string) => string,
): string {
  const pieces: string[] = [];
  let copied = 0;
  words.forEach((word, i) => {
    if (shown[i] === word.text) return;
    pieces.push(text.slice(copied, word.start), write(text.slice(word.start, word.end), shown[i]));
    copied = word.end;
  });
  return pieces.length === 0 ? text : `${pieces.join("")}${text.slice(copied)}`;
}
