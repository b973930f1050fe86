// The queue's controls at the foot of the Downloads header: sort order, Retry, Start Queue and the
// status chips with their counts.

import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { ArrowUpDown, Play, RotateCcw } from "lucide-react";
import { Button, cx } from "../core/ui";
import { HOLD_LIMIT_MS, tellIgnored } from "./listHold";
import type { SortMode, StatusFilter } from "./queueView";

export interface QueueToolbarProps {
  queuedCount: number;
  activeCount: number;
  failedCount: number;
  doneCount: number;
  statusFilter: StatusFilter;
  onStatusFilterChange: (filter: StatusFilter) => void;
  sortMode: SortMode;
  onSortModeChange: (mode: SortMode) => void;
  showStartQueue: boolean;
  onStartQueue: () => void;
  canRetryFailed: boolean;
  onRetryFailed: () => void;
}

const CHIP_TONES: Record<StatusFilter, string> = {
  all: "border-border bg-muted text-foreground",
  active: "border-sky-500/40 bg-sky-500/10 text-sky-700 dark:text-sky-300",
  queued: "border-yellow-500/40 bg-yellow-500/10 text-yellow-700 dark:text-yellow-300",
  failed: "border-red-500/40 bg-red-500/10 text-red-700 dark:text-red-300",
  done: "border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300",
};

const SORT_MODES: ReadonlyArray<{ id: SortMode; label: string }> = [
  { id: "newest", label: "Newest" },
  { id: "status", label: "Status" },
];

interface Offer {
  retry: boolean;
  start: boolean;
}

/** Where the pointer rests on the toolbar, and the button a press there worked when it came. */
interface Rest {
  screen: string;
  x: number;
  y: number;
  aim: Element | null;
  /** The toolbar drew what it had kept back since: something else may stand there now. */
  redrawn?: boolean;
}

const buttonAt = (target: EventTarget | null) =>
  target instanceof Element ? target.closest("button") : null;

/**
 * Which of Retry and Start Queue the toolbar draws. Both come and go with the jobs' states, and
 * one that came or went slid what stands after it (Start Queue, or the chips once the row is too
 * short for them) under a pointer about to click there. While the pointer is over the toolbar it
 * offers what it offered when the pointer came: a button that has gone since stays in its place,
 * disabled, and one that has come waits until the pointer leaves, or at the latest as long as
 * the job list waits for a hand (`HOLD_LIMIT_MS`). A press where the pointer rests on a button
 * that came under it since is dropped, and the user told why, as on the list.
 */
function useSteadyOffer(now: Offer) {
  const bar = useRef<HTMLDivElement>(null);
  const [kept, setKept] = useState<Offer | null>(null);
  const latest = useRef(now);
  latest.current = now;
  const rest = useRef<Rest | null>(null);
  const hold = () => setKept((current) => current ?? latest.current);
  // Enter and leave are the toolbar's own events: only a move says what the pointer is on.
  const follow = (event: ReactPointerEvent) => {
    hold();
    const screen = `${event.screenX},${event.screenY}`;
    // WebKit repeats a move where the pointer stands when the page under it changes.
    if (screen === rest.current?.screen) return;
    rest.current = { screen, x: event.clientX, y: event.clientY, aim: buttonAt(event.target) };
  };
  const release = () => {
    setKept(null);
    rest.current = null;
  };
  const waiting = kept !== null && (kept.retry !== now.retry || kept.start !== now.start);
  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(() => {
      if (rest.current) rest.current.redrawn = true;
      setKept(latest.current);
    }, HOLD_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [waiting]);
  useEffect(() => {
    if (kept === null) return;
    // The toolbar's own leave is lost when what the pointer stood on is drawn anew, and a hidden
    // window has no pointer over it.
    const onOver = (event: PointerEvent) => {
      if (!bar.current?.contains(event.target as Node)) release();
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") release();
    };
    document.addEventListener("pointerover", onOver, true);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("pointerover", onOver, true);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [kept]);
  useEffect(() => {
    const element = bar.current;
    if (!element) return;
    const guard = (event: MouseEvent) => {
      const at = rest.current;
      // A click from the keyboard, or a press away from where the pointer rests, aims anew.
      if (event.detail === 0 || !at?.redrawn || Math.abs(at.x - event.clientX) >= 1) return;
      if (Math.abs(at.y - event.clientY) >= 1 || buttonAt(event.target) === at.aim) return;
      event.preventDefault();
      event.stopPropagation();
      tellIgnored();
    };
    for (const type of TOOLBAR_PRESSES) element.addEventListener(type, guard, true);
    return () => {
      for (const type of TOOLBAR_PRESSES) element.removeEventListener(type, guard, true);
    };
  }, []);
  return {
    offer: kept ?? now,
    bar,
    follow: { onPointerEnter: hold, onPointerMove: follow, onPointerLeave: release },
  };
}

const TOOLBAR_PRESSES = ["pointerdown", "mousedown", "click"] as const;

export const QueueToolbar = memo(function QueueToolbar(props: QueueToolbarProps) {
  const { queuedCount, activeCount, failedCount, doneCount } = props;
  const { offer, bar, follow } = useSteadyOffer({
    retry: failedCount > 0,
    start: props.showStartQueue,
  });
  const chips: ReadonlyArray<{ id: StatusFilter; label: string; count: number }> = [
    { id: "all", label: "All", count: queuedCount + activeCount + failedCount + doneCount },
    { id: "active", label: "Active", count: activeCount },
    { id: "queued", label: "Queued", count: queuedCount },
    { id: "failed", label: "Failed", count: failedCount },
    { id: "done", label: "Done", count: doneCount },
  ];
  return (
    // The same lines whatever it offers: Retry and Start Queue come and go as jobs start and end,
    // and a row that wrapped with them moved the job list below, cards and buttons, under the
    // pointer. Where the row could not hold the chips beside both buttons (the window's width
    // decides, not what is offered), the chips take a line of their own, every one in view.
    <div className="@container border-t border-border pt-3">
      <div
        ref={bar}
        role="toolbar"
        aria-label="Queue"
        className="flex flex-wrap items-center gap-2"
        {...follow}
      >
        <div role="group" aria-label="Sort" className="flex shrink-0 items-center gap-1">
          <ArrowUpDown className="h-4 w-4 text-muted-foreground" aria-hidden />
          {SORT_MODES.map((mode) => (
            <Button
              key={mode.id}
              size="sm"
              variant={props.sortMode === mode.id ? "primary" : "ghost"}
              aria-pressed={props.sortMode === mode.id}
              onClick={() => props.onSortModeChange(mode.id)}
            >
              {mode.label}
            </Button>
          ))}
        </div>
        {offer.retry && (
          <Button
            size="sm"
            className="shrink-0"
            disabled={!props.canRetryFailed || failedCount === 0}
            onClick={props.onRetryFailed}
          >
            <RotateCcw className="h-3.5 w-3.5" aria-hidden />
            Retry
          </Button>
        )}
        {offer.start && (
          <Button
            size="sm"
            variant="primary"
            className="shrink-0"
            disabled={!props.showStartQueue}
            onClick={props.onStartQueue}
          >
            <Play className="h-3.5 w-3.5" aria-hidden />
            Start Queue
          </Button>
        )}
        <div
          role="group"
          aria-label="Status filter"
          // Scrolls sideways where even its own line is too short for it; a right-aligned start
          // beside the buttons (an auto margin, not justify-end) keeps the first chips reachable.
          className="-mx-1 flex min-w-0 flex-1 gap-1.5 overflow-x-auto px-1 py-1 [scrollbar-width:none] @max-[50rem]:basis-full [&::-webkit-scrollbar]:hidden @min-[50rem]:[&>:first-child]:ml-auto"
        >
          {chips.map((chip) => {
            const current = props.statusFilter === chip.id;
            return (
              <button
                key={chip.id}
                type="button"
                aria-pressed={current}
                onClick={() => props.onStatusFilterChange(chip.id)}
                className={cx(
                  "inline-flex shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs font-medium transition-shadow",
                  CHIP_TONES[chip.id],
                  current && "shadow-md ring-2 ring-ring",
                )}
              >
                {chip.label}
                <span className="tabular-nums">{chip.count}</span>
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
});
