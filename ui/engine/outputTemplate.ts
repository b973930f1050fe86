// Where a yt-dlp output template can put a file, and which folders count as the user's own.
//
// yt-dlp joins the download folder and the template and follows what comes out: a literal ".."
// climbs out of the folder, and so does a folder name that a field fills with "..". yt-dlp cleans
// the slashes out of a field's text but keeps its dots, and its template language can cut, pick,
// replace, default, compute and convert that text in many ways, each of which can leave two dots
// behind. So a folder name may hold only what is known to be safe: literal text and plain fields
// ("%(uploader)s", "%(playlist_index)03d"). A name that such fields could still make "." or ".."
// has them guarded when yt-dlp runs, so that their values never begin with a dot; everything
// else of the language is refused there. The file name may use the whole language, as long as it
// cannot come out as ".." on its own; and whatever the template's source, a file name never begins
// with a dot, which would hide the file. Templates from shared files, presets and rules are checked
// here, and the command builder refuses a template from any source that fails the check.

import { shellWords } from "../core/shellWords";
import { parseYtDlpArgs } from "../core/ytDlpOptions";

/** Why a template is refused. */
export type TemplateRefusal =
  /** Its own text leads outside the folder, or may make the file name ".." alone. */
  | { kind: "outside" }
  /** A folder name holds a field form other than a plain field. */
  | { kind: "folder"; piece: string }
  /** yt-dlp would put a value of the environment in its place. */
  | { kind: "environment"; piece: string }
  /**
   * A name holds nothing but dots and fields a page may lack, which yt-dlp fills with this
   * placeholder of dots alone: the name can come out empty (an absolute path) or "..".
   */
  | { kind: "placeholder"; placeholder: string };

export type TemplateGuard =
  | { leaves: true; cause: TemplateRefusal }
  /** The template stays inside once the site's values of these fields cannot begin with a dot. */
  | { leaves: false; guardedFields: string[] };

interface Field {
  /** As written in the template. */
  written: string;
  key: string;
  flags: string;
  width: string;
  precision?: number;
  type: string;
}

type Piece = { text: string } | Field;

// yt-dlp's own pattern of a field (STR_FORMAT_RE_TMPL with any key and every conversion it
// knows); the even run of "%" before it is literal text, "%%" standing for one "%".
const FIELD =
  /(?<!%)((?:%%)*)%\(([^)]*)\)([#0\-+ ]*)(\d*)(?:\.(\d+))?[hlL]?([diouxXeEfFgGcrsljhqBUDS])/g;

// yt-dlp expands "$NAME" and "${NAME}" anywhere in the template (Python's os.path.expandvars).
const ENVIRONMENT_VARIABLE = /\$(?:[A-Za-z0-9_]+|\{[^}]*\}?)/;

/** The template as folder names and a file name, each a list of literal texts and fields. */
function names(template: string): Piece[][] {
  const found: Piece[][] = [[]];
  const addText = (text: string) => {
    const parts = text.replace(/%%/g, "%").split("/");
    found[found.length - 1].push({ text: parts[0] });
    for (const part of parts.slice(1)) found.push([{ text: part }]);
  };
  let at = 0;
  for (const match of template.matchAll(FIELD)) {
    const [written, percents, key, flags, width, precision, type] = match;
    addText(template.slice(at, match.index) + percents);
    at = match.index + written.length;
    found[found.length - 1].push({
      written: written.slice(percents.length),
      key,
      flags,
      width,
      precision: precision === undefined ? undefined : Number(precision),
      type,
    });
  }
  addText(template.slice(at));
  return found;
}

const isField = (piece: Piece): piece is Field => "key" in piece;

/**
 * A plain field that prints a site's text: as it is, or cut to a few characters or bytes. Its
 * text is never empty (an empty or missing value prints "NA") and, cut like this, keeps its first
 * character, so once guarded it never begins with a dot.
 */
function isPlainText(field: Field): boolean {
  if (!/^[A-Za-z_]\w*$/.test(field.key) || field.flags || field.width) return false;
  if (field.type === "s") return field.precision === undefined || field.precision >= 1;
  // A byte cut drops a character it would split; four bytes hold any character.
  if (field.type === "B") return field.precision === undefined || field.precision >= 4;
  return false;
}

/** A plain whole number, perhaps padded with zeros: digits, a sign or "NA", never dots alone. */
const isPlainWholeNumber = (field: Field) =>
  /^[A-Za-z_]\w*$/.test(field.key) &&
  /^0?$/.test(field.flags) &&
  field.precision === undefined &&
  field.type === "d";

/**
 * The fields to guard so that the name cannot come out as "." or "..", or a refusal. Fields
 * never print a slash: yt-dlp cleans every text it puts into a path.
 */
function nameGuard(name: Piece[], isFolder: boolean): TemplateRefusal | Field[] {
  const fields = name.filter(isField);
  const text = name.flatMap((piece) => (isField(piece) ? [] : [piece.text])).join("");
  if (isFolder) {
    const odd = fields.find((field) => !isPlainText(field) && !isPlainWholeNumber(field));
    if (odd) return { kind: "folder", piece: odd.written };
  }
  if (fields.length === 0) return text === ".." ? { kind: "outside" } : [];
  if (/[^.]/.test(text) || fields.some(isPlainWholeNumber)) return [];
  const texts = fields.filter(isPlainText);
  // Dots of its own and one character at least from each plain field: three make it safe.
  if (text.length + texts.length >= 3) return [];
  return texts.length > 0 ? texts : { kind: "outside" };
}

// Fields yt-dlp fills for every download, which never take the placeholder.
const ALWAYS_FILLED = new Set(["ext", "id", "title"]);

/**
 * What keeps a name from printing dots alone, or nothing, when the page lacks one of its fields
 * and yt-dlp puts a placeholder of dots (or nothing) in its place: nothing to keep, the fields
 * yt-dlp always fills whose values are then guarded, or nothing that can (a refusal). The count
 * of `nameGuard` takes every field for one character at least, which a placeholder "" is not.
 */
function placeholderGuard(name: Piece[]): Field[] | undefined {
  const text = name.flatMap((piece) => (isField(piece) ? [] : [piece.text])).join("");
  const fields = name.filter(isField);
  // A field with a default of its own ("%(album|x)s") never takes the placeholder.
  const lacking = fields.some((field) => !field.key.includes("|") && !ALWAYS_FILLED.has(field.key));
  if (!lacking || /[^.]/.test(text)) return [];
  const filled = fields.filter((field) => ALWAYS_FILLED.has(field.key) && isPlainText(field));
  return filled.length > 0 ? filled : undefined;
}

/**
 * Whether a template keeps yt-dlp's files inside the folder it is joined to, and how. A field the
 * page lacks prints `placeholder` (the preset's "--output-na-placeholder"; yt-dlp's "NA" else).
 */
export function templateGuard(template: string, placeholder = "NA"): TemplateGuard {
  const trimmed = template.trim();
  // An absolute path, or one yt-dlp expands: "~" and "$NAME" at the start.
  if (/^[/~$]/.test(trimmed)) return { leaves: true, cause: { kind: "outside" } };
  const variable = ENVIRONMENT_VARIABLE.exec(trimmed);
  if (variable) return { leaves: true, cause: { kind: "environment", piece: variable[0] } };
  const all = names(trimmed);
  const dotsOnly = !/[^.]/.test(placeholder);
  const guarded = new Set<string>();
  for (const [index, name] of all.entries()) {
    const found = nameGuard(name, index < all.length - 1);
    if (!Array.isArray(found)) return { leaves: true, cause: found };
    const filled = dotsOnly ? placeholderGuard(name) : [];
    if (!filled) return { leaves: true, cause: { kind: "placeholder", placeholder } };
    for (const field of [...found, ...filled]) guarded.add(field.key);
  }
  return { leaves: false, guardedFields: [...guarded] };
}

/** The template the engine runs: trimmed, with ".%(ext)s" added when it names no extension. */
export function normalizeOutputTemplate(template: string): string {
  const trimmed = template.trim();
  if (!trimmed || /%\(ext\)s/i.test(trimmed)) return trimmed;
  return `${trimmed}.%(ext)s`;
}

/** Whether a template from a shared file or a preset would be refused when a download runs. */
export const templateLeavesFolder = (template: string, placeholder?: string) =>
  templateGuard(normalizeOutputTemplate(template), placeholder).leaves;

/**
 * A Python look-ahead for yt-dlp: the value could begin with a dot once yt-dlp has cleaned it.
 * Cleaning drops control characters, and with "--restrict-filenames" it also drops most leading
 * characters outside ASCII letters and digits and folds dot leaders and full-width dots into
 * ".", so any dot before the first ASCII letter or digit counts. A "_" put first stays first.
 */
export const LEADING_DOT_GUARD =
  "^(?=[^A-Za-z0-9]*[.\\u2024\\u2025\\u2026\\ufe19\\ufe30\\ufe52\\uff0e])";

/** A number, perhaps with a sign or padding, or "NA": never a dot first. */
const hasNumericType = (field: Field) =>
  /^[diouxXeEfFgG]$/.test(field.type) && !/[|&]/.test(field.key);

// A date in a format that begins with a letter, a digit or a directive that writes them (not a
// time zone, which a date without one writes as nothing, nor a line break, a tab or "%").
const DATE_FIELD = /^[A-Za-z_]\w*>(?:%-?(?![ntZz%])[A-Za-z]|[A-Za-z0-9])/;

const isDate = (field: Field) =>
  field.type === "s" &&
  !field.flags &&
  !field.width &&
  DATE_FIELD.test(field.key) &&
  !/[|&]/.test(field.key);

/** The site's fields whose value a plain field prints first: itself, or the first there is. */
function plainLead(field: Field): string[] | undefined {
  const keys = field.key.split(",");
  if (!keys.every((key) => /^[A-Za-z_]\w*$/.test(key))) return undefined;
  return keys.every((key) => isPlainText({ ...field, key })) ? keys : undefined;
}

/** The template with a visible file name, and the site's fields to guard for it. */
export interface UnhiddenTemplate {
  template: string;
  guardedFields: string[];
}

/**
 * A file manager hides a file whose name begins with a dot, and yt-dlp keeps the dots a site's
 * title begins with ("...", ".hidden"). So what begins a template's file name decides: a plain
 * field (the title, or the first of several fields) is guarded like a folder's fields, so that
 * its value never begins with a dot; a number or a date cannot; and before anything else, text
 * that begins with a dot or a field whose form could print one first, the file name gets "_". The
 * template must be one `templateGuard` keeps.
 */
export function unhiddenTemplate(template: string): UnhiddenTemplate {
  // The file name begins after the last "/" outside the fields.
  const masked = template.replace(FIELD, (written, percents: string) =>
    percents.padEnd(written.length, "x"),
  );
  const start = masked.lastIndexOf("/") + 1;
  const marked = {
    template: `${template.slice(0, start)}_${template.slice(start)}`,
    guardedFields: [],
  };
  const kept = { template, guardedFields: [] };
  // Each name begins with its literal text, empty when a field stands first.
  const [lead, first] = names(template).at(-1)!;
  if (!isField(lead) && lead.text !== "") return lead.text.startsWith(".") ? marked : kept;
  if (first === undefined || !isField(first)) return kept;
  const fields = plainLead(first);
  if (fields) return { template, guardedFields: fields };
  return hasNumericType(first) || isDate(first) ? kept : marked;
}

/**
 * yt-dlp options that put "_" before a value of these fields that could begin with a dot, at the
 * "video" stage: when the values are final and no file is named yet. Each value is first made a
 * text (a list or a number cannot be changed in place, and a list's text can begin with dots
 * once cleaned). The playlist's own metadata files are named by the template from the playlist's
 * fields, which no video stage guards, so they are not written.
 */
export function fieldGuardArgs(fields: readonly string[]): string[] {
  if (fields.length === 0) return [];
  return [
    ...fields.flatMap((field) => ["--parse-metadata", `video:%(${field}|)s:(?s)(?P<${field}>.+)`]),
    "--replace-in-metadata",
    `video:${fields.join(",")}`,
    LEADING_DOT_GUARD,
    "_",
    "--no-write-playlist-metafiles",
  ];
}

/** The failure text of a download whose template is refused. */
export function templateRefusedReason(
  template: string,
  cause: TemplateRefusal = { kind: "outside" },
): string {
  const quoted = `Refused: the filename template "${template.trim()}"`;
  if (cause.kind === "folder")
    return `${quoted} uses "${cause.piece}" in a folder name. A folder name may hold only text and plain fields such as %(uploader)s.`;
  if (cause.kind === "environment")
    return `${quoted} uses "${cause.piece}", which yt-dlp fills in from the environment.`;
  if (cause.kind === "placeholder")
    return `${quoted} points outside the download folder for a page that lacks one of its fields, which the preset's --output-na-placeholder "${cause.placeholder}" then fills.`;
  return `${quoted} points outside the download folder.`;
}

// ---- the path options of a preset ---------------------------------------------------------

// yt-dlp's kinds of output template besides the main one; a path ("-P TYPES:PATH") may also be
// the "home" of every file or the "temp" of the files under way.
const TEMPLATE_TYPES =
  "chapter|subtitle|thumbnail|description|annotation|infojson|link|pl_video|pl_thumbnail|pl_description|pl_infojson";
const typedValue = (types: string) =>
  new RegExp(`^((?:${types})(?:,(?:${types}))*):([\\s\\S]*)$`, "i");
const TYPED_TEMPLATE = typedValue(TEMPLATE_TYPES);
const TYPED_PATH = typedValue(`home|temp|${TEMPLATE_TYPES}`);
// The options that decide where yt-dlp saves files, or can bring such options of their own.
const PATH_OPTIONS = new Set([
  "--output",
  "--paths",
  "--output-na-placeholder",
  "--config-locations",
  "--alias",
]);

/** What yt-dlp prints for a field the page lacks: the preset's last "--output-na-placeholder". */
export function naPlaceholder(args: readonly string[]): string {
  let placeholder = "NA";
  for (const read of parseYtDlpArgs(args)) {
    const value = read.values?.[0];
    if (read.option === "--output-na-placeholder" && value !== undefined) placeholder = value;
  }
  return placeholder;
}

/**
 * Whether a "-P" path leads outside the folder yt-dlp runs in: absolute, or one yt-dlp expands
 * ("~", "$NAME"), or one that climbs. yt-dlp reads the path as it is otherwise, trimmed.
 */
function pathLeaves(path: string): boolean {
  const trimmed = path.trim();
  return (
    /^[/~]/.test(trimmed) || ENVIRONMENT_VARIABLE.test(trimmed) || trimmed.split("/").includes("..")
  );
}

export type PresetPathsGuard =
  | { leaves: true; reason: string }
  /** The preset's paths stay inside once the site's values of these fields are guarded. */
  | { leaves: false; guardedFields: string[] };

const PUT_ELSEWHERE = "Choose the folder in Settings or in the download's options instead.";
const UNCHECKED = "Put those options in the preset itself instead.";

/**
 * Where the preset's own path options put yt-dlp's files: its templates of every other kind
 * ("-o thumbnail:…"), its paths ("-P", home and temporary ones too) and the placeholder of a field
 * the page lacks. Its main template does not count: the run's own comes later and replaces it. A
 * file of options or an alias that sets these would hide them from the check, so it is refused.
 * The files a user names on purpose ("--download-archive", "--print-to-file", "--cookies") are
 * not where the download goes, and stay as the user wrote them.
 */
export function presetPathsGuard(args: readonly string[]): PresetPathsGuard {
  const placeholder = naPlaceholder(args);
  const guarded = new Set<string>();
  for (const read of parseYtDlpArgs(args)) {
    const [value, expansion] = read.values ?? [];
    if (value === undefined) continue;
    const written = read.words.join(" ");
    if (read.option === "--output") {
      const typed = TYPED_TEMPLATE.exec(value);
      if (!typed) continue;
      const guard = templateGuard(typed[2], placeholder);
      if (guard.leaves) return { leaves: true, reason: templateRefusedReason(value, guard.cause) };
      for (const field of guard.guardedFields) guarded.add(field);
    } else if (read.option === "--paths" && pathLeaves(TYPED_PATH.exec(value)?.[2] ?? value)) {
      return {
        leaves: true,
        reason: `Refused: the preset's "${written}" points outside the download folder. ${PUT_ELSEWHERE}`,
      };
    } else if (read.option === "--config-locations") {
      return {
        leaves: true,
        reason: `Refused: the preset reads more options from a file ("${written}"), where the app cannot check where yt-dlp saves files. ${UNCHECKED}`,
      };
    } else if (read.option === "--alias" && expansion !== undefined) {
      const inner = parseYtDlpArgs(shellWords(expansion).map((word) => word.text));
      if (inner.some((option) => PATH_OPTIONS.has(option.option ?? ""))) {
        return {
          leaves: true,
          reason: `Refused: the preset's alias "${value}" sets where yt-dlp saves files ("${expansion}"), which the app cannot check. ${UNCHECKED}`,
        };
      }
    }
  }
  return { leaves: false, guardedFields: [...guarded] };
}

// ---- the download folder ------------------------------------------------------------------

export const FOLDER_WITH_LINE_BREAK =
  "The download folder's path holds a line break, which downloads cannot use. Choose another folder, or rename this one, then retry.";

/**
 * Why downloads cannot go into a folder, or nothing. yt-dlp reports each file it saved as one
 * line, and a path is read back line by line wherever it is cleaned: a line break in the folder's
 * path would split every file's path in two.
 */
export function unusableFolderReason(folder: string): string | undefined {
  return /[\r\n]/.test(folder) ? FOLDER_WITH_LINE_BREAK : undefined;
}

/** An absolute folder with "." and ".." resolved, without a final slash; nothing otherwise. */
function resolvedFolder(folder: string): string | undefined {
  if (!folder.startsWith("/")) return undefined;
  const parts: string[] = [];
  for (const part of folder.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

/**
 * The folder, resolved, when it lies inside one of the chosen folders (or is one); nothing when
 * it lies elsewhere or is not an absolute path.
 */
export function folderWithin(folder: string, chosen: readonly string[]): string | undefined {
  const resolved = resolvedFolder(folder.trim());
  if (resolved === undefined) return undefined;
  const inside = chosen.some((root) => {
    const base = resolvedFolder(root.trim());
    if (base === undefined) return false;
    return resolved === base || resolved.startsWith(base === "/" ? "/" : `${base}/`);
  });
  return inside ? resolved : undefined;
}
