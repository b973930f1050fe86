// What the Library screen decides about follows: which links can be followed, the follow built
// from the form, the patch an edit writes, and the texts of a follow's schedule.

import { checkIntervalHours } from "./followChecker";
import type { Watchlist } from "./libraryStore";

export const NOT_A_YOUTUBE_LINK =
  "Following is currently for YouTube channels and playlists. Paste a YouTube link.";

// YouTube's main host or its short-link host, optionally after "http(s)://" and "www."; the
// mobile and music sites are not followed.
const FOLLOWABLE = /^(?:https?:\/\/)?(?:www\.)?(?:youtube\.com|youtu\.be)\//i;

export function isFollowableUrl(text: string): boolean {
  return FOLLOWABLE.test(text.trim());
}

/**
 * The link a follow stores. One typed without "https://" gets it: yt-dlp is given web links only,
 * so a follow of "youtube.com/@name" would otherwise fail every check.
 */
export function followUrl(text: string): string {
  const link = text.trim();
  return /^https?:\/\//i.test(link) ? link : `https://${link}`;
}

export function followKind(url: string): Watchlist["kind"] {
  return /playlist|list=/i.test(url) ? "youtube-playlist" : "youtube-channel";
}

export const hoursText = (hours: number) => `${hours} hour${hours === 1 ? "" : "s"}`;

/** The choices of the form and the edit dialog. */
export interface FollowChoices {
  firstRunMode: "future-only" | "backlog";
  intervalHours: number;
  deliveryMode: "queue" | "start";
  collectionId?: string;
  presetId?: string;
  maxItemsPerCheck: number;
}

export const DEFAULT_CHOICES: FollowChoices = {
  firstRunMode: "future-only",
  intervalHours: 6,
  deliveryMode: "queue",
  maxItemsPerCheck: 25,
};

export const INTERVAL_CHOICES = [1, 3, 6, 12, 24] as const;
export const ITEMS_CHOICES = [5, 10, 25, 50] as const;

/** The follow the form adds: the name or a name by kind, the link, the choices. */
export function newFollow(
  name: string,
  link: string,
  choices: FollowChoices,
): Omit<Watchlist, "id"> {
  const url = followUrl(link);
  const kind = followKind(url);
  const follow: Omit<Watchlist, "id"> = {
    label: name.trim() || (kind === "youtube-playlist" ? "YouTube playlist" : "YouTube channel"),
    url,
    kind,
    enabled: true,
    intervalHours: choices.intervalHours,
    maxItemsPerCheck: choices.maxItemsPerCheck,
    firstRunMode: choices.firstRunMode,
    deliveryMode: choices.deliveryMode,
  };
  if (choices.collectionId) follow.collectionId = choices.collectionId;
  if (choices.presetId) follow.presetId = choices.presetId;
  return follow;
}

/**
 * What saving the edit dialog writes: the fields the dialog edits, and, when the link changed,
 * the cleared check results, so the next check is a first check again. Check results recorded
 * while the dialog was open are kept.
 */
export function editPatch(
  stored: Watchlist,
  edited: { label: string; url: string } & FollowChoices,
): { patch: Partial<Watchlist>; sourceChanged: boolean } {
  const url = followUrl(edited.url);
  const sourceChanged = stored.url.trim() !== url;
  const patch: Partial<Watchlist> = {
    label: edited.label.trim() || "YouTube follow",
    url,
    kind: followKind(url),
    intervalHours: edited.intervalHours,
    maxItemsPerCheck: edited.maxItemsPerCheck,
    firstRunMode: edited.firstRunMode,
    deliveryMode: edited.deliveryMode,
    collectionId: edited.collectionId || undefined,
    presetId: edited.presetId || undefined,
  };
  if (sourceChanged) {
    Object.assign(patch, {
      initializedAt: undefined,
      lastCheckedAt: undefined,
      lastSuccessAt: undefined,
      lastError: undefined,
      lastDiscoveredCount: undefined,
      lastQueuedCount: undefined,
    });
  }
  return { patch, sourceChanged };
}

const localTime = (ms: number) => new Date(ms).toLocaleString();

/** "Every 6 hours · Queues new uploads · Checked: … · Next: …". */
export function scheduleLine(follow: Watchlist): string {
  const hours = checkIntervalHours(follow);
  const delivery = follow.deliveryMode === "start" ? "Starts new uploads" : "Queues new uploads";
  const last = typeof follow.lastSuccessAt === "number" ? follow.lastSuccessAt : undefined;
  const next = !follow.enabled
    ? "Paused"
    : last === undefined
      ? "After first check"
      : localTime(last + hours * 3_600_000);
  return [
    `Every ${hoursText(hours)}`,
    delivery,
    `Checked: ${last === undefined ? "Not checked yet" : localTime(last)}`,
    `Next: ${next}`,
  ].join(" · ");
}

/** Follows whose label and link, joined by a blank, contain the search. */
export function matchingFollows(follows: readonly Watchlist[], search: string): Watchlist[] {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return [...follows];
  return follows.filter((follow) =>
    `${String(follow.label ?? "")} ${String(follow.url ?? "")}`.toLowerCase().includes(wanted),
  );
}
