import { toast } from "sonner";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  resetBackgroundUpdatesForTest,
  runBackgroundUpdateCheck,
  type AnnouncedVersions,
} from "./backgroundUpdates";
import { useLogsStore } from "../core/logs";
import { resetAppPathsForTest } from "../core/commands";
import { provideRootServices, resetRootServicesForTest } from "../core/services";
import { defaultSettings, useSettingsStore } from "../core/settings";
import { readRuntimeFlags } from "../core/runtimeFlags";
import { resetStateStorageForTest } from "../core/storage";
import { provideToolRootServices } from "../tools/rootServices";
import { defaultToolRecords, useToolsStore, type ToolRecord } from "../tools/toolsStore";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let host: FakeHost;
let announced: AnnouncedVersions;

function tools(versions: Partial<Record<string, string>>): ToolRecord[] {
  return defaultToolRecords().map((tool) =>
    versions[tool.id] ? { ...tool, version: versions[tool.id] } : tool,
  );
}

function latest(versions: Record<string, string | null | Error>) {
  const answer = async (id: string) => {
    const value = versions[id];
    if (value instanceof Error) throw value;
    return value ?? null;
  };
  provideRootServices({
    fetchLatestYtDlpVersion: () => answer("yt-dlp"),
    fetchLatestFfmpegVersion: () => answer("ffmpeg"),
    fetchLatestAria2Version: () => answer("aria2"),
    fetchLatestDenoVersion: () => answer("deno"),
  });
}

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetRootServicesForTest();
  resetBackgroundUpdatesForTest();
  host = installFakeHost();
  // The page counts as hidden, so notifications go to the desktop.
  host.on("is_main_window_visible", () => false);
  host.on("send_native_windows_toast", () => null);
  useSettingsStore.getState().setSettings({ ...defaultSettings });
  announced = { app: null, tools: {} };
  useToolsStore.setState({ tools: defaultToolRecords() });
  vi.mocked(toast.info).mockClear();
});

afterEach(() => host.dispose());

const toasts = () =>
  host.callsOf("send_native_windows_toast").map((args) => args.payload as Record<string, string>);

describe("background update check", () => {
  it("announces an application version once, also across restarts", async () => {
    provideRootServices({
      checkForAppUpdate: async () => ({
        currentVersion: "0.6.0",
        resolved: { latestVersion: "0.7.0", updateAvailable: true },
      }),
    });
    useSettingsStore.getState().updateSettings({ checkToolUpdatesInBackground: false });
    await runBackgroundUpdateCheck(announced);
    await runBackgroundUpdateCheck(announced);
    expect(toasts()).toEqual([
      {
        title: "Quorvex update available",
        body: "Version 0.7.0 is ready to install from Settings.",
        launch:
          "quorvex://attention?screen=settings&reason=app-update-available&targetType=section&targetId=about&actionLabel=Open+About",
      },
    ]);
    await vi.waitFor(async () =>
      expect((await readRuntimeFlags()).lastNotifiedAppUpdateVersion).toBe("0.7.0"),
    );

    const afterRestart: AnnouncedVersions = { app: "0.7.0", tools: {} };
    await runBackgroundUpdateCheck(afterRestart);
    expect(toasts()).toHaveLength(1);
  });

  it("announces several tool updates in one notification and records every answer", async () => {
    useToolsStore
      .getState()
      .setTools(tools({ "yt-dlp": "2024.03.10", ffmpeg: "7.1", aria2: "1.36.0" }));
    // aria2 has no build for this system: its newer version is recorded, never announced.
    latest({ "yt-dlp": "2024.04.09", ffmpeg: "7.1.1", aria2: "1.37.0", deno: null });
    useSettingsStore.getState().updateSettings({ checkAppUpdatesInBackground: false });
    await runBackgroundUpdateCheck(announced);

    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].title).toBe("2 tool updates available");
    expect(toasts()[0].body).toBe("yt-dlp 2024.03.10 -> 2024.04.09 • FFmpeg 7.1 -> 7.1.1");
    const records = useToolsStore.getState().tools;
    expect(records.map((t) => [t.latestVersion, t.updateAvailable])).toEqual([
      ["2024.04.09", true],
      ["7.1.1", true],
      ["1.37.0", true],
      [undefined, undefined],
    ]);
    expect(records[3]).toHaveProperty("latestCheckedAt");
    expect(announced.tools).toEqual({ "yt-dlp": "2024.04.09", ffmpeg: "7.1.1" });
    // The record is written in the background; it must land before this test's host goes away.
    await vi.waitFor(async () =>
      expect((await readRuntimeFlags()).lastNotifiedToolUpdateVersions).toEqual(announced.tools),
    );
  });

  it("gives a single-tool notice when the other update was announced before, and keeps failed lookups untouched", async () => {
    useToolsStore
      .getState()
      .setTools(
        tools({ "yt-dlp": "2024.03.10", ffmpeg: "7.1" }).map((t) =>
          t.id === "deno" ? { ...t, latestVersion: "2.0" } : t,
        ),
      );
    latest({ "yt-dlp": "2024.04.09", ffmpeg: "7.1.1", aria2: null, deno: new Error("offline") });
    announced.tools = { "yt-dlp": "2024.04.09", deno: "1.0" };
    useSettingsStore.getState().updateSettings({ checkAppUpdatesInBackground: false });
    await runBackgroundUpdateCheck(announced);

    expect(toasts().map((t) => [t.title, t.body])).toEqual([
      [
        "FFmpeg update available",
        "Current: 7.1 • Latest: 7.1.1. Install it from the Tools screen.",
      ],
    ]);
    expect(toasts()[0].launch).toContain("targetType=tool&targetId=ffmpeg");
    expect(useToolsStore.getState().tools[3]).toMatchObject({ latestVersion: "2.0" });
    expect(useToolsStore.getState().tools[3]).not.toHaveProperty("latestCheckedAt");
    await vi.waitFor(async () =>
      expect((await readRuntimeFlags()).lastNotifiedToolUpdateVersions).toEqual({
        "yt-dlp": "2024.04.09",
        deno: "1.0",
        ffmpeg: "7.1.1",
      }),
    );
  });

  it("does nothing when both checks are switched off", async () => {
    const check = vi.fn();
    provideRootServices({ checkForAppUpdate: check });
    latest({ "yt-dlp": "2099.01.01" });
    useSettingsStore
      .getState()
      .updateSettings({ checkAppUpdatesInBackground: false, checkToolUpdatesInBackground: false });
    await runBackgroundUpdateCheck(announced);
    expect(check).not.toHaveBeenCalled();
    expect(useToolsStore.getState().tools[0]).not.toHaveProperty("latestVersion");
  });
});

describe("background update checks while offline", () => {
  const lookups = [
    "fetch_latest_ytdlp_version",
    "fetch_latest_ffmpeg_version",
    "fetch_latest_aria2_version",
    "fetch_latest_deno_version",
  ];
  const warnings = () => useLogsStore.getState().logs.filter((entry) => entry.level === "warn");
  function online(yes: boolean) {
    for (const command of lookups)
      host.on(command, () => {
        if (!yes) throw "error sending request: dns error: failed to lookup address information";
        return "9.9.9";
      });
  }

  beforeEach(() => {
    useLogsStore.setState({ logs: [] });
    provideToolRootServices();
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Load failed"))),
    );
    useSettingsStore.getState().updateSettings({ checkAppUpdatesInBackground: false });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("logs a failing check once, and again only after one has succeeded", async () => {
    online(false);
    await runBackgroundUpdateCheck(announced);
    const first = warnings().length;
    expect(first).toBeGreaterThan(0);
    expect(warnings()[0].message).toContain("yt-dlp latest version check failed: error sending");
    await runBackgroundUpdateCheck(announced);
    await runBackgroundUpdateCheck(announced);
    expect(warnings()).toHaveLength(first);

    online(true);
    await runBackgroundUpdateCheck(announced);
    expect(warnings()).toHaveLength(first);
    expect(useToolsStore.getState().tools[0].latestVersion).toBe("9.9.9");

    online(false);
    await runBackgroundUpdateCheck(announced);
    expect(warnings()).toHaveLength(2 * first);
  });
});
