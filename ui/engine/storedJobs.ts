// The jobs of "downloads.json" as a start takes them in: restored as the queue continues with
// them (`restoreStoredJobs`), and each job's folder and placement plan used only where the app
// could have made them for it (`withConfinedPaths`). Apart from the jobs store, which the first
// frame draws from, so the checks of paths load with the loader.

import { withConfinedPaths } from "./jobFolder";
import { restoreStoredJobs } from "./jobs";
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
