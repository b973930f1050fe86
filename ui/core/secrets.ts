// Secrets in the argument lists the app hands its tools: the values of yt-dlp's account, video,
// TV-provider and client certificate passwords, its two-factor code and user names, headers that
// sign in, the cookies file or browser, and the user and password of a proxy or a link; and what
// yt-dlp hands on: an alias's expansion and the values of its use (an alias can set any option),
// the sign-in keys of extractor arguments, the arguments of a downloader or a post-processor, and
// the commands it runs. A preset may carry them; they must never reach the log, the screen, a
// failure reason or a support ZIP.
//
// A list is read once, the way yt-dlp reads it (clusters of short options, joined values,
// abbreviated long names, aliases), and what it hands on is read the way the program it goes to
// reads it: the program is the one the option names ("curl:", "aria2c:"), the downloader the
// list selects, or the first word of a command, never a word met elsewhere in the list. A command
// is read as a shell reads it: a shell's line after "-c" is a line of commands, and a program that
// runs another ("timeout 30 curl …") hands the rest to it. Where a value cannot be read with
// certainty (an option yt-dlp does not know, a downloader that is not named), every reading of it
// counts, and what any of them would sign in with is hidden; a program this reader does not know
// keeps the values of its one-letter options, which sign in only by a program's own rules. Every
// place that shows a list (a preset's card, the log, yt-dlp's own echo of its arguments) shows
// this reading.

import {
  ANY,
  downloaderChoice,
  eitherOf,
  FFMPEG,
  hiddenValue,
  hideLinkUser,
  hideProxyUser,
  hideQuerySecrets,
  isMarker,
  HEADER_NAME,
  NAMES,
  OTHER,
  programName,
  PROGRAMS,
  redactAddressCredentials,
  REDACTED_PATH,
  REDACTED_SECRET,
  redactToolArgs,
  SCHEME,
  signInOf,
  toolSecrets,
  withValues,
  type Reading,
  type SecretValue,
} from "./programArgs";
import { pythonRepr, pythonStrings } from "./pythonText";
import { hideSignInLookArgs, hideSignInLooks } from "./signInLooks";
import { endsInQuote, rewriteWords, shellQuote, shellWords, type ShellWord } from "./shellWords";
import { parseYtDlpArgs, type ParsedArg } from "./ytDlpOptions";

export { REDACTED_PATH, REDACTED_SECRET } from "./programArgs";

// ---- commands -------------------------------------------------------------------------------

// A program file named for yt-dlp: "yt-dlp", "yt-dlp.exe", "yt-dlp_linux", "local-yt-dlp".
const YT_DLP_FILE = /(?:^|[._-])yt-dlp(?:[._-][\w.-]*)?$/i;

/** Whether a program path names yt-dlp (a managed copy, a system copy, a release's file name). */
function isYtDlpProgram(path: string): boolean {
  return YT_DLP_FILE.test(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1));
}

// The shells whose "-c" takes a line of commands.
const SHELLS = new Set(["sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"]);

/** Whether a word names a program whose command lines are read: yt-dlp, one it runs, a shell. */
function isKnownProgram(path: string): boolean {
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
  bare: readonly boolean[] = [],
): string[] {
  if (isYtDlpProgram(program)) return redactSecretArgs(args);
  const name = programName(program);
  if (SHELLS.has(name)) return redactShellArgs(args, bare);
  if (name === "eval") return redactEvalArgs(args, bare);
  const reading = PROGRAMS.get(name);
  if (reading) return redactToolArgs(args, reading, bare);
  const at = args.findIndex(isKnownProgram);
  if (at < 0) return redactToolArgs(args, OTHER, bare);
  return [
    ...redactToolArgs(args.slice(0, at), OTHER, bare.slice(0, at)),
    args[at],
    ...redactCommandArgs(args[at], args.slice(at + 1), bare.slice(at + 1)),
  ];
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
function redactShellArgs(args: readonly string[], bare: readonly boolean[]): string[] {
  const at = shellLineAt(args);
  if (at === undefined) return redactHereStrings(redactToolArgs(args, NAMES, bare));
  const shown = [...args];
  shown[at] = redactShellLine(args[at]) ?? args[at];
  // The argument after the line is "$0", the shell's name for itself.
  const first = at + 2;
  hiddenParameters(args[at], args.slice(first)).forEach(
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
function hiddenParameters(line: string, values: readonly string[]): number[] {
  if (values.length === 0 || line.search(PARAMETER) < 0) return [];
  const written = line.replace(PARAMETER, (_use, braced?: string, bare?: string) => {
    const number = braced ?? bare;
    return number === undefined ? values.map(shellQuote).join(" ") : (values[+number - 1] ?? "");
  });
  const shown = redactShellLine(written) ?? written;
  const count = (text: string, value: string) => text.split(value).length - 1;
  return values.flatMap((value, i) =>
    value !== "" && count(shown, value) < count(written, value) ? [i] : [],
  );
}

/** A shell's arguments with a line it reads from a here-string ("<<<") read as one. */
function redactHereStrings(args: readonly string[]): string[] {
  return args.map((arg, i) => {
    const line = args[i - 1] === "<<<" ? arg : arg.startsWith("<<<") ? arg.slice(3) : undefined;
    const shown = line === undefined ? undefined : redactShellLine(line);
    return shown === undefined ? arg : `${arg.slice(0, arg.length - line!.length)}${shown}`;
  });
}

/**
 * The arguments of "eval", which the shell joins into a line and runs: read as the command they
 * are, and each as a line of its own ("eval 'curl -u …'").
 */
function redactEvalArgs(args: readonly string[], bare: readonly boolean[]): string[] {
  const [program, ...rest] = args;
  if (program === undefined) return [];
  const command = [program, ...redactCommandArgs(program, rest, bare.slice(1))];
  return args.map((arg, i) => (command[i] !== arg ? command[i] : (redactShellLine(arg) ?? arg)));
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
function redactShellWords(words: readonly ShellWord[], line: string): string[] {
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
    const shown = redactCommandArgs(program, rest, bare.slice(at + 1));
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
function redactShellLine(line: string): string | undefined {
  const words = shellWords(line);
  const shown = rewriteShellWords(line, words, redactShellWords(words, line));
  return shown === line ? undefined : shown;
}

// ---- what yt-dlp hands on -------------------------------------------------------------------

// The programs a downloader's arguments are for, as yt-dlp matches them ("curl:", "aria2c,curl:",
// "ffmpeg_i1:"), and the post-processors and programs of a post-processor's ("Merger+ffmpeg_i1:").
const DOWNLOADER = "ffmpeg_[io]\\d*|aria2c|avconv|axel|curl|ffmpeg|httpie|wget";
const DOWNLOADER_KEYS = new RegExp(`^(?:${DOWNLOADER})(?:,(?:${DOWNLOADER}))*:`, "i");
const POSTPROCESSOR_KEYS = /^\w+(?:\+\w+)?(?:,\w+(?:\+\w+)?)*:/i;
// When "--exec" runs its command.
const EXEC_WHEN =
  /^(?:pre_process|after_filter|video|before_dl|post_process|after_move|after_video|playlist):/i;

/** What the list says of the programs it hands on to. */
interface ListContext {
  /** How the downloaders the list selects read arguments given without a program's name, or
   * nothing when that cannot be known. */
  downloaders?: Reading;
}

/** How the programs a downloader's arguments are given to read them. */
function downloaderReading(keys: string, context: ListContext): Reading {
  if (!keys) return context.downloaders ?? ANY;
  const programs = keys.toLowerCase().slice(0, -1).split(",");
  return eitherOf(
    programs.map((key) => PROGRAMS.get(key.replace(/^ffmpeg_[io]\d*$/, "ffmpeg")) ?? ANY),
  );
}

/**
 * The arguments yt-dlp hands to a downloader or a post-processor ("aria2c:--http-passwd=x -x 4"),
 * split as yt-dlp splits them (Python's shlex), with their sign-in values replaced; nothing when
 * none stands there.
 */
function redactHandedOn(option: string, value: string, context: ListContext): string | undefined {
  const downloader = option === "--downloader-args";
  const keys = (downloader ? DOWNLOADER_KEYS : POSTPROCESSOR_KEYS).exec(value)?.[0] ?? "";
  const text = value.slice(keys.length);
  const words = shellWords(text);
  const args = words.map((word) => ({
    text: word.text,
    bare: !/['"\\]/.test(text.slice(word.start, word.end)),
  }));
  // Post-processors run ffmpeg, ffprobe and AtomicParsley; sponskrub reads its own.
  const reading = downloader
    ? downloaderReading(keys, context)
    : option === "--postprocessor-args"
      ? FFMPEG
      : NAMES;
  const shown = withValues(
    args.map((arg) => arg.text),
    toolSecrets(args, reading),
  );
  // yt-dlp splits the text again; a hidden part is written so that it reads as one argument.
  const rewritten = rewriteShellWords(text, words, shown, (_raw, arg) => shellQuote(arg));
  return rewritten === text ? undefined : `${keys}${rewritten}`;
}

/** The command "--exec" runs, read as a shell's line; nothing when it shows as it is. */
function redactExec(value: string): string | undefined {
  const when = EXEC_WHEN.exec(value)?.[0] ?? "";
  const shown = redactShellLine(value.slice(when.length));
  return shown === undefined ? undefined : `${when}${shown}`;
}

/** "KEY=VALUE" pieces, joined by ";" again, each value shown as `shownOf` says. */
function shownPairs(
  pieces: readonly string[],
  shownOf: (key: string, value: string) => string | undefined,
): string {
  return pieces
    .map((piece) => {
      const equals = piece.indexOf("=");
      const shown =
        equals > 0 ? shownOf(piece.slice(0, equals), piece.slice(equals + 1)) : undefined;
      return shown === undefined ? piece : `${piece.slice(0, equals + 1)}${shown}`;
    })
    .join(";");
}

const signInKey = (key: string) => (signInOf(key) === undefined ? undefined : REDACTED_SECRET);

// The extractor an extractor argument is for: "youtube:", "generic:".
const EXTRACTOR_PREFIX = /^[\w-]+:/;

/**
 * Extractor arguments ("generic:password=x;impersonate") with the values of their sign-in keys
 * replaced; nothing when none stands there.
 */
function redactExtractorArgs(value: string): string | undefined {
  const prefix = EXTRACTOR_PREFIX.exec(value)?.[0] ?? "";
  const shown = `${prefix}${shownPairs(value.slice(prefix.length).split(";"), signInKey)}`;
  return shown === value ? undefined : shown;
}

/**
 * The "KEY=VALUE" pieces of a post-processor's arguments, split at ";" as yt-dlp splits them. A
 * piece without "=" makes yt-dlp refuse the list; it is read as the rest of the value before it,
 * a ";" the user meant inside a command.
 */
function postprocessorPieces(text: string): string[] {
  const pieces: string[] = [];
  for (const piece of text.split(";")) {
    if (pieces.length > 0 && !piece.includes("=")) pieces[pieces.length - 1] += `;${piece}`;
    else pieces.push(piece);
  }
  return pieces;
}

// The keys of a post-processor that name a command: "exec_cmd", and any a user may take for it
// ("exec", "cmd"), which yt-dlp refuses only after it has logged the list.
const COMMAND_KEY = /exec|cmd|command/i;

/**
 * A post-processor with its arguments ("Exec:exec_cmd=curl -u me:x …;when=after_move"): the
 * command of "exec_cmd", which yt-dlp runs as "--exec" runs its own, read as a shell's line, and
 * the values of sign-in keys replaced; nothing when all show as they are.
 */
function redactPostprocessor(value: string): string | undefined {
  const colon = value.indexOf(":");
  if (colon < 0) return undefined;
  const pieces = postprocessorPieces(value.slice(colon + 1));
  const shown = `${value.slice(0, colon + 1)}${shownPairs(pieces, (key, text) =>
    COMMAND_KEY.test(key) ? redactShellLine(text) : signInKey(key),
  )}`;
  return shown === value ? undefined : shown;
}

// ---- yt-dlp's arguments ---------------------------------------------------------------------

const HANDED_TO_PROGRAMS = new Set([
  "--downloader-args",
  "--postprocessor-args",
  "--sponskrub-args",
]);

/** What one value of an option as yt-dlp read it shows, or nothing when it stays as it is. */
function shownValue(
  option: string,
  value: string,
  position: number,
  context: ListContext,
): string | undefined {
  switch (option) {
    case "--add-headers":
      return signInOf(value.split(":", 1)[0]) ? REDACTED_SECRET : undefined;
    case "--alias":
      // The alias's name stays; what it expands to can set any option.
      return position === 1 ? REDACTED_SECRET : undefined;
    case "--extractor-args":
      return redactExtractorArgs(value);
    case "--exec":
    case "--exec-before-download":
      return redactExec(value);
    case "--use-postprocessor":
      return redactPostprocessor(value);
    default: {
      if (HANDED_TO_PROGRAMS.has(option)) return redactHandedOn(option, value, context);
      const signIn = signInOf(option);
      if (signIn === undefined) return undefined;
      return option.startsWith("--cookies") ? REDACTED_PATH : hiddenValue(signIn, value);
    }
  }
}

/** The values an option took, each with the argument it stands in and where it begins there. */
function valuesOf(item: ParsedArg): { index: number; from?: number }[] {
  const apart = Array.from({ length: item.end - item.start - 1 }, (_, i) => ({
    index: item.start + 1 + i,
  }));
  return item.valueAt === undefined ? apart : [{ index: item.start, from: item.valueAt }, ...apart];
}

/**
 * How the downloaders a list selects read the arguments it gives without a program's name: each
 * one it names, and ffmpeg, which yt-dlp picks itself for some streams. Nothing when the list
 * names none, or when an alias or an option this reader does not know may name another.
 */
function selectedDownloaders(parsed: readonly ParsedArg[]): Reading | undefined {
  if (parsed.some((item) => item.alias || item.unknown || item.option === "--config-locations"))
    return undefined;
  // A later choice for a protocol takes the place of an earlier one.
  const chosen = new Map<string, string | undefined>();
  for (const item of parsed) {
    if (item.option !== "--downloader" || !item.values) continue;
    const { protocols, program } = downloaderChoice(item.values[0]);
    for (const protocol of protocols) chosen.set(protocol, program);
  }
  if (chosen.size === 0) return undefined;
  const programs = [...chosen.values()].flatMap((program) => program ?? []);
  return eitherOf([FFMPEG, ...programs.map((program) => PROGRAMS.get(program)!)]);
}

/**
 * The secrets of an argument that is no option yt-dlp knows. A link's are its user and password;
 * an unknown option is an alias defined elsewhere or a later yt-dlp's option: all it may take is
 * hidden.
 */
function otherSecrets(item: ParsedArg, args: readonly string[]): SecretValue[] {
  if (item.unknown) return valuesOf(item).map((value) => ({ ...value, shown: REDACTED_SECRET }));
  const arg = args[item.start];
  const link = SCHEME.test(arg) ? hideLinkUser(arg) : arg;
  return link === arg ? [] : [{ index: item.start, shown: link }];
}

/**
 * Where a value typed in quotes ends, when an earlier editor split it at its blanks and kept the
 * quotes (`"correct`, `horse"`): after the argument that closes the quote. Just after the value
 * when it begins with no quote (an apostrophe inside a password opens none).
 */
function quotedRunEnd(args: readonly string[], index: number, from = 0): number {
  let text = args[index].slice(from);
  let end = index + 1;
  if (!/^["']/.test(text)) return end;
  while (end < args.length && endsInQuote(text)) {
    text += ` ${args[end]}`;
    end += 1;
  }
  return end;
}

/** The value the user typed in quotes, from the pieces an earlier editor split it into. */
function meantValue(args: readonly string[], index: number, end: number, from = 0): string {
  const typed = [args[index].slice(from), ...args.slice(index + 1, end)].join(" ");
  return shellWords(typed, "typed")[0]?.text ?? "";
}

/** The values of the secret options in a yt-dlp argument list. */
function secretValues(args: readonly string[]): SecretValue[] {
  const parsed = parseYtDlpArgs(args);
  const context: ListContext = { downloaders: selectedDownloaders(parsed) };
  const found = new Map<number, SecretValue>();
  const add = (value: SecretValue) => found.has(value.index) || found.set(value.index, value);
  for (const item of parsed) {
    if (!item.option) {
      otherSecrets(item, args).forEach(add);
      continue;
    }
    if (!item.values && !item.missing) continue;
    valuesOf(item).forEach(({ index, from }, position) => {
      const end = quotedRunEnd(args, index, from);
      const value =
        end > index + 1 ? meantValue(args, index, end, from) : args[index].slice(from ?? 0);
      const shown = item.alias
        ? REDACTED_SECRET
        : shownValue(item.option!, value, position, context);
      if (shown === undefined) return;
      if (end === index + 1) add({ index, from, shown });
      // Every piece of a value split at its blanks is hidden, each a piece of the secret.
      const mark = isMarker(shown) ? shown : REDACTED_SECRET;
      for (let i = index; i < end; i += 1)
        add({ index: i, from: i === index ? from : undefined, shown: mark });
    });
  }
  return [...found.values()].sort((a, b) => a.index - b.index);
}

/** A yt-dlp argument list with the value of every secret option replaced. */
export function redactSecretArgs(args: readonly string[]): string[] {
  return withValues(args, secretValues(args)).map(redactAddressCredentials);
}

/**
 * The arguments of a list that yt-dlp takes as links although the list's reading hides them:
 * pieces of a sign-in value typed in quotes that an earlier editor split at its blanks. yt-dlp
 * names such a "link" in its messages ("'SECRET\"' is not a valid URL").
 */
export function hiddenLinks(args: readonly string[]): string[] {
  const shown = redactSecretArgs(args);
  return parseYtDlpArgs(args)
    .filter((item) => !item.option && !item.unknown)
    .flatMap((item) =>
      args.slice(item.start, item.end).filter((_, i) => isMarker(shown[item.start + i])),
    );
}

/**
 * The words of one option read from a list, as the list's reading (`shown`, the list that
 * `redactSecretArgs` answers) shows them.
 */
export function shownOptionWords(item: ParsedArg, shown: readonly string[]): string[] {
  const [first] = item.words;
  const words = shown.slice(item.start, item.end);
  // One option of a cluster ("-p" of "-xp"): the option alone, and its joined value as shown.
  if (!/^-[^-]$/.test(first) || first === shown[item.start]) return words;
  const joined = item.valueAt === undefined ? [] : [shown[item.start].slice(item.valueAt)];
  return [first, ...joined, ...words.slice(1)];
}

// ---- texts ---------------------------------------------------------------------------------

/**
 * A shell word written again: a value hidden whole stands bare; otherwise in the quotes it had,
 * or bare when it can be.
 */
function shellWord(raw: string, shown: string): string {
  if (isMarker(shown)) return shown;
  // A word in ANSI-C quotes ($'…'), which reads as "$" and the quoted text, keeps its form.
  if (raw.startsWith("$'") && shown.startsWith("$"))
    return `$${shellWord(raw.slice(1), shown.slice(1))}`;
  if (raw.startsWith('"')) return `"${shown.replace(/["\\$`]/g, "\\$&")}"`;
  if (raw.startsWith("'") && !shown.includes("'")) return `'${shown}'`;
  return shellQuote(shown);
}

function rewriteShellWords(
  line: string,
  words: readonly ShellWord[],
  shown: readonly string[],
  write = shellWord,
): string {
  return rewriteWords(line, words, shown, write);
}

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
function firstLogWord(line: string): string | undefined {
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
function redactCommandLine(line: string, shell = false, downloader = false): string {
  const words = shell ? shellWords(line) : logWords(line);
  const [program, ...args] = words.map((word) => word.text);
  if (program === undefined) return line;
  const bare = words.slice(1).map((word) => !/['"\\]/.test(line.slice(word.start, word.end)));
  // A downloader yt-dlp runs is the one its file's name holds ("/opt/bin/mycurl" is curl).
  const reader =
    downloader && !isKnownProgram(program) ? downloaderChoice(program).program : undefined;
  const shown = [program, ...redactCommandArgs(reader ?? program, args, bare)];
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

/** A Python value written again: a value hidden whole stands bare, as before. */
const pythonWord = (raw: string, shown: string) =>
  isMarker(shown) ? shown : pythonRepr(shown, raw.startsWith('"') ? '"' : undefined);

// yt-dlp's debug lines, as the list or map they print: a value hidden already counts as one.
const pythonValues = (text: string) => pythonStrings(text, [REDACTED_SECRET, REDACTED_PATH]);

// yt-dlp's echo of the arguments it read ("[debug] Command-line config: [...]", and the lists of
// its configuration files, "[debug] | User config "<path>": [...]"), and its map of proxies.
const CONFIG_ECHO = /\[debug\] (?:\| )*(?:[\w-]+ )?config(?: "[^\n]*?")?: (?=\[)/i;
const PROXY_MAP = /\[debug\] Proxy map: (?=\{)/;
// The commands yt-dlp prints: a program's command line ("[debug] curl command line: curl …") and
// the command it runs after a download ("[Exec] Executing command: curl …").
const PROGRAM_LINE = /\[debug\] [^\s:]+ command line: /;
const EXEC_LINE = /\[Exec\] Executing command: /;

// The options after which yt-dlp's echo writes "PRIVATE" in place of the next argument, whatever
// that was: an alias's use among them, whose values then stand after it.
const ECHO_PRIVATE_AFTER = new Set([
  "-p",
  "--password",
  "-u",
  "--username",
  "--video-password",
  "--ap-password",
  "--ap-username",
]);
// What such an argument is read as: an option no yt-dlp knows, so that what it may have taken is
// hidden.
const ECHO_HIDDEN_ARGUMENT = "--\u0000hidden";

/**
 * What stood where the echo writes "PRIVATE": a hidden argument, which opened a quote when the
 * arguments after it (before the next option) close one: a value typed in quotes that an earlier
 * editor split at its blanks, whose other pieces the echo shows.
 */
function echoHidden(texts: readonly string[], at: number): string {
  for (const quote of ['"', "'"]) {
    let text = `${quote}x`;
    for (let i = at + 1; i < texts.length && !texts[i].startsWith("-"); i += 1) {
      text += ` ${texts[i]}`;
      if (!endsInQuote(text)) return `${quote}${ECHO_HIDDEN_ARGUMENT}`;
    }
  }
  return ECHO_HIDDEN_ARGUMENT;
}

/** yt-dlp's echo of an argument list, read as the list it is. */
function redactConfigEcho(list: string): string {
  const items = pythonValues(list);
  const texts = items.map((item) => item.text);
  const hiddenAt = (i: number) =>
    texts[i] === "PRIVATE" && ECHO_PRIVATE_AFTER.has(texts[i - 1] ?? "");
  // Whether a hidden argument opened a quote is a guess (an apostrophe in a later link can look
  // like the closing one): an argument either reading hides is hidden.
  const readings = [
    texts.map((text, i) => (hiddenAt(i) ? echoHidden(texts, i) : text)),
    texts.map((text, i) => (hiddenAt(i) ? ECHO_HIDDEN_ARGUMENT : text)),
  ].map((args) => ({ args, shown: redactSecretArgs(args) }));
  const shown = items.map((item, i) => {
    const hiding = readings.find(({ args, shown }) => shown[i] !== args[i]);
    return hiding ? hiding.shown[i] : item.text;
  });
  return rewriteWords(list, items, shown, pythonWord);
}

/** yt-dlp's map of proxies, each address read as a proxy. */
function redactProxyMap(map: string): string {
  const items = pythonValues(map);
  const shown = items.map((item) => hideProxyUser(item.text));
  return rewriteWords(map, items, shown, pythonWord);
}

// ---- headers and requests in a tool's output --------------------------------------------------

// A header's name, the colon and the blanks after it, at the start of a line: bare, after a
// tool's error label, or after the mark of a request's or a reply's header (--print-traffic's
// "header: ", curl's "> " and "< ").
const HEADER_START = /^((?:STDERR: )?(header: |[<>] )?)([A-Za-z][\w-]*):[^\S\r\n]*(?=\S)/;

/**
 * A line that is a header that signs in, with its value hidden to the end of the line; nothing
 * for any other line. Where headers stand (`inHeaders`, or after a header's mark) any name that
 * signs in counts; elsewhere only a name that is a header's.
 */
function headerLine(line: string, inHeaders: boolean): string | undefined {
  const match = HEADER_START.exec(line);
  if (!match) return undefined;
  const [label, , mark, name] = match;
  if (!signInOf(name) || !(inHeaders || mark !== undefined || HEADER_NAME.test(name)))
    return undefined;
  return `${label}${REDACTED_SECRET}`;
}

// A request as --print-traffic prints it, its line breaks written as text: "send: b'GET /v
// HTTP/1.1\r\nHost: …\r\nX-Api-Key:  KEY\r\n\r\n'". One line holds every header.
const REQUEST_LINE = /^(?:STDERR: )?send: b['"]/;
const TEXT_BREAK = "\\r\\n";

/**
 * A request's line with the value of each header that signs in hidden, and the sign-in values of
 * its target's query; its body stays.
 */
function redactRequest(line: string): string {
  const [request, ...rest] = line.split(TEXT_BREAK);
  const body = rest.indexOf("");
  const shown = rest.map((piece, i) =>
    body >= 0 && i > body ? piece : (headerLine(piece, true) ?? hidePathQueries(piece)),
  );
  return [hidePathQueries(request), ...shown].join(TEXT_BREAK);
}

// A link given as a path, as a request's target ("GET /v?token=… HTTP/1.1") and a redirect's
// ("Location: /v?sig=…") name it.
const PATH_REFERENCE = /(?<=^|[\s'"])\/[^\s'"\\]*[?#][^\s'"\\]*/g;

/** A text with the sign-in values of the queries of the links it names by their paths hidden. */
function hidePathQueries(text: string): string {
  return text.replace(PATH_REFERENCE, hideQuerySecrets);
}

// ---- lines --------------------------------------------------------------------------------------

// A header value runs to the end of its line; the label and the blanks after it stay. "cookie:"
// also ends a longer word, as in a Set-Cookie line. Read so in argument lists only, where no
// option may take the header's label as its value and leave the rest standing: in free text (a
// title, "Grandma's cookie: the recipe") the words stay.
const HEADER_VALUE = /((?:authorization|cookie):[^\S\r\n]*)[^\r\n]+/gi;
const withoutHeaderValues = (text: string) => text.replace(HEADER_VALUE, `$1${REDACTED_SECRET}`);

// The readers of the lines that are argument lists, each after its label.
const LIST_READERS: [RegExp, (rest: string) => string][] = [
  [CONFIG_ECHO, redactConfigEcho],
  [PROXY_MAP, redactProxyMap],
  [PROGRAM_LINE, (rest) => redactCommandLine(rest, true, true)],
  [EXEC_LINE, (rest) => redactShellLine(rest) ?? rest],
];

/**
 * A line of a text with the secrets of the argument list it is hidden, when it is one: yt-dlp's
 * echo of its arguments, its proxies, a command it prints or runs, or a command line the log
 * wrote, which begins with the program it runs; a header's value, when the line is a header that
 * signs in; the headers of a request. Any other line is free text (a title, a file name, a
 * message) and is not read as arguments.
 */
function redactLine(line: string): string {
  const header = headerLine(line, false);
  if (header !== undefined) return header;
  if (REQUEST_LINE.test(line)) return redactRequest(line);
  for (const [label, read] of LIST_READERS) {
    const match = label.exec(line);
    if (!match) continue;
    const at = match.index + match[0].length;
    return `${line.slice(0, at)}${read(withoutHeaderValues(line.slice(at)))}`;
  }
  // A header of a reply names a link by its path ("Location: /v?token=…").
  if (HEADER_START.test(line)) return hidePathQueries(line);
  const first = firstLogWord(line);
  if (first === undefined || !isKnownProgram(first)) return line;
  return redactCommandLine(withoutHeaderValues(line));
}

// A command yt-dlp prints whose quoted value may run over several lines: ffmpeg's headers, one a
// line.
const QUOTED_OVER_LINES = new RegExp(`${PROGRAM_LINE.source}|${EXEC_LINE.source}`);

/**
 * A reader of a text or of a tool's output, line by line, that hides the secrets of each line
 * (`redactLine`) and knows what the lines before it say: a line inside a command's value in
 * quotes that runs over several lines is a header when it is shaped as one, and signs in by its
 * name alone. The value ends with its quote, or at a line that is no header.
 */
export function secretLineReader(): (line: string) => string {
  let quoted: string | undefined;
  return (line) => {
    if (quoted !== undefined) {
      const value = line.replace(/^STDERR: /, "");
      quoted = HEADER_START.test(line) ? `${quoted}\n${value}` : undefined;
      if (quoted !== undefined && !endsInQuote(quoted)) quoted = undefined;
      const header = headerLine(line, true);
      if (header !== undefined) return header;
    }
    const opening = QUOTED_OVER_LINES.exec(line);
    if (opening) {
      const rest = line.slice(opening.index + opening[0].length);
      if (endsInQuote(rest)) quoted = rest;
    }
    return redactLine(line);
  };
}

/**
 * A text the screen shows that may be a link or hold one (a download's title is its link until
 * the page names it): the user and password of its links and their queries' sign-in values
 * hidden, and nothing else of it read.
 */
export function hideLinkSecrets(text: string): string {
  return redactAddressCredentials(text);
}

/**
 * A text (a logged command line, a tool's output line, an error message) with every secret
 * replaced: line by line, the argument lists and headers it holds, the lines before each telling
 * how to read it; then the credentials of links.
 */
export function redactSecretText(text: string): string {
  return redactAddressCredentials(text.split("\n").map(secretLineReader()).join("\n"));
}
