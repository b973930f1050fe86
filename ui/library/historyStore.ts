// The archive of every finished or failed download and every clip, newest first.

import { create } from "zustand";
import { generateId } from "../core/commands";
import type { Chapter, JobOverrides, SourceRef } from "../engine/types";

export { historyDomain } from "../engine/links";

export interface HistoryEntry {
  id: string;
  url: string;
  title: string;
  thumbnail?: string;
  thumbnailSheet?: string;
  format?: string;
  fileSize?: number;
  outputPath?: string;
  outputPaths?: string[];
  /** The download found its file in the folder and did not write it (as on its job). */
  outputFoundInPlace?: boolean;
  mediaDurationSeconds?: number;
  presetId?: string;
  presetName?: string;
  downloadedAt: number;
  duration?: number;
  domain: string;
  status: "completed" | "failed";
  failReason?: string;
  overrides?: JobOverrides;
  sourceRef?: SourceRef;
  collectionId?: string;
  appliedRuleId?: string;
  hasChapters?: boolean;
  chapters?: Chapter[];
  isFavorite?: boolean;
  tags?: string[];
  notes?: string;
}

/**
 * What became of "history.json" at start: until it has been read, an empty archive says nothing
 * about the user's history. `copy` is where the content of a file that could not be read is kept;
 * a file left unread (the load stopped before it, or no copy could be kept) is never written.
 */
export type StoredHistory =
  | { state: "reading" }
  | { state: "read" }
  | { state: "unreadable"; copy: string }
  | { state: "unread" };

interface HistoryState {
  entries: HistoryEntry[];
  stored: StoredHistory;
  /** The user cleared the archive while history.json was still being read. */
  clearedWhileReading: boolean;
  setStored: (stored: StoredHistory) => void;
  setEntries: (entries: HistoryEntry[]) => void;
  addEntry: (entry: HistoryEntry) => void;
  removeEntry: (id: string) => void;
  toggleFavorite: (id: string) => void;
  addTag: (id: string, tag: string) => void;
  removeTag: (id: string, tag: string) => void;
  updateNote: (id: string, notes: string) => void;
  clearHistory: () => void;
  findByUrl: (url: string) => HistoryEntry[];
  trimToRetention: (count: number) => void;
}

/** The entries downloaded from exactly this link, in the archive's order (newest first). */
export function entriesOfUrl(entries: readonly HistoryEntry[], url: string): HistoryEntry[] {
  return entries.filter((entry) => entry.url === url);
}

export const useHistoryStore = create<HistoryState>()((set, get) => {
  const change = (id: string, edit: (entry: HistoryEntry) => HistoryEntry) =>
    set({ entries: get().entries.map((entry) => (entry.id === id ? edit(entry) : entry)) });
  return {
    entries: [],
    stored: { state: "reading" },
    clearedWhileReading: false,
    setStored: (stored) => set({ stored }),
    setEntries: (entries) => set({ entries }),
    addEntry: (entry) => set({ entries: [entry, ...get().entries] }),
    removeEntry: (id) => set({ entries: get().entries.filter((entry) => entry.id !== id) }),
    toggleFavorite: (id) => change(id, (entry) => ({ ...entry, isFavorite: !entry.isFavorite })),
    addTag: (id, tag) => change(id, (entry) => ({ ...entry, tags: [...(entry.tags ?? []), tag] })),
    removeTag: (id, tag) =>
      change(id, (entry) => ({
        ...entry,
        tags: (entry.tags ?? []).filter((item) => item !== tag),
      })),
    updateNote: (id, notes) => change(id, (entry) => ({ ...entry, notes })),
    clearHistory: () =>
      set({
        entries: [],
        clearedWhileReading: get().clearedWhileReading || get().stored.state === "reading",
      }),
    findByUrl: (url) => entriesOfUrl(get().entries, url),
    trimToRetention: (count) => {
      const entries = get().entries;
      // A limit under one entry (a fraction, or not a number at all) could only empty the
      // history; no setting means that.
      if (!(count >= 1) || entries.length <= count) return;
      set({ entries: entries.slice(0, Math.floor(count)) });
    },
  };
});

/**
 * The stored list as the archive keeps it. Every action finds entries by id, so an entry
 * without a usable id, or with the id of an earlier one (a hand-edited or merged file), gets a
 * new one: otherwise removing one entry would remove the other too. All else stays as stored.
 */
export function restoreHistoryEntries(list: HistoryEntry[]): HistoryEntry[] {
  const seen = new Set<string>();
  return list.map((entry) => {
    const id = entry.id as unknown;
    if (typeof id === "string" && id !== "" && !seen.has(id)) {
      seen.add(id);
      return entry;
    }
    const fresh = generateId();
    seen.add(fresh);
    return { ...entry, id: fresh };
  });
}
