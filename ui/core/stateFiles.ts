// The state files: their names, what each holds as the user knows it, which of them are lists
// written element by element, and the limits within which each is read and written.

import { LOG_JOURNAL_FILE } from "./logJournal";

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

export const fileNames: Record<StateFile, string> = { ...stateFiles, logJournal: LOG_JOURNAL_FILE };

/** What each file holds, as the user knows it. */
export const fileLabels: Record<StorageKey, string> = {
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
export const TOO_LARGE_FAILURE = /^Failed to write file: the text is larger than /;
// The host's refusal of a change or an addition to a file that is no longer the one it knew.
export const STALE_VERSION_FAILURE = /^Failed to write file: it no longer holds version /;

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

export const storageKeys = Object.keys(stateFiles) as StorageKey[];

/**
 * How deeply arrays and objects may nest in a state file. Records nest a few levels; a value
 * nested thousands deep could not even be written back (serialising recurses once per level,
 * and the whole load failed on it), so such a file is refused like text that is no JSON. The
 * host reads its own JSON with the same bound.
 */
export const MAX_STATE_DEPTH = 128;

/** The lists a save sends element by element: only the elements that changed travel. */
export const LIST_KEYS: ReadonlySet<StorageKey> = new Set(["downloads", "history"]);

/** Whether `value` is to be saved as such a list. */
export function keepsElementTexts(key: StorageKey, value: unknown): value is readonly unknown[] {
  return LIST_KEYS.has(key) && Array.isArray(value);
}
