// One download in the job list: picture, title, a line of facts, the status badge and a body that
// fits the status, with the controls of that status and a context menu on a right click. The
// card's dialogs (contact sheet, properties, download doctor) are mounted only while open, so a
// long list pays for none of them.

import { memo, useRef, useState } from "react";
import type { Variants } from "motion/react";
import {
  CircleCheck,
  CirclePause,
  Clock,
  Download,
  Link,
  Sparkles,
  Square,
  TriangleAlert,
  X,
} from "lucide-react";
import { Badge, ContextMenu, Dialog, cx, type MenuItem } from "../core/ui";
import { findJob, isActiveStatus, isWaitingStatus, useJobsStore } from "../engine/jobs";
import {
  openFileWithFallbacks,
  revealInFolder,
  wroteOutputFile,
  FILE_MANAGER_NAME,
} from "../engine/outputFiles";
import { findPreset, usePresetsStore } from "../engine/presets";
import type { DownloadJob, JobStatus } from "../engine/types";
import { DownloadDoctorDialog } from "./DownloadDoctorDialog";
import { checkLinkMessage } from "./checkLink";
import { copyTextToClipboard } from "../core/copyText";
import { useDownloadsServices } from "./downloadsServices";
import { IconButton, jobControls, MoveButtons, stop } from "./JobCardControls";
import { Facts, Picture } from "./JobCardFacts";
import { ActiveBody, FailedPanel, PausedPanel } from "./JobCardPanels";
import { PropertiesDialog } from "./PropertiesDialog";
import { copyErrorDetails, copyJobFiles, deleteJobFile } from "./queueActions";
import {
  cardDetailText,
  jobDebugText,
  jobOutputFiles,
  jobTitleText,
  type QueueMeta,
} from "./queueView";
import { useHoldWhileOpen } from "./listHold";
import { useEntryAnimation } from "./useEntryAnimation";

export interface JobCardProps {
  job: DownloadJob;
  section?: "live" | "recent";
  spotlighted?: boolean;
  spotlightReason?: string;
  spotlightToken?: number;
  isLatestDone?: boolean;
  isSelected: boolean;
  queueMeta?: QueueMeta;
  itemVariants?: Variants;
  /** Plays the entry animation; a card that only scrolls into view has nothing to announce. */
  animateEntry?: boolean;
  formatRelativeTime: (epochMs: number) => string;
  onToggleSelection: (id: string) => void;
  onRemove: (id: string) => void;
  onViewLogs: (id: string) => void;
  onRetry: (id: string) => void;
  onPause: (id: string) => void;
  onStop: (id: string) => void;
  onResume: (id: string) => void;
  onChangePreset: (id: string, presetId: string) => void;
}

const BADGES: Record<string, { icon: typeof Clock; tone: string }> = {
  Queued: { icon: Clock, tone: "bg-yellow-500/15 text-yellow-800 dark:text-yellow-300" },
  Paused: { icon: CirclePause, tone: "bg-amber-500/15 text-amber-800 dark:text-amber-300" },
  Stopped: { icon: Square, tone: "bg-orange-500/15 text-orange-800 dark:text-orange-300" },
  Failed: { icon: TriangleAlert, tone: "bg-red-500/15 text-red-700 dark:text-red-300" },
  Done: { icon: CircleCheck, tone: "bg-emerald-500/15 text-emerald-800 dark:text-emerald-300" },
  "Post-processing": {
    icon: Sparkles,
    tone: "bg-violet-500/15 text-violet-700 dark:text-violet-300",
  },
};
const DOWNLOADING_BADGE = {
  icon: Download,
  tone: "bg-blue-500/15 text-blue-700 dark:text-blue-300",
};

function cardTint(status: JobStatus, section: "live" | "recent"): string {
  if (isActiveStatus(status)) return "border-sky-500/30 bg-sky-500/5";
  if (status === "Queued") return "border-yellow-500/30 bg-yellow-500/5";
  if (status === "Paused") return "border-amber-500/30 bg-amber-500/5";
  if (status === "Stopped") return "border-orange-500/30 bg-orange-500/5";
  if (section === "recent") return "border-border bg-muted/40";
  return "border-border bg-card";
}

type OpenDialog = "sheet" | "properties" | "doctor" | null;

function JobCardView(props: JobCardProps) {
  const {
    job,
    section = "live",
    spotlighted = false,
    spotlightReason,
    spotlightToken,
    isLatestDone = false,
    isSelected,
    queueMeta,
  } = props;
  const services = useDownloadsServices();
  const [menu, setMenu] = useState<{ x: number; y: number; fromKeyboard: boolean } | null>(null);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const cardRef = useRef<HTMLElement>(null);
  // Drawn elsewhere (its job finished and went to Recent Results), the card would be drawn anew
  // and close them: the list holds still while they are open.
  useHoldWhileOpen(menu !== null || dialog !== null);
  const entryStyle = useEntryAnimation(cardRef, props.itemVariants, props.animateEntry ?? false);
  const controls = jobControls(job);
  const waiting = isWaitingStatus(job.status);
  const detail = cardDetailText(job, section, queueMeta);
  const badge = BADGES[job.status] ?? DOWNLOADING_BADGE;
  const BadgeIcon = badge.icon;
  const badgeLabel = job.status === "Queued" ? (queueMeta?.statusLabel ?? "Queued") : job.status;
  const doneWithFile = job.status === "Done" && !!job.outputPath;
  const hasFiles = jobOutputFiles(job).length > 0;

  const id = job.id;
  const remove = () => props.onRemove(id);
  const resume = () => props.onResume(id);
  const copyLink = () => void copyTextToClipboard(job.url, "Link copied to clipboard");
  const copyError = () => void copyErrorDetails(job);

  const menuItems: Array<MenuItem | null> = [];
  if (waiting) {
    const moveJob = useJobsStore.getState().moveJob;
    if (queueMeta?.canMoveUp)
      menuItems.push({ label: "Move Up", onSelect: () => moveJob(id, "up") });
    if (queueMeta?.canMoveDown)
      menuItems.push({ label: "Move Down", onSelect: () => moveJob(id, "down") });
    if (queueMeta?.canMoveUp || queueMeta?.canMoveDown) menuItems.push(null);
  }
  if (doneWithFile) {
    menuItems.push(
      { label: "Open File", onSelect: () => void openFileWithFallbacks(job.outputPath) },
      {
        label: `Show in ${FILE_MANAGER_NAME}`,
        onSelect: () => void revealInFolder(job.outputPath),
      },
      { label: "Copy", onSelect: () => void copyJobFiles(job), disabled: !hasFiles },
      null,
    );
  }
  menuItems.push({ label: "Copy Link", onSelect: copyLink });
  if (controls.canPause) menuItems.push({ label: "Pause", onSelect: () => props.onPause(id) });
  if (controls.canStop) menuItems.push({ label: "Stop for Now", onSelect: () => props.onStop(id) });
  if (job.status === "Paused" || job.status === "Stopped")
    menuItems.push({ label: controls.restarts ? "Restart" : "Resume", onSelect: resume });
  if (job.status === "Failed")
    menuItems.push(
      { label: "Fix this download", onSelect: () => setDialog("doctor") },
      { label: "Retry", onSelect: () => props.onRetry(id) },
      { label: "Copy Error", onSelect: copyError },
    );
  menuItems.push(null, { label: "Properties", onSelect: () => setDialog("properties") });
  if (job.thumbnailSheet)
    menuItems.push({ label: "View Contact Sheet", onSelect: () => setDialog("sheet") });
  menuItems.push(
    { label: "View Logs", onSelect: () => props.onViewLogs(id) },
    {
      label: "Copy Debug Info",
      // The card may have been drawn before the latest progress tick.
      onSelect: () =>
        void copyTextToClipboard(jobDebugText(findJob(id) ?? job), "Job details copied"),
    },
    null,
  );
  // A file the download found in the folder is the user's: the job can leave the list, the file
  // stays.
  if (doneWithFile && wroteOutputFile(job))
    menuItems.push({
      label: "Delete File",
      destructive: true,
      onSelect: () => void deleteJobFile(job, props.onRemove),
    });
  menuItems.push({ label: waiting ? "Remove from Queue" : "Remove from List", onSelect: remove });

  const presets = usePresetsStore.getState().presets;
  const showMark = isLatestDone || spotlighted;
  const title = jobTitleText(job);
  const pill = spotlighted
    ? spotlightReason === "download-finished" && isLatestDone
      ? "Just finished"
      : "Open here"
    : undefined;

  // The card's dialogs render in portals, whose events still bubble to the card through React:
  // only what happens on the card itself may open its menu.
  const onCard = (event: { currentTarget: Element; target: EventTarget }) =>
    event.currentTarget.contains(event.target as Node);
  const closeDialog = () => {
    setDialog(null);
    // The dialog hands the focus back to the menu entry that opened it, which is gone by now.
    requestAnimationFrame(() => {
      if (document.activeElement === document.body) cardRef.current?.focus({ preventScroll: true });
    });
  };

  return (
    <article
      ref={cardRef}
      data-job-id={id}
      data-job-status={job.status}
      aria-label={title}
      aria-keyshortcuts="Shift+F10 ContextMenu"
      tabIndex={0}
      style={entryStyle}
      onContextMenu={(event) => {
        if (!onCard(event)) return;
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY, fromKeyboard: false });
      }}
      onKeyDown={(event) => {
        if (!onCard(event)) return;
        if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
        // Handled here, so WebKitGTK does not also raise a contextmenu event for the key.
        event.preventDefault();
        const box = event.currentTarget.getBoundingClientRect();
        setMenu({ x: box.left + 40, y: box.top + 28, fromKeyboard: true });
      }}
      onDoubleClick={(event) =>
        onCard(event) && doneWithFile && void openFileWithFallbacks(job.outputPath)
      }
      className={cx(
        // Lifted under the pointer by a shadow, never by a grow: a card that grew moved the
        // controls at its edges under a pointer that had just come to rest on one.
        "group relative overflow-hidden rounded-lg border p-3 outline-none transition-shadow duration-200 hover:shadow-md focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
        spotlighted ? "border-emerald-500/60 bg-emerald-500/10" : cardTint(job.status, section),
      )}
    >
      {spotlighted && (
        <span key={spotlightToken} aria-hidden>
          <span className="spotlight-glow pointer-events-none absolute inset-0 rounded-lg" />
          <span className="pointer-events-none absolute inset-0 overflow-hidden rounded-lg">
            <span className="spotlight-sweep absolute inset-y-0 w-1/3 bg-gradient-to-r from-transparent via-white/30 to-transparent" />
          </span>
          <span className="spotlight-bar pointer-events-none absolute inset-y-0 left-0 w-1 bg-emerald-500" />
          <span className="spotlight-line pointer-events-none absolute inset-x-0 top-0 h-0.5 bg-emerald-500" />
        </span>
      )}
      {showMark && (
        <span
          className={cx(
            "absolute right-0 top-0 hidden rounded-bl-md px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wide sm:block",
            isLatestDone
              ? "bg-emerald-500/20 text-emerald-800 dark:text-emerald-300"
              : "bg-sky-500/20 text-sky-800 dark:text-sky-300",
          )}
        >
          {isLatestDone ? "Latest" : "Open here"}
        </span>
      )}
      <div className="flex items-start gap-3">
        <button
          type="button"
          aria-label={isSelected ? "Deselect download" : "Select download"}
          aria-pressed={isSelected}
          onClick={(event) => {
            stop(event);
            props.onToggleSelection(id);
          }}
          className={cx(
            "mt-1 flex h-5 w-5 shrink-0 items-center justify-center rounded-full border",
            isSelected ? "border-primary bg-primary text-primary-foreground" : "border-input",
          )}
        >
          {isSelected && <CircleCheck className="h-4 w-4" aria-hidden />}
        </button>
        <Picture job={job} />
        <div className="min-w-0 flex-1">
          <div className="flex items-start justify-between gap-2">
            <div className="min-w-0">
              <div className="flex items-center gap-2">
                <h3 className="truncate text-sm font-medium" title={title}>
                  {title}
                </h3>
                {pill && (
                  <span className="shrink-0 rounded-full bg-emerald-500/20 px-2 text-[10px] font-semibold text-emerald-800 dark:text-emerald-300">
                    {pill}
                  </span>
                )}
              </div>
              <Facts job={job} meta={queueMeta} formatRelativeTime={props.formatRelativeTime} />
            </div>
            <Badge
              tone="custom"
              className={cx("mr-10 shrink-0", badge.tone)}
              data-testid="job-status"
            >
              <BadgeIcon className="h-3 w-3" aria-hidden />
              {badgeLabel}
            </Badge>
          </div>
          {isActiveStatus(job.status) ? (
            <ActiveBody
              job={job}
              controls={controls}
              onPause={() => props.onPause(id)}
              onStop={() => props.onStop(id)}
            />
          ) : job.status === "Paused" || job.status === "Stopped" ? (
            <PausedPanel
              job={job}
              meta={queueMeta}
              detail={detail}
              controls={controls}
              onResume={resume}
              onRemove={remove}
              onChangePreset={(presetId) => props.onChangePreset(id, presetId)}
            />
          ) : job.status === "Failed" ? (
            <FailedPanel
              job={job}
              detail={detail}
              onFix={() => setDialog("doctor")}
              onCopy={copyError}
              onLogs={() => props.onViewLogs(id)}
              onRetry={() => props.onRetry(id)}
              onRemove={remove}
            />
          ) : detail ? (
            <div className="mt-1 flex items-center gap-2">
              <p className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{detail}</p>
              <div className="hidden items-center opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100 sm:flex">
                {waiting && <MoveButtons id={id} meta={queueMeta} />}
                <IconButton label="Copy URL" onClick={copyLink}>
                  <Link className="h-4 w-4" />
                </IconButton>
                <IconButton label={waiting ? "Remove from queue" : "Remove"} onClick={remove}>
                  <X className="h-4 w-4" />
                </IconButton>
              </div>
            </div>
          ) : null}
        </div>
      </div>
      {menu && (
        <ContextMenu
          point={menu}
          fromKeyboard={menu.fromKeyboard}
          onClose={() => setMenu(null)}
          items={menuItems}
          label="Download actions"
        />
      )}
      {dialog === "sheet" && job.thumbnailSheet && (
        <Dialog open onOpenChange={closeDialog} title="Contact Sheet" className="max-w-3xl">
          <img src={job.thumbnailSheet} alt="Thumbnail contact sheet" className="w-full rounded" />
        </Dialog>
      )}
      {dialog === "properties" && (
        <PropertiesDialog
          open
          onOpenChange={(open) => !open && closeDialog()}
          stored={{
            title: job.title,
            url: job.url,
            outputPath: job.outputPath,
            fileSize: job.fileSize,
            mediaDurationSeconds: job.mediaDurationSeconds,
            format: job.fallbackFormat ?? job.overrides?.format,
            presetName: findPreset(presets, job.presetId)?.name,
            createdAt: job.createdAt,
          }}
        />
      )}
      {dialog === "doctor" && (
        <DownloadDoctorDialog
          open
          onOpenChange={(open) => !open && closeDialog()}
          mediaTitle={job.title}
          link={job.url}
          failureText={job.statusDetail || "Download failed"}
          onRetry={() => props.onRetry(id)}
          checkLink={(link) => checkLinkMessage(link, services.probeMediaMetadata)}
        />
      )}
    </article>
  );
}

// `animateEntry` counts only when the card mounts, and the list clears it on its next redraw:
// that change alone must not draw every new card a second time.
export const JobCard = memo(JobCardView, (before, after) => {
  const keys = Object.keys(after) as Array<keyof JobCardProps>;
  if (keys.length !== Object.keys(before).length) return false;
  return keys.every((key) => key === "animateEntry" || before[key] === after[key]);
});
