import { toast } from "sonner";
import { setTransport } from "../core/bridge";
import { useAppRuntimeStore } from "../core/appRuntime";
import { CLIPBOARD_HAS_NO_LINK, handleLaunchUrls, handleTrayAction } from "./hostActions";
import { useLogsStore } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { resetRootServicesForTest, provideRootServices } from "../core/services";
import { useSettingsStore } from "../core/settings";
import { useAttentionStore } from "../core/attention";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import { resetStores } from "../test/stores";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let hostCalls: string[];
let clipboard: string;
let started: string[];
let probed: string[];

beforeEach(() => {
  resetStores(
    useJobsStore,
    useAppRuntimeStore,
    useNavigationStore,
    useSettingsStore,
    useLogsStore,
    useAttentionStore,
  );
  hostCalls = [];
  clipboard = "";
  setTransport(async (cmd) => {
    hostCalls.push(cmd);
    if (cmd === "read_text_from_clipboard") return clipboard;
    return null;
  });
  resetSchedulerForTest();
  started = [];
  setSchedulerRuntime({
    ensureYtDlpReady: async () => true,
    runJob: (id) => {
      started.push(id);
      return new Promise(() => undefined);
    },
  });
  probed = [];
  resetRootServicesForTest();
  provideRootServices({ fetchJobMetadata: async (id) => void probed.push(id) });
  vi.mocked(toast.error).mockClear();
});

afterEach(() => setTransport(null));

const jobs = () => useJobsStore.getState().jobs;

describe("launch links", () => {
  it("opens an accepted screen, and restores the window even for one it does not accept", async () => {
    await handleLaunchUrls(["quorvex://open?screen=tools"]);
    expect(useNavigationStore.getState().currentScreen).toBe("tools");
    await handleLaunchUrls(["quorvex://open?screen=library", "not a link", "quorvex://elsewhere"]);
    expect(useNavigationStore.getState().currentScreen).toBe("tools");
    expect(hostCalls.filter((cmd) => cmd === "restore_main_window")).toHaveLength(2);
  });

  it("queues a download link with start=queue and starts nothing", async () => {
    await handleLaunchUrls([
      "quorvex://download?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc&start=queue",
    ]);
    expect(jobs()).toHaveLength(1);
    expect(jobs()[0]).toMatchObject({
      url: "https://www.youtube.com/watch?v=abc",
      status: "Queued",
      overrides: { origin: "deeplink" },
    });
    expect(started).toEqual([]);
    expect(probed).toEqual([jobs()[0].id]);
    expect(hostCalls).not.toContain("restore_main_window");
  });

  it("starts a download link at once, even while the queue is paused", async () => {
    useAppRuntimeStore.getState().setQueuePaused(true);
    await handleLaunchUrls(["quorvex:download?url=https://vimeo.com/1&preset=no-such-preset"]);
    expect(started).toEqual([jobs()[0].id]);
    expect(jobs()[0].presetId).toBe("default");
  });

  it("hands an advanced download link to the compose form instead of adding a job", async () => {
    await handleLaunchUrls(["quorvex://download?url=https://vimeo.com/1&advanced=1"]);
    expect(jobs()).toEqual([]);
    expect(useJobsStore.getState().composeDraft).toEqual({
      url: "https://vimeo.com/1",
      presetId: "default",
      overrides: { origin: "deeplink" },
    });
    expect(useNavigationStore.getState().currentScreen).toBe("downloads");
    expect(hostCalls).toContain("restore_main_window");
  });

  it.each(["file:///etc/passwd", "--exec=rm -rf ~", "javascript:alert(1)"])(
    "refuses a download link for %j with a log entry and no job",
    async (url) => {
      await handleLaunchUrls([`quorvex://download?url=${encodeURIComponent(url)}`]);
      await handleLaunchUrls([`quorvex://download?advanced=1&url=${encodeURIComponent(url)}`]);
      expect(jobs()).toEqual([]);
      expect(useJobsStore.getState().composeDraft).toBeUndefined();
      const refusals = useLogsStore
        .getState()
        .logs.filter((entry) => entry.message.startsWith("Download link refused"));
      expect(refusals).toHaveLength(2);
      expect(refusals[0].level).toBe("warn");
    },
  );

  it("opens an attention link's target and restores the window", async () => {
    await handleLaunchUrls([
      "quorvex://attention?screen=settings&reason=app-update-available&targetType=section&targetId=about",
    ]);
    expect(useNavigationStore.getState().currentScreen).toBe("settings");
    expect(useAttentionStore.getState().target).toMatchObject({
      screen: "settings",
      actionLabel: "Open About",
    });
    expect(hostCalls).toContain("restore_main_window");
  });
});

describe("tray actions", () => {
  it("pauses and resumes the queue, relabelling queued jobs and filling the free slots", async () => {
    useSettingsStore.getState().updateSettings({ maxConcurrency: 1 });
    const older = useJobsStore.getState().addJob("https://vimeo.com/1", "default");
    vi.spyOn(Date, "now").mockReturnValue(Date.now() + 10);
    const newer = useJobsStore.getState().addJob("https://vimeo.com/2", "default");
    vi.restoreAllMocks();
    await handleTrayAction("pause-queue");
    expect(jobs().map((job) => job.statusDetail)).toEqual(["Queue paused", "Queue paused"]);
    expect(useAppRuntimeStore.getState().trayStatus.queuePaused).toBe(true);
    await handleTrayAction("resume-queue");
    expect(useAppRuntimeStore.getState().queuePaused).toBe(false);
    await vi.waitFor(() => expect(started).toEqual([newer]));
    expect(jobs().find((job) => job.id === older)?.statusDetail).toBe("Start queue to begin");
  });

  it("opens the quick panel with the quick settings", async () => {
    useSettingsStore
      .getState()
      .updateSettings({ quickDownloadStartMode: "queue", quickDownloadDestinationMode: "ask" });
    await handleTrayAction("quick-download");
    expect(useAppRuntimeStore.getState()).toMatchObject({
      windowMode: "quick",
      quickDraft: { url: "", presetId: "default", startMode: "queue", destinationMode: "ask" },
    });
    expect(hostCalls).toContain("show_quick_download_window");
  });

  it("downloads a supported clipboard link at once in instant mode", async () => {
    useSettingsStore.getState().updateSettings({ quickActionBehavior: "instant" });
    clipboard = "look: https://www.youtube.com/watch?v=xyz";
    await handleTrayAction("download-clipboard");
    expect(jobs()[0]).toMatchObject({
      url: "https://www.youtube.com/watch?v=xyz",
      overrides: { origin: "tray" },
    });
    // The run begins once the new job is on disk.
    await vi.waitFor(() => expect(started).toEqual([jobs()[0].id]));
    expect(useAppRuntimeStore.getState().windowMode).toBe("full");
  });

  it("falls back to the quick panel with an error toast when the clipboard holds no link", async () => {
    useSettingsStore.getState().updateSettings({ quickActionBehavior: "instant" });
    clipboard = "just words";
    await handleTrayAction("download-clipboard");
    expect(toast.error).toHaveBeenCalledWith(CLIPBOARD_HAS_NO_LINK);
    expect(jobs()).toEqual([]);
    expect(useAppRuntimeStore.getState().windowMode).toBe("quick");
  });

  it("remembers whether a tray host shows the icon, and changes nothing else", async () => {
    expect(useAppRuntimeStore.getState().trayHostAvailable).toBeNull();
    await handleTrayAction("tray-unavailable");
    expect(useAppRuntimeStore.getState().trayHostAvailable).toBe(false);
    await handleTrayAction("tray-available");
    expect(useAppRuntimeStore.getState().trayHostAvailable).toBe(true);
    expect(hostCalls).toEqual([]);
    expect(useAppRuntimeStore.getState().windowMode).toBe("full");
  });

  it("leads to the settings for check-updates", async () => {
    await handleTrayAction("check-updates");
    expect(useNavigationStore.getState().currentScreen).toBe("settings");
    expect(useAppRuntimeStore.getState().lastFullScreen).toBe("settings");
    expect(hostCalls).toEqual(["restore_main_window"]);
  });
});
