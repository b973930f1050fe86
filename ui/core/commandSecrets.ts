// The secrets of the commands the app's tools run (a command yt-dlp runs after a download, its
// print of the commands it runs): a command is read as a shell reads it, a shell's line after
// "-c" as a line of commands, each command by its program, and a program that runs another
// ("timeout 30 curl …") hands the rest to it. A program this reader does not know keeps the
// values of its one-letter options, which sign in only by a program's own rules, and has what a
// sign-in looks like hidden in its text. yt-dlp's own arguments in a command are read by the
// reader of its lists, handed in, which reads the commands yt-dlp runs with this one.

import {
  ANY,
  isMarker,
  NAMES,
  OTHER,
  programName,
  PROGRAMS,
  REDACTED_SECRET,
  redactToolArgs,
} from "./programArgs";
import { hideSignInLookArgs } from "./signInLooks";
import { rewriteWords, shellQuote, shellWords, type ShellWord } from "./shellWords";

/** A reader of yt-dlp's argument lists: the list with its secrets hidden. */
export type ListReader = (args: readonly string[]) => string[];

// A program file named for yt-dlp: "yt-dlp", "yt-dlp.exe", "yt-dlp_linux", "local-yt-dlp".
const YT_DLP_FILE = /(?:^|[._-])yt-dlp(?:[._-][\w.-]*)?$/i;

/** Whether a program path names yt-dlp (a managed copy, a system copy, a release's file name). */
function isYtDlpProgram(path: string): boolean {
  return YT_DLP_FILE.test(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1));
}

// The shells whose "-c" takes a line of commands.
const SHELLS = new Set(["sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"]);

/** Whether a word names a program whose command lines are read: yt-dlp, one it runs, a shell. */
export function isKnownProgram(path: string): boolean {
  const name = programName(path);
  return isYtDlpProgram(path) || PROGRAMS.has(name) || SHELLS.has(name);
}

/**
 * The arguments of one run of a program with their secrets hidden, read as the program reads
 * them: yt-dlp's as yt-dlp does, a shell's line as a shell does, a program yt-dlp runs as that
 * one does. Another program is read by the names of its options only ("notify-send -u low" keeps
 * its urgency), up to a word that names a known program, which it runs with the rest ("timeout
 * 30 curl -u …", "sudo -n sh -c …").
 */
export function redactCommandArgs(
  program: string,
  args: readonly string[],
  bare: readonly boolean[],
  ytDlp: ListReader,
): string[] {
  if (isYtDlpProgram(program)) return ytDlp(args);
  const name = programName(program);
  if (SHELLS.has(name)) return redactShellArgs(args, bare, ytDlp);
  if (name === "eval")
    return nested(
      args.reduce((size, arg) => size + arg.length + 1, 0),
      () => redactEvalArgs(args, bare, ytDlp),
      () => args.map(() => REDACTED_SECRET),
    );
  const reading = PROGRAMS.get(name);
  if (reading) return redactToolArgs(args, reading, bare);
  const at = args.findIndex(isKnownProgram);
  if (at < 0) return redactToolArgs(args, OTHER, bare);
  return [
    ...redactToolArgs(args.slice(0, at), OTHER, bare.slice(0, at)),
    args[at],
    ...redactCommandArgs(args[at], args.slice(at + 1), bare.slice(at + 1), ytDlp),
  ];
}

// ---- reading in bounds --------------------------------------------------------------------

// A line of commands read inside another's ("sh -c 'sh -c …'", "eval eval …") is read as deep as
// people write them; deeper, it is hidden whole. A shell's line that uses its arguments is read
// with them written out, which may make it much longer than the command was: the lines written
// for one reading hold at most twice its length, and beyond that the arguments are hidden whole.
// A text a page shaped is so read in time linear in its length, and shows no less than it would.
const MOST_NESTED = 4;
const WRITTEN_PER_CHARACTER = 2;
const WRITTEN_AT_LEAST = 10_000;
// How many characters the count of the values in a written line may look at, all told.
const MOST_COUNTED = 20_000_000;

let nesting = 0;
let writtenLeft = 0;

/**
 * What `read` answers one command deeper, or `tooDeep` past the depth commands are read to. The
 * outermost reading of a text of `size` characters sets how much its lines may be written out.
 */
function nested<T>(size: number, read: () => T, tooDeep: () => T): T {
  if (nesting === 0) writtenLeft = WRITTEN_PER_CHARACTER * size + WRITTEN_AT_LEAST;
  if (nesting >= MOST_NESTED) return tooDeep();
  nesting += 1;
  try {
    return read();
  } finally {
    nesting -= 1;
  }
}

/**
 * Where a shell's line stands in its arguments, when "-c" gives one: the first argument after
 * the options, which are clusters of letters after "-" or "+" ("-ec", "+x"; each "o" or "O" in
 * one takes the next argument), bash's long options (two of which take one) and "--".
 */
function shellLineAt(args: readonly string[]): number | undefined {
  let command = false;
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    if (arg === "--" || arg === "-") return command && i + 1 < args.length ? i + 1 : undefined;
    if (arg === "--rcfile" || arg === "--init-file") i += 1;
    else if (!arg.startsWith("--")) {
      if (!/^[-+][A-Za-z]+$/.test(arg)) return command ? i : undefined;
      if (arg.startsWith("-") && arg.includes("c")) command = true;
      i += (arg.match(/[oO]/g) ?? []).length;
    }
  }
  return undefined;
}

/**
 * A shell's arguments with the line it runs read as a line of commands: the line after "-c", and
 * the arguments it takes as "$1", "$2" … read where the line uses them; or a line it reads on its
 * input from a here-string ("bash <<< 'curl …'").
 */
function redactShellArgs(
  args: readonly string[],
  bare: readonly boolean[],
  ytDlp: ListReader,
): string[] {
  const at = shellLineAt(args);
  if (at === undefined) return redactHereStrings(redactToolArgs(args, NAMES, bare), ytDlp);
  const shown = [...args];
  shown[at] = redactShellLine(args[at], ytDlp) ?? args[at];
  // The argument after the line is "$0", the shell's name for itself.
  const first = at + 2;
  hiddenParameters(args[at], args.slice(first), ytDlp).forEach(
    (i) => (shown[first + i] = REDACTED_SECRET),
  );
  return shown;
}

// A use of the arguments a shell's line is given: all of them, or one by its number.
const PARAMETER = /"\$[@*]"|\$[@*]|\$\{([1-9])\}|\$([1-9])/g;

/**
 * Which of the arguments a shell's line is given it signs in with: the line is read with each
 * use of them written out, and an argument is hidden when that reading hides a place it stands.
 */
function hiddenParameters(line: string, values: readonly string[], ytDlp: ListReader): number[] {
  if (values.length === 0 || line.search(PARAMETER) < 0) return [];
  const every = values.map(shellQuote).join(" ");
  const writtenOf = (_use: string, braced?: string, bare?: string) => {
    const number = braced ?? bare;
    return number === undefined ? every : (values[+number - 1] ?? "");
  };
  const all = values.map((_, i) => i);
  let size = line.length;
  for (const [use, braced, bare] of line.matchAll(PARAMETER))
    size += writtenOf(use, braced, bare).length;
  if (size > writtenLeft) return all;
  writtenLeft -= size;
  const written = line.replace(PARAMETER, writtenOf);
  const shown = redactShellLine(written, ytDlp) ?? written;
  const distinct = new Set(values.filter((value) => value !== ""));
  if (distinct.size * (written.length + shown.length) > MOST_COUNTED) return all;
  const count = (text: string, value: string) => text.split(value).length - 1;
  const hidden = new Set(
    [...distinct].filter((value) => count(shown, value) < count(written, value)),
  );
  return all.filter((i) => hidden.has(values[i]));
}

/** A shell's arguments with a line it reads from a here-string ("<<<") read as one. */
function redactHereStrings(args: readonly string[], ytDlp: ListReader): string[] {
  return args.map((arg, i) => {
    const line = args[i - 1] === "<<<" ? arg : arg.startsWith("<<<") ? arg.slice(3) : undefined;
    const shown = line === undefined ? undefined : redactShellLine(line, ytDlp);
    return shown === undefined ? arg : `${arg.slice(0, arg.length - line!.length)}${shown}`;
  });
}

/**
 * The arguments of "eval", which the shell joins into a line and runs: read as the command they
 * are, and each as a line of its own ("eval 'curl -u …'").
 */
function redactEvalArgs(
  args: readonly string[],
  bare: readonly boolean[],
  ytDlp: ListReader,
): string[] {
  const [program, ...rest] = args;
  if (program === undefined) return [];
  const command = [program, ...redactCommandArgs(program, rest, bare.slice(1), ytDlp)];
  return args.map((arg, i) =>
    command[i] !== arg ? command[i] : (redactShellLine(arg, ytDlp) ?? arg),
  );
}

// A word that ends one command of a shell's line and begins the next.
const SHELL_OPERATOR = /^(?:;|&&?|\|\|?|\|&)$/;
// A shell variable set for the command it stands before.
const VARIABLE = /^[A-Za-z_]\w*=/;

/** Where each command of a shell's line begins: after an operator or a bare word ending in ";". */
function commandStarts(words: readonly ShellWord[], line: string): number[] {
  const starts = [0];
  words.forEach((word, i) => {
    const raw = line.slice(word.start, word.end);
    if (SHELL_OPERATOR.test(word.text) || /(?<![\\'"]);$/.test(raw)) starts.push(i + 1);
  });
  return starts;
}

/**
 * The words of a shell's line (a command yt-dlp runs with "--exec") with their secrets hidden:
 * the variables set before each command, and the arguments of each command as its program
 * reads them.
 */
function redactShellWords(words: readonly ShellWord[], line: string, ytDlp: ListReader): string[] {
  const texts = words.map((word) => word.text);
  const bare = words.map((word) => !/['"\\]/.test(line.slice(word.start, word.end)));
  const starts = commandStarts(words, line);
  return starts.flatMap((start, i) => {
    const end = i + 1 < starts.length ? starts[i + 1] : texts.length;
    const command = texts.slice(start, end);
    const variables = command.findIndex((word) => !VARIABLE.test(word));
    const at = start + (variables < 0 ? command.length : variables);
    const shownVariables = redactToolArgs(texts.slice(start, at), NAMES);
    if (at === end) return shownVariables;
    const [program, ...rest] = texts.slice(at, end);
    // An operator ending the command, or an option standing where the program should, is no
    // program's name.
    if (program.startsWith("-") || SHELL_OPERATOR.test(program))
      return [...shownVariables, ...redactToolArgs(texts.slice(at, end), ANY, bare.slice(at))];
    const shown = redactCommandArgs(program, rest, bare.slice(at + 1), ytDlp);
    return [...shownVariables, program, ...withSignInLooksHidden(program, rest, shown)];
  });
}

/**
 * The arguments of a command as its reading shows them, and where that reading left an argument
 * as it was, what a sign-in looks like in its text hidden: a program's values the reading cannot
 * see into (a request's body, a line for another machine, code in another language). yt-dlp's
 * arguments are read whole.
 */
function withSignInLooksHidden(
  program: string,
  args: readonly string[],
  shown: readonly string[],
): string[] {
  if (isYtDlpProgram(program)) return [...shown];
  const looks = hideSignInLookArgs(args);
  return shown.map((arg, i) => (arg === args[i] ? looks[i] : arg));
}

/** A shell's line with the secrets of its commands hidden; nothing when none stands there. */
export function redactShellLine(line: string, ytDlp: ListReader): string | undefined {
  return nested(
    line.length,
    () => {
      const words = shellWords(line);
      const shown = rewriteShellWords(line, words, redactShellWords(words, line, ytDlp));
      return shown === line ? undefined : shown;
    },
    () => REDACTED_SECRET,
  );
}

// ---- writing ------------------------------------------------------------------------------

/**
 * A shell word written again: a value hidden whole stands bare; otherwise in the quotes it had,
 * or bare when it can be.
 */
export function shellWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  // A word in ANSI-C quotes ($'…'), which reads as "$" and the quoted text, keeps its form.
  if (raw.startsWith("$'") && shown.startsWith("$"))
    return `$${shellWord(raw.slice(1), shown.slice(1))}`;
  if (raw.startsWith('"')) return `"${shown.replace(/["\\$`]/g, "\\$&")}"`;
  if (raw.startsWith("'") && !shown.includes("'")) return `'${shown}'`;
  return shellQuote(shown);
}

/** A shell's line with its words shown as given, each written as `write` says. */
export function rewriteShellWords(
  line: string,
  words: readonly ShellWord[],
  shown: readonly string[],
  write = shellWord,
): string {
  return rewriteWords(line, words, shown, write);
}
