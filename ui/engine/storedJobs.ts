// The jobs of "downloads.json" as a start takes them in: restored as the queue continues with
// them (`restoreStoredJobs`), each job's folder and placement plan used only where the app could
// have made them for it (`withConfinedPaths`), and what a finished job's placement still held
// when the app ended let go (`releaseFinishedPlacements`). Apart from the jobs store, which the
// first frame draws from, so the checks of paths load with the loader.

import { fs } from "../core/shell";
import {
  downloadFolderOfJobFolder,
  jobFolderName,
  jobFolderOf,
  releasePlacement,
  withConfinedPaths,
} from "./jobFolder";
import { isUuid, restoreStoredJobs } from "./jobs";
import type { DownloadJob } from "./types";

/**
 * The stored jobs as the app continues with them; `report` hears of each folder or plan left
 * out. Nothing when the stored value is no list.
 */
export function readStoredJobs(
  stored: unknown,
  report: (message: string) => void,
  now = Date.now(),
): DownloadJob[] | undefined {
  return restoreStoredJobs(stored, now)?.map((job) =>
    withConfinedPaths(job, (field, why) =>
      report(`Ignored ${field} of the download ${job.title || job.url} in downloads.json: ${why}`),
    ),
  );
}

/**
 * Lets go of what the placements of finished jobs still hold where the app ended after a job's
 * end was on disk and before its own folder went (a quit as the download finished, say): the
 * folder, and the copies beside the job's files. Each download folder is listed once; a
 * finished job whose own folder is not there holds nothing. Never fails.
 */
export async function releaseFinishedPlacements(
  jobs: readonly DownloadJob[],
  defaultDownloadDir: string,
): Promise<void> {
  const byFolder = new Map<string, { job: DownloadJob; own: string }[]>();
  for (const job of jobs) {
    const own = job.status === "Done" && isUuid(job.id) && jobFolderOf(job, defaultDownloadDir);
    if (!own) continue;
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
