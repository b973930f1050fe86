// The queue side of the Downloads screen: its view state (sort order, filter, selection, the
// 60-second clock of the relative times) and everything the toolbar and the job list show,
// derived from the jobs store on each change. Handlers are stable so that the list and its cards
// redraw only for what changed.

import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useSettingsStore } from "../core/settings";
import { isWaitingStatus, useJobsStore } from "../engine/jobs";
import {
  changeJobPreset,
  fillQueueSlots,
  pauseJob,
  resumeJob,
  retryFailedJobs,
  stopJob,
} from "../engine/scheduler";
import type { DownloadJob } from "../engine/types";
import type { DownloadListProps } from "./DownloadList";
import { cardVariants } from "./DownloadList";
import {
  clearCompletedJobs,
  copySelectedFiles,
  removeJobWithUndo,
  removeSelectedJobs,
  retrySelectedFailed,
  viewJobLogs,
} from "./queueActions";
import type { QueueToolbarProps } from "./QueueToolbar";
import {
  buildQueueMeta,
  buildSections,
  countJobs,
  formatRelativeTime,
  hasFreeSlot,
  jobOutputFiles,
  sameBesidesTransfer,
  type SortMode,
  type StatusFilter,
} from "./queueView";
import { useHeldSections } from "./listHold";

export const CLOCK_TICK_MS = 60_000;

/**
 * Now, to the minute, for the cards' relative times. It rests while the window is hidden and
 * while no card is `shown`: a tick of an idle, empty screen would wake the page for nothing.
 */
export function useClock(shown: boolean): number {
  const [clock, setClock] = useState(() => Date.now());
  const drawnClock = useRef(clock);
  drawnClock.current = clock;
  useEffect(() => {
    if (!shown) return;
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState === "hidden") return;
      timer = setInterval(() => setClock(Date.now()), CLOCK_TICK_MS);
    };
    // Shown again, the times catch up at once (a clock less than a tick old stays, so that
    // showing the screen draws nothing twice).
    const onVisibility = () => {
      follow();
      const now = Date.now();
      if (timer !== undefined && now - drawnClock.current >= CLOCK_TICK_MS) setClock(now);
    };
    onVisibility();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [shown]);
  return clock;
}

/**
 * The jobs as the list draws them: a new list only when more than a running job's progress,
 * speed or time left changed. Progress ticks come twice a second per download; the card's bar
 * and texts follow them by themselves, and nothing else of the screen has to be drawn again.
 */
export function useListedJobs(): DownloadJob[] {
  const listed = useRef<DownloadJob[]>(undefined);
  return useJobsStore((s) => {
    if (!listed.current || !sameBesidesTransfer(listed.current, s.jobs)) listed.current = s.jobs;
    return listed.current;
  });
}

export function useDownloadsQueue(): { toolbar: QueueToolbarProps; list: DownloadListProps } {
  // A new list (the queue loaded at start, a playlist added) is sorted, counted and drawn in a
  // render React may split between frames; the redraw the change itself asks for keeps the list
  // it had and costs nothing.
  const jobs = useDeferredValue(useListedJobs());
  const maxConcurrency = useSettingsStore((s) => s.settings.maxConcurrency);
  const [sortMode, setSortMode] = useState<SortMode>("newest");
  const [statusFilter, setStatusFilter] = useState<StatusFilter>("all");
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const clock = useClock(jobs.length > 0);

  const sorted = useMemo(
    () => buildSections(jobs, sortMode, statusFilter),
    [jobs, sortMode, statusFilter],
  );
  const { shown: sections, hold } = useHeldSections(sorted, jobs, `${sortMode}/${statusFilter}`);
  const counts = useMemo(() => countJobs(jobs), [jobs]);
  const queueMetaById = useMemo(() => buildQueueMeta(jobs), [jobs]);
  const queueJobIds = useMemo(
    () => jobs.filter((job) => isWaitingStatus(job.status)).map((job) => job.id),
    [jobs],
  );
  const selection = useMemo(() => {
    const wanted = new Set(selectedIds);
    const picked = jobs.filter((job) => wanted.has(job.id));
    return {
      failedCount: picked.filter((job) => job.status === "Failed").length,
      canCopy: picked.some((job) => job.status === "Done" && jobOutputFiles(job).length > 0),
    };
  }, [jobs, selectedIds]);
  const slotFree = hasFreeSlot(counts.active, maxConcurrency);

  const onToggleSelection = useCallback(
    (id: string) =>
      setSelectedIds((current) =>
        current.includes(id) ? current.filter((x) => x !== id) : [...current, id],
      ),
    [],
  );
  const allQueueJobsSelected =
    queueJobIds.length > 0 && queueJobIds.every((id) => selectedIds.includes(id));
  const onToggleQueueSelection = useCallback(() => {
    setSelectedIds((current) => {
      const chosen = new Set(current);
      const all = queueJobIds.every((id) => chosen.has(id));
      if (all) return current.filter((id) => !queueJobIds.includes(id));
      return [...current, ...queueJobIds.filter((id) => !chosen.has(id))];
    });
  }, [queueJobIds]);
  const onRemoveJob = useCallback((id: string) => {
    void removeJobWithUndo(id);
    setSelectedIds((current) => (current.includes(id) ? current.filter((x) => x !== id) : current));
  }, []);
  const onRemoveSelected = useCallback(() => {
    void removeSelectedJobs(selectedIds);
    setSelectedIds([]);
  }, [selectedIds]);
  const onClearCompleted = useCallback(() => {
    const cleared = new Set(clearCompletedJobs());
    if (cleared.size > 0) setSelectedIds((current) => current.filter((id) => !cleared.has(id)));
  }, []);
  const onRetrySelected = useCallback(
    () => retrySelectedFailed(selectedIds, selection.failedCount),
    [selectedIds, selection.failedCount],
  );
  const onCopySelected = useCallback(() => void copySelectedFiles(selectedIds), [selectedIds]);
  const formatTime = useCallback((ms: number) => formatRelativeTime(ms, clock), [clock]);
  const onRetryJob = useCallback((id: string) => void retryFailedJobs([id]), []);
  const onPauseJob = useCallback((id: string) => void pauseJob(id), []);
  const onStopJob = useCallback((id: string) => void stopJob(id), []);
  const onResumePausedJob = useCallback((id: string) => void resumeJob(id), []);
  const onChangePausedPreset = useCallback(
    (id: string, presetId: string) => void changeJobPreset(id, presetId),
    [],
  );
  const onResetFilter = useCallback(() => setStatusFilter("all"), []);

  const hasQueued = jobs.some((job) => job.status === "Queued");
  const toolbar: QueueToolbarProps = {
    queuedCount: counts.queued,
    activeCount: counts.active,
    failedCount: counts.failed,
    doneCount: counts.done,
    statusFilter,
    onStatusFilterChange: setStatusFilter,
    sortMode,
    onSortModeChange: setSortMode,
    showStartQueue: hasQueued && counts.active === 0,
    onStartQueue: startQueue,
    canRetryFailed: slotFree && counts.failed > 0,
    onRetryFailed: retryAllFailed,
  };
  const list: DownloadListProps = {
    liveJobs: sections.liveJobs,
    recentJobs: sections.recentJobs,
    totalJobs: jobs.length,
    hasVisibleJobs: sections.liveJobs.length + sections.recentJobs.length > 0,
    overflowCount: sections.overflowCount,
    hasCompletedJobs: counts.failed + counts.done > 0,
    statusFilter,
    onResetFilter,
    selectedIds,
    queueJobIds,
    allQueueJobsSelected,
    onToggleQueueSelection,
    onToggleSelection,
    onRetrySelected,
    canRetrySelected: slotFree,
    selectedFailedCount: selection.failedCount,
    onCopySelected,
    canCopySelected: selection.canCopy,
    onRemoveSelected,
    onClearCompleted,
    onRemoveJob,
    onViewLogs: viewJobLogs,
    onRetryJob,
    onPauseJob,
    onStopJob,
    onResumePausedJob,
    onChangePausedPreset,
    queueMetaById,
    itemVariants: cardVariants,
    formatRelativeTime: formatTime,
    hold,
  };
  return { toolbar, list };
}

const startQueue = () => void fillQueueSlots();
const retryAllFailed = () => void retryFailedJobs();
