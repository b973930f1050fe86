// The job list under the Downloads header: the selection bar with its bulk actions and the
// Actions menu, the Queue section (virtualised: it may hold ten thousand jobs, and only the cards
// in view are drawn), Recent Results, the empty states, and the attention spotlight.

import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { Variants } from "motion/react";
import {
  CircleCheck,
  Clapperboard,
  Download,
  Ellipsis,
  Link2,
  ListChecks,
  Settings2,
  Upload,
  Wrench,
} from "lucide-react";
import { SPOTLIGHT_MS, useNavigationStore } from "../core/navigation";
import { Button, Menu, cx } from "../core/ui";
import { useAttentionStore } from "../core/attention";
import type { DownloadJob } from "../engine/types";
import { JobCard, type JobCardProps } from "./JobCard";
import { exportJobs, importJobs } from "./jobsTransfer";
import { HeldSlot, HoldArea, type ListHold } from "./listHold";
import type { QueueMeta, StatusFilter } from "./queueView";

/**
 * Cards a redraw of the list mounts for the first time; the others wait as empty rows of the
 * estimated height and come in the next frames. A start with a long queue, or a playlist added,
 * would otherwise mount every card in view in one task, and the window would draw no frame until
 * all of them were built and laid out.
 */
export const NEW_CARDS_PER_FRAME = 2;

type CardCallbacks = Pick<JobCardProps, "onViewLogs" | "onPause" | "onStop" | "onChangePreset"> & {
  onRemoveJob: (id: string) => void;
  onRetryJob: (id: string) => void;
  onResumePausedJob: (id: string) => void;
  onChangePausedPreset: (id: string, presetId: string) => void;
};

export interface DownloadListProps extends Omit<
  CardCallbacks,
  "onPause" | "onStop" | "onChangePreset"
> {
  liveJobs: DownloadJob[];
  recentJobs: DownloadJob[];
  totalJobs: number;
  hasVisibleJobs: boolean;
  overflowCount: number;
  hasCompletedJobs: boolean;
  statusFilter: StatusFilter;
  onResetFilter: () => void;
  selectedIds: string[];
  queueJobIds: string[];
  allQueueJobsSelected: boolean;
  onToggleQueueSelection: () => void;
  onToggleSelection: (id: string) => void;
  onRetrySelected: () => void;
  canRetrySelected: boolean;
  selectedFailedCount: number;
  onCopySelected: () => void;
  canCopySelected: boolean;
  onRemoveSelected: () => void;
  onClearCompleted: () => void;
  onPauseJob: (id: string) => void;
  onStopJob: (id: string) => void;
  queueMetaById: Map<string, QueueMeta>;
  itemVariants: Variants;
  formatRelativeTime: (epochMs: number) => string;
  /** The pointer's hold on the list: its cards keep their places and heights meanwhile. */
  hold: ListHold;
}

export const cardVariants: Variants = {
  hidden: { opacity: 0, y: 10, scale: 0.98 },
  visible: {
    opacity: 1,
    y: 0,
    scale: 1,
    transition: { type: "spring", stiffness: 400, damping: 25 },
  },
  exit: { opacity: 0, scale: 0.95, transition: { duration: 0.2 } },
};

const FILTER_EMPTY: Record<StatusFilter, [string, string]> = {
  all: ["Nothing to show yet", "Add a URL above to start building your queue."],
  active: [
    "No active downloads",
    "Queue something up or start waiting jobs to see live progress here.",
  ],
  queued: ["No queue items", "Nothing is waiting, paused, or stopped right now."],
  failed: [
    "No failed jobs in view",
    "This queue is clean right now. Older failures still live in History.",
  ],
  done: [
    "No finished jobs in view",
    "Completed results will appear here before they roll into History.",
  ],
};

function ReadyPanel() {
  const setScreen = useNavigationStore((s) => s.setScreen);
  const tiles = [
    ["Paste link", "Drop in a video, playlist, or supported direct media URL."],
    ["Choose output", "Preset-first workflow with custom options when you need them."],
    ["Track progress", "Running jobs, queue order, and recent results stay separated."],
  ];
  const actions: Array<[string, string, ReactNode, () => void]> = [
    [
      "New Download",
      "Focus the link box and start building the queue",
      <Link2 key="i" className="h-4 w-4" />,
      () => document.getElementById("download-url-input")?.focus(),
    ],
    [
      "Presets",
      "Tune repeatable output profiles",
      <Settings2 key="i" className="h-4 w-4" />,
      () => setScreen("presets"),
    ],
    [
      "Tools",
      "Check yt-dlp and FFmpeg setup",
      <Wrench key="i" className="h-4 w-4" />,
      () => setScreen("tools"),
    ],
  ];
  return (
    <section className="rounded-lg border border-dashed border-border bg-card p-6 text-center">
      <Clapperboard className="mx-auto h-8 w-8 text-muted-foreground" aria-hidden />
      <h2 className="mt-2 text-lg font-semibold">Queue is ready</h2>
      <p className="mx-auto mt-1 max-w-xl text-sm text-muted-foreground">
        Paste a URL above and this page turns into your live download control room. Live jobs stay
        pinned up top, and recent results remain close by for quick cleanup.
      </p>
      <div className="mt-4 grid gap-2 sm:grid-cols-3">
        {tiles.map(([title, text]) => (
          <div key={title} className="rounded-md bg-muted p-3 text-left">
            <p className="text-sm font-medium">{title}</p>
            <p className="text-xs text-muted-foreground">{text}</p>
          </div>
        ))}
      </div>
      <div className="mt-4 grid gap-2 sm:grid-cols-3">
        {actions.map(([label, hint, icon, run]) => (
          <Button key={label} className="h-auto flex-col items-start py-2 text-left" onClick={run}>
            <span className="inline-flex items-center gap-2">
              {icon}
              {label}
            </span>
            <span className="text-xs font-normal text-muted-foreground">{hint}</span>
          </Button>
        ))}
      </div>
    </section>
  );
}

function SectionHeader({
  dot,
  title,
  count,
  action,
}: {
  dot: string;
  title: string;
  count: number;
  action?: ReactNode;
}) {
  return (
    // As tall without its action as with it: "Select queue" comes with the first waiting job and
    // goes with the last, and every card below would move under the pointer with it.
    <div className="sticky top-12 z-10 flex h-11 items-center gap-2 bg-background">
      <span className={cx("h-2 w-2 rounded-full", dot)} aria-hidden />
      <h2 className="text-xs font-semibold uppercase tracking-wider">{title}</h2>
      <span className="text-xs text-muted-foreground tabular-nums">{count}</span>
      <span className="flex-1" />
      {action}
    </div>
  );
}

interface Spotlight {
  token: number;
  jobId?: string;
  reason: string;
}

/** Takes attention targets meant for this screen, scrolls to their card and lights it. */
function useSpotlight(
  liveJobs: readonly DownloadJob[],
  scrollToLive: (index: number) => void,
  pointerHolds: () => boolean,
): Spotlight | null {
  const target = useAttentionStore((s) => s.target);
  const [spotlight, setSpotlight] = useState<Spotlight | null>(null);
  const liveRef = useRef(liveJobs);
  liveRef.current = liveJobs;
  const scrollRef = useRef(scrollToLive);
  scrollRef.current = scrollToLive;
  const holdsRef = useRef(pointerHolds);
  holdsRef.current = pointerHolds;

  // Pending steps of the current spotlight: a new target or leaving the screen cancels them, but
  // clearing the taken target from the store (which changes `target` again) must not.
  const pending = useRef<{ tick?: number; frame?: number; clear?: number }>({});
  const cancel = () => {
    window.clearTimeout(pending.current.tick);
    if (pending.current.frame !== undefined) cancelAnimationFrame(pending.current.frame);
    window.clearTimeout(pending.current.clear);
    pending.current = {};
  };
  useEffect(() => cancel, []);

  useEffect(() => {
    if (!target || target.screen !== "downloads") return;
    cancel();
    const taken: Spotlight = {
      token: target.token,
      jobId: target.targetType === "job" ? target.targetId : undefined,
      reason: target.reason,
    };
    const reveal = () => {
      // A hand on the page keeps it where it is: a download finishing elsewhere would scroll
      // another card, or the toolbar and the link box, under the pointer about to click. The
      // card still lights up.
      if (holdsRef.current()) return;
      if (!taken.jobId) {
        document.getElementById("downloads-top")?.scrollIntoView({ behavior: "smooth" });
        return;
      }
      const live = liveRef.current.findIndex((job) => job.id === taken.jobId);
      if (live >= 0) scrollRef.current(live);
      else
        document
          .querySelector(`[data-job-id="${CSS.escape(taken.jobId)}"]`)
          ?.scrollIntoView({ behavior: "smooth", block: "center" });
    };
    pending.current.tick = window.setTimeout(() => {
      setSpotlight(taken);
      pending.current.frame = requestAnimationFrame(reveal);
      pending.current.clear = window.setTimeout(
        () => setSpotlight((current) => (current?.token === taken.token ? null : current)),
        SPOTLIGHT_MS,
      );
    }, 0);
    useAttentionStore.getState().clearTarget(target.token);
  }, [target]);
  return spotlight;
}

/**
 * Whether a pointer is over the screen's page (`<main>`, which scrolls: the header card with the
 * link box and the toolbar as well as the list), as the page last saw it: one that has left the
 * window, or a hidden window, has none.
 */
function usePointerOnPage(): () => boolean {
  const on = useRef(false);
  useEffect(() => {
    const onOver = (event: PointerEvent) => {
      on.current = !!(event.target as Element | null)?.closest?.("main");
    };
    const onOut = (event: PointerEvent) => {
      if (event.relatedTarget === null) on.current = false;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") on.current = false;
    };
    document.addEventListener("pointerover", onOver, true);
    document.addEventListener("pointerout", onOut, true);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("pointerover", onOver, true);
      document.removeEventListener("pointerout", onOut, true);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return useCallback(() => on.current, []);
}

// Ids whose cards have been drawn at least once; a card that scrolls back into view does not
// play the entry animation again.
const seenCards = new Set<string>();

/**
 * The element the page scrolls in (the screen's `<main>`) and how far below its top the list
 * starts. Measured when the list appears and whenever the page's content changes size (the
 * composer above grows and shrinks), never per scroll frame: a measure forces a layout.
 */
function useScrollParent(anchor: React.RefObject<HTMLElement | null>, present: boolean) {
  const [margin, setMargin] = useState(0);
  const scrollParent = useCallback(
    () => anchor.current?.closest("main") ?? document.documentElement,
    [anchor],
  );
  useLayoutEffect(() => {
    if (!present) return;
    const measure = () => {
      const list = anchor.current;
      if (!list) return;
      const parent = scrollParent();
      const offset =
        list.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop;
      setMargin((current) => (Math.abs(current - offset) < 1 ? current : offset));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    const content = scrollParent().firstElementChild;
    if (content) observer.observe(content);
    return () => observer.disconnect();
  }, [present, anchor, scrollParent]);
  return { margin, scrollParent };
}

type SelectionBarProps = Pick<
  DownloadListProps,
  | "selectedIds"
  | "queueJobIds"
  | "selectedFailedCount"
  | "canRetrySelected"
  | "canCopySelected"
  | "hasCompletedJobs"
  | "onRetrySelected"
  | "onCopySelected"
  | "onRemoveSelected"
  | "onClearCompleted"
> & { liveCount: number; recentCount: number };

// Its own memoised part, like the Recent Results section: the list redraws on every scroll frame
// to draw the rows coming into view, and neither has anything to redraw then.
const SelectionBar = memo(function SelectionBar(props: SelectionBarProps) {
  const { selectedIds } = props;
  const removeLabel = useMemo(() => {
    if (selectedIds.length === 0) return "Remove";
    const queued = new Set(props.queueJobIds);
    return selectedIds.every((id) => queued.has(id)) ? "Cancel & remove" : "Remove";
  }, [selectedIds, props.queueJobIds]);
  return (
    <div
      role="toolbar"
      aria-label="Selection"
      className="sticky top-0 z-20 flex h-12 items-center gap-2 border-b border-border bg-background"
    >
      {/* What comes and goes with the jobs' states stands last, after what is always there: a
          selected download failing on its own brought "Retry Failed" in front of Copy and Remove,
          and the click aimed at Remove retried it. (Remove changes its label only while no
          selected job has failed, when nothing stands after it.) */}
      {selectedIds.length > 0 && (
        <>
          <span className="text-sm font-medium">{selectedIds.length} selected</span>
          <Button size="sm" disabled={!props.canCopySelected} onClick={props.onCopySelected}>
            Copy
          </Button>
          <Button size="sm" variant="destructive" onClick={props.onRemoveSelected}>
            {removeLabel}
          </Button>
          {props.selectedFailedCount > 0 && (
            <Button size="sm" disabled={!props.canRetrySelected} onClick={props.onRetrySelected}>
              Retry Failed ({props.selectedFailedCount})
            </Button>
          )}
        </>
      )}
      <span className="flex-1" />
      <span className="text-xs text-muted-foreground">
        {props.liveCount > 0 ? `${props.liveCount} in queue` : `${props.recentCount} recent`}
      </span>
      <Menu
        trigger={
          <Button size="sm" variant="ghost" aria-label="Actions">
            <Ellipsis className="h-4 w-4" aria-hidden /> Actions
          </Button>
        }
        items={[
          {
            label: "Import",
            icon: <Upload className="h-4 w-4" />,
            onSelect: () => void importJobs(),
          },
          {
            label: "Export",
            icon: <Download className="h-4 w-4" />,
            onSelect: () => void exportJobs(selectedIds),
          },
          {
            label: "Clear Completed",
            icon: <CircleCheck className="h-4 w-4" />,
            disabled: !props.hasCompletedJobs,
            onSelect: props.onClearCompleted,
          },
        ]}
      />
    </div>
  );
});

const RecentSection = memo(function RecentSection({
  jobs,
  overflowCount,
  card,
}: {
  jobs: DownloadJob[];
  overflowCount: number;
  card: (job: DownloadJob, section: "live" | "recent") => ReactNode;
}) {
  const setScreen = useNavigationStore((s) => s.setScreen);
  return (
    <section aria-label="Recent Results" className="rounded-lg bg-muted/40 px-2 pb-2">
      <SectionHeader
        dot="bg-emerald-500"
        title="Recent Results"
        count={jobs.length}
        action={
          overflowCount > 0 && (
            <Button size="sm" variant="ghost" onClick={() => setScreen("history")}>
              +{overflowCount} more in History
            </Button>
          )
        }
      />
      <div className="space-y-2">
        {jobs.map((job) => (
          <HeldSlot key={job.id}>{card(job, "recent")}</HeldSlot>
        ))}
      </div>
    </section>
  );
});

const estimateCardSize = () => 112;

/**
 * Keeps the keyboard's place in the list. The card that last took the focus stays drawn while the
 * virtualised queue scrolls it out of view (a dropped card would take the focus with it, and Tab
 * would start again at the top of the page); when that card's job leaves the list and the focus
 * with it, the card that took its place, or else the one before it, takes the focus.
 */
function useKeyboardPlace(
  liveJobs: readonly DownloadJob[],
  recentJobs: readonly DownloadJob[],
  scrollToLive: (index: number) => void,
) {
  const [focusedId, setFocusedId] = useState<string>();
  const order = useMemo(
    () => [...liveJobs, ...recentJobs].map((job) => job.id),
    [liveJobs, recentJobs],
  );
  const previousOrder = useRef(order);
  const scrollRef = useRef(scrollToLive);
  scrollRef.current = scrollToLive;

  useLayoutEffect(() => {
    const before = previousOrder.current;
    previousOrder.current = order;
    if (!focusedId || order.includes(focusedId) || document.activeElement !== document.body) return;
    const place = before.indexOf(focusedId);
    const present = new Set(order);
    const next =
      before.slice(place + 1).find((id) => present.has(id)) ??
      before
        .slice(0, Math.max(place, 0))
        .reverse()
        .find((id) => present.has(id));
    setFocusedId(next);
    if (!next) return;
    const focusCard = () =>
      document
        .querySelector<HTMLElement>(`article[data-job-id="${CSS.escape(next)}"]`)
        ?.focus({ preventScroll: false });
    const live = liveJobs.findIndex((job) => job.id === next);
    if (live >= 0 && !document.querySelector(`article[data-job-id="${CSS.escape(next)}"]`)) {
      scrollRef.current(live);
      requestAnimationFrame(focusCard);
    } else focusCard();
  }, [order, focusedId, liveJobs]);

  // Focus events of the card's menu and dialogs come from portals outside the list: they keep
  // the card that opened them.
  const onFocus = useCallback((event: React.FocusEvent) => {
    const card = (event.target as Element).closest?.("[data-job-id]");
    const id = card?.getAttribute("data-job-id");
    if (id) setFocusedId(id);
  }, []);
  const focusedLive = useMemo(
    () => (focusedId ? liveJobs.findIndex((job) => job.id === focusedId) : -1),
    [focusedId, liveJobs],
  );
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focusedLive < 0 || indexes.includes(focusedLive)) return indexes;
      return [...indexes, focusedLive].sort((a, b) => a - b);
    },
    [focusedLive],
  );
  return { onFocus, rangeExtractor };
}

/**
 * Gives out the turns of new cards: the list mounts at most `NEW_CARDS_PER_FRAME` cards it has
 * not drawn before per frame, however often it draws within it, and draws again in the next
 * frame while some wait. A card once drawn (scrolled away and back, say) is drawn at once.
 */
function useCardTurns() {
  const drawn = useRef(new Set<string>());
  const left = useRef(NEW_CARDS_PER_FRAME);
  const waiting = useRef(false);
  const [step, nextStep] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (left.current === NEW_CARDS_PER_FRAME) return;
    const frame = requestAnimationFrame(() => {
      left.current = NEW_CARDS_PER_FRAME;
      if (!waiting.current) return;
      waiting.current = false;
      nextStep();
    });
    return () => cancelAnimationFrame(frame);
  });
  // A new object per step, so that the memoised sections draw their waiting cards too.
  return useMemo(
    () => ({
      step,
      take: (id: string) => {
        if (drawn.current.has(id)) return true;
        if (left.current <= 0) {
          waiting.current = true;
          return false;
        }
        left.current -= 1;
        drawn.current.add(id);
        return true;
      },
    }),
    [step],
  );
}

function DownloadListView(props: DownloadListProps) {
  const { liveJobs, recentJobs, selectedIds, queueMetaById, formatRelativeTime, itemVariants } =
    props;
  const listAnchor = useRef<HTMLDivElement>(null);
  const { margin, scrollParent } = useScrollParent(listAnchor, liveJobs.length > 0);
  // Stable between redraws: the virtualiser lays out every row again, ten thousand of them, each
  // time its key function changes, and the list redraws on every scroll frame.
  const itemKey = useCallback((index: number) => liveJobs[index]?.id ?? index, [liveJobs]);
  const scrollToLive = (index: number) => virtualizer.scrollToIndex(index, { align: "center" });
  const keyboard = useKeyboardPlace(liveJobs, recentJobs, scrollToLive);
  const virtualizer = useVirtualizer({
    count: liveJobs.length,
    getScrollElement: scrollParent,
    estimateSize: estimateCardSize,
    overscan: 6,
    gap: 8,
    scrollMargin: margin,
    getItemKey: itemKey,
    rangeExtractor: keyboard.rangeExtractor,
  });
  const pointerOnPage = usePointerOnPage();
  const spotlight = useSpotlight(
    liveJobs,
    (index) => virtualizer.scrollToIndex(index, { align: "center", behavior: "smooth" }),
    () => props.hold.holding !== null || pointerOnPage(),
  );

  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const latestDoneId = recentJobs.find((job) => job.status === "Done")?.id;
  const turns = useCardTurns();
  const card = useCallback(
    (job: DownloadJob, section: "live" | "recent") => {
      if (props.hold.gone.has(job.id)) return <div aria-hidden />;
      if (!turns.take(job.id))
        return <div data-waiting-card aria-hidden style={{ height: estimateCardSize() }} />;
      const lit = spotlight !== null && spotlight.jobId === job.id;
      const fresh = !seenCards.has(job.id);
      seenCards.add(job.id);
      return (
        <JobCard
          job={job}
          section={section}
          isSelected={selected.has(job.id)}
          isLatestDone={job.id === latestDoneId}
          queueMeta={queueMetaById.get(job.id)}
          spotlighted={lit}
          spotlightReason={lit ? spotlight.reason : undefined}
          spotlightToken={lit ? spotlight.token : undefined}
          itemVariants={itemVariants}
          animateEntry={fresh}
          formatRelativeTime={formatRelativeTime}
          onToggleSelection={props.onToggleSelection}
          onRemove={props.onRemoveJob}
          onViewLogs={props.onViewLogs}
          onRetry={props.onRetryJob}
          onPause={props.onPauseJob}
          onStop={props.onStopJob}
          onResume={props.onResumePausedJob}
          onChangePreset={props.onChangePausedPreset}
        />
      );
    },
    // The list's own redraws while it scrolls keep the same properties: the cards drawn by this
    // function change only when those or the spotlight do.
    [
      props,
      spotlight,
      selected,
      latestDoneId,
      queueMetaById,
      itemVariants,
      formatRelativeTime,
      turns,
    ],
  );

  if (props.totalJobs === 0) return <ReadyPanel />;
  if (!props.hasVisibleJobs) {
    const [title, text] = FILTER_EMPTY[props.statusFilter];
    return (
      <section className="rounded-lg border border-dashed border-border bg-card p-6 text-center">
        <span className="rounded-full bg-muted px-2 py-0.5 text-xs font-medium">Filter Active</span>
        <h2 className="mt-2 text-base font-semibold">{title}</h2>
        <p className="text-sm text-muted-foreground">{text}</p>
        <Button className="mt-3" onClick={props.onResetFilter}>
          Show all jobs
        </Button>
      </section>
    );
  }

  const items = virtualizer.getVirtualItems();
  return (
    <HoldArea hold={props.hold} className="space-y-2" onFocus={keyboard.onFocus}>
      <SelectionBar
        selectedIds={selectedIds}
        queueJobIds={props.queueJobIds}
        selectedFailedCount={props.selectedFailedCount}
        canRetrySelected={props.canRetrySelected}
        canCopySelected={props.canCopySelected}
        hasCompletedJobs={props.hasCompletedJobs}
        onRetrySelected={props.onRetrySelected}
        onCopySelected={props.onCopySelected}
        onRemoveSelected={props.onRemoveSelected}
        onClearCompleted={props.onClearCompleted}
        liveCount={liveJobs.length}
        recentCount={recentJobs.length}
      />
      {liveJobs.length > 0 && (
        <section aria-label="Queue">
          <SectionHeader
            dot="bg-sky-500"
            title="Queue"
            count={liveJobs.length}
            action={
              props.queueJobIds.length > 0 && (
                <Button size="sm" variant="ghost" onClick={props.onToggleQueueSelection}>
                  <ListChecks className="h-3.5 w-3.5" aria-hidden />
                  {props.allQueueJobsSelected ? "Clear queue selection" : "Select queue"}
                </Button>
              )
            }
          />
          <div
            ref={listAnchor}
            className="relative w-full"
            style={{ height: virtualizer.getTotalSize() }}
          >
            {items.map((item) => (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="absolute left-0 top-0 w-full"
                style={{ transform: `translateY(${item.start - margin}px)` }}
              >
                {liveJobs[item.index] && <HeldSlot>{card(liveJobs[item.index], "live")}</HeldSlot>}
              </div>
            ))}
          </div>
        </section>
      )}
      {recentJobs.length > 0 && (
        <RecentSection jobs={recentJobs} overflowCount={props.overflowCount} card={card} />
      )}
    </HoldArea>
  );
}

export const DownloadList = memo(DownloadListView);
