// Complete records for tests; each test lays over it only the fields it is about.

import type { DownloadJob } from "../engine/types";
import type { HistoryEntry } from "../library/historyStore";
import type { Watchlist } from "../library/libraryStore";

export function testJob(fields: Partial<DownloadJob> = {}): DownloadJob {
  return {
    id: "job-1",
    url: "https://example.com/video",
    status: "Queued",
    phase: "Resolving formats",
    statusDetail: "",
    progress: 0,
    thumbnailStatus: "pending",
    subtitleStatus: "idle",
    fallbackUsed: false,
    resumeBehavior: "continue",
    presetId: "default",
    createdAt: 1,
    statusChangedAt: 1,
    queueOrder: 1,
    ...fields,
  };
}

/** A finished download's history entry, numbered so that lists of them stay distinct. */
export function testHistoryEntry(i: number): HistoryEntry {
  return {
    id: `h${i}`,
    url: `https://example.com/${i}`,
    title: `${i}`,
    downloadedAt: i,
    domain: "example.com",
    status: "completed",
  };
}

export function testWatchlist(fields: Partial<Watchlist> = {}): Watchlist {
  return {
    id: "w1",
    label: "Talks",
    url: "https://www.youtube.com/@talks",
    kind: "youtube-channel",
    enabled: true,
    intervalHours: 6,
    maxItemsPerCheck: 10,
    firstRunMode: "future-only",
    ...fields,
  };
}
