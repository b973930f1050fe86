// Texts that yt-dlp splits into arguments the way a POSIX shell does (Python's shlex): an alias's
// expansion, and the arguments it hands to a downloader or a post-processor.

/** One argument of such a text: where it stands in the text, and the argument it makes. */
export interface ShellWord {
  start: number;
  end: number;
  text: string;
}

/**
 * The arguments of a text. Blanks part them; a backslash outside quotes keeps the next character;
 * single quotes keep everything up to the next one; inside double quotes a backslash keeps only a
 * double quote or a backslash after it. An unclosed quote runs to the end of the text.
 */
export function shellWords(line: string): ShellWord[] {
  const words: ShellWord[] = [];
  let at = 0;
  while (at < line.length) {
    if (/\s/.test(line[at])) {
      at += 1;
      continue;
    }
    const start = at;
    let text = "";
    while (at < line.length && !/\s/.test(line[at])) {
      const char = line[at];
      if (char === "\\") {
        text += line[at + 1] ?? "";
        at += 2;
      } else if (char === "'") {
        const close = line.indexOf("'", at + 1);
        const end = close < 0 ? line.length : close;
        text += line.slice(at + 1, end);
        at = end + 1;
      } else if (char === '"') {
        at += 1;
        while (at < line.length && line[at] !== '"') {
          const escapes = line[at] === "\\" && (line[at + 1] === '"' || line[at + 1] === "\\");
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

/** An argument written so that `shellWords` reads it back: bare when it can be, else quoted. */
export function shellQuote(text: string): string {
  if (text !== "" && !/[\s'"\\]/.test(text)) return text;
  return `'${text.replace(/'/g, `'"'"'`)}'`;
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
  let result = text;
  // From the last word back, so the places of the words still to replace stay as they were.
  for (let i = words.length - 1; i >= 0; i -= 1) {
    const word = words[i];
    if (shown[i] === word.text) continue;
    const raw = text.slice(word.start, word.end);
    result = `${result.slice(0, word.start)}${write(raw, shown[i])}${result.slice(word.end)}`;
  }
  return result;
}
