// What a site's title may do to the names of the files the app writes and to the titles it shows.
// Titles come from outside: they can carry invisible characters that make a name read other than
// it is, and they can be longer than a file name may be.

/**
 * Invisible format characters: bidi marks, embeddings, overrides and isolates, zero-width and
 * other invisible spaces, the byte order mark and their kin. "clip\u202Egpj.exe" shows as
 * "clipexe.jpg". The joiners U+200C and U+200D stay, as emoji sequences and several scripts need
 * them. Written with \u escapes so that the one class serves JavaScript and yt-dlp's Python regexes.
 */
export const INVISIBLE_FORMAT_CHARACTERS =
  "[\\u00ad\\u061c\\u180e\\u200b\\u200e\\u200f\\u202a-\\u202e\\u2060-\\u2064\\u2066-\\u206f\\ufeff\\ufff9-\\ufffb]";

const INVISIBLE = new RegExp(INVISIBLE_FORMAT_CHARACTERS, "g");

/** The text without invisible format characters. */
export function withoutInvisibleCharacters(text: string): string {
  return text.replace(INVISIBLE, "");
}

/**
 * A lone surrogate, as yt-dlp reads a page's reference to one ("&#xDCFF;"): a character no UTF-8
 * text holds, which the byte cut of a template cannot encode ("surrogates not allowed") and a file
 * name would keep as a byte that is not UTF-8. Written for yt-dlp's Python regexes.
 */
export const LONE_SURROGATE = "[\\ud800-\\udfff]";

/**
 * yt-dlp options that clean the title before any name is made of it: the invisible characters go,
 * a character that cannot be UTF-8 becomes the replacement character "\ufffd", as a browser
 * shows it, and a field of its own holds the title as it would appear in a file name. yt-dlp turns
 * some characters of a title into three-byte look-alikes ("/" into "⧸") after a template's byte
 * cut, so a cut of the raw title could still end over the limit; the cut of this field holds.
 */
export const FILE_TITLE_ARGS: readonly string[] = [
  "--replace-in-metadata",
  "title",
  INVISIBLE_FORMAT_CHARACTERS,
  "",
  "--replace-in-metadata",
  "title",
  LONE_SURROGATE,
  "\ufffd",
  "--parse-metadata",
  "%(title)S:%(filename_title)s",
];

/**
 * The title in a file name, cut to 150 bytes. A file name may hold 255 bytes; the rest leaves room
 * for the default names' " [video] [<job id>]", the extension and yt-dlp's ".part" and format
 * suffixes (150 × "é" or 67 CJK characters fill it).
 */
export const FILE_TITLE = "%(filename_title).150B";

/** The template with every plain title field in the cut form; other fields stay as written. */
export function withFileTitle(template: string): string {
  return template.split("%(title)s").join(FILE_TITLE);
}

/** A file name a file manager shows: one that would begin with a dot begins with "_" first. */
export function unhiddenName(name: string): string {
  return name.startsWith(".") ? `_${name}` : name;
}

export { fileNameOf } from "../core/pathNames";
