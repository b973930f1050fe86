// What the History screen shows of the archive: the visible list after search, filters and order,
// grouping by source, the short texts of a row, and the presence checks that find out which
// finished files are still on disk (repairing a stored path that went stale on the way).
//
// Everything here reads entries defensively: history.json is loaded as stored, so a hand-edited
// file may hold a title that is a number or a date that is missing.

import { sizeText } from "../core/format";
import { hideLinkSecrets } from "../core/secrets";
import { cleanPath, findJobTag, isFinishedFileOf, splitPath } from "../engine/outputFiles";
import type { HistoryEntry, StoredHistory } from "./historyStore";

/**
 * What an empty archive says: that nothing was downloaded yet only once the stored history has
 * been read; otherwise what became of its file. `note` is the short form under the count.
 */
export function emptyArchiveText(stored: StoredHistory): {
  title: string;
  text: string;
  note: string;
} {
  switch (stored.state) {
    case "reading":
      return {
        title: "Reading your history",
        text: "Archived downloads show here once history.json has been read.",
        note: "Still reading",
      };
    case "unreadable":
      return {
        title: "History could not be read",
        text: `history.json was damaged, so its content is kept as ${stored.copy}. Downloads that end from now on are saved here.`,
        note: "File could not be read",
      };
    case "unread":
      return {
        title: "History was not read",
        text: "history.json is left as it is, and nothing is saved to it in this run; Logs says why.",
        note: "File not read",
      };
    default:
      return {
        title: "No archived downloads yet",
        text: "Completed and failed downloads will be saved here.",
        note: "Nothing saved yet",
      };
  }
}

export type StatusFilter = "all" | "completed" | "failed";
export type DateFilter = "all" | "24h" | "today" | "week" | "month";
export type HistoryOrder = "newest" | "oldest" | "largest";

export interface HistoryFilters {
  search: string;
  status: StatusFilter;
  date: DateFilter;
  order: HistoryOrder;
  hideMissing: boolean;
}

export const DEFAULT_FILTERS: HistoryFilters = {
  search: "",
  status: "all",
  date: "all",
  order: "newest",
  hideMissing: false,
};

/** Entry id to true (on disk) or false (removed); an id not in the map is unknown. */
export type PresenceMap = ReadonlyMap<string, boolean>;

const DAY_MS = 86_400_000;
const WEEK_MS = 7 * DAY_MS;
const MONTH_MS = 30 * DAY_MS;

/** "1 item", "2 items": the number, a blank and the word, with "s" unless the number is 1. */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

export const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/**
 * An entry's title as the screen shows it: its link when the page never named it (a failed
 * download's), without the link's sign-in values.
 */
export function entryTitleText(entry: HistoryEntry): string {
  return hideLinkSecrets(textOf(entry.title) || textOf(entry.url));
}

/** A stored time in milliseconds, or nothing when it is missing or not a finite number. */
export function timeOf(entry: HistoryEntry): number | undefined {
  const value = entry.downloadedAt as unknown;
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** A stored size in bytes, or 0 when it is missing or not a finite positive number. */
export function sizeOf(entry: HistoryEntry): number {
  const value = entry.fileSize as unknown;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

export function outputPathOf(entry: HistoryEntry): string {
  return textOf(entry.outputPath);
}

/** The entry's distinct trimmed output paths: `outputPaths`, else `outputPath`. */
export function entryFiles(entry: HistoryEntry): string[] {
  const listed = Array.isArray(entry.outputPaths) ? entry.outputPaths.map(textOf) : [];
  const paths = listed.some((path) => path.trim()) ? listed : [outputPathOf(entry)];
  return [...new Set(paths.map((path) => path.trim()).filter((path) => path !== ""))];
}

export const isCompleted = (entry: HistoryEntry) => entry.status === "completed";

// ---- values made of a whole archive list -------------------------------------------------
//
// The store replaces the list on every change and never edits one in place, so a value made of a
// list stays right for as long as the list is shown. Each is made once per list: whole when first
// asked for, or ahead of that a slice at a time while the page is idle (`historyCacheSteps`), so
// that opening the screen with tens of thousands of entries finds them made.

/** How many entries one idle step of making the caches goes through. */
export const WARM_SLICE = 1000;

interface ListFold<S, R> {
  start: () => S;
  add: (state: S, entry: HistoryEntry, index: number) => void;
  end: (state: S) => R;
  /** The value of the list with `entry` added in front, from that of the list without it. */
  prepend: (value: R, entry: HistoryEntry) => R;
}

interface ListCache<R> {
  of: (entries: readonly HistoryEntry[]) => R;
  /** Makes the value a slice at a time, yielding after each; nothing when it is made already. */
  steps: (entries: readonly HistoryEntry[]) => Generator<void, R>;
}

/** Whether `entries` is `previous` with one entry added in front, as a finished download adds. */
function addsOneInFront(previous: readonly HistoryEntry[], entries: readonly HistoryEntry[]) {
  if (entries.length !== previous.length + 1) return false;
  for (let i = 0; i < previous.length; i += 1) if (entries[i + 1] !== previous[i]) return false;
  return true;
}

function listCache<S, R>(fold: ListFold<S, R>): ListCache<R> {
  const made = new WeakMap<readonly HistoryEntry[], R>();
  // The list last made a value for: the next list of the archive is most often it and one more.
  let last: readonly HistoryEntry[] | undefined;
  const keep = (entries: readonly HistoryEntry[], value: R) => {
    made.set(entries, value);
    last = entries;
    return value;
  };
  const derived = (entries: readonly HistoryEntry[]) =>
    last !== undefined && addsOneInFront(last, entries)
      ? keep(entries, fold.prepend(made.get(last)!, entries[0]))
      : undefined;
  function* steps(entries: readonly HistoryEntry[]): Generator<void, R> {
    if (made.has(entries)) return made.get(entries)!;
    const value = derived(entries);
    if (value !== undefined) return value;
    const state = fold.start();
    for (let i = 0; i < entries.length; i += 1) {
      fold.add(state, entries[i], i);
      if ((i + 1) % WARM_SLICE === 0) yield;
    }
    // Asked for whole meanwhile: the value made then stays the one handed out.
    if (made.has(entries)) return made.get(entries)!;
    return keep(entries, fold.end(state));
  }
  return {
    // The same fold as the idle steps, taken in one go.
    of(entries) {
      const run = steps(entries);
      for (let step = run.next(); ; step = run.next()) if (step.done) return step.value;
    },
    steps,
  };
}

const idSets = listCache<Set<string>, ReadonlySet<string>>({
  start: () => new Set(),
  add: (ids, entry) => ids.add(entry.id),
  end: (ids) => ids,
  prepend: (ids, entry) => new Set(ids).add(entry.id),
});

/** The ids in the list, as a set. */
export function idsOf(entries: readonly HistoryEntry[]): ReadonlySet<string> {
  return idSets.of(entries);
}

// Lower-cased title and link of each entry, made once per entry object: typing in the search box
// then costs one substring test per entry, even on 50,000 of them. The two are lower-cased as one
// text: the line break between them keeps either from changing how the other is lower-cased, and
// the result is one flat string, which the first search would otherwise have to put together.
const haystacks = new WeakMap<HistoryEntry, string>();

function haystackOf(entry: HistoryEntry): string {
  let text = haystacks.get(entry);
  if (text === undefined) {
    text = `${textOf(entry.title)}\n${textOf(entry.url)}`.toLowerCase();
    haystacks.set(entry, text);
  }
  return text;
}

// The search texts of a whole archive list as one text, each entry's followed by a line break,
// with where each one starts (and, past the last, where a next one would). One substring search
// through it finds the matching entries several times faster than one test per entry.
interface SearchIndex {
  text: string;
  starts: Int32Array;
}

const searchIndexes = listCache<{ parts: string[]; starts: number[]; at: number }, SearchIndex>({
  start: () => ({ parts: [], starts: [], at: 0 }),
  add: (state, entry) => {
    const text = haystackOf(entry);
    state.parts.push(text);
    state.starts.push(state.at);
    state.at += text.length + 1;
  },
  end: ({ parts, starts, at }) => {
    starts.push(at);
    return { text: parts.join("\n"), starts: Int32Array.from(starts) };
  },
  prepend: ({ text, starts }, entry) => {
    const first = haystackOf(entry);
    const shift = first.length + 1;
    const moved = new Int32Array(starts.length + 1);
    for (let i = 0; i < starts.length; i += 1) moved[i + 1] = starts[i] + shift;
    return { text: starts.length === 1 ? first : `${first}\n${text}`, starts: moved };
  },
});

function searchIndexOf(entries: readonly HistoryEntry[]): SearchIndex {
  return searchIndexes.of(entries);
}

/** One flag per entry: whether its lower-cased title and link hold `search` (not empty). */
function entriesHolding(entries: readonly HistoryEntry[], search: string): Uint8Array {
  const { text, starts } = searchIndexOf(entries);
  const found = new Uint8Array(entries.length);
  let entry = 0;
  let from = 0;
  for (;;) {
    const at = text.indexOf(search, from);
    if (at < 0) break;
    while (starts[entry + 1] <= at) entry += 1;
    // A match that runs on past the entry's own text joins it to the next one: it does not count,
    // but one starting further on in the same entry may.
    if (at + search.length < starts[entry + 1]) {
      found[entry] = 1;
      from = starts[entry + 1];
    } else {
      from = at + 1;
    }
  }
  return found;
}

function localMidnight(now: number): number {
  const day = new Date(now);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

function withinDate(filter: DateFilter, now: number): (entry: HistoryEntry) => boolean {
  if (filter === "all") return () => true;
  if (filter === "today") {
    const midnight = localMidnight(now);
    return (entry) => (timeOf(entry) ?? -Infinity) >= midnight;
  }
  const span = filter === "24h" ? DAY_MS : filter === "week" ? WEEK_MS : MONTH_MS;
  return (entry) => now - (timeOf(entry) ?? -Infinity) < span;
}

/** The entries the list shows, in the order it shows them. */
export function visibleEntries(
  entries: readonly HistoryEntry[],
  filters: HistoryFilters,
  presence: PresenceMap,
  now: number,
): HistoryEntry[] {
  const search = filters.search.toLowerCase();
  const inDate = withinDate(filters.date, now);
  const found = search === "" ? undefined : entriesHolding(entries, search);
  const shown = entries.filter(
    (entry, index) =>
      (found === undefined || found[index] === 1) &&
      (filters.status === "all" || entry.status === filters.status) &&
      inDate(entry) &&
      !(filters.hideMissing && outputPathOf(entry) && presence.get(entry.id) === false),
  );
  if (filters.order === "oldest") return shown.sort((a, b) => (timeOf(a) ?? 0) - (timeOf(b) ?? 0));
  if (filters.order === "largest") return shown.sort((a, b) => sizeOf(b) - sizeOf(a));
  return shown;
}

// The lists the screen showed lately, per archive list, so that coming back to the screen or to
// an earlier choice of filters shows the same list without walking the archive again. A list
// that depends on the time of day or on the files found is always made afresh.
const SHOWN_LISTS_KEPT = 4;
const shownLists = new WeakMap<readonly HistoryEntry[], Map<string, HistoryEntry[]>>();

/**
 * The visible list, as `visibleEntries` makes it; the same list object for the same choice. With
 * nothing searched or filtered in the usual order, that is the archive list itself.
 */
export function shownEntries(
  entries: readonly HistoryEntry[],
  filters: HistoryFilters,
  presence: PresenceMap,
  now: number,
): readonly HistoryEntry[] {
  if (
    filters.search === "" &&
    filters.status === "all" &&
    filters.date === "all" &&
    filters.order === "newest" &&
    !filters.hideMissing
  ) {
    return entries;
  }
  if (filters.date !== "all" || filters.hideMissing) {
    return visibleEntries(entries, filters, presence, now);
  }
  let lists = shownLists.get(entries);
  if (lists === undefined) {
    lists = new Map();
    shownLists.set(entries, lists);
  }
  const key = JSON.stringify([filters.search, filters.status, filters.order]);
  let list = lists.get(key);
  if (list === undefined) {
    list = visibleEntries(entries, filters, presence, now);
    if (lists.size >= SHOWN_LISTS_KEPT) lists.delete(lists.keys().next().value!);
  } else {
    lists.delete(key);
  }
  lists.set(key, list);
  return list;
}

const statusCounts = listCache<
  { completed: number; failed: number },
  { readonly completed: number; readonly failed: number }
>({
  start: () => ({ completed: 0, failed: 0 }),
  add: (counts, entry) => {
    if (entry.status === "completed") counts.completed += 1;
    else if (entry.status === "failed") counts.failed += 1;
  },
  end: (counts) => counts,
  prepend: ({ completed, failed }, entry) => ({
    completed: completed + (entry.status === "completed" ? 1 : 0),
    failed: failed + (entry.status === "failed" ? 1 : 0),
  }),
});

/** How many entries of the list are completed and how many failed, counted once per list. */
export function countByStatus(entries: readonly HistoryEntry[]): {
  readonly completed: number;
  readonly failed: number;
} {
  return statusCounts.of(entries);
}

// The key of each row of the list, its entry's id (unique in the archive), made once per list:
// the virtualizer asks for the key of every row whenever it lays the list out.
const rowKeys = listCache<string[], readonly string[]>({
  start: () => [],
  add: (keys, entry) => keys.push(entry.id),
  end: (keys) => keys,
  prepend: (keys, entry) => [entry.id, ...keys],
});

export function rowKeysOf(entries: readonly HistoryEntry[]): readonly string[] {
  return rowKeys.of(entries);
}

/**
 * The steps that make every value the screen needs of the archive list, each through at most
 * `WARM_SLICE` entries; values already made take none.
 */
export function* historyCacheSteps(entries: readonly HistoryEntry[]): Generator<void, void> {
  // A step ends with each value, so that no step goes through more than one slice.
  for (const cache of [idSets, statusCounts, rowKeys, ownerMaps, searchIndexes]) {
    yield* cache.steps(entries);
    yield;
  }
}

export function activeFilterCount(filters: HistoryFilters, bySource: boolean): number {
  return [
    filters.status !== "all",
    filters.date !== "all",
    filters.order !== "newest",
    filters.hideMissing,
    bySource,
  ].filter(Boolean).length;
}

export interface SourceGroup {
  domain: string;
  entries: HistoryEntry[];
}

/** The entries grouped by domain ("Unknown" when empty), groups sorted by name. */
export function groupBySource(entries: readonly HistoryEntry[]): SourceGroup[] {
  const groups = new Map<string, HistoryEntry[]>();
  for (const entry of entries) {
    const domain = textOf(entry.domain) || "Unknown";
    const group = groups.get(domain);
    if (group) group.push(entry);
    else groups.set(domain, [entry]);
  }
  return [...groups]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([domain, list]) => ({ domain, entries: list }));
}

/** "just now", "5m ago", "3h ago", "2d ago", "1w ago", "4mo ago", "2y ago". */
export function formatRelativeTime(ms: number, now: number): string {
  const minutes = Math.floor((now - ms) / 60_000);
  if (!Number.isFinite(minutes) || minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  if (Math.floor(days / 7) < 5) return `${Math.floor(days / 7)}w ago`;
  if (Math.floor(days / 30) < 12) return `${Math.floor(days / 30)}mo ago`;
  // 360 to 364 days are no longer months, and "0y ago" would read as no time at all.
  return `${Math.max(1, Math.floor(days / 365))}y ago`;
}

/** A row's size: empty for none, then B, KB and MB with one decimal, GB with two. */
export function rowSizeText(bytes: number | undefined): string {
  return sizeText(bytes);
}

/** The format an entry names: its own, else the one of its options. */
export function formatOf(entry: HistoryEntry): string {
  return textOf(entry.format) || textOf(entry.overrides?.format);
}

/** Milliseconds as seconds; nothing unless a positive number. */
function secondsOf(ms: unknown): number | undefined {
  return typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms / 1000 : undefined;
}

/**
 * What the Properties dialog is given of a history entry. Without a media length, the entry's
 * `duration` stands in for it: the dialog shows the probed length first, so it is read only when
 * ffprobe cannot read the file. The clip maker never takes it.
 */
export function storedProperties(entry: HistoryEntry) {
  return {
    title: textOf(entry.title),
    url: textOf(entry.url),
    outputPath: entry.outputPath,
    fileSize: entry.fileSize,
    mediaDurationSeconds: entry.mediaDurationSeconds ?? secondsOf(entry.duration),
    format: entry.format,
    domain: entry.domain,
    presetName: entry.presetName,
    downloadedAt: entry.downloadedAt,
    failReason: entry.failReason,
  };
}

// ---- presence of output files --------------------------------------------------------------

export const PRESENCE_WINDOW = 120;
export const PRESENCE_TRIES = 3;
export const PRESENCE_RETRY_MS = 2000;

/** The file operations a presence check needs; the shell's file service in the app. */
export interface PresenceFiles {
  exists: (path: string) => Promise<boolean>;
  size: (path: string) => Promise<number>;
  listNames: (folder: string) => Promise<string[]>;
}

/** A stored path that names a file yt-dlp had not finished: a part, a conversion, a format. */
export function looksIncompleteOutputPath(entry: HistoryEntry): boolean {
  const path = cleanPath(outputPathOf(entry));
  if (path.endsWith(".part") || path.includes(".converting.")) return true;
  const ext = splitPath(path).ext.toLowerCase();
  const format = formatOf(entry).toLowerCase();
  return ext !== "" && format !== "" && ext !== format;
}

/** Each finished file the archive names, with the entry that names it. */
export type FileOwners = ReadonlyMap<string, string>;

// The cleaned paths each entry names, made once per entry object: a change of the archive
// replaces one entry of thousands, so the owners of the new list reuse the others' paths.
const namedPaths = new WeakMap<HistoryEntry, string[]>();

function namedPathsOf(entry: HistoryEntry): string[] {
  let paths = namedPaths.get(entry);
  if (paths === undefined) {
    paths = [outputPathOf(entry), ...entryFiles(entry)].map(cleanPath).filter(Boolean);
    namedPaths.set(entry, paths);
  }
  return paths;
}

const ownerMaps = listCache<Map<string, string>, FileOwners>({
  start: () => new Map(),
  add: (owners, entry) => {
    for (const path of namedPathsOf(entry)) if (!owners.has(path)) owners.set(path, entry.id);
  },
  end: (owners) => owners,
  // The entry in front names its files before every other one does.
  prepend: (owners, entry) => {
    const next = new Map(owners);
    for (const path of namedPathsOf(entry)) next.set(path, entry.id);
    return next;
  },
});

export function fileOwners(entries: readonly HistoryEntry[]): FileOwners {
  return ownerMaps.of(entries);
}

// Files yt-dlp writes beside the media under the same name: they carry the job's tag too, but
// are never the entry's media file.
const SIDECAR = /\.(?:info\.json|description|ytdl|json|jpe?g|png|webp|srt|vtt|ass|lrc)$/i;

/**
 * The folder item that is the entry's file under another name: one with the same name before
 * its extension, else one carrying the job's own id tag. A name that merely begins like the
 * entry's ("Episode 10" for "Episode 1") is another download.
 */
function sameDownloadName(names: readonly string[], storedName: string): string | undefined {
  const stem = splitPath(storedName.replace(/\.part$/, "")).baseNoExt;
  const sidecarWanted = SIDECAR.test(storedName);
  const finished = names.filter(
    (name) => isFinishedFileOf(name, stem) && (sidecarWanted || !SIDECAR.test(name)),
  );
  const tag = findJobTag(storedName);
  return (
    finished.find((name) => splitPath(name).baseNoExt === stem) ??
    (tag ? finished.find((name) => name.includes(`[${tag}]`)) : undefined)
  );
}

/** The extensions the entry's finished file can have: its stored path's, and its format's. */
function downloadExtensions(entry: HistoryEntry, path: string): Set<string> {
  const finished = path.replace(/\.part$/, "").replace(".converting.", ".");
  const extensions = new Set([splitPath(finished).ext.toLowerCase()]);
  const format = formatOf(entry).toLowerCase();
  if (/^[a-z0-9]+$/.test(format)) extensions.add(format);
  extensions.delete("");
  return extensions;
}

/** The size of the entry's one file, when it knows it; a total over several files is no such size. */
function knownSize(entry: HistoryEntry): number | undefined {
  const size = sizeOf(entry);
  return size > 0 && entryFiles(entry).length <= 1 ? size : undefined;
}

/**
 * Where the entry's file went when its stored path names an unfinished file; or nothing. The
 * repair is written to history.json, and "Delete File from Disk" then deletes what it names, so
 * only a file that can be the download is taken: one of its extension and, where the entry
 * knows it, of its size (never the user's notes of the same name), and none that another entry
 * of the archive names.
 */
export async function locateMovedOutput(
  entry: HistoryEntry,
  files: PresenceFiles,
  owners: FileOwners = new Map(),
): Promise<string | undefined> {
  try {
    const path = cleanPath(outputPathOf(entry));
    if (!path) return undefined;
    const extensions = downloadExtensions(entry, path);
    const size = knownSize(entry);
    const mayBe = (candidate: string) =>
      (owners.get(candidate) ?? entry.id) === entry.id &&
      extensions.has(splitPath(candidate).ext.toLowerCase());
    const isTheDownload = async (candidate: string) =>
      (await files.exists(candidate)) &&
      (size === undefined || (await files.size(candidate)) === size);
    const { dir, base, baseNoExt } = splitPath(path);
    const format = formatOf(entry);
    const candidates: string[] = [];
    if (path.endsWith(".part")) candidates.push(path.slice(0, -".part".length));
    if (path.includes(".converting.")) candidates.push(path.replace(".converting.", "."));
    if (format) candidates.push(`${dir}/${baseNoExt}.${format}`);
    for (const candidate of candidates)
      if (mayBe(candidate) && (await isTheDownload(candidate))) return candidate;
    if (!dir) return undefined;
    const names = (await files.listNames(dir)).filter((name) => mayBe(`${dir}/${name}`));
    const name = sameDownloadName(names, base);
    const found = name === undefined ? undefined : `${dir}/${name}`;
    return found !== undefined && (await isTheDownload(found)) ? found : undefined;
  } catch {
    return undefined;
  }
}

/** Where a presence round found the entry's file: on disk (maybe under a repaired path) or not. */
export interface PresenceResult {
  id: string;
  present: boolean;
  repairedPath?: string;
}

export async function checkEntryPresence(
  entry: HistoryEntry,
  files: PresenceFiles,
  owners?: FileOwners,
): Promise<PresenceResult> {
  const stored = outputPathOf(entry);
  const path = cleanPath(stored);
  try {
    if (path && (await files.exists(path))) {
      return path === stored
        ? { id: entry.id, present: true }
        : { id: entry.id, present: true, repairedPath: path };
    }
  } catch {
    // A failed test counts as absent, like a missing file; the search below may still find it.
  }
  const moved = await locateMovedOutput(entry, files, owners);
  return moved
    ? { id: entry.id, present: true, repairedPath: moved }
    : { id: entry.id, present: false };
}

/**
 * The screen's memory of the presence checks: the answer per entry, the failed tries, and the
 * path each entry had when it was last put back into checking.
 */
export class PresenceTracker {
  readonly presence = new Map<string, boolean>();
  private readonly tries = new Map<string, number>();
  private readonly remembered = new Map<string, string>();
  // The list the tables were last pruned against, and the ids last planned. The tables take ids
  // from the list being planned and from the answers for its candidates, so while the list stays
  // the same none of them can have left it; any other answer brings the pruning back.
  private pruned: readonly HistoryEntry[] | undefined;
  private planned = new Set<string>();

  /** Steps before a round: forget gone entries, re-check stale paths, pick the candidates. */
  plan(entries: readonly HistoryEntry[]): HistoryEntry[] {
    // A pass runs on every change of the archive and every retry, and the archive may hold tens
    // of thousands of entries: each step below walks it only when it can change something.
    if (entries !== this.pruned) {
      this.pruned = entries;
      const tables = [this.tries, this.remembered, this.presence];
      if (tables.some((table) => table.size > 0)) {
        const ids = idsOf(entries);
        for (const table of tables)
          for (const id of table.keys()) if (!ids.has(id)) table.delete(id);
      }
    }
    if ([...this.presence.values()].includes(false)) {
      for (const entry of entries) {
        if (this.presence.get(entry.id) !== false || !looksIncompleteOutputPath(entry)) continue;
        const path = outputPathOf(entry);
        if (this.remembered.get(entry.id) === path) continue;
        this.remembered.set(entry.id, path);
        this.tries.set(entry.id, 0);
        this.presence.delete(entry.id);
      }
    }
    const candidates: HistoryEntry[] = [];
    let inWindow = 0;
    for (const entry of entries) {
      if (inWindow === PRESENCE_WINDOW) break;
      if (!isCompleted(entry) || !outputPathOf(entry)) continue;
      inWindow += 1;
      if (this.presence.get(entry.id) !== true && (this.tries.get(entry.id) ?? 0) < PRESENCE_TRIES)
        candidates.push(entry);
    }
    this.planned = new Set(candidates.map((entry) => entry.id));
    return candidates;
  }

  /** Forgets what is known of an entry, so the next round checks it afresh. */
  forget(id: string): void {
    this.presence.delete(id);
    this.tries.delete(id);
  }

  /** Records a round's answers; true when an entry is still unfound and has tries left. */
  record(results: readonly PresenceResult[]): boolean {
    let retry = false;
    for (const result of results) {
      if (!this.planned.has(result.id)) this.pruned = undefined;
      if (result.present) {
        this.tries.delete(result.id);
        this.presence.set(result.id, true);
        continue;
      }
      const tries = (this.tries.get(result.id) ?? 0) + 1;
      this.tries.set(result.id, tries);
      if (tries >= PRESENCE_TRIES) this.presence.set(result.id, false);
      else retry = true;
    }
    return retry;
  }
}

/** The entries with the repaired paths of a round written in; the same list when none. */
export function withRepairedPaths(
  entries: readonly HistoryEntry[],
  results: readonly PresenceResult[],
): HistoryEntry[] | undefined {
  const repaired = new Map(
    results
      .filter((result) => result.repairedPath)
      .map((result) => [result.id, result.repairedPath!]),
  );
  if (repaired.size === 0) return undefined;
  return entries.map((entry) =>
    repaired.has(entry.id) ? { ...entry, outputPath: repaired.get(entry.id) } : entry,
  );
}
