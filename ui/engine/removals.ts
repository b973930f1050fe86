// Removing a job from the list takes its folder with it, and with it whatever its runs fetched: a
// paused download loses its partial file. So a removal can be taken back for a while. The job
// leaves the list at once, and its files and cached pictures stay until the removal is carried
// out: when the time to take it back has passed, when the app ends, or at the next start after a
// crash. Taken back, the job returns to its place with its files, and continues from them.
//
// The runtime flags keep each removal not yet carried out, with the whole job, and the jobs list
// is written only once they do (`removalsRecorded`): whichever way the app ends, the next start
// finds every job either in the list or in the flags, and carries out what the flags say (the
// files deleted, or the job taken back into the list).

import { errorText, isDemoMode } from "../core/commands";
import { addLog } from "../core/logs";
import { isRecord } from "../core/records";
import { readRuntimeFlags, updateRuntimeFlags, type RuntimeFlags } from "../core/runtimeFlags";
import { useSettingsStore } from "../core/settings";
import { fs } from "../core/shell";
import { stateFiles } from "../core/storage";
import { jobFolderOf } from "./jobFolder";
import { isActiveStatus, isUuid, restoreStoredJobs, useJobsStore } from "./jobs";
import { withConfinedPaths } from "./placementPlan";
import { removeJobFiles, removeUnfinishedJobFiles } from "./outputFiles";
import { cleanupThumbnails } from "./probes";
import { endPaused, endStopped } from "./runState";
import { jobsOnDisk, runEnded, runUnderWay } from "./scheduler";
import type { DownloadJob } from "./types";

/** How long a removal that throws fetched data away can be taken back. */
export const UNDO_WINDOW_MS = 10_000;

/**
 * Whether the job's record tells of something its runs fetched: progress made (before a change
 * of preset, too), or a download finished and being converted, stopped there or being placed.
 */
export function fetchedDataRecorded(job: DownloadJob): boolean {
  return (
    job.progress > 0 ||
    (job.presetChangedFrom?.progress ?? 0) > 0 ||
    job.status === "Post-processing" ||
    job.status === "Stopped" ||
    job.placement !== undefined
  );
}

/**
 * Whether removing the job deletes what its runs fetched: what its record tells, else whether its
 * own folder holds anything. A run's progress starts again from nothing, so a job paused or
 * failed before its run told how far it came can still hold what an earlier run fetched. A
 * folder that cannot be read is taken to hold something.
 */
export async function holdsFetchedData(
  job: DownloadJob | undefined,
  defaultDownloadDir: string,
): Promise<boolean> {
  if (!job || job.status === "Done") return false;
  if (fetchedDataRecorded(job)) return true;
  // A job that never ran has no folder of its own.
  if (job.jobFolder === undefined && job.status === "Queued") return false;
  const folder = jobFolderOf(job, defaultDownloadDir);
  if (!folder) return false;
  try {
    return (await fs.exists(folder)) && (await fs.size(folder)) > 0;
  } catch {
    return true;
  }
}

/** A job as the flags keep it until its removal is carried out or taken back. */
interface Entry {
  job: DownloadJob;
  /** Its place in the list when it was removed. */
  index: number;
  /** The user took the removal back: the job belongs in the list. */
  undone?: boolean;
}

interface Removal {
  entries: Entry[];
  /** Carried out or taken back: it waits only for the jobs' runs to end. */
  settled: boolean;
}

const FLAG = "pendingRemovals";
const pending = new Map<number, Removal>();
let nextToken = 1;
let recorded: Promise<void> = Promise.resolve();

function entriesOf(flags: RuntimeFlags): Entry[] {
  const stored = flags[FLAG];
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (entry): entry is Entry =>
      isRecord(entry) &&
      isRecord(entry.job) &&
      isUuid(entry.job.id) &&
      typeof entry.index === "number",
  );
}

/** Changes the kept removals; the jobs list waits for the change to reach the disk. */
function record(change: (entries: Entry[]) => Entry[]): void {
  if (isDemoMode()) return;
  recorded = updateRuntimeFlags((flags) => {
    const entries = change(entriesOf(flags));
    const { [FLAG]: _kept, ...rest } = flags;
    return entries.length > 0 ? { ...rest, [FLAG]: entries } : rest;
  }).catch((error) =>
    addLog({ level: "warn", message: `Could not keep a removal to finish: ${errorText(error)}` }),
  );
}

const idsOf = (entries: readonly Entry[]) => new Set(entries.map((entry) => entry.job.id));
const without = (ids: ReadonlySet<string>) => (entries: Entry[]) =>
  entries.filter((entry) => !ids.has(entry.job.id));

/** Settles once every removal recorded so far is on disk (it never rejects). */
export const removalsRecorded = (): Promise<void> => recorded;

/** Whether a removal of the job waits to be carried out or to bring the job back. */
export function removalHeld(id: string): boolean {
  for (const removal of pending.values())
    if (removal.entries.some((entry) => entry.job.id === id)) return true;
  return false;
}

/**
 * Takes the jobs out of the list at once, keeping their files until `carryOut`; answers the
 * removal's token, or nothing when none of the ids is in the list.
 */
export function removeJobs(ids: readonly string[]): number | undefined {
  const jobs = useJobsStore.getState().jobs;
  const wanted = new Set(ids);
  const entries = jobs.flatMap((job, index) => (wanted.has(job.id) ? [{ job, index }] : []));
  if (entries.length === 0) return undefined;
  const taken = idsOf(entries);
  record((kept) => [...without(taken)(kept), ...entries]);
  useJobsStore.getState().setJobs(jobs.filter((job) => !taken.has(job.id)));
  const token = nextToken++;
  pending.set(token, { entries, settled: false });
  return token;
}

async function deleteFilesOf(jobs: readonly DownloadJob[]): Promise<void> {
  for (const job of jobs) void cleanupThumbnails(job.id);
  const { defaultDownloadDir } = useSettingsStore.getState().settings;
  await removeUnfinishedJobFiles(jobs, defaultDownloadDir);
  // The runs of the jobs that were running have ended by now: nothing holds their files.
  const ran = jobs.filter((job) => isActiveStatus(job.status));
  if (ran.length > 0) await removeJobFiles(ran, defaultDownloadDir);
}

/**
 * Deletes the removed jobs' files and cached pictures, once their runs have ended; nothing
 * when the removal was carried out or taken back already.
 */
export async function carryOut(token: number): Promise<void> {
  const removal = pending.get(token);
  if (!removal || removal.settled) return;
  removal.settled = true;
  await Promise.all(removal.entries.map((entry) => runEnded(entry.job.id)));
  await deleteFilesOf(removal.entries.map((entry) => entry.job));
  pending.delete(token);
  record(without(idsOf(removal.entries)));
}

/**
 * Puts the jobs back where they were. A job whose run the removal ended comes back once the run
 * has returned, paused (or stopped, when it was converting), to continue from its files.
 */
function bringBack(entries: readonly Entry[]): void {
  if (entries.length === 0) return;
  const jobs = [...useJobsStore.getState().jobs];
  const present = new Set(jobs.map((job) => job.id));
  for (const { job, index } of [...entries].sort((a, b) => a.index - b.index))
    if (!present.has(job.id)) jobs.splice(Math.min(index, jobs.length), 0, job);
  useJobsStore.getState().setJobs(jobs);
  for (const { job } of entries) {
    const run = { jobId: job.id, snapshot: job };
    if (job.status === "Downloading") endPaused(run);
    else if (isActiveStatus(job.status)) endStopped(run);
  }
}

async function forget(entries: readonly Entry[]): Promise<void> {
  try {
    await jobsOnDisk();
    record(without(idsOf(entries)));
  } catch {
    // The flags keep the job taken back: the next start finds it in the list or brings it back.
  }
}

/** Takes the removal back; false when it was carried out or taken back already. */
export function undoRemoval(token: number): boolean {
  const removal = pending.get(token);
  if (!removal || removal.settled) return false;
  removal.settled = true;
  const ids = idsOf(removal.entries);
  record((kept) =>
    kept.map((entry) => (ids.has(entry.job.id) ? { ...entry, undone: true } : entry)),
  );
  const done = () => {
    pending.delete(token);
    bringBack(removal.entries);
    void forget(removal.entries);
  };
  // At once when nothing runs, so the list shows the job as the answer to the user's click.
  if (![...ids].some(runUnderWay)) done();
  else void Promise.all([...ids].map(runEnded)).then(done);
  return true;
}

/**
 * Carries out every removal whose runs have ended, as the app ends; one whose run still goes on
 * is left to the next start, as after a crash. Settles once the flags say what is left.
 */
export async function carryOutWaitingRemovals(): Promise<void> {
  const ready = [...pending].filter(
    ([, removal]) =>
      !removal.settled && !removal.entries.some((entry) => runUnderWay(entry.job.id)),
  );
  await Promise.all(ready.map(([token]) => carryOut(token)));
  await recorded;
}

/**
 * The jobs of the entries as a start takes in those of the jobs list: the flags are a file the
 * user can edit as well, so a job's folder and plan count only where the app could have made them.
 */
function asStored(entries: readonly Entry[]): Entry[] {
  const jobs = restoreStoredJobs(entries.map((entry) => entry.job)) ?? [];
  return jobs.map((job, i) => ({
    ...entries[i],
    job: withConfinedPaths(job, (field, why) =>
      addLog({
        level: "warn",
        message: `Ignored ${field} of the removed download ${job.title || job.url} in ${stateFiles.runtimeFlags}: ${why}`,
      }),
    ),
  }));
}

/**
 * Finishes what the last run left of its removals, with the jobs list as this start read it:
 * a job in the list stays with its files; one taken back comes back; the files of the others
 * are deleted. Call only when the list was read whole.
 */
export async function finishRemovalsOfLastRun(): Promise<void> {
  if (isDemoMode()) return;
  const mine = new Set([...pending.values()].flatMap((removal) => [...idsOf(removal.entries)]));
  const left = entriesOf(await readRuntimeFlags()).filter((entry) => !mine.has(entry.job.id));
  if (left.length === 0) return;
  const listed = new Set(useJobsStore.getState().jobs.map((job) => job.id));
  const missing = asStored(left.filter((entry) => !listed.has(entry.job.id)));
  bringBack(missing.filter((entry) => entry.undone));
  await deleteFilesOf(missing.filter((entry) => !entry.undone).map((entry) => entry.job));
  record(without(idsOf(left)));
  await recorded;
}

/** Test seam: forgets every removal of this page. */
export function resetRemovalsForTest(): void {
  pending.clear();
  recorded = Promise.resolve();
}
