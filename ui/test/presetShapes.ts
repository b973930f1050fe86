// Argument lists a stored preset may hold, each named for what in it an editor, a file or a
// reading of the list could lose: every one must come back from the editor, Export and Import
// byte for byte. Each can run: the editor saves no list that cannot.

export const ARGUMENT_SHAPES: [name: string, args: string[]][] = [
  ["an empty value", ["--output-na-placeholder", "", "-f", "best"]],
  ["a blank value", ["--replace-in-metadata", "title", "_", " "]],
  ["a value of blanks and tabs", ["--replace-in-metadata", "title", "\t", "  \t "]],
  ["quotes of both kinds", ["--exec", `echo "it's" '"' "'"`]],
  ["backslashes", ["-o", "a\\b\\\\c\\", "--exec", "echo \\'"]],
  ["a dollar, a backquote and a shell's own quoting", ["--exec", "echo $HOME `id` $'x\\n'"]],
  ["a line break", ["--exec", "printf 'one\ntwo'"]],
  ["a carriage return and a line feed", ["--parse-metadata", "description:(?s)(?P<x>.+)\r\n"]],
  ["characters beyond ASCII", ["--sub-langs", "日本語,de-ü", "--exec", "echo 👨‍👩‍👧 ½"]],
  ["invisible characters", ["--replace-in-metadata", "title", "\u200b|\u202e|\u00ad", ""]],
  ["control characters", ["--exec", "printf '\u0007\u001b[1m\u007f\u0085'"]],
  ["a value that begins with a dash", ["--exec", "-x", "--sub-langs", "-live_chat"]],
];
