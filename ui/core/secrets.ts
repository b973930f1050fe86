// Sign-in secrets in yt-dlp arguments: the values of its account, video and TV-provider
// password, two-factor and user name options. A preset may carry them; they must never reach the
// log, the screen, a failure reason or a support ZIP.

export const REDACTED_SECRET = "(REDACTED)";

// yt-dlp reads any unambiguous beginning of a long option ("--passw") as the option itself.
const SECRET_OPTIONS = [
  "--username",
  "--password",
  "--twofactor",
  "--video-password",
  "--ap-username",
  "--ap-password",
];
// "-p", "-u" and "-2", with their value as the next argument or joined on ("-phunter2").
const SECRET_SHORT = /^-[pu2]/;

/** Whether a long option's name (without "=value") is one of the secret options, or its start. */
function isSecretLongOption(name: string): boolean {
  return name.length > 2 && SECRET_OPTIONS.some((option) => option.startsWith(name));
}

function takesSecretValue(arg: string): boolean {
  if (arg.startsWith("--")) return !arg.includes("=") && isSecretLongOption(arg);
  return arg.length === 2 && SECRET_SHORT.test(arg);
}

/** A yt-dlp argument list with the value of every secret option replaced. */
export function redactSecretArgs(args: readonly string[]): string[] {
  return args.map((arg, i) => {
    if (i > 0 && takesSecretValue(args[i - 1])) return REDACTED_SECRET;
    const equals = arg.indexOf("=");
    if (arg.startsWith("--") && equals > 0 && isSecretLongOption(arg.slice(0, equals)))
      return `${arg.slice(0, equals)}=${REDACTED_SECRET}`;
    if (!arg.startsWith("--") && arg.length > 2 && SECRET_SHORT.test(arg))
      return `${arg.slice(0, 2)}${REDACTED_SECRET}`;
    return arg;
  });
}

// Every beginning of a secret option that yt-dlp could read as it, longest first.
const SECRET_PREFIXES = [
  ...new Set(
    SECRET_OPTIONS.flatMap((option) =>
      Array.from({ length: option.length - 2 }, (_, i) => option.slice(0, i + 3)),
    ),
  ),
].sort((a, b) => b.length - a.length);

// A secret option where a word starts and where its name ends, then its value: joined by "=",
// after blanks, or (for a short option) joined on. A value is a quoted text in which a backslash
// escapes the next character, or a run of non-blank characters. Other options are never matched,
// so none can swallow a secret option as its own value.
const VALUE = String.raw`("(?:\\[\s\S]|[^"\\])*"|'(?:\\[\s\S]|[^'\\])*'|\S+)`;
const LONG_IN_TEXT = new RegExp(
  String.raw`(^|\s)(${SECRET_PREFIXES.join("|")})(?![\w-])(=|\s+)${VALUE}`,
  "g",
);
// In a text a short option counts only with its value apart: joined on, "-pix_fmt" and "-preset"
// of ffmpeg's arguments would read as one.
const SHORT_IN_TEXT = new RegExp(String.raw`(^|\s)(-[pu2])(\s+)${VALUE}`, "g");

/** A text (a logged command line, an error message) with every secret option's value replaced. */
export function redactSecretOptions(text: string): string {
  const replace = (_match: string, lead: string, name: string, joint: string) =>
    `${lead}${name}${joint}${REDACTED_SECRET}`;
  return text.replace(LONG_IN_TEXT, replace).replace(SHORT_IN_TEXT, replace);
}
