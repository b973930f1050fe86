// The front end's one reader and writer of the state files, and the runtime flags that live in
// one of them without a store.
//
// Each file holds one JSON value, written whole with a two-space indent. A missing or blank
// file means no data. Before a file that exists but could not be read or parsed can be
// overwritten, the unreadable content is kept beside it and the user is told where, so a bad
// start never costs the user their data; once that copy exists the file reads as no data and
// saving goes on. Without a copy its read fails, and it is never replaced.

import { toast } from "sonner";
import {
  errorMessage,
  isDemoMode,
  readTextFile,
  renameFile,
  stateFilePath,
  writeTextFile,
} from "./commands";
import { parseScanned, scanJson } from "./jsonSlices";
import { nextTask, Pacer } from "./pacer";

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

/** Standard JSON with a two-space indent; unset optional members disappear on their own. */
export function serializeState(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

// Jobs and history entries are replaced, never changed in place, so an element that is the same
// object as at the last save still has the text written then: a save sends only the others. Only
// the length of each element's text is kept, not the text, which for an archive of tens of
// thousands of entries would hold tens of megabytes.
const elementSizes = new WeakMap<object, number>();

const LIST_KEYS: ReadonlySet<StorageKey> = new Set(["downloads", "history"]);

function keepsElementTexts(key: StorageKey, value: unknown): value is readonly unknown[] {
  return LIST_KEYS.has(key) && Array.isArray(value);
}

const ASCII = /^[\x00-\x7f]*$/;

/** How many bytes the host receives for `text`: the length of its UTF-8 form. */
export function utf8Length(text: string): number {
  // Nearly every element is ASCII, which the engine's own scan finds far faster than a loop.
  if (ASCII.test(text)) return text.length;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3; // a lone surrogate arrives as U+FFFD, three bytes too
  }
  return bytes;
}

/** An element's text in its list's file, as `serializeState` indents it; its length is kept. */
function elementText(element: unknown): string {
  // Raw line breaks only separate members (strings hold them escaped), so each one moves in.
  const text = (JSON.stringify(element, null, 2) ?? "null").replace(/\n/g, "\n  ");
  if (typeof element === "object" && element !== null) elementSizes.set(element, utf8Length(text));
  return text;
}

function elementSize(element: unknown): number {
  const kept =
    typeof element === "object" && element !== null ? elementSizes.get(element) : undefined;
  return kept ?? utf8Length(elementText(element));
}

// In the file, "[\n  " comes before the first element and ",\n  " before each other one: both
// four bytes, so an element and what comes before it take its length plus four.
const LEAD_BYTES = 4;
const leadOf = (index: number) => (index === 0 ? "[\n  " : ",\n  ");

/** `serializeState` of a list, character for character. */
export function serializeList(list: readonly unknown[]): string {
  if (list.length === 0) return "[]";
  return `[\n  ${list.map(elementText).join(",\n  ")}\n]`;
}

const ADOPT_SLICE_MS = 8;

export { nextTask };

// After a state file this long, what the caller makes of its value starts in a task of its own.
const LONG_TEXT_CHARS = 256 * 1024;

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 0);
}

/** A change of a file's text: its UTF-8 bytes `from` to `to` become `text`. */
export type TextChange = { from: number; to: number; text: string };

/**
 * The change that turns the file of the list `before`, as written, into that of `after`: the
 * elements between the unchanged ones at both ends, with what precedes each. None when either
 * list is empty, whose file is not written element by element.
 */
export function listChange(
  before: readonly unknown[],
  after: readonly unknown[],
): TextChange | null {
  if (before.length === 0 || after.length === 0) return null;
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before[head] === after[head]) head++;
  // The first element is preceded by the list's opening, the others by a comma: an element that
  // moves to or from the front changes with it, so the tail never reaches the first element.
  let tail = 0;
  const tailLimit = shorter - Math.max(head, 1);
  while (tail < tailLimit && before[before.length - 1 - tail] === after[after.length - 1 - tail]) {
    tail++;
  }
  let from = 0;
  for (let i = 0; i < head; i++) from += elementSize(before[i]) + LEAD_BYTES;
  let to = from;
  for (let i = head; i < before.length - tail; i++) to += elementSize(before[i]) + LEAD_BYTES;
  let text = "";
  for (let i = head; i < after.length - tail; i++) text += leadOf(i) + elementText(after[i]);
  return { from, to, text };
}

/** The name of the copy kept of an unreadable state file. */
export function unreadableCopyPath(path: string, now = new Date()): string {
  return `${path}.unreadable-${now.toISOString().replace(/:/g, "-")}`;
}

export function isMissingFileFailure(message: string): boolean {
  // The host reports an operating-system cause as "... (os error N)"; 2 is "no such file".
  return /\(os error 2\)/.test(message);
}

/**
 * The host's failure for a file that is there but cannot be read as text (not UTF-8, no access,
 * a folder). Other failures, such as a long text lost on its way to the page, say nothing about
 * the file.
 */
export function isUnreadableFileFailure(message: string): boolean {
  return message.toLowerCase().includes("failed to read file") && !isMissingFileFailure(message);
}

/** Moves a file that cannot be read out of the way, its bytes intact; answers where it went. */
export async function moveUnreadableAside(path: string): Promise<string> {
  const copy = unreadableCopyPath(path);
  await renameFile(path, copy);
  return copy;
}

/**
 * Tells the user that a file of theirs could not be read and where its content is kept, or that
 * it is left alone because no copy could be kept. The toast stays until it is closed: the user
 * may want that content back.
 */
export function tellUnreadableFile(name: string, copy: string | undefined): void {
  toast.error(`Could not read ${name}`, {
    id: `unreadable-${name}`,
    duration: Infinity,
    description: copy
      ? `Its content is kept as ${copy}. What the app saves from now on starts a new ${name}.`
      : "No copy of it could be kept, so it is left as it is and nothing is saved to it in this run.",
  });
}

export class StateStorage {
  initPromise: Promise<void> | null = null;
  initError: string | null = null;
  filePaths: Record<StorageKey, string> | null = null;
  /** Files already kept aside in this run, with their copies; a bad file is copied only once. */
  private keptAside = new Map<StorageKey, string>();
  /** Files found unreadable whose content could not be kept (a full disk): never replaced. */
  private unkept = new Set<StorageKey>();
  private asideRuns = new Map<StorageKey, Promise<void>>();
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
        const paths = await Promise.all(storageKeys.map((key) => stateFilePath(stateFiles[key])));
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
    this.readTexts.delete(key);
    const version = LIST_KEYS.has(key) ? this.nextVersion() : undefined;
    let text: string;
    try {
      text = await readTextFile(path, version);
    } catch (error) {
      const message = errorMessage(error);
      if (!message.toLowerCase().includes("failed to read file")) throw error;
      if (isUnreadableFileFailure(message)) await this.moveAside(key, path);
      return null;
    }
    if (text.trim() === "") {
      this.unkept.delete(key);
      return null;
    }
    // Checking and parsing an archive of 50,000 entries takes the page hundreds of milliseconds
    // on a slow machine: both run in slices, and the window draws its frames between them.
    const pacer = new Pacer();
    if (text.length > LONG_TEXT_CHARS) await pacer.next();
    const scan = await scanJson(text, MAX_STATE_DEPTH, pacer);
    if (!scan)
      return this.damaged(key, path, text, `it nests deeper than ${MAX_STATE_DEPTH} levels`);
    let value: unknown;
    try {
      value = await parseScanned(text, scan, pacer);
    } catch (error) {
      return this.damaged(key, path, text, errorMessage(error));
    }
    this.unkept.delete(key);
    if (version !== undefined && Array.isArray(value)) this.readTexts.set(key, { version, text });
    if (text.length > LONG_TEXT_CHARS) await nextTask();
    return value;
  }

  /**
   * A file whose text is no JSON the app can take (cut short by a crash, say) reads as no data
   * once its text is kept beside it, so the run saves again from then on. Without that copy the
   * read fails, and the file is never replaced.
   */
  private async damaged(key: StorageKey, path: string, text: string, cause: string): Promise<null> {
    await this.copyAside(key, path, text);
    if (this.keptAside.has(key)) return null;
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
    const previous = this.writes.get(key);
    const run = (previous ?? Promise.resolve())
      .catch(() => undefined)
      .then(() => this.writeNow(key, value));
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
    if (!this.mayReplace(key)) {
      throw new Error(
        `${stateFiles[key]} was left as it is: a copy of its unreadable content could not be kept`,
      );
    }
    const last = this.written.get(key);
    this.written.delete(key);
    this.readTexts.delete(key);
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
  mayReplace(key: StorageKey): boolean {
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
    return this.readThisRun.has(key) && this.mayReplace(key);
  }

  /** The copy kept of the key's file in this run, if any. */
  keptCopyOf(key: StorageKey): string | undefined {
    return this.keptAside.get(key);
  }

  /**
   * Keeps a copy of a file whose JSON the app cannot use (a record where a list belongs, say)
   * before anything replaces it; true once a copy exists.
   */
  async keepAside(key: StorageKey, value: unknown): Promise<boolean> {
    await this.copyAside(key, await this.pathOf(key), serializeState(value));
    return this.keptAside.has(key);
  }

  /**
   * Two reads that find the same bad file at once (start-up reads the flags from several places)
   * share one keeping aside; each would otherwise pass the check before the other's copy exists.
   */
  private asideOnce(key: StorageKey, keep: () => Promise<void>): Promise<void> {
    const running = this.asideRuns.get(key);
    if (running) return running;
    const run = keep().finally(() => this.asideRuns.delete(key));
    this.asideRuns.set(key, run);
    return run;
  }

  /** Keeps the text of a file that isn't JSON; the original stays in place for now. */
  private copyAside(key: StorageKey, path: string, text: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      const copy = unreadableCopyPath(path);
      try {
        await writeTextFile(copy, text);
        this.keptAside.set(key, copy);
        this.unkept.delete(key);
      } catch (error) {
        this.unkept.add(key);
        console.error(`Could not keep a copy of ${path}`, error);
      }
    });
  }

  /**
   * A file that exists but can't be read as text (not UTF-8, no access, a folder) reads as no
   * data; moving it aside keeps its bytes exactly, which a text copy could not.
   */
  private moveAside(key: StorageKey, path: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      try {
        const copy = await moveUnreadableAside(path);
        this.keptAside.set(key, copy);
        this.unkept.delete(key);
      } catch (error) {
        // A file that vanished meanwhile holds nothing to keep; any other file is still there.
        if (!isMissingFileFailure(errorMessage(error))) this.unkept.add(key);
      }
    });
  }

  getSettings = () => this.readJson("settings");
  saveSettings = (value: unknown) => this.writeJson("settings", value);
  getPresets = () => this.readJson("presets");
  savePresets = (value: unknown) => this.writeJson("presets", value);
  getLogs = () => this.readJson("logs");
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

// ---- runtime flags -------------------------------------------------------------------------

export type AppMode = "LITE" | "FULL" | "PORTABLE";

export interface RuntimeFlags {
  lastAppMode?: AppMode;
  fullSwitchAutoInstall?: boolean;
  addModeDefaultMigrated?: boolean;
  lastNotifiedAppUpdateVersion?: string;
  lastNotifiedToolUpdateVersions?: Record<string, string>;
  supportPromptDismissedAt?: number;
  supportPromptStarredAt?: number;
  supportPromptFeedbackAt?: number;
  /** Folders outside the app's own that it wrote into last, newest first (see writeFolders). */
  recentWriteFolders?: string[];
  /** What a run told the user just before it restarted the app, shown again until it is seen. */
  noticeAfterRestart?: NoticeAfterRestart;
  [member: string]: unknown;
}

export interface NoticeAfterRestart {
  title: string;
  description: string;
}

export interface SupportPromptState {
  dismissedAt: number | null;
  starredAt: number | null;
  feedbackAt: number | null;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A stored list together with what this run put into the store before the file was read: a job
 * a launch link added, the entry of a download that ended while a long history was still being
 * read, a follow added or a line logged meanwhile. The load never drops them. The run's records
 * count as they are now, so a change or a removal made meanwhile holds; they go first in a list
 * kept newest first, else last.
 */
export function withAddedMeanwhile<T extends { id: string }>(
  stored: T[],
  current: readonly T[],
  place: "first" | "last",
): T[] {
  const storedIds = new Set(stored.map((item) => item.id));
  const added = current.filter((item) => !storedIds.has(item.id));
  if (added.length === 0) return stored;
  return place === "first" ? [...added, ...stored] : [...stored, ...added];
}

export async function readRuntimeFlags(): Promise<RuntimeFlags> {
  await stateStorage.init();
  const value = await stateStorage.getRuntimeFlags();
  if (value === null || isRecord(value)) return (value ?? {}) as RuntimeFlags;
  // Anything but an object holds no flags; the next update replaces it, after a copy is kept.
  await stateStorage.keepAside("runtimeFlags", value);
  return {};
}

// Updates run one after another, so two changes made close together both take effect.
let flagsQueue: Promise<unknown> = Promise.resolve();

export function updateRuntimeFlags(change: (flags: RuntimeFlags) => RuntimeFlags): Promise<void> {
  const run = flagsQueue.then(async () => {
    const next = change(await readRuntimeFlags());
    await stateStorage.saveRuntimeFlags(next);
  });
  flagsQueue = run.catch(() => undefined);
  return run;
}

const appModes: readonly unknown[] = ["LITE", "FULL", "PORTABLE"];

/** Only a real edition counts: anything else would look like a switch and remove the tools. */
export async function getLastAppMode(): Promise<AppMode | null> {
  const mode = (await readRuntimeFlags()).lastAppMode;
  return appModes.includes(mode) ? (mode as AppMode) : null;
}
export const setLastAppMode = (mode: AppMode) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastAppMode: mode }));

export async function getFullSwitchAutoInstall(): Promise<boolean> {
  return (await readRuntimeFlags()).fullSwitchAutoInstall === true;
}
export const setFullSwitchAutoInstall = (value: boolean) =>
  updateRuntimeFlags((flags) => ({ ...flags, fullSwitchAutoInstall: value }));

export async function getAddModeDefaultMigrated(): Promise<boolean> {
  return (await readRuntimeFlags()).addModeDefaultMigrated === true;
}
export const setAddModeDefaultMigrated = (value: boolean) =>
  updateRuntimeFlags((flags) => ({ ...flags, addModeDefaultMigrated: value }));

export async function getLastNotifiedAppUpdateVersion(): Promise<string | null> {
  const version = (await readRuntimeFlags()).lastNotifiedAppUpdateVersion;
  return typeof version === "string" ? version : null;
}
export const setLastNotifiedAppUpdateVersion = (version: string) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastNotifiedAppUpdateVersion: version }));

export async function getLastNotifiedToolUpdateVersions(): Promise<Record<string, string>> {
  const versions = (await readRuntimeFlags()).lastNotifiedToolUpdateVersions;
  return isRecord(versions) ? (versions as Record<string, string>) : {};
}
export const setLastNotifiedToolUpdateVersions = (versions: Record<string, string>) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastNotifiedToolUpdateVersions: versions }));

export async function getNoticeAfterRestart(): Promise<NoticeAfterRestart | null> {
  const notice = (await readRuntimeFlags()).noticeAfterRestart;
  return isRecord(notice) &&
    typeof notice.title === "string" &&
    typeof notice.description === "string"
    ? { title: notice.title, description: notice.description }
    : null;
}
/** Keeps `notice` for the next start; without one, forgets the kept one. */
export const setNoticeAfterRestart = (notice?: NoticeAfterRestart) =>
  updateRuntimeFlags(({ noticeAfterRestart: _seen, ...flags }) =>
    notice ? { ...flags, noticeAfterRestart: notice } : flags,
  );

export async function getSupportPromptState(): Promise<SupportPromptState> {
  const flags = await readRuntimeFlags();
  return {
    dismissedAt: flags.supportPromptDismissedAt ?? null,
    starredAt: flags.supportPromptStarredAt ?? null,
    feedbackAt: flags.supportPromptFeedbackAt ?? null,
  };
}
export const dismissSupportPrompt = () =>
  updateRuntimeFlags((flags) => ({ ...flags, supportPromptDismissedAt: Date.now() }));
export const markSupportPromptStarred = () =>
  updateRuntimeFlags((flags) => {
    const now = Date.now();
    return { ...flags, supportPromptDismissedAt: now, supportPromptStarredAt: now };
  });
export const markSupportPromptFeedback = () =>
  updateRuntimeFlags((flags) => {
    const now = Date.now();
    return { ...flags, supportPromptDismissedAt: now, supportPromptFeedbackAt: now };
  });
