import { act, configure, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  App,
  FOLLOW_FIRST_DELAY_MS,
  FOLLOW_INTERVAL_MS,
  UPDATE_FIRST_DELAY_MS,
  UPDATE_INTERVAL_MS,
} from "./App";
import { emitForTest } from "../core/bridge";
import { useAppRuntimeStore } from "../core/appRuntime";
import { resetAppPathsForTest, setDesktopShellForTest } from "../core/commands";
import { resetLoaderForTest } from "./loader";
import { useNavigationStore, type ScreenId } from "../core/navigation";
import { provideRootServices, resetRootServicesForTest } from "../core/services";
import { defaultSettings, useSettingsStore } from "../core/settings";
import { StartupErrorBoundary } from "./StartupErrorBoundary";
import { useLibraryStore } from "../library/libraryStore";
import { testWatchlist } from "../test/jobs";
import { resetStateStorageForTest } from "../core/storage";
import { resetStartupTimingsForTest } from "../core/timings";

// Rendering the whole frame is slow on a loaded machine; the waits below allow for it.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5000 });

let host: FakeHost;

const TALKS = testWatchlist();

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetLoaderForTest();
  resetStartupTimingsForTest();
  resetRootServicesForTest();
  setDesktopShellForTest(true);
  useSettingsStore.getState().setSettings({ ...defaultSettings });
  useNavigationStore.setState({ currentScreen: "downloads", sidebarCollapsed: false });
  useAppRuntimeStore.setState(useAppRuntimeStore.getInitialState(), true);
  useLibraryStore.getState().setWatchlists([]);
  host = installFakeHost();
  host.on("take_pending_launch_urls", () => ["quorvex://open?screen=logs"]);
  host.on("was_launched_from_autostart", () => false);
  for (const cmd of [
    "sync_runtime_settings",
    "update_tray_state",
    "restore_main_window",
    "startup_timings",
  ]) {
    host.on(cmd, () => null);
  }
  host.on("plugin:app|version", () => "0.6.0");
  vi.stubGlobal("matchMedia", () => ({
    matches: false,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
});

afterEach(() => {
  setDesktopShellForTest(null);
  host.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("root view", () => {
  it("informs the host, drains queued launch links once and handles host events", async () => {
    render(<App />);
    await screen.findByText("v0.6.0 LITE");
    expect(useNavigationStore.getState().currentScreen).toBe("logs");
    expect(host.callsOf("take_pending_launch_urls")).toHaveLength(1);
    expect(host.callsOf("sync_runtime_settings")[0]).toEqual({
      payload: {
        closeToTray: true,
        trayLeftClickAction: "quick-panel",
        trayDoubleClickAction: "none",
        trayMenuShowHideItem: true,
      },
    });
    expect(host.callsOf("update_tray_state")[0]).toEqual({
      payload: {
        activeDownloads: 0,
        failedJobs: 0,
        queuePaused: false,
        appUpdateAvailable: false,
        toolUpdateCount: 0,
      },
    });

    await act(async () => emitForTest("tray-action", { action: "pause-queue" }));
    expect(useAppRuntimeStore.getState().queuePaused).toBe(true);
    await waitFor(() =>
      expect(host.callsOf("update_tray_state").at(-1)).toMatchObject({
        payload: { queuePaused: true },
      }),
    );

    await act(async () => emitForTest("deep-link-received", ["quorvex://open?screen=history"]));
    await waitFor(() => expect(useNavigationStore.getState().currentScreen).toBe("history"));

    act(() => useSettingsStore.getState().updateSettings({ closeToTray: false }));
    await waitFor(() =>
      expect(host.callsOf("sync_runtime_settings").at(-1)).toMatchObject({
        payload: { closeToTray: false },
      }),
    );
  });

  it("shows the Downloads screen for an unknown screen id", async () => {
    host.on("take_pending_launch_urls", () => []);
    useNavigationStore.setState({ currentScreen: "nowhere" as ScreenId });
    render(<App />);
    // The screen is its own chunk; its first import can take a while in a cold test worker.
    expect(
      await screen.findByRole("heading", { name: "Downloads" }, { timeout: 15_000 }),
    ).toBeInTheDocument();
  });

  it("shows the next screen while the previous one is still leaving", async () => {
    host.on("take_pending_launch_urls", () => []);
    render(<App />);
    await screen.findByRole("heading", { name: "Downloads" }, { timeout: 15_000 });
    act(() => useNavigationStore.getState().setScreen("logs"));
    // The next screen, or its placeholder while its module loads, stands beside the leaving one.
    await waitFor(() => {
      expect(screen.getByRole("heading", { name: "Downloads" })).toBeInTheDocument();
      expect(
        screen.queryByRole("status", { name: "Loading" }) ??
          screen.queryByRole("heading", { name: "Logs" }),
      ).toBeInTheDocument();
    });
  });

  it("runs the follow checks and the update checks on their timers, and stops updates when switched off", async () => {
    vi.useFakeTimers();
    host.on("take_pending_launch_urls", () => []);
    useLibraryStore.getState().setWatchlists([TALKS]);
    const follows = vi.fn(async () => undefined);
    const appChecks = vi.fn(async () => ({
      currentVersion: "0.6.0",
      resolved: { latestVersion: "0.6.0", updateAvailable: false },
    }));
    provideRootServices({ runDueWatchlistChecks: follows, checkForAppUpdate: appChecks });
    useSettingsStore.getState().updateSettings({ checkToolUpdatesInBackground: false });
    render(<App />);
    await act(async () => vi.advanceTimersByTimeAsync(UPDATE_FIRST_DELAY_MS - 1));
    expect(appChecks).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(appChecks).toHaveBeenCalledTimes(1);
    await act(async () =>
      vi.advanceTimersByTimeAsync(FOLLOW_FIRST_DELAY_MS - UPDATE_FIRST_DELAY_MS),
    );
    expect(follows).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(FOLLOW_INTERVAL_MS - FOLLOW_FIRST_DELAY_MS));
    expect(follows).toHaveBeenCalledTimes(2);

    act(() => useSettingsStore.getState().updateSettings({ enableBackgroundUpdateChecks: false }));
    await act(async () => vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS));
    expect(appChecks).toHaveBeenCalledTimes(1);
    act(() => useSettingsStore.getState().updateSettings({ enableBackgroundUpdateChecks: true }));
    await act(async () => vi.advanceTimersByTimeAsync(UPDATE_FIRST_DELAY_MS));
    expect(appChecks).toHaveBeenCalledTimes(2);
  });

  it("keeps no follow timer while no follow is on, and checks one soon after it is", async () => {
    vi.useFakeTimers();
    host.on("take_pending_launch_urls", () => []);
    const follows = vi.fn(async () => undefined);
    provideRootServices({ runDueWatchlistChecks: follows });
    useLibraryStore.getState().setWatchlists([{ ...TALKS, enabled: false }]);
    render(<App />);
    await act(async () => vi.advanceTimersByTimeAsync(3 * FOLLOW_INTERVAL_MS));
    expect(follows).not.toHaveBeenCalled();

    act(() => useLibraryStore.getState().updateWatchlist(TALKS.id, { enabled: true }));
    await act(async () => vi.advanceTimersByTimeAsync(FOLLOW_FIRST_DELAY_MS));
    expect(follows).toHaveBeenCalledTimes(1);
  });

  it("shows the window after a launch at sign-in once the settings ask for it", async () => {
    host.on("take_pending_launch_urls", () => []);
    host.on("was_launched_from_autostart", () => true);
    render(<App />);
    await screen.findByText("v0.6.0 LITE");
    expect(host.callsOf("restore_main_window")).toHaveLength(0);
    act(() => useSettingsStore.getState().updateSettings({ startMinimizedToTray: false }));
    await waitFor(() => expect(host.callsOf("restore_main_window")).toHaveLength(1));
  });
});

describe("start-up error view", () => {
  it("replaces the page with the error and copies its details", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    function Broken(): never {
      throw new Error("settings exploded");
    }
    render(
      <StartupErrorBoundary>
        <Broken />
      </StartupErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Quorvex failed to start" })).toBeInTheDocument();
    expect(screen.getByText("settings exploded")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Copy Error" }));
    const copied = JSON.parse(writeText.mock.calls[0][0] as string);
    expect(Object.keys(copied)).toEqual(["message", "stack", "time"]);
    expect(copied.message).toBe("settings exploded");
  });
});
