// The user's library besides the history: follows, folders, source rules, and the follow
// checker's short in-memory activity feed.

import { create } from "zustand";
import { generateId } from "../core/commands";
import type { ChapterMode } from "../engine/types";

export interface Watchlist {
  id: string;
  label: string;
  url: string;
  kind: "youtube-playlist" | "youtube-channel";
  enabled: boolean;
  intervalHours: number;
  maxItemsPerCheck: number;
  firstRunMode: "future-only" | "backlog" | "ask";
  deliveryMode?: "queue" | "start";
  collectionId?: string;
  presetId?: string;
  chapterMode?: ChapterMode;
  initializedAt?: number;
  lastCheckedAt?: number;
  lastSuccessAt?: number;
  lastDiscoveredCount?: number;
  lastQueuedCount?: number;
  lastError?: string;
}

export interface Collection {
  id: string;
  name: string;
  tags: string[];
  createdAt: number;
  folder?: string;
  presetId?: string;
}

export type SourceRuleMatchType = "domain" | "watchlist" | "creator" | "playlist";

export interface SourceRule {
  id: string;
  name: string;
  enabled: boolean;
  priority: number;
  match: { type: SourceRuleMatchType | (string & {}); value: string };
  presetId?: string;
  collectionId?: string;
  downloadDir?: string;
  filenameTemplate?: string;
  chapterMode?: ChapterMode;
}

export interface LibraryActivity {
  id: string;
  createdAt: number;
  watchlistId: string;
  kind: "checked" | "queued" | "error" | "paused" | "resumed";
  detail: string;
}

export const MAX_ACTIVITY = 120;

/** Shallow merge where a key set to undefined clears the field. */
function mergePatch<T extends object>(record: T, patch: Partial<T>): T {
  const merged = { ...record, ...patch } as Record<string, unknown>;
  for (const key of Object.keys(patch)) {
    if (merged[key] === undefined) delete merged[key];
  }
  return merged as T;
}

interface LibraryState {
  watchlists: Watchlist[];
  collections: Collection[];
  rules: SourceRule[];
  activity: LibraryActivity[];
  setWatchlists: (list: Watchlist[]) => void;
  setCollections: (list: Collection[]) => void;
  setRules: (list: SourceRule[]) => void;
  addWatchlist: (watchlist: Omit<Watchlist, "id">) => string;
  updateWatchlist: (id: string, patch: Partial<Watchlist>) => void;
  removeWatchlist: (id: string) => void;
  addCollection: (collection: Omit<Collection, "id" | "createdAt">) => string;
  updateCollection: (id: string, patch: Partial<Collection>) => void;
  removeCollection: (id: string) => void;
  addRule: (rule: Omit<SourceRule, "id" | "priority">) => string;
  updateRule: (id: string, patch: Partial<SourceRule>) => void;
  removeRule: (id: string) => void;
  addActivity: (line: Omit<LibraryActivity, "id" | "createdAt">) => void;
}

export const useLibraryStore = create<LibraryState>()((set, get) => ({
  watchlists: [],
  collections: [],
  rules: [],
  activity: [],
  setWatchlists: (watchlists) => set({ watchlists }),
  setCollections: (collections) => set({ collections }),
  setRules: (rules) => set({ rules }),
  addWatchlist: (watchlist) => {
    const id = generateId();
    set({ watchlists: [...get().watchlists, { ...watchlist, id }] });
    return id;
  },
  updateWatchlist: (id, patch) =>
    set({
      watchlists: get().watchlists.map((item) => (item.id === id ? mergePatch(item, patch) : item)),
    }),
  removeWatchlist: (id) => set({ watchlists: get().watchlists.filter((item) => item.id !== id) }),
  addCollection: (collection) => {
    const id = generateId();
    set({ collections: [...get().collections, { ...collection, id, createdAt: Date.now() }] });
    return id;
  },
  updateCollection: (id, patch) =>
    set({
      collections: get().collections.map((item) =>
        item.id === id ? mergePatch(item, patch) : item,
      ),
    }),
  removeCollection: (id) =>
    set({ collections: get().collections.filter((item) => item.id !== id) }),
  addRule: (rule) => {
    const id = generateId();
    const highest = Math.max(
      0,
      ...get()
        .rules.map((item) => item.priority)
        .filter(Number.isFinite),
    );
    set({ rules: [...get().rules, { ...rule, id, priority: highest + 1 }] });
    return id;
  },
  updateRule: (id, patch) =>
    set({ rules: get().rules.map((item) => (item.id === id ? mergePatch(item, patch) : item)) }),
  removeRule: (id) => set({ rules: get().rules.filter((item) => item.id !== id) }),
  addActivity: (line) =>
    set({
      activity: [{ ...line, id: generateId(), createdAt: Date.now() }, ...get().activity].slice(
        0,
        MAX_ACTIVITY,
      ),
    }),
}));
