// State of the running interface that is never saved: window mode, the quick panel's opening
// values, the queue pause, whether the critical load is done, the last tray status sent and
// whether a tray host shows the icon.

import { create } from "zustand";
import type { TrayStatePayload } from "./commands";
import type { ScreenId } from "./navigation";

export interface QuickDraft {
  url: string;
  presetId: string;
  startMode: "start" | "queue";
  destinationMode: "default" | "ask";
}

export type WindowMode = "full" | "quick";

interface AppRuntimeState {
  windowMode: WindowMode;
  queuePaused: boolean;
  persistenceReady: boolean;
  lastFullScreen: ScreenId;
  trayStatus: TrayStatePayload;
  quickDraft: QuickDraft | null;
  quickSessionId: number;
  /** Whether the desktop shows the tray icon, as the host last said; null until it has. */
  trayHostAvailable: boolean | null;
  openQuickMode: (draft: QuickDraft) => void;
  closeQuickMode: () => void;
  restoreFullMode: (screen?: ScreenId) => void;
  setQueuePaused: (paused: boolean) => void;
  setPersistenceReady: (ready: boolean) => void;
  setTrayStatus: (status: Partial<TrayStatePayload>) => void;
  setTrayHostAvailable: (available: boolean) => void;
}

export const initialTrayStatus: TrayStatePayload = {
  activeDownloads: 0,
  failedJobs: 0,
  queuePaused: false,
  appUpdateAvailable: false,
  toolUpdateCount: 0,
};

export const useAppRuntimeStore = create<AppRuntimeState>()((set) => ({
  windowMode: "full",
  queuePaused: false,
  persistenceReady: false,
  lastFullScreen: "downloads",
  trayStatus: initialTrayStatus,
  quickDraft: null,
  quickSessionId: 0,
  trayHostAvailable: null,
  openQuickMode: (draft) =>
    set((state) => ({
      windowMode: "quick",
      quickDraft: draft,
      quickSessionId: state.quickSessionId + 1,
    })),
  closeQuickMode: () => set({ windowMode: "full", quickDraft: null }),
  restoreFullMode: (screen) =>
    set((state) => ({
      windowMode: "full",
      quickDraft: null,
      lastFullScreen: screen ?? state.lastFullScreen,
    })),
  setQueuePaused: (paused) =>
    set((state) => ({
      queuePaused: paused,
      trayStatus: { ...state.trayStatus, queuePaused: paused },
    })),
  setPersistenceReady: (ready) => set({ persistenceReady: ready }),
  setTrayStatus: (status) => set((state) => ({ trayStatus: { ...state.trayStatus, ...status } })),
  setTrayHostAvailable: (available) => set({ trayHostAvailable: available }),
}));
