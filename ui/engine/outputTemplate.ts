// Where a yt-dlp output template can put a file, and which folders count as the user's own.
//
// yt-dlp joins the download folder and the template and follows what comes out: a literal ".."
// climbs out of the folder, and so does a field whose default, replacement or date format is
// "..", since yt-dlp replaces slashes in field texts but keeps dots. A site's own field values
// pass the same way: a value "." or ".." stays as it is, so a folder of the user's template made
// only of fields ("%(uploader)s/") is the site's to choose. Templates from shared files, presets
// and rules are checked here, and site values of such folders are guarded when yt-dlp runs.

export type TemplateGuard =
  /** The template's own text can lead outside the folder: it is refused. */
  | { leaves: true }
  /**
   * The template stays inside once the site's values of these fields cannot begin with a dot;
   * usually none.
   */
  | { leaves: false; guardedFields: string[] };

// "%%" is a literal percent sign; a field is "%(key)" with a printf-style format.
const FIELD_OR_PERCENT =
  /%%|%\(([^)]*)\)[#0\-+ ]*\d*(?:\.(\d+))?[hlL]?([diouxXeEfFgGcrsljhqBUDS])/g;
// Conversions that print a site's text as it is (or its first character); the others print a
// number, a quoted form or the field's default.
const TEXT_TYPES = "sclhqBUS";
const PLAIN_FIELDS = /^\w+(?:,\w+)*$/;
const TRAVERSED_FIELDS = /^[\w.]+(?:,[\w.]+)*$/;

// The dot counts a piece of a folder name can show when it holds nothing but dots, as a bit set
// over 0, 1, 2 and "3 or more"; 0 means it can never be dots alone.
type Dots = number;
const MANY = 3;
const dots = (...counts: number[]): Dots =>
  counts.reduce((set, count) => set | (1 << Math.min(count, MANY)), 0);
const dotsBetween = (low: number, high: number): Dots =>
  dots(...Array.from({ length: Math.min(high, MANY) - low + 1 }, (_, i) => low + i));

function addDots(a: Dots, b: Dots): Dots {
  let sum = 0;
  for (let i = 0; i <= MANY; i += 1)
    for (let j = 0; j <= MANY; j += 1) if (a & (1 << i) && b & (1 << j)) sum |= dots(i + j);
  return sum;
}

const onlyDots = (text: string) => /^\.*$/.test(text);

interface Field {
  key: string;
  precision?: number;
  type: string;
}

/** What the template's own text can make of a field: its default, replacement or date format. */
function writtenDots(field: Field): Dots {
  if (field.precision === 0) return dots(0);
  const [, ...written] = field.key.split(/[>&|,]/);
  const counts = written
    .filter(onlyDots)
    .map((text) => Math.min(text.length, field.precision ?? text.length));
  return dots(...counts);
}

/** The site's value of a field printed as it is: nothing for dates, numbers and replacements. */
function siteDots(field: Field): Dots {
  const names = field.key.split("|")[0];
  if (/[>&]/.test(field.key) || !TRAVERSED_FIELDS.test(names)) return 0;
  if (!TEXT_TYPES.includes(field.type)) return 0;
  if (field.type === "c") return dots(1);
  if (field.precision === undefined) return dotsBetween(1, MANY);
  return field.precision === 0 ? dots(0) : dotsBetween(1, field.precision);
}

type Piece = { text: string } | Field;

/** The template as folder names, each a list of literal texts and fields. */
function folderNames(template: string): Piece[][] {
  const names: Piece[][] = [[]];
  const addText = (text: string) => {
    const parts = text.split("/");
    names[names.length - 1].push({ text: parts[0] });
    for (const part of parts.slice(1)) names.push([{ text: part }]);
  };
  let at = 0;
  for (const match of template.matchAll(FIELD_OR_PERCENT)) {
    addText(template.slice(at, match.index));
    at = match.index + match[0].length;
    if (match[0] === "%%") addText("%");
    else {
      const precision = match[2] === undefined ? undefined : Number(match[2]);
      names[names.length - 1].push({ key: match[1], precision, type: match[3] });
    }
  }
  addText(template.slice(at));
  return names;
}

function nameDots(name: Piece[], ofField: (field: Field) => Dots): Dots {
  return name.reduce<Dots>(
    (sum, piece) =>
      addDots(
        sum,
        "text" in piece ? (onlyDots(piece.text) ? dots(piece.text.length) : 0) : ofField(piece),
      ),
    dots(0),
  );
}

const canBeParent = (set: Dots) => (set & dots(2)) !== 0;

/** Whether a template keeps yt-dlp's files inside the folder it is joined to, and how. */
export function templateGuard(template: string): TemplateGuard {
  const trimmed = template.trim();
  // An absolute path, or one yt-dlp expands: "~" and "$NAME" at the start.
  if (/^[/~$]/.test(trimmed)) return { leaves: true };
  const guarded = new Set<string>();
  for (const name of folderNames(trimmed)) {
    if (canBeParent(nameDots(name, writtenDots))) return { leaves: true };
    if (!canBeParent(nameDots(name, (field) => writtenDots(field) | siteDots(field)))) continue;
    for (const piece of name) {
      if ("text" in piece || siteDots(piece) === 0) continue;
      const names = piece.key.split("|")[0];
      // A field reached through another (a list's item) cannot be guarded by name.
      if (!PLAIN_FIELDS.test(names)) return { leaves: true };
      for (const field of names.split(",")) guarded.add(field);
    }
  }
  return { leaves: false, guardedFields: [...guarded] };
}

export const templateLeavesFolder = (template: string) => templateGuard(template).leaves;

/**
 * yt-dlp options that turn a leading dot of the fields' values into "_", at the "video" stage:
 * when the values are final and no file is named yet.
 */
export function fieldGuardArgs(fields: readonly string[]): string[] {
  return fields.length ? ["--replace-in-metadata", `video:${fields.join(",")}`, "^\\.", "_"] : [];
}

/** The failure text of a download whose template is refused. */
export function templateRefusedReason(template: string): string {
  return `Refused: the filename template "${template.trim()}" points outside the download folder.`;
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
