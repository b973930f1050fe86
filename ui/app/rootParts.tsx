// The parts of the root view that its first paint does not show: the current screen inside its
// transition (or the quick panel), the loader and savers, the host's events, the tray, the
// background timers, the link drop overlay, the tools setup prompt and the toasts. The root view
// loads this module once its first frame is on screen.

import { Suspense, lazy, useEffect, useRef, useState, type ComponentType } from "react";
import { AnimatePresence } from "motion/react";
import { toast } from "sonner";
import { listen, type Unlisten } from "../core/bridge";
import { useAppRuntimeStore } from "../core/appRuntime";
import { runBackgroundUpdateCheck, type AnnouncedVersions } from "./backgroundUpdates";
import { PageTransition, QuickPanelTransition, ScreenLoader, ToastHost } from "./chrome";
import {
  isDesktopShell,
  restoreMainWindow,
  syncRuntimeSettings,
  takePendingLaunchUrls,
  updateTrayState,
  wasLaunchedFromAutostart,
} from "../core/commands";
import { handleLaunchUrls, handleTrayAction } from "./hostActions";
import { isScreenId, useNavigationStore } from "../core/navigation";
import { deferUntilIdle, onPersistenceLoaded } from "./loader";
import { PersistenceManager } from "./PersistenceManager";
import { loadQuickPanel, loadedQuickPanel } from "./quickPanel";
import { preloadScreens, screenComponents } from "./screens";
import { rootServices } from "../core/services";
import { useSettingsStore } from "../core/settings";
import { addLog } from "../core/logs";
import {
  getLastNotifiedAppUpdateVersion,
  getLastNotifiedToolUpdateVersions,
  getNoticeAfterRestart,
  setNoticeAfterRestart,
} from "../core/runtimeFlags";
import { useAppUpdateStore } from "../desktop/appUpdate";
import { LinkDropOverlay } from "../downloads/LinkDropOverlay";
import { createTaskbarSync } from "../downloads/taskbarProgress";
import { isActiveStatus, useJobsStore } from "../engine/jobs";
import { useLibraryStore } from "../library/libraryStore";
import { isUpdatableHere } from "../tools/toolInfo";
import { useToolsStore } from "../tools/toolsStore";

export const FOLLOW_FIRST_DELAY_MS = 20_000;
export const FOLLOW_INTERVAL_MS = 60_000;
export const UPDATE_FIRST_DELAY_MS = 15_000;
export const UPDATE_INTERVAL_MS = 21_600_000;

const ignore = () => undefined;

// Every screen's code and the quick panel's, fetched at idle once the start's own loading is done,
// so that no screen's first opening waits for its chunk.
function usePreloadedScreens(): void {
  useEffect(
    () =>
      onPersistenceLoaded(() =>
        deferUntilIdle(
          () => void preloadScreens(deferUntilIdle).then(() => loadQuickPanel().catch(ignore)),
        ),
      ),
    [],
  );
}

function useTraySync(): void {
  const closeToTray = useSettingsStore((s) => s.settings.closeToTray);
  const trayLeftClickAction = useSettingsStore((s) => s.settings.trayLeftClickAction);
  const trayDoubleClickAction = useSettingsStore((s) => s.settings.trayDoubleClickAction);
  const trayMenuShowHideItem = useSettingsStore((s) => s.settings.trayMenuShowHideItem);
  useEffect(() => {
    void syncRuntimeSettings({
      closeToTray,
      trayLeftClickAction,
      trayDoubleClickAction,
      trayMenuShowHideItem,
    }).catch(ignore);
  }, [closeToTray, trayLeftClickAction, trayDoubleClickAction, trayMenuShowHideItem]);

  const activeDownloads = useJobsStore(
    (s) => s.jobs.filter((job) => isActiveStatus(job.status)).length,
  );
  const failedJobs = useJobsStore((s) => s.jobs.filter((job) => job.status === "Failed").length);
  const queuePaused = useAppRuntimeStore((s) => s.queuePaused);
  const appUpdateAvailable = useAppUpdateStore((s) => s.updateAvailable);
  const toolUpdateCount = useToolsStore(
    (s) => s.tools.filter((tool) => tool.updateAvailable === true && isUpdatableHere(tool)).length,
  );
  useEffect(() => {
    const payload = {
      activeDownloads,
      failedJobs,
      queuePaused,
      appUpdateAvailable,
      toolUpdateCount,
    };
    useAppRuntimeStore.getState().setTrayStatus(payload);
    void updateTrayState(payload).catch(ignore);
  }, [activeDownloads, failedJobs, queuePaused, appUpdateAvailable, toolUpdateCount]);
}

// Follows the jobs store itself, so progress ticks never redraw the root view.
function useTaskbarProgress(): void {
  useEffect(() => {
    if (!isDesktopShell()) return;
    const taskbar = createTaskbarSync();
    taskbar.sync(useJobsStore.getState().jobs);
    return useJobsStore.subscribe((state, previous) => {
      if (state.jobs !== previous.jobs) taskbar.sync(state.jobs);
    });
  }, []);
}

function useAutostartWindow(): void {
  const [launchedAtSignIn, setLaunchedAtSignIn] = useState(false);
  const startMinimizedToTray = useSettingsStore((s) => s.settings.startMinimizedToTray);
  useEffect(() => {
    let live = true;
    wasLaunchedFromAutostart().then((value) => live && setLaunchedAtSignIn(value === true), ignore);
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (launchedAtSignIn && !startMinimizedToTray) void restoreMainWindow().catch(ignore);
  }, [launchedAtSignIn, startMinimizedToTray]);
}

// Only an enabled follow can be due, so without one no timer wakes the idle page each minute.
function useFollowScheduler(): void {
  const anyEnabled = useLibraryStore((s) => s.watchlists.some((w) => w.enabled === true));
  useEffect(() => {
    if (!anyEnabled) return;
    const run = () => void rootServices().runDueWatchlistChecks?.().catch(ignore);
    const first = setTimeout(run, FOLLOW_FIRST_DELAY_MS);
    const every = setInterval(run, FOLLOW_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [anyEnabled]);
}

function useHostEvents(): void {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    const unlistens: Unlisten[] = [];
    const keep = (unlisten: Unlisten) => (live ? unlistens.push(unlisten) : unlisten());
    takePendingLaunchUrls().then((urls) => {
      if (Array.isArray(urls) && urls.length > 0) void handleLaunchUrls(urls);
    }, ignore);
    void listen<{ action?: unknown }>("tray-action", (payload) => {
      if (typeof payload?.action === "string") {
        handleTrayAction(payload.action).catch((error) =>
          console.error("Tray action failed", error),
        );
      }
    }).then(keep);
    void listen<unknown>("deep-link-received", (payload) => {
      handleLaunchUrls(payload).catch((error) => console.error("Launch links failed", error));
    }).then(keep);
    // The page before this one went with its process, and the host loaded this one in its place.
    void listen<{ message?: unknown }>("page-reloaded", (payload) => {
      if (typeof payload?.message === "string") addLog({ level: "warn", message: payload.message });
    }).then(keep);
    return () => {
      live = false;
      unlistens.forEach((unlisten) => unlisten());
    };
  }, []);
}

/** Shows what a run told the user just before it restarted the app, until the user has seen it. */
function useNoticeAfterRestart(): void {
  useEffect(() => {
    getNoticeAfterRestart().then((notice) => {
      if (!notice) return;
      const seen = () => void setNoticeAfterRestart().catch(ignore);
      toast.error(notice.title, {
        id: "notice-after-restart",
        description: notice.description,
        duration: Infinity,
        action: {
          label: "Open Logs",
          onClick: () => {
            useNavigationStore.getState().setScreen("logs");
            seen();
          },
        },
        onDismiss: seen,
      });
    }, ignore);
  }, []);
}

function useBackgroundUpdateChecks(): void {
  const announced = useRef<AnnouncedVersions>({ app: null, tools: {} });
  const [flagsRead, setFlagsRead] = useState(false);
  useEffect(() => {
    let live = true;
    Promise.all([getLastNotifiedAppUpdateVersion(), getLastNotifiedToolUpdateVersions()])
      .then(([app, tools]) => {
        announced.current = { app, tools: { ...tools } };
      }, ignore)
      .finally(() => live && setFlagsRead(true));
    return () => {
      live = false;
    };
  }, []);

  const enabled = useSettingsStore((s) => s.settings.enableBackgroundUpdateChecks);
  const checkApp = useSettingsStore((s) => s.settings.checkAppUpdatesInBackground);
  const checkTools = useSettingsStore((s) => s.settings.checkToolUpdatesInBackground);
  const toolsIdle = useToolsStore((s) => !s.tools.some((tool) => tool.status === "Checking"));
  useEffect(() => {
    if (!isDesktopShell() || !enabled || !toolsIdle || !flagsRead) return;
    const run = () => void runBackgroundUpdateCheck(announced.current).catch(ignore);
    const first = setTimeout(run, UPDATE_FIRST_DELAY_MS);
    const every = setInterval(run, UPDATE_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [enabled, checkApp, checkTools, toolsIdle, flagsRead]);
}

const LazyQuickPanel = lazy(() => loadQuickPanel().then((component) => ({ default: component })));

/** The quick panel, drawn at once when its code is in (a lazy component shows the loader first). */
function QuickDownloadPanel() {
  const [Chosen] = useState<ComponentType>(() => loadedQuickPanel() ?? LazyQuickPanel);
  return <Chosen />;
}

/** The main area's content: the current screen inside its transition, or the quick panel. */
export function MainAreaContent() {
  const windowMode = useAppRuntimeStore((s) => s.windowMode);
  const quickSessionId = useAppRuntimeStore((s) => s.quickSessionId);
  const currentScreen = useNavigationStore((s) => s.currentScreen);
  const screenId = isScreenId(currentScreen) ? currentScreen : "downloads";
  const Screen = screenComponents[screenId];

  return (
    // The next screen enters while the previous one leaves, lifted out of the layout, rather
    // than after it: waiting for the exit held every screen back by its 0.4 s.
    <AnimatePresence mode="popLayout">
      {windowMode === "quick" ? (
        <QuickPanelTransition key={`quick-${quickSessionId}`}>
          <Suspense fallback={<ScreenLoader />}>
            <QuickDownloadPanel />
          </Suspense>
        </QuickPanelTransition>
      ) : (
        <PageTransition key={`screen-${screenId}`}>
          <Suspense fallback={<ScreenLoader />}>
            <Screen />
          </Suspense>
        </PageTransition>
      )}
    </AnimatePresence>
  );
}

/** The root view's work that draws nothing: the loader and savers, host events, tray, timers. */
export function RootWork() {
  useTraySync();
  useTaskbarProgress();
  useAutostartWindow();
  useFollowScheduler();
  useHostEvents();
  useBackgroundUpdateChecks();
  useNoticeAfterRestart();
  usePreloadedScreens();
  return <PersistenceManager />;
}

/** What stands above the screens: the tools setup prompt, the link drop overlay, the toasts. */
export function RootOverlays({ firstFrame }: { firstFrame: boolean }) {
  const windowMode = useAppRuntimeStore((s) => s.windowMode);
  const persistenceReady = useAppRuntimeStore((s) => s.persistenceReady);
  const SetupPrompt = rootServices().ToolsSetupPrompt;
  return (
    <>
      {windowMode === "full" && firstFrame && persistenceReady && SetupPrompt && <SetupPrompt />}
      <LinkDropOverlay />
      <ToastHost />
    </>
  );
}
