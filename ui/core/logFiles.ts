// The log's two files: logs.json, the list any version reads, and its journal, to which each save
// adds the lines that came since (see logJournal). What a crash or a damaged line leaves is read
// back with nothing lost that was saved.

import { appendTextFile, errorMessage, type TextLines } from "./commands";
import { whileHeldByTest } from "./heldByTest";
import {
  MAX_JOURNAL_LINES,
  addedEntries,
  journalHeader,
  journalLines,
  lastEntryId,
  readJournal,
  savedSince,
} from "./logJournal";
import {
  STALE_VERSION_FAILURE,
  TOO_LARGE_FAILURE,
  stateFiles,
  type StateFile,
  type StateFileTooLargeError,
} from "./stateFiles";
import { serializeState } from "./stateText";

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

/** What the log's files need of the storage that holds them. */
export interface LogFileAccess {
  /** logs.json read as any state file is: its value, or null. */
  readBase: () => Promise<unknown>;
  /** The paths of logs.json and of its journal, once the state folder is known. */
  paths: () => Promise<{ logs: string; journal: string }>;
  /** The journal read line by line, or null when it is missing or was set aside unread. */
  readLines: (path: string, version: string) => Promise<TextLines | null>;
  moveAside: (file: StateFile, path: string) => Promise<void>;
  /** Refuses to write a file whose unreadable content could not be kept. */
  checkReplaceable: (file: StateFile) => void;
  /** Writes one of the two files whole, within the state files' limit. */
  writeWhole: (path: string, text: string, version?: string) => Promise<void>;
  /** Tells that the log is too large to save, and answers the failure to throw. */
  tooLarge: () => StateFileTooLargeError;
  nextVersion: () => string;
}

/** logs.json and its journal, as far as this run knows them. */
export class LogFiles {
  private logRead: LogRead | undefined;
  private logOnDisk: LogOnDisk | undefined;
  /** Why the journal was kept aside though it could be read, for the reader that tells of it. */
  ignored: string | undefined;
  /** How many of the journal's lines could not be read, the others being in the log. */
  skipped = 0;

  constructor(private readonly access: LogFileAccess) {}

  /**
   * The log as stored: the list in logs.json followed by the entries its journal adds. Anything
   * else logs.json holds is answered as it is, for the caller to keep aside. A journal that adds
   * to no logs.json there is is kept aside too, unless logs.json already holds all it has (a crash
   * between the two writes of a save).
   */
  async read(): Promise<unknown> {
    this.logRead = undefined;
    this.logOnDisk = undefined;
    const base = await this.access.readBase();
    const list = Array.isArray(base) ? base : undefined;
    const after = list && lastEntryId(list);
    const journal = await this.readJournalFile(list);
    if (!list) return base;
    const whole = journal.entries.length > 0 ? [...list, ...journal.entries] : list;
    this.logRead = { list: whole, after, journal: journal.state };
    return whole;
  }

  private async readJournalFile(
    base: readonly unknown[] | undefined,
  ): Promise<{ entries: Record<string, unknown>[]; state: LogRead["journal"] }> {
    const { journal: path } = await this.access.paths();
    this.ignored = undefined;
    this.skipped = 0;
    const fresh = { entries: [], state: "fresh" as const };
    const version = this.access.nextVersion();
    // Read line by line: bytes that are no text, or a line too long to read, cost only their line.
    const lines = await this.access.readLines(path, version);
    if (lines === null || (lines.text.trim() === "" && lines.skipped === 0)) return fresh;
    const read = readJournal(lines.text, base && lastEntryId(base));
    if (read.kind === "continues") {
      // Lines that are no entries are skipped and the file is kept as it was; its entries are
      // read all the same, and the next save writes both files anew. A last line cut short is
      // what a kill while a line was added leaves: nothing to keep.
      this.skipped = read.damaged + lines.skipped;
      if (this.skipped > 0) await this.access.moveAside("logJournal", path);
      const clean = this.skipped === 0 && !read.torn && !lines.partial;
      return {
        entries: read.entries,
        state: clean ? { version, lines: read.entries.length } : "rewrite",
      };
    }
    if (read.kind === "another") {
      if (base && savedSince(base, read.entries)) return fresh;
      this.ignored = `it does not continue the ${stateFiles.logs} beside it`;
    } else {
      this.ignored = "it is not a log journal this version can read";
    }
    await this.access.moveAside("logJournal", path);
    return fresh;
  }

  /**
   * Takes `list`, which the store made of the log it read, as what the log's files hold, when it
   * is the end of that log as read, the same objects: the next save then only adds what came
   * since. A log the store changed on its way in (an entry cleaned of a secret an earlier version
   * stored) is written whole the first time, as before.
   */
  adopt(list: readonly unknown[]): void {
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
  async write(value: unknown): Promise<void> {
    const { logs: path, journal: journalPath } = await this.access.paths();
    this.access.checkReplaceable("logs");
    this.access.checkReplaceable("logJournal");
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
        const saved = await this.addToJournal(journalPath, disk, added);
        if (saved) {
          this.logOnDisk = { list: value, after: disk.after, journal: saved };
          return;
        }
      }
    }
    await this.access.writeWhole(path, serializeState(value));
    // A kill between the two writes must lose nothing and alarm no one: a test holds that moment.
    await whileHeldByTest(journalPath);
    const after = Array.isArray(value) ? lastEntryId(value) : undefined;
    const version = this.access.nextVersion();
    // An empty log (or one whose last entry has no id) has no journal to continue it: the
    // journal then names none, and the next save writes logs.json whole again.
    await this.access.writeWhole(journalPath, journalHeader(after), version);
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
    path: string,
    disk: LogOnDisk,
    added: readonly unknown[],
  ): Promise<{ version: string; lines: number } | undefined> {
    const text = journalLines(added);
    const version = this.access.nextVersion();
    if (disk.journal === "fresh") {
      await this.access.writeWhole(path, journalHeader(disk.after) + text, version);
      return { version, lines: added.length };
    }
    try {
      await appendTextFile(path, text, { version, base: disk.journal.version });
    } catch (error) {
      const message = errorMessage(error);
      if (STALE_VERSION_FAILURE.test(message)) return undefined;
      if (TOO_LARGE_FAILURE.test(message)) throw this.access.tooLarge();
      // The host took back what got in: the journal is as it was, and the next save adds again.
      this.logOnDisk = disk;
      throw error;
    }
    return { version, lines: disk.journal.lines + added.length };
  }
}
