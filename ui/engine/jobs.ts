// The one record of download jobs. Every part of the app that shows, starts, steers or
// finishes a download reads and writes jobs only through this store.

import { create } from "zustand";
import { useAppRuntimeStore } from "../core/appRuntime";
import { generateId } from "../core/commands";
import { UNDOWNLOADABLE_LINK_MESSAGE, isDownloadableUrl } from "./links";
import { remapLegacyPresetId } from "./presets";
import type { ComposeDraft, DownloadJob, JobOverrides, JobPatch, JobStatus } from "./types";

/** Statuses of jobs that hold a slot. */
export const ACTIVE_STATUSES: readonly JobStatus[] = ["Downloading", "Post-processing"];
/** Statuses of jobs waiting in the queue; only these can be reordered. */
export const WAITING_STATUSES: readonly JobStatus[] = ["Queued", "Paused", "Stopped"];

export const isActiveStatus = (status: JobStatus) => ACTIVE_STATUSES.includes(status);
export const isWaitingStatus = (status: JobStatus) => WAITING_STATUSES.includes(status);

function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** Start priority among waiting jobs: the higher value starts first. */
export function effectiveQueueOrder(job: DownloadJob): number {
  return finiteNumber(job.queueOrder) ?? finiteNumber(job.createdAt) ?? 0;
}

/** Waiting jobs in start order, highest value first; equal values keep their list order. */
function waitingInStartOrder(jobs: readonly DownloadJob[]): DownloadJob[] {
  return jobs
    .filter((job) => isWaitingStatus(job.status))
    .sort((a, b) => effectiveQueueOrder(b) - effectiveQueueOrder(a));
}

/**
 * The start priorities of jobs in start order, each above the next. Jobs added in one moment, or
 * read from a list saved with equal values, share a value, and swapping equal values moves
 * nothing: such a job is raised just above the one after it, from the last job up, so every job
 * keeps its place and a move always changes places.
 */
function distinctOrders(order: readonly DownloadJob[]): number[] {
  const values = order.map(effectiveQueueOrder);
  for (let i = values.length - 2; i >= 0; i -= 1)
    if (values[i] <= values[i + 1]) values[i] = values[i + 1] + 1;
  // Beyond 2^53 adding one changes nothing; plain ranks still keep the order.
  const distinct = values.every((value, i) => i === 0 || values[i - 1] > value);
  return distinct ? values : order.map((_, i) => order.length - i);
}

/** The values of `distinctOrders` that differ from what the jobs hold, by job id. */
function raisedOrders(order: readonly DownloadJob[], values: readonly number[]) {
  const raised = new Map<string, number>();
  order.forEach((job, i) => {
    if (values[i] !== effectiveQueueOrder(job)) raised.set(job.id, values[i]);
  });
  return raised;
}

function withQueueOrders(jobs: readonly DownloadJob[], orders: Map<string, number>): DownloadJob[] {
  return jobs.map((job) => {
    const order = orders.get(job.id);
    return order === undefined ? job : { ...job, queueOrder: order };
  });
}

/** Whether laying the patch over the job would change any of its fields. */
function changesJob(job: DownloadJob, patch: JobPatch): boolean {
  const fields = job as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined ? key in fields : fields[key] !== value) return true;
  }
  return false;
}

function applyPatch(job: DownloadJob, patch: JobPatch, now: number): DownloadJob {
  const next: Record<string, unknown> = { ...job };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  if (patch.status !== undefined && patch.status !== job.status) {
    next.statusChangedAt = finiteNumber(patch.statusChangedAt) ?? now;
  }
  return next as unknown as DownloadJob;
}

export interface NewJobRequest {
  url: string;
  presetId: string | undefined;
  overrides?: JobOverrides;
}

function newJob(
  { url, presetId, overrides }: NewJobRequest,
  now: number,
  queueOrder = now,
): DownloadJob {
  const paused = useAppRuntimeStore.getState().queuePaused;
  const job: DownloadJob = {
    id: generateId(),
    url,
    status: "Queued",
    progress: 0,
    phase: "Resolving formats",
    statusDetail: paused ? "Queue paused" : "Start queue to begin",
    thumbnailStatus: "pending",
    subtitleStatus: "idle",
    fallbackUsed: false,
    resumeBehavior: "continue",
    presetId: remapLegacyPresetId(presetId),
    createdAt: now,
    statusChangedAt: now,
    queueOrder,
  };
  if (overrides !== undefined) job.overrides = overrides;
  return job;
}

export interface JobsState {
  /** All jobs, newest first (the order of creation, not of starting). */
  jobs: DownloadJob[];
  /** A link dropped on the window, for the Downloads screen's link box. */
  pendingUrl?: string;
  /** Pre-fills the Downloads compose form once. */
  composeDraft?: ComposeDraft;
  setJobs: (jobs: DownloadJob[]) => void;
  setPendingUrl: (url: string | undefined) => void;
  setComposeDraft: (draft: ComposeDraft | undefined) => void;
  /**
   * Puts a new "Queued" job at the front and answers its id; never starts it. Throws for a
   * link that is not an http or https URL: callers check with `isDownloadableUrl` first.
   */
  addJob: (url: string, presetId: string | undefined, overrides?: JobOverrides) => string;
  /**
   * Adds several jobs in one change, as `addJob` one after another would (the last request ends
   * up first). Answers each request's id, or nothing for a link that is no web link.
   */
  addJobs: (requests: readonly NewJobRequest[]) => Array<string | undefined>;
  moveJob: (id: string, direction: "up" | "down") => void;
  reorderQueued: (ids: string[]) => void;
  removeJob: (id: string) => void;
  /** Lays the patch over the job; a key set to `undefined` removes that field. */
  updateJob: (id: string, patch: JobPatch) => void;
  /** Lays each patch over the job of its id, all in one change. */
  updateJobs: (patches: ReadonlyMap<string, JobPatch>) => void;
}

export const useJobsStore = create<JobsState>()((set, get) => ({
  jobs: [],
  pendingUrl: undefined,
  composeDraft: undefined,

  setJobs: (jobs) => set({ jobs }),

  setPendingUrl: (url) => set({ pendingUrl: url }),

  setComposeDraft: (draft) =>
    set({ composeDraft: draft && { ...draft, presetId: remapLegacyPresetId(draft.presetId) } }),

  addJob: (url, presetId, overrides) => {
    if (!isDownloadableUrl(url)) throw new Error(`${UNDOWNLOADABLE_LINK_MESSAGE}: ${url}`);
    const job = newJob({ url, presetId, overrides }, Date.now());
    set({ jobs: [job, ...get().jobs] });
    return job.id;
  },

  addJobs: (requests) => {
    const now = Date.now();
    const count = requests.filter((request) => isDownloadableUrl(request.url)).length;
    let made = 0;
    // Added one after another, each job would start before the one added just before it: the
    // batch shares the moment it was made, but its start priorities step up within that
    // millisecond, the last job at `now`, so each keeps a place of its own in the queue.
    const jobs = requests.map((request) => {
      if (!isDownloadableUrl(request.url)) return undefined;
      made += 1;
      return newJob(request, now, now - (count - made) / count);
    });
    const fresh = jobs.filter((job): job is DownloadJob => job !== undefined);
    if (fresh.length > 0) set({ jobs: [...fresh.reverse(), ...get().jobs] });
    return jobs.map((job) => job?.id);
  },

  moveJob: (id, direction) => {
    const { jobs } = get();
    const job = jobs.find((j) => j.id === id);
    if (!job || !isWaitingStatus(job.status)) return;
    const order = waitingInStartOrder(jobs);
    const place = order.findIndex((j) => j.id === id);
    const other = direction === "up" ? place - 1 : place + 1;
    if (other < 0 || other >= order.length) return;
    const values = distinctOrders(order);
    const orders = raisedOrders(order, values);
    orders.set(job.id, values[other]);
    orders.set(order[other].id, values[place]);
    set({ jobs: withQueueOrders(jobs, orders) });
  },

  reorderQueued: (ids) => {
    const { jobs } = get();
    const wanted = new Set(ids);
    const order = waitingInStartOrder(jobs);
    const named = order.filter((job) => wanted.has(job.id));
    // A stranger, a job in another status or a repeated id makes the request ambiguous.
    if (named.length !== ids.length) return;
    const values = distinctOrders(order);
    const orders = raisedOrders(order, values);
    const held = values.filter((_, i) => wanted.has(order[i].id));
    ids.forEach((id, i) => orders.set(id, held[i]));
    set({ jobs: withQueueOrders(jobs, orders) });
  },

  removeJob: (id) => {
    const { jobs } = get();
    if (!jobs.some((job) => job.id === id)) return;
    set({ jobs: jobs.filter((job) => job.id !== id) });
  },

  updateJobs: (patches) => {
    if (patches.size === 0) return;
    const now = Date.now();
    let changed = false;
    const next = get().jobs.map((job) => {
      const patch = patches.get(job.id);
      if (!patch || !changesJob(job, patch)) return job;
      changed = true;
      return applyPatch(job, patch, now);
    });
    if (changed) set({ jobs: next });
  },

  updateJob: (id, patch) => {
    const { jobs } = get();
    const index = jobs.findIndex((job) => job.id === id);
    // yt-dlp repeats the same phase on many lines; an unchanged job is no reason to wake every
    // subscriber and saver.
    if (index < 0 || !changesJob(jobs[index], patch)) return;
    const next = [...jobs];
    next[index] = applyPatch(jobs[index], patch, Date.now());
    set({ jobs: next });
  },
}));

export function findJob(id: string): DownloadJob | undefined {
  return useJobsStore.getState().jobs.find((job) => job.id === id);
}

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Whether a stored job id is a UUID; jobs with other ids are given new ones when loaded. */
export function isUuid(id: unknown): boolean {
  return typeof id === "string" && UUID_PATTERN.test(id);
}

/**
 * What the next start makes of a job that was running when the app ended: it goes back in the
 * queue as if it had never started, and its run begins again (the tools continue from the bytes
 * they kept on disk, not from anything the record says).
 */
const RECOVERED_AFTER_RESTART: Readonly<JobPatch> = Object.freeze({
  status: "Queued",
  phase: "Resolving formats",
  statusDetail: "Recovered after restart",
  progress: 0,
  speed: undefined,
  eta: undefined,
});

/**
 * The fields the next start sets anew on a job that was running: what its run changes with every
 * progress line (the percentage, speed, time left, phase and its text, and which of the two
 * running statuses it is in). Saved or not, a crash loses them, so a change of these alone on a
 * running job is not worth rewriting a long jobs file for. Every other field is: the job being
 * there at all, its status once the run has ended or stopped, the user's choices (preset,
 * overrides, order, how to resume) and what the run found and put in place, which the next start
 * keeps and acts on. A field added to jobs is therefore saved as promptly as the status, unless
 * it is listed here.
 */
const RESET_AT_RESTART: ReadonlySet<string> = new Set([
  ...Object.keys(RECOVERED_AFTER_RESTART),
  "statusChangedAt",
]);

const restoredStatus = (status: JobStatus): JobStatus =>
  isActiveStatus(status) ? "Queued" : status;

/** Whether the next start would continue with `after` otherwise than with `before`. */
function restoresDifferently(before: DownloadJob, after: DownloadJob): boolean {
  if (before.id !== after.id) return true;
  if (restoredStatus(before.status) !== restoredStatus(after.status)) return true;
  const running = isActiveStatus(before.status) || isActiveStatus(after.status);
  const old = before as unknown as Record<string, unknown>;
  const next = after as unknown as Record<string, unknown>;
  for (const key of new Set([...Object.keys(old), ...Object.keys(next)])) {
    if (key === "status" || (running && RESET_AT_RESTART.has(key))) continue;
    if (old[key] !== next[key]) return true;
  }
  return false;
}

/**
 * Whether a change of the jobs list changes what a start would read back from it: a job added,
 * removed or moved, or any field but a running job's progress (see `RESET_AT_RESTART`).
 */
export function changesStoredJobs(
  before: readonly DownloadJob[],
  after: readonly DownloadJob[],
): boolean {
  if (before.length !== after.length) return true;
  // The store replaces only the jobs it changes: the others are the same objects.
  return after.some((job, i) => job !== before[i] && restoresDifferently(before[i], job));
}

/**
 * The jobs of "downloads.json" as the app continues with them: preset ids read through the
 * renames, and jobs that were running when the app ended put back in the queue. Entries that
 * are not objects cannot be jobs and are left out. Nothing when the stored value is no list.
 */
export function restoreStoredJobs(stored: unknown, now = Date.now()): DownloadJob[] | undefined {
  if (!Array.isArray(stored)) return undefined;
  const jobs: DownloadJob[] = [];
  for (const entry of stored) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const job = {
      ...(entry as DownloadJob),
      presetId: remapLegacyPresetId((entry as DownloadJob).presetId),
    };
    jobs.push(
      isActiveStatus(job.status)
        ? applyPatch(job, { ...RECOVERED_AFTER_RESTART, statusChangedAt: now }, now)
        : job,
    );
  }
  return jobs;
}
