// The body of a card for its status: the phases and progress of a running job, the preset choice
// of a paused or stopped one, and the error with its remedies of a failed one; both of these say
// where the job's partial files are.

import { useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { Pause, Play, RotateCcw, Square, Terminal, Copy, Wrench, X } from "lucide-react";
import { fileNameOf } from "../core/pathNames";
import { Button, LazySelect, ProgressBar, ReplacedText, cx, type SelectGroup } from "../core/ui";
import {
  findPreset,
  groupPresets,
  PRESET_GROUPS,
  presetGroupOf,
  usePresetsStore,
} from "../engine/presets";
import { useSettingsStore } from "../core/settings";
import { findJob, useJobsStore } from "../engine/jobs";
import { fetchedDataRecorded, holdsFetchedData } from "../engine/removals";
import { splitPath } from "../engine/outputFiles";
import type { DownloadJob, Preset } from "../engine/types";
import { JOB_PHASES } from "../engine/types";
import { IconButton, MoveButtons, stop, type JobControls } from "./JobCardControls";
import type { QueueMeta } from "./queueView";

function Bar({ value, tone, label }: { value: number | null; tone: string; label: string }) {
  return (
    <ProgressBar
      value={value}
      label={label}
      barClassName={cx(tone, value === null && "indeterminate-run")}
    />
  );
}

export function ActiveBody({
  job,
  controls,
  onPause,
  onStop,
}: {
  job: DownloadJob;
  controls: JobControls;
  onPause: () => void;
  onStop: () => void;
}) {
  const phaseIndex = JOB_PHASES.indexOf(job.phase);
  return (
    <div className="mt-2 space-y-1.5">
      <div className="flex items-center justify-between gap-2 text-xs">
        <span className="font-medium">{job.phase || "Preparing"}</span>
        <span className="truncate text-muted-foreground">{job.statusDetail || "Working..."}</span>
      </div>
      {/* The run's lines replace the detail at once; what was fetched before is gone for good. */}
      {job.startedOver && (
        <p className="text-xs text-amber-700 dark:text-amber-300">
          Started over: {job.startedOver}
        </p>
      )}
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
        {/* Two buttons, not one that changes its label: the list knows what a resting pointer
            aimed at by its element, and Pause turning into Stop for Now under it as the job went
            on to merge took the click, and the job would start again from nothing. */}
        {controls.canPause ? (
          <Button key="pause" size="sm" onClick={(e) => (stop(e), onPause())}>
            <Pause className="h-3.5 w-3.5" aria-hidden /> Pause
          </Button>
        ) : controls.canStop ? (
          <Button key="stop" size="sm" onClick={(e) => (stop(e), onStop())}>
            <Square className="h-3.5 w-3.5" aria-hidden /> Stop for Now
          </Button>
        ) : null}
      </div>
      <ActiveProgress job={job} />
    </div>
  );
}

/**
 * A running job's progress, speed and time left as the store has them now. The list hands the
 * card the job as it was last drawn and ignores progress ticks; only what calls this follows
 * them, so a tick redraws the bar and its two texts and nothing else.
 */
function useTransfer(job: DownloadJob): Pick<DownloadJob, "progress" | "speed" | "eta"> {
  // Where the job stood in the list last time: a running job rarely moves, so most lookups
  // take one step instead of a walk through the whole list.
  const at = useRef(-1);
  return useJobsStore(
    useShallow((s) => {
      if (s.jobs[at.current]?.id !== job.id) at.current = s.jobs.findIndex((j) => j.id === job.id);
      const now = s.jobs[at.current] ?? job;
      return { progress: now.progress, speed: now.speed, eta: now.eta };
    }),
  );
}

function ActiveProgress({ job: drawn }: { job: DownloadJob }) {
  const job = { ...drawn, ...useTransfer(drawn) };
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
    <>
      {converting && job.ffmpegProgressKnown ? (
        <>
          <div className="flex justify-between text-xs">
            <span>FFmpeg</span>
            <ReplacedText className="tabular-nums" text={`${Math.round(job.progress)}%`} />
          </div>
          <div className="flex justify-between text-xs text-muted-foreground">
            <ReplacedText text={job.speed || "FFmpeg"} />
            <ReplacedText text={job.statusDetail || "Converting..."} />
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
            <ReplacedText text={job.speed || "0 KB/s"} />
            <ReplacedText text={job.eta || "--:--"} />
          </div>
          <Bar value={job.progress} tone="bg-sky-500" label="Download progress" />
        </>
      )}
    </>
  );
}

// A job folder's name ends in the job's 36-character id; its first 8 tell it among the others.
const shortFolderName = (name: string) => name.replace(/\[([0-9a-f]{8})[0-9a-f-]{28}\]$/i, "[$1…]");

/**
 * Whether the job's folder holds anything it fetched, which a line naming the folder is about: what
 * its record tells at once, else what the folder holds once a look at it answers (a run that
 * failed at once, a 404, left it empty).
 */
function useHoldsFetchedData(job: DownloadJob): boolean {
  const recorded = fetchedDataRecorded(job);
  const { id, status, statusChangedAt, jobFolder } = job;
  const looked = `${id}\n${status}\n${statusChangedAt}\n${jobFolder}`;
  const [found, setFound] = useState<{ looked: string; holds: boolean }>();
  useEffect(() => {
    if (recorded || !jobFolder) return;
    let live = true;
    const { defaultDownloadDir } = useSettingsStore.getState().settings;
    void holdsFetchedData(findJob(id), defaultDownloadDir).then(
      (holds) => live && setFound({ looked, holds }),
    );
    return () => {
      live = false;
    };
  }, [recorded, jobFolder, id, looked]);
  return recorded || (found?.looked === looked && found.holds);
}

/**
 * Where the job's own folder is, which holds what its runs wrote until it finishes or is removed,
 * as a path. The job folder's name, with its id shortened, is always whole; where the card is
 * narrow, what leads to the download folder is cut short first, then the download folder's own
 * name (a long one left no room for the job's). The tooltip has the whole path.
 */
function PartialFilesLine({ job }: { job: DownloadJob }) {
  // Kept with the job by the run that made the folder; a job that never ran has none.
  const folder = job.jobFolder;
  const holds = useHoldsFetchedData(job);
  if (!folder || !holds) return null;
  const { dir, base } = splitPath(folder);
  const way = dir.slice(0, Math.max(0, dir.length - fileNameOf(dir).length - 1));
  return (
    <p className="mt-1 flex min-w-0 overflow-hidden text-xs text-muted-foreground" title={folder}>
      <span className="shrink-0 whitespace-pre">Partial files: </span>
      {/* Shrinks a thousand times faster than the name after it: gone before that is cut. */}
      <span className="min-w-0 shrink-[1000] truncate">{way}</span>
      <span className="min-w-0 truncate">{dir.slice(way.length)}</span>
      <span className="shrink-0 whitespace-pre">
        {folder.length > base.length ? "/" : ""}
        <span className="font-medium">{shortFolderName(base)}</span>
      </span>
    </p>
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

export function PausedPanel({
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
  controls: JobControls;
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
      {/* The panel takes the place of the running card's body, whose Pause or Stop for Now
          stood at its right end: Resume (or Restart) stands there now, wider than both, and
          the removal as far from it as the row allows, so a second click where the first paused
          never removes the job. Where the row is too narrow the choice goes below the buttons
          (a reversed wrap), which keep their line. */}
      <div className="flex flex-wrap-reverse items-center gap-1">
        <LazySelect
          value={preset?.id ?? ""}
          onValueChange={onChangePreset}
          groups={groups}
          label="Preset"
          placeholder="Choose preset"
          className="h-8 min-w-40 flex-1"
        />
        <div className="ml-auto flex shrink-0 items-center gap-1">
          <IconButton label="Remove paused job" onClick={onRemove}>
            <X className="h-4 w-4" />
          </IconButton>
          <MoveButtons id={job.id} meta={meta} />
          <Button
            size="sm"
            variant="primary"
            className="min-w-[7.5rem] justify-center"
            onClick={(e) => (stop(e), onResume())}
          >
            {controls.restarts ? (
              <RotateCcw className="h-3.5 w-3.5" aria-hidden />
            ) : (
              <Play className="h-3.5 w-3.5" aria-hidden />
            )}
            {controls.restarts ? "Restart" : "Resume"}
          </Button>
        </div>
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{note}</p>
      <PartialFilesLine job={job} />
    </div>
  );
}

export function FailedPanel({
  job,
  detail,
  onFix,
  onCopy,
  onLogs,
  onRetry,
  onRemove,
}: {
  job: DownloadJob;
  detail: string;
  onFix: () => void;
  onCopy: () => void;
  onLogs: () => void;
  onRetry: () => void;
  onRemove: () => void;
}) {
  return (
    <div className="mt-2 rounded-md border border-red-500/30 bg-red-500/10 p-2">
      <div className="flex items-start gap-2">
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
      {/* Under the buttons, as wide as the panel: beside them a narrow card had room for
          hardly a word of it. */}
      <PartialFilesLine job={job} />
    </div>
  );
}
