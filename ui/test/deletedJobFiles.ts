// What a removal deletes, and when, without a host that holds the files: the deletions of jobs'
// files stand in for the file commands and are noted instead.

import * as outputFiles from "../engine/outputFiles";
import type { DownloadJob } from "../engine/types";

/** Stands in for the deletion of jobs' files; answers the ids of each deletion, in order. */
export function noteDeletedJobFiles(): string[][] {
  const deleted: string[][] = [];
  const take = async (jobs: readonly Pick<DownloadJob, "id">[]) => {
    if (jobs.length > 0) deleted.push(jobs.map((job) => job.id));
    return [];
  };
  vi.spyOn(outputFiles, "removeUnfinishedJobFiles").mockImplementation(take);
  vi.spyOn(outputFiles, "removeJobFiles").mockImplementation(take);
  return deleted;
}
