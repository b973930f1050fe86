// The navigation rail of the full window. It also summarises the download queue and marks an
// available application update.

import { Suspense, lazy, useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import {
  AlertTriangle,
  CheckCircle2,
  Download,
  Hourglass,
  PanelLeftClose,
  PanelLeftOpen,
  type LucideIcon,
} from "lucide-react";
import { useAppVersion } from "../core/appVersion";
import { useNavigationStore } from "../core/navigation";
import { ProductMark } from "../core/ui/ProductMark";
import { afterFirstFrame } from "./firstFrame";
import { NARROW_WINDOW_QUERY } from "./narrowWindow";
import { screens } from "./screens";
import { useAppUpdateStore } from "../desktop/appUpdate";
import { isActiveStatus, isWaitingStatus, useJobsStore } from "../engine/jobs";
import type { DownloadJob } from "../engine/types";
import { getAppMode } from "../tools/toolsStore";

const highlightClass = "absolute inset-0 rounded-lg bg-muted";

// The animation code of the sliding highlight arrives after the first frame; until then the
// highlight stands in place, looking the same.
const SlidingHighlight = lazy(() => afterFirstFrame().then(() => import("./SlidingHighlight")));

function CurrentItemHighlight() {
  return (
    <Suspense fallback={<span className={highlightClass} />}>
      <SlidingHighlight className={highlightClass} />
    </Suspense>
  );
}

export interface QueueCounts {
  active: number;
  waiting: number;
  failed: number;
  done: number;
  meanProgress: number;
}

export function queueCounts(jobs: readonly DownloadJob[]): QueueCounts {
  let active = 0;
  let waiting = 0;
  let failed = 0;
  let done = 0;
  let progressSum = 0;
  for (const job of jobs) {
    if (isActiveStatus(job.status)) {
      active += 1;
      progressSum += Number.isFinite(job.progress) ? job.progress : 0;
    } else if (isWaitingStatus(job.status)) waiting += 1;
    else if (job.status === "Failed") failed += 1;
    else if (job.status === "Done") done += 1;
  }
  const meanProgress =
    active === 0 ? 0 : Math.min(100, Math.max(0, Math.round(progressSum / active)));
  return { active, waiting, failed, done, meanProgress };
}

export interface DownloadsBadge {
  icon: LucideIcon;
  count: number;
  tone: "sky" | "amber" | "red" | "plain";
}

export function downloadsBadge(counts: QueueCounts): DownloadsBadge {
  if (counts.active > 0)
    return { icon: Download, count: counts.active + counts.waiting, tone: "sky" };
  if (counts.waiting > 0) return { icon: Hourglass, count: counts.waiting, tone: "amber" };
  if (counts.failed > 0) return { icon: AlertTriangle, count: counts.failed, tone: "red" };
  if (counts.done > 0) return { icon: CheckCircle2, count: 0, tone: "plain" };
  return { icon: Download, count: 0, tone: "plain" };
}

const toneClass: Record<DownloadsBadge["tone"], string> = {
  sky: "text-sky-500",
  amber: "text-amber-500",
  red: "text-red-500",
  plain: "",
};

// Deep enough under the count's white text in both themes.
const toneFill: Record<DownloadsBadge["tone"], string> = {
  sky: "bg-sky-700",
  amber: "bg-amber-700",
  red: "bg-red-700",
  plain: "bg-muted-foreground",
};

function editionLabel(): string {
  const mode = getAppMode();
  if (mode === "FULL") return "Full";
  if (mode === "PORTABLE") return "Portable";
  return "Lite";
}

function narrowWindowQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(NARROW_WINDOW_QUERY) : null;
}

/** Whether the window is narrower than the width the wide sidebar needs; follows resizing. */
export function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => narrowWindowQuery()?.matches === true);
  useEffect(() => {
    const media = narrowWindowQuery();
    if (!media) return;
    const follow = () => setNarrow(media.matches);
    follow();
    media.addEventListener("change", follow);
    return () => media.removeEventListener("change", follow);
  }, []);
  return narrow;
}

export function Sidebar() {
  const currentScreen = useNavigationStore((state) => state.currentScreen);
  const sidebarCollapsed = useNavigationStore((state) => state.sidebarCollapsed);
  const setScreen = useNavigationStore((state) => state.setScreen);
  const toggleSidebar = useNavigationStore((state) => state.toggleSidebar);
  // Progress ticks change the jobs many times a second; only a change of the counts redraws,
  // and the mean progress counts only while the card that shows it is on screen.
  const progressShown = currentScreen !== "downloads";
  const counts = useJobsStore(
    useShallow((state) => {
      const found = queueCounts(state.jobs);
      return progressShown ? found : { ...found, meanProgress: 0 };
    }),
  );
  const updateMark = useAppUpdateStore((state) => state.updateAvailable && !state.dismissed);
  const version = useAppVersion();
  const narrowWindow = useNarrowWindow();

  const badge = downloadsBadge(counts);
  const onSettings = currentScreen === "settings";
  const narrow = sidebarCollapsed || onSettings || narrowWindow;
  const expandBlocked = onSettings || narrowWindow;

  return (
    <nav
      aria-label="Main"
      data-narrow={narrow}
      className={`flex h-full shrink-0 flex-col border-r border-border bg-card transition-[width] ${narrow ? "w-16" : "w-64"}`}
    >
      <div className="flex items-center gap-2 px-4 py-4">
        <ProductMark />
        {!narrow && <span className="text-lg font-semibold">Quorvex</span>}
      </div>

      <ul className="flex flex-1 flex-col gap-1 px-2">
        {screens.map((screen) => {
          const current = screen.id === currentScreen;
          const isDownloads = screen.id === "downloads";
          const Icon = isDownloads ? badge.icon : screen.icon;
          const tone = isDownloads ? toneClass[badge.tone] : "";
          const count = isDownloads ? badge.count : 0;
          const showUpdate = screen.id === "settings" && updateMark;
          return (
            <li key={screen.id}>
              <button
                type="button"
                title={narrow ? screen.label : undefined}
                aria-label={screen.label}
                aria-current={current ? "page" : undefined}
                onClick={() => setScreen(screen.id)}
                className="group relative flex w-full items-center gap-3 rounded-lg px-3 py-2 text-sm"
              >
                {current && <CurrentItemHighlight />}
                <span className={`relative transition-transform group-hover:scale-110 ${tone}`}>
                  <Icon
                    className="h-5 w-5"
                    data-testid={isDownloads ? "downloads-icon" : undefined}
                  />
                  {narrow && count > 0 && (
                    <span
                      data-testid="downloads-count"
                      className={`absolute -right-2 -top-2 rounded-full px-1 text-[10px] text-white ${toneFill[badge.tone]}`}
                    >
                      {count}
                    </span>
                  )}
                  {narrow && showUpdate && (
                    <span
                      data-testid="update-mark"
                      className="absolute -right-1 -top-1 h-2 w-2 animate-pulse rounded-full bg-blue-500"
                    />
                  )}
                </span>
                {!narrow && <span className="relative flex-1 text-left">{screen.label}</span>}
                {!narrow && count > 0 && (
                  <span
                    data-testid="downloads-count"
                    className={`relative rounded-full px-2 text-xs text-white ${toneFill[badge.tone]}`}
                  >
                    {count}
                  </span>
                )}
                {!narrow && showUpdate && (
                  <span
                    data-testid="update-mark"
                    className="relative flex items-center gap-1 rounded-full bg-blue-500/15 px-2 text-xs text-blue-600"
                  >
                    <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-blue-500" />
                    Update
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>

      {counts.active > 0 && currentScreen !== "downloads" && (
        <div
          data-testid="progress-card"
          className={`mb-2 rounded-lg border border-border ${narrow ? "mx-1 p-1.5 text-center text-[10px] leading-tight" : "mx-2 p-3 text-xs"}`}
        >
          {!narrow && (
            <div className="mb-1 flex items-center gap-2 font-medium">
              <Download className="h-4 w-4 text-sky-500" />
              Downloading
            </div>
          )}
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={counts.meanProgress}
            className="h-1.5 overflow-hidden rounded-full bg-muted"
          >
            <div className="h-full bg-sky-500" style={{ width: `${counts.meanProgress}%` }} />
          </div>
          <div className="mt-1 text-muted-foreground">
            {counts.waiting > 0
              ? `${counts.active} active • ${counts.waiting} waiting`
              : `${counts.active} active`}
          </div>
        </div>
      )}

      <div className="border-t border-border px-2 py-3">
        <button
          type="button"
          onClick={toggleSidebar}
          disabled={expandBlocked}
          title={
            onSettings
              ? "Settings uses compact navigation"
              : narrowWindow
                ? "Widen the window to expand the sidebar"
                : narrow
                  ? "Expand Sidebar"
                  : undefined
          }
          aria-label={narrow ? "Expand Sidebar" : "Collapse Sidebar"}
          className="flex w-full items-center gap-3 rounded-lg px-3 py-2 text-sm disabled:opacity-50"
        >
          {narrow ? <PanelLeftOpen className="h-5 w-5" /> : <PanelLeftClose className="h-5 w-5" />}
          {!narrow && <span>Collapse Sidebar</span>}
        </button>
        {!narrow && (
          <p className="px-3 pt-2 text-xs text-muted-foreground" data-testid="version">
            v{version} {editionLabel().toUpperCase()}
          </p>
        )}
      </div>
    </nav>
  );
}
