// Command lines as the log writes them ("/usr/bin/yt-dlp -f best URL") and as yt-dlp prints
// those it runs, quoted for a shell: read back into the program and its arguments, each read as
// its program reads them, and written again as they were with their secrets hidden.

import { isKnownProgram, redactCommandArgs, shellWord } from "./commandSecrets";
import { downloaderChoice, isMarker } from "./programArgs";
import { hideSignInLooks } from "./signInLooks";
import { rewriteWords, shellWords, type ShellWord } from "./shellWords";
import { redactSecretArgs } from "./ytDlpSecrets";

// An argument of a command line as the log writes it: bare, or in double quotes when it holds a
// blank (a backslash may escape a quote in it); "(path redacted)" stands for a value hidden
// already.
const LOG_WORD = /\(path redacted\)|"(?:\\.|[^"\\])*"(?=\s|$)|"[^"]*"(?=\s|$)|\S+/g;

function logWord(match: RegExpMatchArray): ShellWord {
  const raw = match[0];
  const quoted = raw.length > 1 && raw.startsWith('"') && raw.endsWith('"');
  const text = quoted ? raw.slice(1, -1).replace(/\\(["\\])/g, "$1") : raw;
  return { start: match.index!, end: match.index! + raw.length, text };
}

function logWords(line: string): ShellWord[] {
  return [...line.matchAll(LOG_WORD)].map(logWord);
}

/** The first argument of a line as the log writes it, read without reading the rest. */
export function firstLogWord(line: string): string | undefined {
  const first = new RegExp(LOG_WORD.source, "y");
  first.lastIndex = line.search(/\S/);
  const match = first.lastIndex < 0 ? null : first.exec(line);
  return match ? logWord(match).text : undefined;
}

/** An argument written again as the log writes it; a value hidden whole stands bare. */
function writeLogWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  return raw.startsWith('"') || /\s/.test(shown) ? `"${shown}"` : shown;
}

/**
 * A command line as the log writes it, read back by `logWords`: the program and its arguments,
 * one with a blank in double quotes, a value hidden whole bare.
 */
export function logCommandLine(program: string, args: readonly string[]): string {
  return [program, ...args].map((arg) => writeLogWord("", arg)).join(" ");
}

/**
 * A command line with its secrets hidden, its program first: as the log writes it
 * ("/usr/bin/yt-dlp -f best URL"), or as yt-dlp prints one it runs, quoted for a shell; a
 * `downloader` is read as yt-dlp chose it.
 */
export function redactCommandLine(line: string, shell = false, downloader = false): string {
  const words = shell ? shellWords(line) : logWords(line);
  const [program, ...args] = words.map((word) => word.text);
  if (program === undefined) return line;
  const bare = words.slice(1).map((word) => !/['"\\]/.test(line.slice(word.start, word.end)));
  // A downloader yt-dlp runs is the one its file's name holds ("/opt/bin/mycurl" is curl).
  const reader =
    downloader && !isKnownProgram(program) ? downloaderChoice(program).program : undefined;
  const shown = [program, ...redactCommandArgs(reader ?? program, args, bare, redactSecretArgs)];
  const rewritten = rewriteWords(line, words, shown, shell ? shellWord : writeLogWord);
  // The log writes an argument with a blank in double quotes, and one that holds a double quote
  // of its own (a command's code) cannot be told from the arguments around it: what a sign-in
  // looks like is hidden wherever it stands in such a line.
  const unsure = !shell && words.some((word) => unsureLogWord(line.slice(word.start, word.end)));
  return unsure ? hideSignInLooks(rewritten) : rewritten;
}

/**
 * Whether an argument as the log wrote it holds a double quote that is none of its own quotes
 * and no quote a backslash escapes.
 */
function unsureLogWord(raw: string): boolean {
  const text = raw.replace(/\\./g, "");
  return text.startsWith('"') !== text.endsWith('"') || /\S"\S/.test(text);
}
