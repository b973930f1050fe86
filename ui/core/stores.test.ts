import { initialTrayStatus, useAppRuntimeStore } from "./appRuntime";
import { useNavigationStore } from "./navigation";

const draft = {
  url: "",
  presetId: "default",
  startMode: "start" as const,
  destinationMode: "default" as const,
};

beforeEach(() => {
  useAppRuntimeStore.setState({
    windowMode: "full",
    queuePaused: false,
    lastFullScreen: "downloads",
    trayStatus: initialTrayStatus,
    quickDraft: null,
    quickSessionId: 0,
  });
});

describe("app runtime", () => {
  it("gives every quick opening a fresh session", () => {
    useAppRuntimeStore.getState().openQuickMode(draft);
    useAppRuntimeStore.getState().openQuickMode(draft);
    expect(useAppRuntimeStore.getState()).toMatchObject({
      windowMode: "quick",
      quickSessionId: 2,
      quickDraft: draft,
    });
    useAppRuntimeStore.getState().closeQuickMode();
    expect(useAppRuntimeStore.getState()).toMatchObject({ windowMode: "full", quickDraft: null });
  });

  it("remembers the screen only when restoring names one", () => {
    useAppRuntimeStore.getState().openQuickMode(draft);
    useAppRuntimeStore.getState().restoreFullMode();
    expect(useAppRuntimeStore.getState()).toMatchObject({
      windowMode: "full",
      lastFullScreen: "downloads",
    });
    useAppRuntimeStore.getState().restoreFullMode("settings");
    expect(useAppRuntimeStore.getState().lastFullScreen).toBe("settings");
  });

  it("mirrors the queue pause into the tray status and merges partial tray updates", () => {
    useAppRuntimeStore.getState().setTrayStatus({ activeDownloads: 2, toolUpdateCount: 1 });
    useAppRuntimeStore.getState().setQueuePaused(true);
    useAppRuntimeStore.getState().setTrayStatus({ failedJobs: 3 });
    expect(useAppRuntimeStore.getState().trayStatus).toEqual({
      activeDownloads: 2,
      failedJobs: 3,
      queuePaused: true,
      appUpdateAvailable: false,
      toolUpdateCount: 1,
    });
  });

  it("toggles the narrow sidebar", () => {
    const before = useNavigationStore.getState().sidebarCollapsed;
    useNavigationStore.getState().toggleSidebar();
    expect(useNavigationStore.getState().sidebarCollapsed).toBe(!before);
  });
});
