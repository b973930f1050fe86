// One download in the job list: picture, title, a line of facts, the status badge and a body that
// fits the status, with the controls of that status and a context menu on a right click. The
// card's dialogs (contact sheet, properties, download doctor) are mounted only while open, so a
// long list pays for none of them.

import {
  memo,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { animate, type TargetAndTransition, type Variants } from "motion/react";
import {
  ArrowDown,
  ArrowUp,
  CircleCheck,
  CirclePause,
  Clock,
  Copy,
  Download,
  Film,
  Images,
  Link,
  Pause,
  Play,
  RotateCcw,
  Sparkles,
  Square,
  Terminal,
  TriangleAlert,
  Wrench,
  X,
} from "lucide-react";
import {
  Badge,
  Button,
  ContextMenu,
  Dialog,
  ProgressBar,
  LazySelect,
  StepSpinner,
  Tooltip,
  cx,
  type MenuItem,
  type SelectGroup,
} from "../core/ui";
import { isActiveStatus, isWaitingStatus, useJobsStore } from "../engine/jobs";
import { isInstagramUrl } from "../engine/instagram";
import { openFileWithFallbacks, revealInFolder, FILE_MANAGER_NAME } from "../engine/outputFiles";
import {
  findPreset,
  groupPresets,
  PRESET_GROUPS,
  presetGroupOf,
  usePresetsStore,
} from "../engine/presets";
import { jobDisplayThumbnail } from "../engine/probes";
import type { DownloadJob, JobStatus, Preset } from "../engine/types";
import { JOB_PHASES } from "../engine/types";
import { DownloadDoctorDialog } from "../settings/DownloadDoctorDialog";
import { checkLinkMessage } from "./checkLink";
import { copyTextToClipboard } from "./copyText";
import { formatFileSize, formatLocalDateTime, formatMediaDuration } from "./displayFormat";
import { useDownloadsServices } from "./downloadsServices";
import { PropertiesDialog } from "./PropertiesDialog";
import { copyErrorDetails, copyJobFiles, deleteJobFile } from "./queueActions";
import {
  cardDetailText,
  changeTime,
  fileNameOf,
  jobOutputFiles,
  mediaItemLabel,
  mediaItemSummary,
  type QueueMeta,
} from "./queueView";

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

// Buttons inside the card never count as a click on the card itself.
const stop = (event: MouseEvent) => event.stopPropagation();

function IconButton({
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

function Bar({ value, tone, label }: { value: number | null; tone: string; label: string }) {
  return (
    <ProgressBar
      value={value}
      label={label}
      barClassName={cx(tone, value === null && "indeterminate-run")}
    />
  );
}

function ActiveBody({
  job,
  controls,
  onPause,
  onStop,
}: {
  job: DownloadJob;
  controls: ReturnType<typeof jobControls>;
  onPause: () => void;
  onStop: () => void;
}) {
  const phaseIndex = JOB_PHASES.indexOf(job.phase);
  const converting = job.phase === "Converting with FFmpeg";
  const merging = job.phase === "Merging streams";
  const pulse = (word: string) => (
    <span className="inline-flex items-center gap-1.5">
      FFmpeg
      <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-amber-500" />
      <span className="animate-pulse">{word}</span>
    </span>
  );
  return (
    <div className="mt-2 space-y-1.5">
      <div className="flex items-center justify-between gap-2 text-xs">
        <span className="font-medium">{job.phase || "Preparing"}</span>
        <span className="truncate text-muted-foreground">{job.statusDetail || "Working..."}</span>
      </div>
      <div className="flex items-center gap-2">
        <div className="flex flex-1 gap-1" aria-label="Phases">
          {JOB_PHASES.map((phase, i) => (
            <span
              key={phase}
              title={phase}
              data-lit={phaseIndex >= 0 && i <= phaseIndex}
              className={cx(
                "h-1 flex-1 rounded-full",
                phaseIndex >= 0 && i <= phaseIndex ? "bg-sky-500" : "bg-muted",
              )}
            />
          ))}
        </div>
        {controls.canPause ? (
          <Button size="sm" onClick={(e) => (stop(e), onPause())}>
            <Pause className="h-3.5 w-3.5" aria-hidden /> Pause
          </Button>
        ) : controls.canStop ? (
          <Button size="sm" onClick={(e) => (stop(e), onStop())}>
            <Square className="h-3.5 w-3.5" aria-hidden /> Stop for Now
          </Button>
        ) : null}
      </div>
      {converting && job.ffmpegProgressKnown ? (
        <>
          <div className="flex justify-between text-xs">
            <span>FFmpeg</span>
            <span className="tabular-nums">{Math.round(job.progress)}%</span>
          </div>
          <div className="flex justify-between text-xs text-muted-foreground">
            <span>{job.speed || "FFmpeg"}</span>
            <span>{job.statusDetail || "Converting..."}</span>
          </div>
          <Bar value={job.progress} tone="bg-amber-500" label="Conversion progress" />
        </>
      ) : converting ? (
        <>
          <div className="text-xs">{pulse("Converting...")}</div>
          <div className="flex justify-between text-xs text-muted-foreground">
            <span>{job.speed || "FFmpeg"}</span>
            <span>{job.statusDetail || "Converting..."}</span>
          </div>
          <Bar value={null} tone="bg-amber-500" label="Conversion progress" />
        </>
      ) : merging ? (
        <>
          <div className="text-xs">{pulse("Merging...")}</div>
          <Bar value={null} tone="bg-amber-500" label="Merge progress" />
        </>
      ) : job.status === "Post-processing" ? (
        // The transfer is over: no speed or time left to tell, only the full bar.
        <Bar value={job.progress} tone="bg-sky-500" label="Download progress" />
      ) : (
        <>
          <div className="flex justify-between text-xs text-muted-foreground tabular-nums">
            <span>{job.speed || "0 KB/s"}</span>
            <span>{job.eta || "--:--"}</span>
          </div>
          <Bar value={job.progress} tone="bg-sky-500" label="Download progress" />
        </>
      )}
    </div>
  );
}

function MoveButtons({ id, meta }: { id: string; meta: QueueMeta | undefined }) {
  const moveJob = useJobsStore((s) => s.moveJob);
  return (
    <>
      {meta?.canMoveUp && (
        <IconButton label="Move up" onClick={() => moveJob(id, "up")}>
          <ArrowUp className="h-4 w-4" />
        </IconButton>
      )}
      {meta?.canMoveDown && (
        <IconButton label="Move down" onClick={() => moveJob(id, "down")}>
          <ArrowDown className="h-4 w-4" />
        </IconButton>
      )}
    </>
  );
}

// One list of choices per list of presets, shared by every paused card: the choice field skips
// redrawing while its entries stay the same object.
let choices: { presets: readonly Preset[]; groups: SelectGroup[] } | undefined;
function presetChoices(presets: readonly Preset[]): SelectGroup[] {
  if (choices?.presets !== presets) {
    const groups = groupPresets(presets).map((group) => ({
      label: group.label,
      options: group.presets.map((p) => ({
        value: p.id,
        label: p.name,
        description: p.description,
        title: p.description,
      })),
    }));
    choices = { presets, groups };
  }
  return choices.groups;
}

function PausedPanel({
  job,
  meta,
  detail,
  controls,
  onResume,
  onRemove,
  onChangePreset,
}: {
  job: DownloadJob;
  meta: QueueMeta | undefined;
  detail: string;
  controls: ReturnType<typeof jobControls>;
  onResume: () => void;
  onRemove: () => void;
  onChangePreset: (presetId: string) => void;
}) {
  const presets = usePresetsStore((s) => s.presets);
  const preset = findPreset(presets, job.presetId);
  const groupLabel = preset
    ? (PRESET_GROUPS.find((g) => g.id === presetGroupOf(preset))?.label ?? "Preset")
    : "Preset";
  const groups = presetChoices(presets);
  const stopped = job.status === "Stopped";
  const note = stopped
    ? "Stopped during FFmpeg or post-processing. Restart begins again from the start of the job."
    : job.resumeBehavior === "restart"
      ? "Preset changed. This one restarts from the beginning so the old partial state does not carry over."
      : detail || "Paused with resumable partial data kept in place.";
  return (
    <div
      className={cx(
        "mt-2 rounded-md border p-2",
        stopped ? "border-orange-500/30 bg-orange-500/10" : "border-amber-500/30 bg-amber-500/10",
      )}
      onClick={stop}
    >
      <div className="mb-1 flex items-center gap-2 text-xs font-medium">
        {stopped ? "Restart Preset" : "Resume Preset"}
        <span className="text-muted-foreground">{groupLabel}</span>
      </div>
      <div className="flex flex-wrap items-center gap-1">
        <LazySelect
          value={preset?.id ?? ""}
          onValueChange={onChangePreset}
          groups={groups}
          label="Preset"
          placeholder="Choose preset"
          className="h-8 min-w-40 flex-1"
        />
        <MoveButtons id={job.id} meta={meta} />
        <Button size="sm" variant="primary" onClick={(e) => (stop(e), onResume())}>
          {controls.restarts ? (
            <RotateCcw className="h-3.5 w-3.5" aria-hidden />
          ) : (
            <Play className="h-3.5 w-3.5" aria-hidden />
          )}
          {controls.restarts ? "Restart" : "Resume"}
        </Button>
        <IconButton label="Remove paused job" onClick={onRemove}>
          <X className="h-4 w-4" />
        </IconButton>
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{note}</p>
    </div>
  );
}

function FailedPanel({
  detail,
  onFix,
  onCopy,
  onLogs,
  onRetry,
  onRemove,
}: {
  detail: string;
  onFix: () => void;
  onCopy: () => void;
  onLogs: () => void;
  onRetry: () => void;
  onRemove: () => void;
}) {
  return (
    <div className="mt-2 flex items-start gap-2 rounded-md border border-red-500/30 bg-red-500/10 p-2">
      <p
        className="line-clamp-3 min-w-0 flex-1 whitespace-pre-line text-xs text-red-800 dark:text-red-200"
        title={detail}
      >
        {detail}
      </p>
      <div className="flex shrink-0 items-center">
        <Button size="sm" onClick={(e) => (stop(e), onFix())}>
          <Wrench className="h-3.5 w-3.5" aria-hidden /> Fix
        </Button>
        <IconButton label="Copy error details" onClick={onCopy}>
          <Copy className="h-4 w-4" />
        </IconButton>
        <IconButton label="View job logs" onClick={onLogs}>
          <Terminal className="h-4 w-4" />
        </IconButton>
        <IconButton label="Retry download" tooltip="Retry Download" onClick={onRetry}>
          <RotateCcw className="h-4 w-4" />
        </IconButton>
        <IconButton label="Remove failed download" tooltip="Remove" onClick={onRemove}>
          <X className="h-4 w-4" />
        </IconButton>
      </div>
    </div>
  );
}

function Facts({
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
  if (job.outputPath)
    facts.push(
      <span className="max-w-56 truncate" title={job.outputPath}>
        {fileNameOf(job.outputPath)}
      </span>,
    );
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

function Picture({ job }: { job: DownloadJob }) {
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

type OpenDialog = "sheet" | "properties" | "doctor" | null;

type Frame = { opacity?: number; y?: number; scale?: number };

/**
 * Plays the "hidden" to "visible" entry of `variants` on a new card's element. A motion component
 * per card would cost more to mount than the card itself while a long list scrolls, and all it
 * would add is the pointer's grow, which the card's classes give. Returns the style of the first
 * frame, so the card is never drawn in place before it enters.
 */
function useEntryAnimation(
  card: RefObject<HTMLElement | null>,
  variants: Variants | undefined,
  play: boolean,
): CSSProperties | undefined {
  const [entry] = useState(() => {
    const from = variants?.hidden as Frame | undefined;
    const to = variants?.visible as (Frame & TargetAndTransition) | undefined;
    if (!play || !from || !to) return undefined;
    const { transition, ...target } = to;
    const keyframes: Record<string, [number, number]> = {};
    for (const key of ["opacity", "y", "scale"] as const)
      if (target[key] !== undefined && from[key] !== undefined)
        keyframes[key] = [from[key], target[key] as number];
    const style: CSSProperties = {
      opacity: from.opacity,
      transform: `translateY(${from.y ?? 0}px) scale(${from.scale ?? 1})`,
    };
    return { keyframes, transition, style };
  });
  useLayoutEffect(() => {
    if (!entry || !card.current) return;
    const playing = animate(card.current, entry.keyframes, entry.transition);
    return () => playing.stop();
  }, [card, entry]);
  return entry?.style;
}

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
      onSelect: () => void copyTextToClipboard(JSON.stringify(job, null, 2), "Job details copied"),
    },
    null,
  );
  if (doneWithFile)
    menuItems.push({
      label: "Delete File",
      destructive: true,
      onSelect: () => void deleteJobFile(job, props.onRemove),
    });
  menuItems.push({ label: waiting ? "Remove from Queue" : "Remove from List", onSelect: remove });

  const presets = usePresetsStore.getState().presets;
  const showMark = isLatestDone || spotlighted;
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
      aria-label={job.title || job.url}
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
        // The grow under the pointer: 0.2 s in, and back a little slower, as a spring settles.
        "group relative overflow-hidden rounded-lg border p-3 outline-none [transition:scale_0.3s_ease-out] hover:scale-[1.005] hover:[transition:scale_0.2s_ease-in-out] focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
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
                <h3 className="truncate text-sm font-medium" title={job.title || job.url}>
                  {job.title || job.url}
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
