// The front end's one reader and writer of the state files.
//
// Each file holds one JSON value, written whole with a two-space indent. A missing or blank
// file means no data. A file that exists but could not be read, parsed or used is set aside
// whole, its bytes intact, before anything can replace it, and whoever reads it tells the user
// where (see keptAside): a bad start never costs the user their data, and one damage is kept and
// told once. Once it is set aside the file reads as no data and saving goes on. When it cannot be
// set aside its read fails, and it is never replaced.

import { toast } from "sonner";
import {
  appendTextFile,
  errorMessage,
  isDemoMode,
  readTextFile,
  readTextLines,
  stateFilePath,
  writeTextFile,
} from "./commands";
import { isMissingFileFailure, isUnreadableFileFailure } from "./hostFailures";
import { parseScanned, scanJson } from "./jsonSlices";
import {
  LOG_JOURNAL_FILE,
  MAX_JOURNAL_LINES,
  addedEntries,
  journalHeader,
  journalLines,
  lastEntryId,
  readJournal,
  savedSince,
} from "./logJournal";
import { isRecord } from "./records";
import { nextTask, Pacer } from "./pacer";
import { moveUnreadableAside, unreadableCopyPath } from "./setAside";
import {
  elementText,
  leadOf,
  listChange,
  serializeList,
  serializeState,
  utf8Length,
} from "./stateText";

export const stateFiles = {
  settings: "settings.json",
  presets: "presets.json",
  logs: "logs.json",
  downloads: "downloads.json",
  tools: "tools.json",
  history: "history.json",
  watchlists: "watchlists.json",
  collections: "collections.json",
  sourceRules: "source-rules.json",
  runtimeFlags: "runtime-flags.json",
  aiProfiles: "ai-profiles.json",
} as const;

export type StorageKey = keyof typeof stateFiles;

/** A file of the state folder: a state file, or the log's journal beside logs.json. */
export type StateFile = StorageKey | "logJournal";

const fileNames: Record<StateFile, string> = { ...stateFiles, logJournal: LOG_JOURNAL_FILE };

/** What each file holds, as the user knows it. */
const fileLabels: Record<StorageKey, string> = {
  settings: "Settings",
  presets: "Presets",
  logs: "The log",
  downloads: "The download list",
  tools: "The tools list",
  history: "History",
  watchlists: "Watchlists",
  collections: "Collections",
  sourceRules: "Source rules",
  runtimeFlags: "The app's flags",
  aiProfiles: "AI profiles",
};

/**
 * The most a state file may hold: the host writes no longer text, because its read at the next
 * start would refuse it. Checked here as well, so that a list past it is not sent whole only to
 * be refused.
 */
export const MAX_STATE_FILE_BYTES = 256 * 1024 * 1024;

// The host's refusal of a text past that limit, whole or as a change.
const TOO_LARGE_FAILURE = /^Failed to write file: the text is larger than /;
// The host's refusal of a change or an addition to a file that is no longer the one it knew.
const STALE_VERSION_FAILURE = /^Failed to write file: it no longer holds version /;

/** A save refused because the file would pass the limit; the file keeps what it held. */
export class StateFileTooLargeError extends Error {
  constructor(
    readonly key: StorageKey,
    limit: string,
  ) {
    super(
      `${stateFiles[key]} was not saved: it would be larger than ${limit}, the most that can be read back at the next start`,
    );
  }
}

const storageKeys = Object.keys(stateFiles) as StorageKey[];

/**
 * How deeply arrays and objects may nest in a state file. Records nest a few levels; a value
 * nested thousands deep could not even be written back (serialising recurses once per level,
 * and the whole load failed on it), so such a file is refused like text that is no JSON. The
 * host reads its own JSON with the same bound.
 */
export const MAX_STATE_DEPTH = 128;

const LIST_KEYS: ReadonlySet<StorageKey> = new Set(["downloads", "history"]);

function keepsElementTexts(key: StorageKey, value: unknown): value is readonly unknown[] {
  return LIST_KEYS.has(key) && Array.isArray(value);
}

const ADOPT_SLICE_MS = 8;

export { nextTask };

// After a state file this long, what the caller makes of its value starts in a task of its own.
const LONG_TEXT_CHARS = 256 * 1024;

/**
 * Under WebDriver a test may hold a state file's read open, or the log's save between its two
 * writes: the read or the save waits for as long as a file of the same name with ".held" after it
 * stands beside it. A case that must come while a file is still being read (a download that ends
 * during the history's read), or a kill at a given moment of a save, is then met on a machine of
 * any speed. Outside automation nothing is looked for.
 */
async function whileHeldByTest(path: string): Promise<void> {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  for (;;) {
    try {
      await readTextFile(`${path}.held`);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * What the log's two files hold, as far as this run knows: the entries (the store's own objects)
 * that logs.json and its journal give together, the id that a journal of that logs.json names,
 * and the journal, which lines may be added to under its version, or which is "fresh": it holds
 * nothing that counts (missing, continuing another logs.json, or kept aside), so a new one may
 * take its place.
 */
interface LogOnDisk {
  list: readonly unknown[];
  after: string | undefined;
  journal: { version: string; lines: number } | "fresh";
}

/** The log as last read: what it gave, and its journal, unless it must be written anew. */
interface LogRead {
  list: readonly unknown[];
  after: string | undefined;
  journal: LogOnDisk["journal"] | "rewrite";
}

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 0);
}

export class StateStorage {
  initPromise: Promise<void> | null = null;
  initError: string | null = null;
  filePaths: Record<StorageKey, string> | null = null;
  /** The log's journal, beside logs.json; resolved with the others. */
  private journalPath: string | null = null;
  /** Files already kept aside in this run, with their copies; a bad file is copied only once. */
  private keptAside = new Map<StateFile, string>();
  /** Copies made that no reader has told the user of yet. */
  private untold = new Map<StateFile, string>();
  /** The text of a record file as last read, for a copy of it before its repair replaces it. */
  private recordTexts = new Map<StorageKey, string>();
  /** Files found unreadable whose content could not be kept (a full disk): never replaced. */
  private unkept = new Set<StateFile>();
  private asideRuns = new Map<StateFile, Promise<void>>();
  private writes = new Map<StorageKey, Promise<void>>();
  /** What the host was last given of each file written element by element, under a version. */
  private written = new Map<StorageKey, { version: string; list: readonly unknown[] }>();
  private versionPrefix = Math.random().toString(36).slice(2, 10);
  private versionCount = 0;
  /** The text of a list file as read at start, until the list made of it is adopted. */
  private readTexts = new Map<StorageKey, { version: string; text: string }>();
  /** Adoptions under way, each with a token that a write of the file takes away. */
  private adopting = new Map<StorageKey, object>();
  /** Files read in this run: only those are ever written, since the rest may need recovering. */
  private readThisRun = new Set<StorageKey>();
  private logRead: LogRead | undefined;
  private logOnDisk: LogOnDisk | undefined;
  /** Why the journal was kept aside though it could be read, for the reader that tells of it. */
  journalIgnored: string | undefined;
  /** How many of the journal's lines could not be read, the others being in the log. */
  journalSkipped = 0;

  private nextVersion(): string {
    return `${this.versionPrefix}-${++this.versionCount}`;
  }

  /**
   * Takes the list a store made of a file it read as what that file holds, once that is checked
   * element by element in idle slices (a long archive never holds up the page): the first save
   * then sends only what changed, instead of tens of megabytes. A list that differs from the file
   * in any character (another program's formatting, an element the store repaired) is written
   * whole the first time, as before.
   */
  adoptRead(key: StorageKey, list: readonly unknown[]): Promise<boolean> {
    const read = this.readTexts.get(key);
    this.readTexts.delete(key);
    if (!read || list.length === 0) return Promise.resolve(false);
    const token = {};
    this.adopting.set(key, token);
    const elements = [...list];
    const { text } = read;
    let index = 0;
    let at = 0;
    return new Promise((resolve) => {
      const step = () => {
        if (this.adopting.get(key) !== token) return resolve(false);
        const until = performance.now() + ADOPT_SLICE_MS;
        while (index < elements.length && performance.now() < until) {
          const piece = leadOf(index) + elementText(elements[index]);
          if (!text.startsWith(piece, at)) {
            this.adopting.delete(key);
            return resolve(false);
          }
          at += piece.length;
          index++;
        }
        if (index < elements.length) return idle(step);
        this.adopting.delete(key);
        const whole = text.length === at + 2 && text.endsWith("\n]");
        if (whole) this.written.set(key, { version: read.version, list: elements });
        resolve(whole);
      };
      idle(step);
    });
  }

  async init(): Promise<void> {
    if (this.filePaths) return;
    if (this.initPromise) return this.initPromise;
    this.initPromise = (async () => {
      try {
        const paths = await Promise.all(
          [...storageKeys.map((key) => stateFiles[key]), LOG_JOURNAL_FILE].map(stateFilePath),
        );
        this.journalPath = paths[storageKeys.length];
        this.filePaths = Object.fromEntries(storageKeys.map((key, i) => [key, paths[i]])) as Record<
          StorageKey,
          string
        >;
        this.initError = null;
      } catch (error) {
        this.initError = errorMessage(error);
        throw error;
      } finally {
        this.initPromise = null;
      }
    })();
    return this.initPromise;
  }

  ensureReady(): Record<StorageKey, string> {
    if (this.initError) throw new Error(`Storage initialization failed: ${this.initError}`);
    if (!this.filePaths) throw new Error("Storage paths are unavailable");
    return this.filePaths;
  }

  private async pathOf(key: StorageKey): Promise<string> {
    if (!this.filePaths) await this.init();
    return this.ensureReady()[key];
  }

  async readJson(key: StorageKey): Promise<unknown> {
    const path = await this.pathOf(key);
    await whileHeldByTest(path);
    this.readTexts.delete(key);
    const version = LIST_KEYS.has(key) ? this.nextVersion() : undefined;
    const text = await this.readText(key, path, version);
    if (text === null) return null;
    if (text.trim() === "") {
      this.unkept.delete(key);
      return null;
    }
    // Checking and parsing an archive of 50,000 entries takes the page hundreds of milliseconds
    // on a slow machine: both run in slices, and the window draws its frames between them.
    const pacer = new Pacer();
    if (text.length > LONG_TEXT_CHARS) await pacer.next();
    const scan = await scanJson(text, MAX_STATE_DEPTH, pacer);
    if (!scan) return this.damaged(key, path, `it nests deeper than ${MAX_STATE_DEPTH} levels`);
    let value: unknown;
    try {
      value = await parseScanned(text, scan, pacer);
    } catch (error) {
      return this.damaged(key, path, errorMessage(error));
    }
    this.unkept.delete(key);
    if (version !== undefined && Array.isArray(value)) this.readTexts.set(key, { version, text });
    else if (isRecord(value)) this.recordTexts.set(key, text);
    if (text.length > LONG_TEXT_CHARS) await nextTask();
    return value;
  }

  /**
   * A file's text, or null when it is missing or cannot be read as text; one that cannot is set
   * aside first. Any other failure (the text lost on its way) is passed on.
   */
  private readText(file: StateFile, path: string, version?: string): Promise<string | null> {
    return this.readOrSetAside(file, path, () => readTextFile(path, version));
  }

  private async readOrSetAside<T>(
    file: StateFile,
    path: string,
    read: () => Promise<T>,
  ): Promise<T | null> {
    try {
      return await read();
    } catch (error) {
      const message = errorMessage(error);
      if (!message.toLowerCase().includes("failed to read file")) throw error;
      if (isUnreadableFileFailure(message)) await this.moveAside(file, path);
      return null;
    }
  }

  /**
   * A file whose text is no JSON the app can take (cut short by a crash, say) reads as no data
   * once it is set aside, so the run saves again from then on, and the next start finds nothing
   * to keep again. When it cannot be set aside the read fails, and the file is never replaced.
   */
  private async damaged(key: StorageKey, path: string, cause: string): Promise<null> {
    await this.moveAside(key, path);
    if (this.mayReplace(key)) return null;
    throw new Error(
      `${stateFiles[key]} could not be read (${cause}), and no copy of it could be kept`,
    );
  }

  /**
   * Writes one file. Writes of a file run one after the other: a long one (an archive of tens of
   * megabytes) travels a different way to the host than a short one, and must not land after a
   * later write of the same file.
   */
  writeJson(key: StorageKey, value: unknown): Promise<void> {
    return this.inTurn(key, () =>
      key === "logs" ? this.writeLogNow(value) : this.writeNow(key, value),
    );
  }

  private inTurn(key: StorageKey, write: () => Promise<void>): Promise<void> {
    const previous = this.writes.get(key);
    const run = (previous ?? Promise.resolve()).catch(() => undefined).then(write);
    const settled = run.catch(() => undefined);
    this.writes.set(key, settled);
    void settled.then(() => {
      if (this.writes.get(key) === settled) this.writes.delete(key);
    });
    return run;
  }

  /** The largest file the host writes and reads back; tests make it small. */
  maxFileBytes = MAX_STATE_FILE_BYTES;

  /** Refuses to write a file whose unreadable content could not be kept. */
  private checkReplaceable(file: StateFile): void {
    if (this.mayReplace(file)) return;
    throw new Error(
      `${fileNames[file]} was left as it is: a copy of its unreadable content could not be kept`,
    );
  }

  private async writeNow(key: StorageKey, value: unknown): Promise<void> {
    const path = await this.pathOf(key);
    this.checkReplaceable(key);
    const last = this.written.get(key);
    this.written.delete(key);
    this.readTexts.delete(key);
    this.recordTexts.delete(key);
    this.adopting.delete(key);
    if (!keepsElementTexts(key, value)) {
      await this.writeWhole(key, path, serializeState(value));
      return;
    }
    // A progress tick or a finished download changes one element of thousands: the host keeps
    // what it wrote, so only the changed elements need to travel.
    const list = [...value];
    const version = this.nextVersion();
    const change = last && listChange(last.list, list);
    if (last && change) {
      try {
        const { from, to, text } = change;
        await writeTextFile(path, text, { version, base: last.version, from, to });
        this.written.set(key, { version, list });
        return;
      } catch (error) {
        // The host refuses such a change before touching the file or the text it keeps, so the
        // next change may still start from that version.
        if (TOO_LARGE_FAILURE.test(errorMessage(error))) {
          this.written.set(key, last);
          throw this.tooLarge(key);
        }
        // Otherwise the host no longer holds that version (another program wrote the file, or
        // the host started again): the whole file follows.
      }
    }
    await this.writeWhole(key, path, serializeList(list), version);
    this.written.set(key, { version, list });
  }

  private async writeWhole(
    key: StorageKey,
    path: string,
    text: string,
    version?: string,
  ): Promise<void> {
    // Each UTF-16 unit takes one to three bytes: only a text between the two bounds is measured.
    const max = this.maxFileBytes;
    if (text.length > max || (text.length * 3 > max && utf8Length(text) > max)) {
      throw this.tooLarge(key);
    }
    try {
      await writeTextFile(path, text, version === undefined ? undefined : { version });
    } catch (error) {
      throw TOO_LARGE_FAILURE.test(errorMessage(error)) ? this.tooLarge(key) : error;
    }
  }

  /**
   * A file that would pass the limit is left as it is, so it still reads back at the next start;
   * the user learns that changes are no longer saved. One toast a file, however often it saves.
   */
  private tooLarge(key: StorageKey): StateFileTooLargeError {
    const mebibytes = this.maxFileBytes / 1048576;
    const limit = Number.isInteger(mebibytes) ? `${mebibytes} MiB` : `${this.maxFileBytes} bytes`;
    toast.error(`${fileLabels[key]} is too large to save`, {
      id: `state-file-too-large-${key}`,
      description: `It would pass ${limit}, the most that can be read back at the next start. The saved copy is kept as it was; remove entries to save changes again.`,
    });
    return new StateFileTooLargeError(key, limit);
  }

  /**
   * Whether the key's file may be written: not when it was found unreadable and no copy of it
   * could be kept, since writing would destroy the only copy of the user's data.
   */
  mayReplace(key: StateFile): boolean {
    return !this.unkept.has(key);
  }

  /** Records that this run read the key's file, so its savers may write it. */
  noteRead(key: StorageKey): void {
    this.readThisRun.add(key);
  }

  forgetRead(key: StorageKey): void {
    this.readThisRun.delete(key);
  }

  forgetReads(): void {
    this.readThisRun.clear();
  }

  /** A file that may be written: read in this run, and not one whose bad content is unkept. */
  mayWrite(key: StorageKey): boolean {
    if (key === "logs" && !this.mayReplace("logJournal")) return false;
    return this.readThisRun.has(key) && this.mayReplace(key);
  }

  /** The copy kept of the key's file in this run, if any. */
  keptCopyOf(key: StateFile): string | undefined {
    return this.keptAside.get(key);
  }

  /**
   * The copy of the key's file made in this run since this was last asked, once: the reader that
   * asks tells the user, so each copy is told once however many read the file.
   */
  takeNewCopy(key: StateFile): string | undefined {
    const copy = this.untold.get(key);
    this.untold.delete(key);
    return copy;
  }

  /** Whether this run has kept a file aside, or left one alone for want of a copy. */
  keptAnyAside(): boolean {
    return this.keptAside.size > 0 || this.unkept.size > 0;
  }

  private kept(key: StateFile, copy: string): void {
    this.keptAside.set(key, copy);
    this.untold.set(key, copy);
    this.unkept.delete(key);
  }

  /**
   * Sets aside a file whose JSON the app cannot use (a record where a list belongs, a later
   * version's layout) before anything replaces it; true once it is kept. Moving keeps every byte
   * as it was, where writing the parsed value again would lose a repeated key or a number's
   * digits.
   */
  async keepAside(key: StorageKey): Promise<boolean> {
    await this.moveAside(key, await this.pathOf(key));
    return this.keptAside.has(key);
  }

  /**
   * Keeps a copy of a record file as last read, which stays in place until its repair replaces
   * it; true once a copy exists.
   */
  async keepCopy(key: StorageKey): Promise<boolean> {
    const text = this.recordTexts.get(key);
    if (text !== undefined) await this.copyAside(key, await this.pathOf(key), text);
    return this.keptAside.has(key);
  }

  /**
   * Two reads that find the same bad file at once (start-up reads the flags from several places)
   * share one keeping aside; each would otherwise pass the check before the other's copy exists.
   */
  private asideOnce(key: StateFile, keep: () => Promise<void>): Promise<void> {
    const running = this.asideRuns.get(key);
    if (running) return running;
    const run = keep().finally(() => this.asideRuns.delete(key));
    this.asideRuns.set(key, run);
    return run;
  }

  /** Keeps the text of a file, byte for byte as read; the original stays in place for now. */
  private copyAside(key: StorageKey, path: string, text: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      const copy = unreadableCopyPath(path);
      try {
        await writeTextFile(copy, text);
        this.kept(key, copy);
      } catch (error) {
        this.unkept.add(key);
        console.error(`Could not keep a copy of ${path}`, error);
      }
    });
  }

  /** Moves a file aside whole: its place then reads as no data, and its bytes stay exactly. */
  private moveAside(key: StateFile, path: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      try {
        this.kept(key, await moveUnreadableAside(path));
      } catch (error) {
        // A file that vanished meanwhile holds nothing to keep; any other file is still there.
        if (!isMissingFileFailure(errorMessage(error))) this.unkept.add(key);
      }
    });
  }

  // ---- the log: logs.json and its journal ---------------------------------------------------

  /**
   * The log as stored: the list in logs.json followed by the entries its journal adds. Anything
   * else logs.json holds is answered as it is, for the caller to keep aside. A journal that adds
   * to no logs.json there is is kept aside too, unless logs.json already holds all it has (a crash
   * between the two writes of a save).
   */
  private async readLog(): Promise<unknown> {
    this.logRead = undefined;
    this.logOnDisk = undefined;
    const base = await this.readJson("logs");
    const list = Array.isArray(base) ? base : undefined;
    const after = list && lastEntryId(list);
    const journal = await this.readLogJournal(list);
    if (!list) return base;
    const whole = journal.entries.length > 0 ? [...list, ...journal.entries] : list;
    this.logRead = { list: whole, after, journal: journal.state };
    return whole;
  }

  private async readLogJournal(
    base: readonly unknown[] | undefined,
  ): Promise<{ entries: Record<string, unknown>[]; state: LogRead["journal"] }> {
    await this.pathOf("logs");
    const path = this.journalPath!;
    this.journalIgnored = undefined;
    this.journalSkipped = 0;
    const fresh = { entries: [], state: "fresh" as const };
    const version = this.nextVersion();
    // Read line by line: bytes that are no text, or a line too long to read, cost only their line.
    const lines = await this.readOrSetAside("logJournal", path, () => readTextLines(path, version));
    if (lines === null || (lines.text.trim() === "" && lines.skipped === 0)) return fresh;
    const read = readJournal(lines.text, base && lastEntryId(base));
    if (read.kind === "continues") {
      // Lines that are no entries are skipped and the file is kept as it was; its entries are
      // read all the same, and the next save writes both files anew. A last line cut short is
      // what a kill while a line was added leaves: nothing to keep.
      this.journalSkipped = read.damaged + lines.skipped;
      if (this.journalSkipped > 0) await this.moveAside("logJournal", path);
      const clean = this.journalSkipped === 0 && !read.torn && !lines.partial;
      return {
        entries: read.entries,
        state: clean ? { version, lines: read.entries.length } : "rewrite",
      };
    }
    if (read.kind === "another") {
      if (base && savedSince(base, read.entries)) return fresh;
      this.journalIgnored = `it does not continue the ${stateFiles.logs} beside it`;
    } else {
      this.journalIgnored = "it is not a log journal this version can read";
    }
    await this.moveAside("logJournal", path);
    return fresh;
  }

  /**
   * Takes `list`, which the store made of the log it read, as what the log's files hold, when it
   * is the end of that log as read, the same objects: the next save then only adds what came
   * since. A log the store changed on its way in (an entry cleaned of a secret an earlier version
   * stored) is written whole the first time, as before.
   */
  adoptLog(list: readonly unknown[]): void {
    const read = this.logRead;
    this.logRead = undefined;
    if (!read || read.journal === "rewrite") return;
    const from = read.list.length - list.length;
    if (from < 0 || list.some((entry, i) => entry !== read.list[from + i])) return;
    this.logOnDisk = { list, after: read.after, journal: read.journal };
  }

  /**
   * Saves the log: the entries added since the last save go to the end of the journal; logs.json
   * is written whole only when the journal would pass its bound, or when the list is not the one
   * saved last with entries added (cleared, reloaded, relinked).
   */
  private async writeLogNow(value: unknown): Promise<void> {
    const path = await this.pathOf("logs");
    this.checkReplaceable("logs");
    this.checkReplaceable("logJournal");
    const disk = this.logOnDisk;
    // Until this save has landed, what the files hold is not known for certain.
    this.logOnDisk = undefined;
    const added = disk && Array.isArray(value) ? addedEntries(disk.list, value) : undefined;
    if (disk && added && Array.isArray(value) && disk.after !== undefined) {
      if (added.length === 0) {
        this.logOnDisk = { ...disk, list: value };
        return;
      }
      const { journal } = disk;
      const lines = journal === "fresh" ? 0 : journal.lines;
      if (lines + added.length <= MAX_JOURNAL_LINES) {
        const saved = await this.addToJournal(disk, added);
        if (saved) {
          this.logOnDisk = { list: value, after: disk.after, journal: saved };
          return;
        }
      }
    }
    await this.writeWhole("logs", path, serializeState(value));
    // A kill between the two writes must lose nothing and alarm no one: a test holds that moment.
    await whileHeldByTest(this.journalPath!);
    const after = Array.isArray(value) ? lastEntryId(value) : undefined;
    const version = this.nextVersion();
    // An empty log (or one whose last entry has no id) has no journal to continue it: the
    // journal then names none, and the next save writes logs.json whole again.
    await this.writeWhole("logs", this.journalPath!, journalHeader(after), version);
    if (Array.isArray(value) && after !== undefined) {
      this.logOnDisk = { list: value, after, journal: { version, lines: 0 } };
    }
  }

  /**
   * Adds entries to the journal: at its end, or as a new journal in place of a fresh one. Answers
   * the journal then, or nothing when the host no longer holds the journal this run knew
   * (another program wrote it), which only a whole write can mend.
   */
  private async addToJournal(
    disk: LogOnDisk,
    added: readonly unknown[],
  ): Promise<{ version: string; lines: number } | undefined> {
    const path = this.journalPath!;
    const text = journalLines(added);
    const version = this.nextVersion();
    if (disk.journal === "fresh") {
      await this.writeWhole("logs", path, journalHeader(disk.after) + text, version);
      return { version, lines: added.length };
    }
    try {
      await appendTextFile(path, text, { version, base: disk.journal.version });
    } catch (error) {
      const message = errorMessage(error);
      if (STALE_VERSION_FAILURE.test(message)) return undefined;
      if (TOO_LARGE_FAILURE.test(message)) throw this.tooLarge("logs");
      // The host took back what got in: the journal is as it was, and the next save adds again.
      this.logOnDisk = disk;
      throw error;
    }
    return { version, lines: disk.journal.lines + added.length };
  }

  getSettings = () => this.readJson("settings");
  saveSettings = (value: unknown) => this.writeJson("settings", value);
  getPresets = () => this.readJson("presets");
  savePresets = (value: unknown) => this.writeJson("presets", value);
  getLogs = () => this.readLog();
  saveLogs = (value: unknown) => this.writeJson("logs", value);
  getDownloads = () => this.readJson("downloads");
  saveDownloads = (value: unknown) => this.writeJson("downloads", value);
  getTools = () => this.readJson("tools");
  saveTools = (value: unknown) => this.writeJson("tools", value);
  getHistory = () => this.readJson("history");
  saveHistory = (value: unknown) => this.writeJson("history", value);
  getWatchlists = () => this.readJson("watchlists");
  saveWatchlists = (value: unknown) => this.writeJson("watchlists", value);
  getCollections = () => this.readJson("collections");
  saveCollections = (value: unknown) => this.writeJson("collections", value);
  getSourceRules = () => this.readJson("sourceRules");
  saveSourceRules = (value: unknown) => this.writeJson("sourceRules", value);
  getRuntimeFlags = () => this.readJson("runtimeFlags");
  saveRuntimeFlags = (value: unknown) => this.writeJson("runtimeFlags", value);
  getAiProfiles = () => this.readJson("aiProfiles");
  saveAiProfiles = (value: unknown) => this.writeJson("aiProfiles", value);
}

export let stateStorage = new StateStorage();

/**
 * Writes one state file now, outside the savers' schedule but under their rule: nothing in the
 * demo presentation, and never a file this run did not read, which may be one the user still
 * needs to recover.
 */
export async function writeStateFileNow(key: StorageKey, value: unknown): Promise<void> {
  if (isDemoMode()) return;
  if (!stateStorage.mayWrite(key)) {
    throw `${stateFiles[key]} could not be read at start, so it is left as it is`;
  }
  await stateStorage.writeJson(key, value);
}

/** Test seam: a fresh storage, as after a page load. */
export function resetStateStorageForTest(): void {
  stateStorage = new StateStorage();
}
