// The log's journal: the lines logged since logs.json was last written whole, one JSON entry a
// line, added at the end as they are saved. A new line then costs the disk its own length, not
// the length of the log kept so far; logs.json is written whole again only when the journal
// passes its bound, so the bytes written per line stay bounded by a constant.
//
// logs.json stays the plain list it always was, which any version reads. The journal's first
// line names the last entry of the logs.json it continues: a journal whose logs.json has been
// written since (by this version, when a crash came between the two files, or by an older one)
// continues nothing and adds nothing to it. A kill while a line is added can leave that last
// line cut short; it is dropped, and everything before it reads back. A line damaged otherwise
// costs only itself.

import { isRecord } from "./records";

export const LOG_JOURNAL_FILE = "logs.journal";

/** The layout of the journal this version writes; a journal of another layout is not read. */
const JOURNAL_LAYOUT = 1;

/** The most lines the journal takes before logs.json is written again with all of them. */
export const MAX_JOURNAL_LINES = 1000;

/** The id of a list's last entry, which a journal of it names; none when it has no id. */
export function lastEntryId(list: readonly unknown[]): string | undefined {
  const last = list.at(-1);
  return isRecord(last) && typeof last.id === "string" ? last.id : undefined;
}

/**
 * The first line of a journal that continues a logs.json whose last entry has the id `after`.
 * Without one (an empty log) the journal continues nothing: it stands for no lines at all.
 */
export function journalHeader(after: string | undefined): string {
  return `${JSON.stringify({ logJournal: JOURNAL_LAYOUT, after: after ?? null })}\n`;
}

/** The lines that add `entries` to a journal. */
export function journalLines(entries: readonly unknown[]): string {
  let text = "";
  // A JSON text holds its line breaks escaped, so each entry takes exactly one line.
  for (const entry of entries) text += `${JSON.stringify(entry)}\n`;
  return text;
}

export type JournalRead =
  /** It continues the logs.json read: its entries follow that list. */
  | {
      kind: "continues";
      entries: Record<string, unknown>[];
      /** Its last line was cut short (a kill while it was added) and is dropped. */
      torn: boolean;
      /** How many lines are no entry, which only a damaged file holds; skipped. */
      damaged: number;
    }
  /** It continues another logs.json: `entries` are those it holds. */
  | { kind: "another"; entries: Record<string, unknown>[] }
  /** Not a journal this version can read: another layout, or no journal at all. */
  | { kind: "unknown" };

/** Reads a journal's text against the logs.json read with it, whose last entry is `after`. */
export function readJournal(text: string, after: string | undefined): JournalRead {
  const lines = text.split("\n");
  // Text after the last line break is a line whose addition was cut short.
  const tail = lines.pop();
  const header = parseLine(lines.shift());
  if (!isRecord(header) || header.logJournal !== JOURNAL_LAYOUT) return { kind: "unknown" };
  if (header.after !== null && typeof header.after !== "string") return { kind: "unknown" };
  const entries: Record<string, unknown>[] = [];
  let damaged = 0;
  for (const line of lines) {
    const entry = parseLine(line);
    if (isRecord(entry)) entries.push(entry);
    else damaged += 1;
  }
  if (header.after === null || header.after !== after) return { kind: "another", entries };
  return { kind: "continues", entries, torn: tail !== "", damaged };
}

function parseLine(line: string | undefined): unknown {
  if (line === undefined) return undefined;
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
}

/**
 * Whether logs.json was written whole from a log that held every entry of a journal made for an
 * earlier logs.json, as this version writes both files anew when a kill comes before the journal
 * is begun again. logs.json is then the end of that log, so it holds all of the journal's entries,
 * or the last of them at its very start, or none when newer lines took every place within the
 * log's bound; those it lacks are older than its first entry. An empty logs.json is a log cleared.
 * An older version that wrote logs.json knew nothing of the journal: it kept the lines of the
 * earlier logs.json, which are older than the journal's, and none of the journal's own.
 */
export function savedSince(base: readonly unknown[], entries: readonly unknown[]): boolean {
  if (base.length === 0) return true;
  const ids = new Set(base.map(idOf));
  const kept = entries.findIndex((entry) => ids.has(idOf(entry)));
  if (kept < 0) {
    const first = timeOf(base[0]);
    return entries.every((entry) => {
      const time = timeOf(entry);
      return first !== undefined && time !== undefined && time <= first;
    });
  }
  const rest = entries.slice(kept);
  return (
    rest.every((entry) => ids.has(idOf(entry))) && (kept === 0 || idOf(base[0]) === idOf(rest[0]))
  );
}

function idOf(entry: unknown): unknown {
  return isRecord(entry) ? entry.id : undefined;
}

function timeOf(entry: unknown): string | undefined {
  return isRecord(entry) && typeof entry.timestamp === "string" ? entry.timestamp : undefined;
}

/**
 * The entries `next` adds to `written`, when it only adds to it (the oldest may have gone over
 * the log's bound): `written` from some point on, in order, the same objects, then the new ones.
 * None when `next` is anything else (the log cleared, reloaded or relinked, or more lines added
 * than it keeps), which only a whole write can save.
 */
export function addedEntries(
  written: readonly unknown[],
  next: readonly unknown[],
): unknown[] | undefined {
  if (written.length === 0) return undefined;
  const at = next.lastIndexOf(written[written.length - 1]);
  if (at < 0 || at >= written.length) return undefined;
  for (let i = 0; i < at; i++) {
    if (next[i] !== written[written.length - 1 - at + i]) return undefined;
  }
  return next.slice(at + 1);
}
