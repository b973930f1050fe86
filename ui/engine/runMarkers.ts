// What a yt-dlp run did, read only from what a page cannot shape. yt-dlp prints a page's title,
// uploader and id in its own lines, as they are or as file names, and a line break in one of them
// starts a line of any words the page chooses: no reader may take a line of its output for the
// run's own word because of what the line says. The app asks yt-dlp to write the run's record
// into the run's own file instead, one record a line with the page's fields written as JSON (so a
// line break in them stays "\n"), and to begin its live lines on standard output with a word made
// for the run, which no page can know. yt-dlp's own lines are logged and read for nothing else,
// but for its archive lines, which only count where the archive itself bears them out.

import { parseYtDlpArgs } from "../core/ytDlpOptions";

export const OUTPUT_MARKER = "__QUORVEX_OUTPUT__:";
export const ITEM_MARKER = "__QUORVEX_ITEM__:";
export const FILE_MARKER = "__QUORVEX_FILE__:";
export const PLAYLIST_MARKER = "__QUORVEX_PLAYLIST__:";
export const PROGRESS_MARKER = "__QUORVEX_PROGRESS__:";
export const POSTPROCESS_MARKER = "__QUORVEX_POSTPROCESS__:";

/**
 * The records of the run's file ("--print-to-file"): each item yt-dlp meets, before its archive
 * and filters are asked; each file it is about to write; each file finished and moved into
 * place; each page of several, once its items are done, with the numbers of those it went on
 * with ("NA" when that was every one).
 */
export const RUN_FILE_TEMPLATES: readonly string[] = [
  `pre_process:${ITEM_MARKER}[%(extractor_key)j,%(id)j,%(title)j,%(fulltitle)j,%(uploader)j,%(channel)j,%(playlist_title)j]`,
  `before_dl:${FILE_MARKER}%(_filename)j`,
  `after_move:${OUTPUT_MARKER}%(filepath)j`,
  `playlist:${PLAYLIST_MARKER}[%(playlist_count)j,%(requested_entries)j,%(title)j]`,
];

/** A word for one run's live lines: twelve random bytes, as hex. */
export function newRunToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * yt-dlp's progress templates of a run: the transfer (its state, the percent, speed and time
 * left as yt-dlp writes them, the seconds it took once finished, and the file) and each
 * post-processor step. yt-dlp prints the step lines without a line end, so the closing "|" tells
 * where the next output begins.
 */
export function progressTemplates(token: string): string[] {
  return [
    `download:${PROGRESS_MARKER}${token}:[%(progress.status)j,%(progress._percent_str)j,%(progress._speed_str)j,%(progress._eta_str)j,%(progress.elapsed)j,%(progress.filename)j]`,
    `postprocess:${POSTPROCESS_MARKER}${token}:%(progress.postprocessor)s|%(progress.status)s|`,
  ];
}

/** The word of the run a list was built for, as its last progress template of transfers holds it. */
export function runTokenOf(list: readonly string[]): string | undefined {
  const start = `download:${PROGRESS_MARKER}`;
  const template = parseYtDlpArgs(list)
    .filter((read) => read.option === "--progress-template")
    .map((read) => read.values?.[0] ?? "")
    .findLast((value) => value.startsWith(start));
  return template?.slice(start.length).split(":")[0] || undefined;
}

// ---- the run's file ------------------------------------------------------------------------

/** One item a run met: its archive id, and the texts the page gave it. */
export interface RunItem {
  archiveId?: string;
  texts: string[];
}

export interface RunRecord {
  /** The files finished and moved into place, in order. */
  files: string[];
  items: RunItem[];
  /** The names of the files the run was about to write. */
  names: string[];
  /** Each page of several: whether it went on with only some of its items. */
  playlists: { leftSomeOut: boolean; title?: string }[];
}

function parsedAfter(line: string, marker: string): unknown {
  if (!line.startsWith(marker)) return undefined;
  try {
    return JSON.parse(line.slice(marker.length)) as unknown;
  } catch {
    return undefined;
  }
}

/** Every text in a value: a field of the page's may be a text, a list of them, or anything. */
function textsOf(value: unknown): string[] {
  if (typeof value === "string") return value ? [value] : [];
  return Array.isArray(value) ? value.flatMap(textsOf) : [];
}

const text = (value: unknown) => (typeof value === "string" && value ? value : undefined);

function readItem(fields: unknown[]): RunItem {
  const [key, id] = fields.map(text);
  return {
    archiveId: key && id ? `${key.toLowerCase()} ${id}` : undefined,
    texts: fields.slice(1).flatMap(textsOf),
  };
}

/** The run's file, read line by line; a line that is no whole record is passed over. */
export function readRunFile(content: string): RunRecord {
  const record: RunRecord = { files: [], items: [], names: [], playlists: [] };
  for (const line of content.split("\n")) {
    const file = text(parsedAfter(line, OUTPUT_MARKER));
    if (file) record.files.push(file);
    const name = text(parsedAfter(line, FILE_MARKER));
    if (name) record.names.push(name);
    const item = parsedAfter(line, ITEM_MARKER);
    if (Array.isArray(item)) record.items.push(readItem(item));
    const page = parsedAfter(line, PLAYLIST_MARKER);
    if (Array.isArray(page)) {
      record.playlists.push({ leftSomeOut: Array.isArray(page[1]), title: text(page[2]) });
    }
  }
  return record;
}

/** The texts the page gave the run: titles, uploaders, ids and the names made of them. */
export function pageTextsOf(record: RunRecord): string[] {
  const texts = [
    ...record.items.flatMap((item) => item.texts),
    ...record.names,
    ...record.playlists.flatMap((page) => (page.title ? [page.title] : [])),
  ];
  return [...new Set(texts)];
}

// ---- yt-dlp's archive lines ------------------------------------------------------------------

// "[download] {title} has already been recorded in the archive", for an item of a page of several
// or of one; "[{extractor}] {id}: has already been recorded in the archive", for a link yt-dlp
// knows the id of before it reads the page.
const TITLE_SKIP = /^\[download\] .+ has already been recorded in the archive$/;
const ID_SKIP = /^\[(\w+)\] (.+): has already been recorded in the archive$/;

/** What one of yt-dlp's archive lines names: the archive id, or only that an item was skipped. */
export type ArchiveSkipLine = { archiveId?: string };

export function archiveSkipLine(line: string): ArchiveSkipLine | undefined {
  const byId = ID_SKIP.exec(line);
  if (byId && byId[1] !== "download") return { archiveId: `${byId[1].toLowerCase()} ${byId[2]}` };
  return TITLE_SKIP.test(line) ? {} : undefined;
}

export interface ArchiveEvidence {
  /** The ids the run's archive held when the run began. */
  archive: ReadonlySet<string>;
  record: RunRecord;
  lines: readonly ArchiveSkipLine[];
  code: number;
  list: readonly string[];
}

/**
 * Whether the run's archive kept yt-dlp from downloading an item, as the archive itself bears
 * out: an item the run met whose id the archive held, or one of yt-dlp's lines naming such an
 * id. A line that names only a title counts where the items were left out before yt-dlp met
 * them: a page of several that went on with only some, or a stop at an item in the archive.
 */
export function skippedByArchive(evidence: ArchiveEvidence): boolean {
  const { archive, record, lines } = evidence;
  if (archive.size === 0) return false;
  const held = (id: string | undefined) => id !== undefined && archive.has(id);
  if (record.items.some((item) => held(item.archiveId))) return true;
  if (lines.some((line) => held(line.archiveId))) return true;
  const stopped =
    evidence.code === 101 &&
    parseYtDlpArgs(evidence.list).some((read) => read.option === "--break-on-existing");
  const leftOut = stopped || record.playlists.some((page) => page.leftSomeOut);
  return leftOut && lines.some((line) => line.archiveId === undefined);
}
