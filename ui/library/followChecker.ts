// The follow checker: lists a followed channel or playlist through yt-dlp, decides which items
// are new, and queues each new one as a job carrying the follow's id, so its download writes the
// follow's own archive. A timer of the root view runs a pass over every due follow; the Library
// screen runs a check on demand.
//
// What a follow has seen lives in "watchlist-<id>.txt", which only yt-dlp writes: the baseline
// run of a "future-only" follow records everything that exists, and every download of a follow
// records its item. The checker only reads it.

import { errorMessage } from "../core/commands";
import { addLog } from "../core/logs";
import { provideRootServices } from "../core/services";
import { useSettingsStore } from "../core/settings";
import { readWatchlistArchiveIds, watchlistArchivePath } from "../engine/archives";
import { appendCookiesArgs, redactSecrets } from "../engine/commandBuilder";
import { useJobsStore } from "../engine/jobs";
import { listFlatPlaylist } from "../engine/linkCheck";
import { isDownloadableUrl, UNDOWNLOADABLE_LINK_MESSAGE } from "../engine/links";
import { fillQueueSlots } from "../engine/scheduler";
import { resolveTool, runTool, ytDlpChildEnv } from "../engine/toolInvocation";
import type { JobOverrides, PlaylistEntry, SourceRef } from "../engine/types";
import { useLibraryStore, type Watchlist } from "./libraryStore";
import { applySourceRuleOverrides, matchSourceRule } from "./sourceRules";

export const BASELINE_TIMEOUT_MS = 120_000;
export const BASELINE_FAILED_TEXT = "Could not create the future-only baseline.";
export const LAST_ERROR_LIMIT = 280;
const HOUR_MS = 3_600_000;
const DEFAULT_INTERVAL_HOURS = 6;
const DEFAULT_ITEMS_PER_CHECK = 25;

/** "1 item", "2 items". */
function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** The first `count` characters (code points): a cut never splits an emoji into halves. */
function firstCharacters(text: string, count: number): string {
  let end = 0;
  let taken = 0;
  for (const character of text) {
    if (taken === count) break;
    end += character.length;
    taken += 1;
  }
  return text.slice(0, end);
}

/** A stored number that is usable as a count or an interval: finite and above 0. */
function positive(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

/** Hours between two scheduled checks: at least 1, and 6 when the follow names none. */
export function checkIntervalHours(watchlist: Pick<Watchlist, "intervalHours">): number {
  return Math.max(1, positive(watchlist.intervalHours) ?? DEFAULT_INTERVAL_HOURS);
}

/** Most items one check queues: at least 1, and 25 when the follow names none. */
export function itemsPerCheck(watchlist: Pick<Watchlist, "maxItemsPerCheck">): number {
  return Math.max(1, positive(watchlist.maxItemsPerCheck) ?? DEFAULT_ITEMS_PER_CHECK);
}

/** Whether the scheduler should check this follow now. */
export function isFollowDue(watchlist: Watchlist, now: number): boolean {
  if (watchlist.enabled !== true || watchlist.firstRunMode === "ask") return false;
  const last = watchlist.lastCheckedAt;
  if (typeof last !== "number" || !Number.isFinite(last)) return true;
  // A last check in the future means the clock was put back; waiting for the clock to pass it
  // again could leave the follow unchecked for days.
  if (last > now) return true;
  return now - last >= checkIntervalHours(watchlist) * HOUR_MS;
}

/**
 * The listed items worth queueing: not in the follow's archive and not the exact link of any
 * job already in the list, whatever its status; in listing order, at most `limit`.
 */
export function newFollowItems(
  entries: readonly PlaylistEntry[],
  archived: ReadonlySet<string>,
  jobUrls: ReadonlySet<string>,
  limit: number,
): PlaylistEntry[] {
  return entries
    .filter((entry) => !archived.has(entry.id) && !jobUrls.has(entry.url))
    .slice(0, limit);
}

const library = () => useLibraryStore.getState();

function withoutAbsent<T extends object>(record: T): T {
  const out = {} as T;
  for (const [key, value] of Object.entries(record))
    if (value !== undefined && value !== "") Object.assign(out, { [key]: value });
  return out;
}

/** Records every item of the listing in the follow's archive, without downloading any. */
async function writeBaseline(watchlist: Watchlist): Promise<void> {
  if (!isDownloadableUrl(watchlist.url)) throw new Error(UNDOWNLOADABLE_LINK_MESSAGE);
  const args = ["--flat-playlist", "--skip-download", "--force-write-archive"];
  args.push("--download-archive", await watchlistArchivePath(watchlist.id));
  // A private playlist lists only with the user's cookies; the baseline must see what the
  // listing saw, or a "future only" follow of it could never start.
  appendCookiesArgs(args);
  args.push(watchlist.url);
  const ytDlp = await resolveTool("yt-dlp");
  const result = await runTool(ytDlp, "yt-dlp", args, {
    env: ytDlpChildEnv(),
    timeoutMs: BASELINE_TIMEOUT_MS,
  });
  if (result.code !== 0) throw new Error(result.stderr.trim() || BASELINE_FAILED_TEXT);
}

/** Queues one new item with the follow's folder, preset and source rules; answers nothing. */
function queueItem(watchlist: Watchlist, item: PlaylistEntry): void {
  const { rules, collections } = library();
  const folder = watchlist.collectionId
    ? collections.find((collection) => collection.id === watchlist.collectionId)
    : undefined;
  const sourceRef: SourceRef = { watchlistId: watchlist.id };
  const rule = matchSourceRule(item.url, sourceRef, rules);
  const merged = applySourceRuleOverrides(undefined, rule, folder);
  const presetId = rule?.presetId || watchlist.presetId || folder?.presetId || "default";
  const placement = withoutAbsent({
    sourceRef,
    collectionId: rule?.collectionId || watchlist.collectionId,
    appliedRuleId: rule?.id,
  });
  const overrides: JobOverrides = withoutAbsent({
    ...merged,
    chapterMode: rule?.chapterMode || watchlist.chapterMode,
    ...placement,
    origin: "app" as const,
  });
  const jobs = useJobsStore.getState();
  const id = jobs.addJob(item.url, presetId, overrides);
  jobs.updateJob(
    id,
    withoutAbsent({ title: item.title, mediaDurationSeconds: item.durationSeconds, ...placement }),
  );
}

/** Steps after the listing; throws whatever goes wrong, for the caller to record. */
async function checkListed(watchlist: Watchlist): Promise<number> {
  const listing = await listFlatPlaylist(watchlist.url);
  const archived = await readWatchlistArchiveIds(watchlist.id);
  const discovered = listing.entries.length;

  if (watchlist.initializedAt === undefined && watchlist.firstRunMode === "future-only") {
    await writeBaseline(watchlist);
    const now = Date.now();
    library().updateWatchlist(watchlist.id, {
      initializedAt: now,
      lastSuccessAt: now,
      lastError: undefined,
      lastDiscoveredCount: discovered,
      lastQueuedCount: 0,
    });
    library().addActivity({
      watchlistId: watchlist.id,
      kind: "checked",
      detail: `Baseline recorded: ${counted(discovered, "item")} discovered`,
    });
    return 0;
  }

  // The jobs as they are now, after the listing: items another check queued meanwhile count.
  const jobUrls = new Set(useJobsStore.getState().jobs.map((job) => job.url));
  const items = newFollowItems(listing.entries, archived, jobUrls, itemsPerCheck(watchlist));
  for (const item of items) queueItem(watchlist, item);

  const now = Date.now();
  library().updateWatchlist(watchlist.id, {
    initializedAt: watchlist.initializedAt ?? now,
    lastSuccessAt: now,
    lastError: undefined,
    lastDiscoveredCount: discovered,
    lastQueuedCount: items.length,
  });
  library().addActivity(
    items.length > 0
      ? {
          watchlistId: watchlist.id,
          kind: "queued",
          detail: `${counted(items.length, "new item")} queued`,
        }
      : {
          watchlistId: watchlist.id,
          kind: "checked",
          detail: `Checked ${counted(discovered, "item")}; nothing new`,
        },
  );

  const delivery =
    watchlist.deliveryMode ?? useSettingsStore.getState().settings.watchlistDeliveryMode;
  const anyPaused = useJobsStore.getState().jobs.some((job) => job.status === "Paused");
  if (items.length > 0 && delivery === "start" && !anyPaused) fillQueueSlots();
  addLog({
    level: "info",
    message: `Watchlist ${watchlist.label}: found ${counted(items.length, "new item")}.`,
  });
  return items.length;
}

let checking = false;

/**
 * Checks one follow and answers how many items it queued. A scheduled check is skipped (and
 * records nothing) while another check runs; a manual one always runs. Never fails: a failure
 * is recorded on the follow, in the activity feed and in the log, and answers 0.
 */
export async function checkWatchlist(watchlist: Watchlist, manual = false): Promise<number> {
  if (checking && !manual) return 0;
  checking = true;
  try {
    library().updateWatchlist(watchlist.id, { lastCheckedAt: Date.now(), lastError: undefined });
    library().addActivity({
      watchlistId: watchlist.id,
      kind: "checked",
      detail: manual ? "Manual check started" : "Scheduled check started",
    });
    try {
      return await checkListed(watchlist);
    } catch (error) {
      const message = redactSecrets(
        errorMessage(error),
        useSettingsStore.getState().settings.cookiesFilePath,
      );
      const shown = firstCharacters(message, LAST_ERROR_LIMIT);
      library().updateWatchlist(watchlist.id, { lastError: shown });
      library().addActivity({ watchlistId: watchlist.id, kind: "error", detail: shown });
      addLog({ level: "warn", message: `Watchlist ${watchlist.label} failed: ${message}` });
      return 0;
    }
  } finally {
    checking = false;
  }
}

/** One scheduler pass: every enabled, due follow, one after the other. Never fails. */
export async function runDueWatchlistChecks(): Promise<void> {
  const now = Date.now();
  for (const watchlist of library().watchlists) {
    if (isFollowDue(watchlist, now)) await checkWatchlist(watchlist, false);
  }
}

/** Test seam: forgets a check left running by an earlier test. */
export function resetFollowCheckerForTest(): void {
  checking = false;
}

/** Hands the scheduler pass to the root view's timer. */
export function provideFollowChecker(): void {
  provideRootServices({ runDueWatchlistChecks });
}
