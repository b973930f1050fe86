// The queue under the composer: for now each job's title (or link) with its status and detail,
// newest first, the first hundred of them. The queue toolbar and the job list take this place.

import { memo } from "react";
import { useJobsStore } from "../engine/jobs";
import { Badge } from "../core/ui";

const SHOWN_JOBS = 100;

// Its own store subscription decides when it redraws; the screen's typing does not.
export const DownloadsQueue = memo(function DownloadsQueue() {
  const jobs = useJobsStore((state) => state.jobs);
  const shown = jobs.slice(0, SHOWN_JOBS);
  if (jobs.length === 0)
    return <p className="px-1 text-sm text-muted-foreground">No downloads yet.</p>;
  return (
    <ul
      aria-label="Downloads queue"
      className="divide-y divide-border rounded-lg border border-border bg-card"
    >
      {shown.map((job) => (
        <li
          key={job.id}
          className="flex items-center gap-3 px-3 py-2 text-sm"
          data-job-status={job.status}
        >
          <span className="min-w-0 flex-1 truncate" title={job.url}>
            {job.title || job.url}
          </span>
          {job.statusDetail && (
            <span className="hidden truncate text-xs text-muted-foreground sm:block">
              {job.statusDetail}
            </span>
          )}
          <Badge
            tone={
              job.status === "Done" ? "success" : job.status === "Failed" ? "danger" : "neutral"
            }
          >
            {job.status}
          </Badge>
        </li>
      ))}
      {jobs.length > shown.length && (
        <li className="px-3 py-2 text-xs text-muted-foreground">
          and {jobs.length - shown.length} more
        </li>
      )}
    </ul>
  );
});
