// What the queue side of the Downloads screen shows, worked out from the jobs alone: the order,
// the filter, the two sections, the counts, each waiting job's place in the queue, and the small
// texts of a job card. Kept apart from React so that every rule is tested without rendering.

import { effectiveQueueOrder, isActiveStatus, isWaitingStatus } from "../engine/jobs";
import { isImagePath, isVideoPath } from "../engine/probes";
import { formatTimeAgo } from "./displayFormat";
import { redactLogLine } from "./redaction";
import { hideLinkSecrets } from "../core/secrets";
import type { DownloadJob, JobStatus, MediaCollectionSummary } from "../engine/types";
import { fileNameOf } from "../engine/names";

export { fileNameOf };

export type SortMode = "newest" | "status";
export type StatusFilter = "all" | "active" | "queued" | "failed" | "done";

export const RECENT_RESULTS_LIMIT = 5;

const isFinished = (status: JobStatus) => status === "Done" || status === "Failed";

/** When the job last changed status, for ordering and the "5m ago" line. */
export function changeTime(job: DownloadJob): number {
  if (typeof job.statusChangedAt === "number") return job.statusChangedAt;
  if (typeof job.createdAt === "number") return job.createdAt;
  return 0;
}

const STATUS_RANK: Record<string, number> = {
  Downloading: 0,
  "Post-processing": 0,
  Queued: 1,
  Paused: 2,
  Stopped: 3,
  Failed: 4,
  Done: 5,
};

export function statusRank(status: string): number {
  return STATUS_RANK[status] ?? 6;
}

/** A sorted copy; Array.prototype.sort is stable, so equal keys keep the store's order. */
export function sortJobs(jobs: readonly DownloadJob[], mode: SortMode): DownloadJob[] {
  const sorted = [...jobs];
  if (mode === "newest") return sorted.sort((a, b) => changeTime(b) - changeTime(a));
  return sorted.sort((a, b) => {
    const rank = statusRank(a.status) - statusRank(b.status);
    if (rank !== 0) return rank;
    if (isWaitingStatus(a.status) && isWaitingStatus(b.status))
      return effectiveQueueOrder(b) - effectiveQueueOrder(a);
    return changeTime(b) - changeTime(a);
  });
}

export function passesFilter(job: DownloadJob, filter: StatusFilter): boolean {
  switch (filter) {
    case "active":
      return isActiveStatus(job.status);
    case "queued":
      return isWaitingStatus(job.status);
    case "failed":
      return job.status === "Failed";
    case "done":
      return job.status === "Done";
    default:
      return true;
  }
}

export interface QueueCounts {
  queued: number;
  active: number;
  failed: number;
  done: number;
}

export function countJobs(jobs: readonly DownloadJob[]): QueueCounts {
  const counts = { queued: 0, active: 0, failed: 0, done: 0 };
  for (const job of jobs) {
    if (isWaitingStatus(job.status)) counts.queued += 1;
    else if (isActiveStatus(job.status)) counts.active += 1;
    else if (job.status === "Failed") counts.failed += 1;
    else if (job.status === "Done") counts.done += 1;
  }
  return counts;
}

/** What a progress tick changes; a running card's bar and texts follow these by themselves. */
export const TRANSFER_FIELDS: ReadonlySet<string> = new Set(["progress", "speed", "eta"]);

function sameJobBesidesTransfer(a: DownloadJob, b: DownloadJob): boolean {
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  for (const key in x) if (!TRANSFER_FIELDS.has(key) && x[key] !== y[key]) return false;
  for (const key in y) if (!TRANSFER_FIELDS.has(key) && !(key in x)) return false;
  return true;
}

/** Whether two lists of jobs differ at most in the progress, speed and time left of some jobs. */
export function sameBesidesTransfer(a: readonly DownloadJob[], b: readonly DownloadJob[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1)
    if (a[i] !== b[i] && !sameJobBesidesTransfer(a[i], b[i])) return false;
  return true;
}

/**
 * The jobs' links in list order: `previous` itself while they are the same. A plain pass over
 * the list; a progress tick of a queue of ten thousand jobs must not build anything new.
 */
export function jobLinks(
  jobs: readonly DownloadJob[],
  previous: readonly string[] | undefined,
): readonly string[] {
  if (previous && previous.length === jobs.length) {
    let same = true;
    for (let i = 0; i < jobs.length && same; i += 1) same = jobs[i].url === previous[i];
    if (same) return previous;
  }
  return jobs.map((job) => job.url);
}

export interface QueueSections {
  liveJobs: DownloadJob[];
  recentJobs: DownloadJob[];
  overflowCount: number;
  /** Jobs that left the store while the pointer held their cards: their places stay empty. */
  gone?: ReadonlySet<string>;
}

/**
 * The jobs with the waiting ones in start order, each in a place the order gave to a waiting job:
 * the queue's "Move up" and "Move down" then move the card they are on in the newest-first order
 * too, where the change time alone would leave it where it was.
 */
function waitingInStartOrder(sorted: DownloadJob[]): DownloadJob[] {
  const waiting = sorted
    .filter((job) => isWaitingStatus(job.status))
    .sort((a, b) => effectiveQueueOrder(b) - effectiveQueueOrder(a));
  let next = 0;
  return sorted.map((job) => (isWaitingStatus(job.status) ? waiting[next++] : job));
}

export function buildSections(
  jobs: readonly DownloadJob[],
  sortMode: SortMode,
  filter: StatusFilter,
): QueueSections {
  const sorted = sortJobs(jobs, sortMode);
  const live = sorted.filter((job) => isActiveStatus(job.status) || isWaitingStatus(job.status));
  const liveJobs = (sortMode === "newest" ? waitingInStartOrder(live) : live).filter((job) =>
    passesFilter(job, filter),
  );
  // The five places are given out before filtering: a newer Done job keeps its place under
  // "failed", so the section never reaches back for older failures that History holds.
  const recentJobs = sorted
    .filter((job) => isFinished(job.status))
    .slice(0, RECENT_RESULTS_LIMIT)
    .filter((job) => passesFilter(job, filter));
  const finishedInFilter = jobs.filter(
    (job) => isFinished(job.status) && passesFilter(job, filter),
  ).length;
  return { liveJobs, recentJobs, overflowCount: Math.max(0, finishedInFilter - recentJobs.length) };
}

/** Where each card stood: the jobs of both sections in the order drawn, and under what view. */
export interface SectionPlaces {
  view: string;
  live: readonly DownloadJob[];
  recent: readonly DownloadJob[];
}

export function placesOf(sections: QueueSections, view: string): SectionPlaces {
  return { view, live: sections.liveJobs, recent: sections.recentJobs };
}

const sameIds = (a: readonly DownloadJob[], b: readonly DownloadJob[]) =>
  a.length === b.length && a.every((job, i) => job.id === b[i].id);

/**
 * The sections with every card where `places` had it, drawn from its job's current record: a job
 * keeps its section and place whatever its status now sorts it to, a job that left the store
 * keeps its place as one of the `gone`, and a job not placed yet waits. Answers `current` itself
 * when that is what the places give.
 */
export function keepPlaces(
  places: SectionPlaces,
  jobs: readonly DownloadJob[],
  current: QueueSections,
): QueueSections {
  const byId = new Map(jobs.map((job) => [job.id, job]));
  const gone = new Set<string>();
  const pick = (placed: readonly DownloadJob[]) =>
    placed.map((job) => {
      const now = byId.get(job.id);
      if (now) return now;
      gone.add(job.id);
      return job;
    });
  const liveJobs = pick(places.live);
  const recentJobs = pick(places.recent);
  if (
    gone.size === 0 &&
    sameIds(liveJobs, current.liveJobs) &&
    sameIds(recentJobs, current.recentJobs)
  )
    return current;
  return { liveJobs, recentJobs, overflowCount: current.overflowCount, gone };
}

export interface QueueMeta {
  position: number;
  canMoveUp: boolean;
  canMoveDown: boolean;
  statusLabel: "Waiting" | "Queued";
  detail: string;
}

export function buildQueueMeta(jobs: readonly DownloadJob[]): Map<string, QueueMeta> {
  const waiting = jobs
    .filter((job) => isWaitingStatus(job.status))
    .sort((a, b) => effectiveQueueOrder(b) - effectiveQueueOrder(a));
  const anyActive = jobs.some((job) => isActiveStatus(job.status));
  const n = waiting.length;
  const meta = new Map<string, QueueMeta>();
  waiting.forEach((job, i) => {
    const position = i + 1;
    meta.set(job.id, {
      position,
      canMoveUp: i > 0,
      canMoveDown: i < n - 1,
      statusLabel: anyActive ? "Waiting" : "Queued",
      detail: anyActive
        ? `Starts automatically when a slot opens${n > 1 ? ` • #${position} in queue` : ""}`
        : "Start queue to begin",
    });
  });
  return meta;
}

/** A job's files: `outputPaths` when it has any, else `outputPath`; trimmed, blanks and repeats dropped. */
export function jobOutputFiles(job: Pick<DownloadJob, "outputPath" | "outputPaths">): string[] {
  const listed = job.outputPaths?.length ? job.outputPaths : job.outputPath ? [job.outputPath] : [];
  const files: string[] = [];
  for (const path of listed) {
    const trimmed = typeof path === "string" ? path.trim() : "";
    if (trimmed && !files.includes(trimmed)) files.push(trimmed);
  }
  return files;
}

/** The slots rule of Retry: fewer running jobs than the concurrency setting (0 counts as 1). */
export function hasFreeSlot(activeCount: number, maxConcurrency: number): boolean {
  const slots = Number.isFinite(maxConcurrency) && maxConcurrency >= 1 ? maxConcurrency : 1;
  return activeCount < slots;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// ---- card texts ------------------------------------------------------------------------------

/** "just now", "45s ago", then as `formatTimeAgo`: "5m ago", "3h ago", "2d ago", the date. */
export function formatRelativeTime(epochMs: number, clock: number): string {
  const seconds = Math.floor((clock - epochMs) / 1000);
  if (seconds < 10) return "just now";
  if (seconds < 60) return `${seconds}s ago`;
  return formatTimeAgo(epochMs, clock);
}

/** Image and video counts of a finished job, from its own summary or its files' extensions. */
export function mediaItemSummary(
  job: Pick<DownloadJob, "mediaCollectionSummary" | "outputPath" | "outputPaths">,
): MediaCollectionSummary | undefined {
  if (job.mediaCollectionSummary) return job.mediaCollectionSummary;
  let imageCount = 0;
  let videoCount = 0;
  for (const file of jobOutputFiles(job)) {
    if (isImagePath(file)) imageCount += 1;
    else if (isVideoPath(file)) videoCount += 1;
  }
  const totalItems = imageCount + videoCount;
  if (totalItems === 0) return undefined;
  return { totalItems, imageCount, videoCount, kind: totalItems > 1 ? "carousel" : "single" };
}

export function mediaItemLabel(summary: MediaCollectionSummary | undefined): string {
  if (!summary) return "";
  const parts: string[] = [];
  if (summary.videoCount > 0) parts.push(plural(summary.videoCount, "video"));
  if (summary.imageCount > 0) parts.push(plural(summary.imageCount, "image"));
  return parts.join(", ");
}

export interface FailureSummaryInput {
  title?: string;
  url?: string;
  statusDetail?: string;
  failReason?: string;
  logHints?: readonly string[];
}

export const FAILURE_HINT_LIMIT = 8;

/**
 * The text users copy to report a failed download. It goes to others as the support ZIP does, so
 * its links are shortened as there (a link that signs in or carries a signed query is no
 * exception) and no sign-in value stays.
 */
export function formatFailureSummary(input: FailureSummaryInput): string {
  const lines: string[] = [];
  if (input.title) lines.push(`Title: ${input.title}`);
  if (input.url) lines.push(`URL: ${input.url}`);
  if (input.statusDetail) lines.push(`Error: ${input.statusDetail}`);
  if (input.failReason && input.failReason !== input.statusDetail)
    lines.push(`Reason: ${input.failReason}`);
  const hints = (input.logHints ?? [])
    .map((hint) => hint.trim())
    .filter((hint) => hint !== "")
    .slice(-FAILURE_HINT_LIMIT);
  if (hints.length > 0) lines.push("", "Recent log lines:", ...hints.map((hint) => `- ${hint}`));
  return redactLogLine(lines.join("\n"), { redactUrls: true, redactPaths: false });
}

/**
 * "Copy Debug Info": the whole job record, two spaces an indent. It is a support text, pasted
 * where others read it as the support ZIP is: every link in it goes without its user, password
 * and sign-in values ("Copy Link" hands on the link itself).
 */
export function jobDebugText(job: DownloadJob): string {
  const shown = (_key: string, value: unknown) =>
    typeof value === "string" ? hideLinkSecrets(value) : value;
  return JSON.stringify(job, shown, 2);
}

/** A job's title as the screen shows it: its link until the page names it, without sign-ins. */
export function jobTitleText(job: Pick<DownloadJob, "title" | "url">): string {
  return hideLinkSecrets(job.title || job.url);
}

/** The text under a card's title: the queue's word for waiting jobs, the failure, or the detail. */
export function cardDetailText(
  job: DownloadJob,
  section: "live" | "recent",
  meta: QueueMeta | undefined,
): string {
  if (job.status === "Queued") return meta?.detail ?? job.statusDetail ?? "";
  if (job.status === "Failed") return job.statusDetail || "Download failed";
  if (section === "recent") return "";
  return job.statusDetail ?? "";
}
