// The card's buttons: what a job's controls may do, the icon buttons that never count as a click on
// the card, and the queue's move buttons.

import type { MouseEvent, ReactNode } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { Button, Tooltip } from "../core/ui";
import { isInstagramUrl } from "../engine/instagram";
import { useJobsStore } from "../engine/jobs";
import type { DownloadJob } from "../engine/types";
import type { QueueMeta } from "./queueView";

/** What a job's controls may do; also what its context menu offers. */
export function jobControls(job: DownloadJob) {
  const instagram = isInstagramUrl(job.url);
  return {
    canPause: job.status === "Downloading" && !instagram,
    canStop:
      job.status === "Post-processing" &&
      !instagram &&
      (job.phase === "Merging streams" || job.phase === "Converting with FFmpeg"),
    restarts: job.status === "Stopped" || job.resumeBehavior === "restart",
  };
}

export type JobControls = ReturnType<typeof jobControls>;

// Buttons inside the card never count as a click on the card itself.
export const stop = (event: MouseEvent) => event.stopPropagation();

export function IconButton({
  label,
  tooltip,
  onClick,
  children,
  className,
}: {
  label: string;
  tooltip?: string;
  onClick: () => void;
  children: ReactNode;
  className?: string;
}) {
  return (
    <Tooltip content={tooltip ?? label}>
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        className={className}
        onClick={(event) => {
          stop(event);
          onClick();
        }}
      >
        {children}
      </Button>
    </Tooltip>
  );
}

// The place of a move button the job's place in the queue does not allow now: the buttons after it
// stay where they are when it comes or goes (another job joining or leaving the queue), instead
// of sliding under a pointer about to click one of them.
const moveSlot = <span aria-hidden className="h-8 w-8 shrink-0" />;

export function MoveButtons({ id, meta }: { id: string; meta: QueueMeta | undefined }) {
  const moveJob = useJobsStore((s) => s.moveJob);
  return (
    <>
      {meta?.canMoveUp ? (
        <IconButton label="Move up" onClick={() => moveJob(id, "up")}>
          <ArrowUp className="h-4 w-4" />
        </IconButton>
      ) : (
        moveSlot
      )}
      {meta?.canMoveDown ? (
        <IconButton label="Move down" onClick={() => moveJob(id, "down")}>
          <ArrowDown className="h-4 w-4" />
        </IconButton>
      ) : (
        moveSlot
      )}
    </>
  );
}
