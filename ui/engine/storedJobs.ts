// The jobs of "downloads.json" as a start takes them in: restored as the queue continues with
// them (`restoreStoredJobs`), each job's folder and placement plan used only where the app could
// have made them for it (`withConfinedPaths`), each under an id of its own (`apartById`), and what
// a finished job's placement still held when the app ended let go (`releaseFinishedPlacements`). Apart from the jobs store, which the
// first frame draws from, so the checks of paths load with the loader.

import { generateId } from "../core/commands";
import { fs } from "../core/shell";
import { downloadFolderOfJobFolder, jobFolderName, jobFolderOf } from "./jobFolder";
import { releasePlacement } from "./placement";
import { withConfinedPaths } from "./placementPlan";
import { isUuid, restoreStoredJobs } from "./jobs";
import type { DownloadJob } from "./types";

/**
 * The stored jobs as the app continues with them; `report` hears of each folder or plan left
 * out, and of each job given a new id. Nothing when the stored value is no list.
 */
export function readStoredJobs(
  stored: unknown,
  report: (message: string) => void,
  now = Date.now(),
): DownloadJob[] | undefined {
  const jobs = restoreStoredJobs(stored, now);
  return (
    jobs &&
    apartById(jobs, report).map((job) =>
      withConfinedPaths(job, (field, why) =>
        report(
          `Ignored ${field} of the download ${job.title || job.url} in downloads.json: ${why}`,
        ),
      ),
    )
  );
}

/**
 * The job under the id `id`, without what was made for its old one: its folder, its plan and its
 * cached picture.
 */
export function withNewId(job: DownloadJob, id: string): DownloadJob {
  const {
    thumbnail: _thumbnail,
    thumbnailError: _thumbnailError,
    jobFolder: _jobFolder,
    placement: _placement,
    ...rest
  } = job;
  return { ...rest, id, thumbnailStatus: "pending" } as DownloadJob;
}

/**
 * Each job under an id of its own. A merged list, a restored backup or a second instance can hold
 * two records of one id, and both would take the one folder that id names: what the end of one
 * lets go of is the other's work. The id, with the folder, stays with the first record whose run
 * the folder may still serve (one not done), else with the first; every other takes a new one.
 */
function apartById(jobs: DownloadJob[], report: (message: string) => void): DownloadJob[] {
  const holder = new Map<string, DownloadJob>();
  for (const job of jobs) {
    const first = holder.get(job.id);
    if (!first || (first.status === "Done" && job.status !== "Done")) holder.set(job.id, job);
  }
  return jobs.map((job) => {
    if (holder.get(job.id) === job) return job;
    const renamed = withNewId(job, generateId());
    report(
      `Gave the download ${job.title || job.url} in downloads.json the new id ${renamed.id}: another download there has its id ${job.id}`,
    );
    return renamed;
  });
}

/**
 * Lets go of what the placements of finished jobs still hold where the app ended after a job's
 * end was on disk and before its own folder went (a quit as the download finished, say): the
 * folder, and the copies beside the job's files. Each download folder is listed once; a
 * finished job whose own folder is not there holds nothing, and one whose folder another listed
 * job holds as well lets go of nothing. Never fails.
 */
export async function releaseFinishedPlacements(
  jobs: readonly DownloadJob[],
  defaultDownloadDir: string,
): Promise<void> {
  const byFolder = new Map<string, { job: DownloadJob; own: string }[]>();
  // A folder that another listed job holds too is that job's work as well.
  const holders = new Map<string, number>();
  for (const job of jobs) {
    const own = jobFolderOf(job, defaultDownloadDir);
    if (own) holders.set(own, (holders.get(own) ?? 0) + 1);
  }
  for (const job of jobs) {
    const own = job.status === "Done" && isUuid(job.id) && jobFolderOf(job, defaultDownloadDir);
    if (!own || holders.get(own)! > 1) continue;
    const folder = downloadFolderOfJobFolder(own);
    const group = byFolder.get(folder) ?? [];
    byFolder.set(folder, group);
    group.push({ job, own });
  }
  for (const [folder, finished] of byFolder) {
    let names: Set<string>;
    try {
      names = new Set((await fs.readDir(folder)).map((entry) => entry.name));
    } catch {
      continue;
    }
    for (const { job, own } of finished) {
      if (!names.has(jobFolderName(job.id))) continue;
      const files = [job.outputPath, ...(job.outputPaths ?? [])].filter(
        (file) => file !== undefined,
      );
      await releasePlacement(job.id, own, files);
    }
  }
}
