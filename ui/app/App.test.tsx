import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { MockInstance } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { App } from "./App";
import { RootWork } from "./rootParts";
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
import { nextTask, resetStateStorageForTest } from "../core/storage";
import { resetStartupTimingsForTest } from "../core/timings";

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
  // Spies first: one set on a fake timer function would otherwise put it back after the real one.
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/**
 * Waits until a timer of `ms` has been set. The reads the root view's work makes before it sets
 * its timers, and React's updates, run on tasks of their own, which a fake clock does not move;
 * so this lets such tasks run, with the clock standing still.
 */
async function untilTimerArmed(timers: MockInstance<typeof setTimeout>, ms: number) {
  for (let turn = 0; !timers.mock.calls.some(([, delay]) => delay === ms); turn += 1) {
    if (turn > 500) throw new Error(`no timer of ${ms} ms was set`);
    await act(() => nextTask());
  }
}

describe("root view", () => {
  it("paints the frame first and brings the screen, the loader and the host's events after it", async () => {
    host.on("take_pending_launch_urls", () => []);
    const prepared = vi.fn(async () => undefined);
    render(<App prepare={prepared} />);
    // The first render: the sidebar beside an empty main area; only the sidebar's version is asked.
    expect(screen.getByRole("button", { name: "Downloads" })).toBeInTheDocument();
    expect(screen.getByRole("main")).toBeEmptyDOMElement();
    expect(prepared).not.toHaveBeenCalled();
    expect(host.calls.map((call) => call.cmd)).toEqual(["plugin:app|version"]);

    expect(await screen.findByRole("heading", { name: "Downloads" })).toBeInTheDocument();
    expect(prepared).toHaveBeenCalledTimes(1);
    const asked = host.calls.map((call) => call.cmd);
    expect(asked).toEqual(
      expect.arrayContaining(["take_pending_launch_urls", "update_tray_state"]),
    );
    await waitFor(() => expect(useAppRuntimeStore.getState().persistenceReady).toBe(true));
  });

  it("shows the first screen without the loading placeholder before it", async () => {
    host.on("take_pending_launch_urls", () => []);
    let placeholderShown = false;
    const watch = new MutationObserver(() => {
      placeholderShown ||= screen.queryByRole("status", { name: "Loading" }) !== null;
    });
    watch.observe(document.body, { childList: true, subtree: true });
    try {
      render(<App />);
      expect(await screen.findByRole("heading", { name: "Downloads" })).toBeInTheDocument();
    } finally {
      watch.disconnect();
    }
    expect(placeholderShown).toBe(false);
  });

  it("informs the host, drains queued launch links once and handles host events", async () => {
    render(<App />);
    await screen.findByText("v0.6.0 LITE");
    await waitFor(() => expect(useNavigationStore.getState().currentScreen).toBe("logs"));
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
    expect(await screen.findByRole("heading", { name: "Downloads" })).toBeInTheDocument();
  });

  it("shows the next screen while the previous one is still leaving", async () => {
    host.on("take_pending_launch_urls", () => []);
    render(<App />);
    await screen.findByRole("heading", { name: "Downloads" });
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

  /**
   * The timers belong to the root view's work, which the root view shows after its first frame;
   * times count from when the first of them (`firstDelay`) is armed.
   */
  async function startOnFakeTimers(firstDelay: number) {
    vi.useFakeTimers();
    host.on("take_pending_launch_urls", () => []);
    const timers = vi.spyOn(globalThis, "setTimeout");
    render(<RootWork />);
    await untilTimerArmed(timers, firstDelay);
    const armed = Date.now();
    return (ms: number) => act(async () => vi.advanceTimersByTimeAsync(armed + ms - Date.now()));
  }

  it("checks the follows 20 s after the page starts and then every minute", async () => {
    useLibraryStore.getState().setWatchlists([TALKS]);
    const follows = vi.fn(async () => undefined);
    provideRootServices({ runDueWatchlistChecks: follows });
    const at = await startOnFakeTimers(20_000);
    await at(19_999);
    expect(follows).not.toHaveBeenCalled();
    await at(20_000);
    expect(follows).toHaveBeenCalledTimes(1);
    await at(59_999);
    expect(follows).toHaveBeenCalledTimes(1);
    await at(60_000);
    expect(follows).toHaveBeenCalledTimes(2);
    await at(120_000);
    expect(follows).toHaveBeenCalledTimes(3);
  });

  it("checks for updates 15 s after the page starts and then every 6 hours, and not while switched off", async () => {
    const appChecks = vi.fn(async () => ({
      currentVersion: "0.6.0",
      resolved: { latestVersion: "0.6.0", updateAvailable: false },
    }));
    provideRootServices({ checkForAppUpdate: appChecks });
    useSettingsStore.getState().updateSettings({ checkToolUpdatesInBackground: false });
    const at = await startOnFakeTimers(15_000);
    await at(14_999);
    expect(appChecks).not.toHaveBeenCalled();
    await at(15_000);
    expect(appChecks).toHaveBeenCalledTimes(1);
    const sixHours = 6 * 60 * 60 * 1000;
    await at(sixHours - 1);
    expect(appChecks).toHaveBeenCalledTimes(1);
    await at(sixHours);
    expect(appChecks).toHaveBeenCalledTimes(2);

    act(() => useSettingsStore.getState().updateSettings({ enableBackgroundUpdateChecks: false }));
    await at(2 * sixHours + 15_000);
    expect(appChecks).toHaveBeenCalledTimes(2);
    // Switched on again, the timers are armed afresh.
    act(() => useSettingsStore.getState().updateSettings({ enableBackgroundUpdateChecks: true }));
    await at(2 * sixHours + 15_000 + 14_999);
    expect(appChecks).toHaveBeenCalledTimes(2);
    await at(2 * sixHours + 15_000 + 15_000);
    expect(appChecks).toHaveBeenCalledTimes(3);
  });

  it("keeps no follow timer while no follow is on, and checks one soon after it is", async () => {
    vi.useFakeTimers();
    host.on("take_pending_launch_urls", () => []);
    const follows = vi.fn(async () => undefined);
    provideRootServices({ runDueWatchlistChecks: follows });
    useLibraryStore.getState().setWatchlists([{ ...TALKS, enabled: false }]);
    render(<RootWork />);
    await act(async () => vi.advanceTimersByTimeAsync(3 * 60_000));
    expect(follows).not.toHaveBeenCalled();

    act(() => useLibraryStore.getState().updateWatchlist(TALKS.id, { enabled: true }));
    await act(async () => vi.advanceTimersByTimeAsync(19_999));
    expect(follows).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(follows).toHaveBeenCalledTimes(1);
  });

  it("shows the window after a launch at sign-in once the settings ask for it", async () => {
    host.on("take_pending_launch_urls", () => []);
    host.on("was_launched_from_autostart", () => true);
    render(<App />);
    await screen.findByText("v0.6.0 LITE");
    await waitFor(() => expect(host.callsOf("was_launched_from_autostart")).toHaveLength(1));
    await act(async () => undefined);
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
