// The front end's one reader and writer of the state files.
//
// Each file holds one JSON value, written whole with a two-space indent. A missing or blank
// file means no data. A file that exists but could not be read, parsed or used is set aside
// whole, its bytes intact, before anything can replace it, and whoever reads it tells the user
// where (see unreadableFileReports): a bad start never costs the user their data, and one damage is kept and
// told once. Once it is set aside the file reads as no data and saving goes on. When it cannot be
// set aside its read fails, and it is never replaced.

import { toast } from "sonner";
import {
  errorMessage,
  isDemoMode,
  readTextFile,
  readTextLines,
  stateFilePath,
  writeTextFile,
} from "./commands";
import { UnreadableStateFiles } from "./unreadableStateFiles";
import { whileHeldByTest } from "./heldByTest";
import { isUnreadableFileFailure } from "./hostFailures";
import { parseScanned, scanJson } from "./jsonSlices";
import { ListVersions } from "./listVersions";
import { LogFiles } from "./logFiles";
import { LOG_JOURNAL_FILE } from "./logJournal";
import { isRecord } from "./records";
import { nextTask, Pacer } from "./pacer";
import {
  LIST_KEYS,
  MAX_STATE_DEPTH,
  MAX_STATE_FILE_BYTES,
  StateFileTooLargeError,
  TOO_LARGE_FAILURE,
  fileLabels,
  keepsElementTexts,
  stateFiles,
  storageKeys,
  type StateFile,
  type StorageKey,
} from "./stateFiles";
import { listChange, serializeList, serializeState, utf8Length } from "./stateText";

export {
  MAX_STATE_DEPTH,
  MAX_STATE_FILE_BYTES,
  StateFileTooLargeError,
  stateFiles,
  type StateFile,
  type StorageKey,
} from "./stateFiles";
export { nextTask };

// After a state file this long, what the caller makes of its value starts in a task of its own.
const LONG_TEXT_CHARS = 256 * 1024;

export class StateStorage {
  initPromise: Promise<void> | null = null;
  initError: string | null = null;
  filePaths: Record<StorageKey, string> | null = null;
  /** The log's journal, beside logs.json; resolved with the others. */
  private journalPath: string | null = null;
  private asides = new UnreadableStateFiles();
  private lists = new ListVersions();
  /** The text of a record file as last read, for a copy of it before its repair replaces it. */
  private recordTexts = new Map<StorageKey, string>();
  private writes = new Map<StorageKey, Promise<void>>();
  /** Files read in this run: only those are ever written, since the rest may need recovering. */
  private readThisRun = new Set<StorageKey>();
  private log = new LogFiles({
    readBase: () => this.readJson("logs"),
    paths: async () => ({ logs: await this.pathOf("logs"), journal: this.journalPath! }),
    // Line by line: bytes that are no text, or a line too long to read, cost only their line.
    readLines: (path, version) =>
      this.readOrSetAside("logJournal", path, () => readTextLines(path, version)),
    moveAside: (file, path) => this.asides.moveAside(file, path),
    checkReplaceable: (file) => this.asides.checkReplaceable(file),
    writeWhole: (path, text, version) => this.writeWhole("logs", path, text, version),
    tooLarge: () => this.tooLarge("logs"),
    nextVersion: () => this.lists.next(),
  });

  /** Why the journal was kept aside though it could be read, for the reader that tells of it. */
  get journalIgnored(): string | undefined {
    return this.log.ignored;
  }

  /** How many of the journal's lines could not be read, the others being in the log. */
  get journalSkipped(): number {
    return this.log.skipped;
  }

  /** Takes the list a store made of a file it read as what that file holds (see ListVersions). */
  adoptRead(key: StorageKey, list: readonly unknown[]): Promise<boolean> {
    return this.lists.adoptRead(key, list);
  }

  /** Takes the list the store made of the log it read as what the log's files hold. */
  adoptLog(list: readonly unknown[]): void {
    this.log.adopt(list);
  }

  // What was kept aside in this run, and what may be replaced (see UnreadableStateFiles).
  mayReplace(key: StateFile): boolean {
    return this.asides.mayReplace(key);
  }

  keptCopyOf(key: StateFile): string | undefined {
    return this.asides.keptCopyOf(key);
  }

  takeNewCopy(key: StateFile): string | undefined {
    return this.asides.takeNewCopy(key);
  }

  keptAnyAside(): boolean {
    return this.asides.keptAnyAside();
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
    this.lists.forgetReadText(key);
    const version = LIST_KEYS.has(key) ? this.lists.next() : undefined;
    const text = await this.readText(key, path, version);
    if (text === null) return null;
    if (text.trim() === "") {
      this.asides.foundReadable(key);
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
    this.asides.foundReadable(key);
    if (version !== undefined && Array.isArray(value)) this.lists.noteReadText(key, version, text);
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
      if (isUnreadableFileFailure(message)) await this.asides.moveAside(file, path);
      return null;
    }
  }

  /**
   * A file whose text is no JSON the app can take (cut short by a crash, say) reads as no data
   * once it is set aside, so the run saves again from then on, and the next start finds nothing
   * to keep again. When it cannot be set aside the read fails, and the file is never replaced.
   */
  private async damaged(key: StorageKey, path: string, cause: string): Promise<null> {
    await this.asides.moveAside(key, path);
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
      key === "logs" ? this.log.write(value) : this.writeNow(key, value),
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

  private async writeNow(key: StorageKey, value: unknown): Promise<void> {
    const path = await this.pathOf(key);
    this.asides.checkReplaceable(key);
    const last = this.lists.takeWritten(key);
    this.recordTexts.delete(key);
    if (!keepsElementTexts(key, value)) {
      await this.writeWhole(key, path, serializeState(value));
      return;
    }
    // A progress tick or a finished download changes one element of thousands: the host keeps
    // what it wrote, so only the changed elements need to travel.
    const list = [...value];
    const version = this.lists.next();
    const change = last && listChange(last.list, list);
    if (last && change) {
      try {
        const { from, to, text } = change;
        await writeTextFile(path, text, { version, base: last.version, from, to });
        this.lists.keepWritten(key, version, list);
        return;
      } catch (error) {
        // The host refuses such a change before touching the file or the text it keeps, so the
        // next change may still start from that version.
        if (TOO_LARGE_FAILURE.test(errorMessage(error))) {
          this.lists.keepWritten(key, last.version, last.list);
          throw this.tooLarge(key);
        }
        // Otherwise the host no longer holds that version (another program wrote the file, or
        // the host started again): the whole file follows.
      }
    }
    await this.writeWhole(key, path, serializeList(list), version);
    this.lists.keepWritten(key, version, list);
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

  /**
   * Sets aside a file whose JSON the app cannot use (a record where a list belongs, a later
   * version's layout) before anything replaces it; true once it is kept. Moving keeps every byte
   * as it was, where writing the parsed value again would lose a repeated key or a number's
   * digits.
   */
  async keepAside(key: StorageKey): Promise<boolean> {
    await this.asides.moveAside(key, await this.pathOf(key));
    return this.keptCopyOf(key) !== undefined;
  }

  /**
   * Keeps a copy of a record file as last read, which stays in place until its repair replaces
   * it; true once a copy exists.
   */
  async keepCopy(key: StorageKey): Promise<boolean> {
    const text = this.recordTexts.get(key);
    if (text !== undefined) await this.asides.copyAside(key, await this.pathOf(key), text);
    return this.keptCopyOf(key) !== undefined;
  }

  getSettings = () => this.readJson("settings");
  saveSettings = (value: unknown) => this.writeJson("settings", value);
  getPresets = () => this.readJson("presets");
  savePresets = (value: unknown) => this.writeJson("presets", value);
  getLogs = () => this.log.read();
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
