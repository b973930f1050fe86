// The card's picture and its line of facts: when it changed, the file, size, length, media items
// and the place in the queue.

import { useState, type ReactNode } from "react";
import { Film, Images, Play } from "lucide-react";
import { hideLinkSecrets } from "../core/secrets";
import { StepSpinner } from "../core/ui";
import { isActiveStatus } from "../engine/jobs";
import { wroteOutputFile } from "../engine/outputFiles";
import { jobDisplayThumbnail } from "../engine/probes";
import type { DownloadJob } from "../engine/types";
import { AlreadyInFolderMark } from "../library/AlreadyInFolderMark";
import { formatFileSize, formatLocalDateTime, formatMediaDuration } from "./displayFormat";
import {
  changeTime,
  fileNameOf,
  jobOutputFiles,
  mediaItemLabel,
  mediaItemSummary,
  type QueueMeta,
} from "./queueView";

export function Facts({
  job,
  meta,
  formatRelativeTime,
}: {
  job: DownloadJob;
  meta: QueueMeta | undefined;
  formatRelativeTime: (ms: number) => string;
}) {
  const shown = changeTime(job);
  const files = jobOutputFiles(job);
  const summary = mediaItemSummary(job);
  const itemLabel = mediaItemLabel(summary);
  const size = job.status === "Done" ? formatFileSize(job.fileSize) : "";
  const duration = formatMediaDuration(job.mediaDurationSeconds);
  const facts: ReactNode[] = [];
  if (isActiveStatus(job.status))
    facts.push(<span className="font-medium text-sky-700 dark:text-sky-300">Live</span>);
  facts.push(<span title={formatLocalDateTime(shown)}>{formatRelativeTime(shown)}</span>);
  // A name made of a signed link (yt-dlp's "%(id)s" of a direct link) is shown as the link would
  // be; the file keeps its name.
  if (job.outputPath)
    facts.push(
      <span className="max-w-56 truncate" title={hideLinkSecrets(job.outputPath)}>
        {hideLinkSecrets(fileNameOf(job.outputPath))}
      </span>,
    );
  if (job.status === "Done" && !wroteOutputFile(job)) facts.push(<AlreadyInFolderMark />);
  if (size)
    facts.push(
      <span
        title={files.length > 1 ? `Total output size across ${files.length} files` : "File size"}
      >
        {size}
      </span>,
    );
  if (duration) facts.push(<span title="Media duration">{duration}</span>);
  if (itemLabel) {
    const Icon = summary && summary.videoCount > 0 ? Film : Images;
    facts.push(
      <span className="inline-flex items-center gap-1" title="Media items in this download">
        <Icon className="h-3 w-3" aria-hidden />
        {itemLabel}
      </span>,
    );
  }
  if (job.status === "Queued" && meta)
    facts.push(
      <span className="rounded-full bg-muted px-1.5" title={`Queue position ${meta.position}`}>
        #{meta.position} in queue
      </span>,
    );
  return (
    <div className="flex min-w-0 flex-wrap items-center gap-x-1.5 text-xs text-muted-foreground">
      {facts.map((fact, i) => (
        <span key={i} className="inline-flex min-w-0 items-center gap-1.5">
          {i > 0 && <span aria-hidden className="h-0.5 w-0.5 rounded-full bg-current" />}
          {fact}
        </span>
      ))}
    </div>
  );
}

export function Picture({ job }: { job: DownloadJob }) {
  const src = job.status === "Done" ? jobDisplayThumbnail(job) : job.thumbnail;
  const [failedSrc, setFailedSrc] = useState<string | undefined>();
  const waiting = !src && job.thumbnailStatus !== "failed" && job.thumbnailStatus !== "ready";
  return (
    <div className="flex aspect-video w-24 shrink-0 items-center justify-center overflow-hidden rounded bg-muted">
      {src && failedSrc !== src ? (
        <img
          src={src}
          alt="Thumbnail"
          className="h-full w-full object-cover"
          loading="lazy"
          onError={() => setFailedSrc(src)}
        />
      ) : waiting ? (
        <StepSpinner className="h-4 w-4 text-muted-foreground" label="Loading thumbnail" />
      ) : (
        <Play className="h-5 w-5 text-muted-foreground" aria-hidden />
      )}
    </div>
  );
}
