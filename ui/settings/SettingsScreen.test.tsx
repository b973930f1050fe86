import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { toast } from "sonner";
import { installGestureClipboard } from "../test/clipboard";
import type { FakeHost } from "../test/fakeHost";
import { testHistoryEntry } from "../test/jobs";
import { setUpLoaderTest, startLoader, tearDownLoaderTest } from "../test/loaderHarness";
import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore } from "../core/logs";
import { defaultSettings, MAX_SPEED_KIB, useSettingsStore } from "../core/settings";
import { finalizeStartupSummary, markStartup, resetStartupTimingsForTest } from "../core/timings";
import { useAttentionStore } from "../core/attention";
import { useHistoryStore } from "../library/historyStore";
import { useAiProfilesStore } from "../core/aiProfiles";
import { FOLDER_WITH_LINE_BREAK } from "../engine/outputTemplate";
import SettingsScreen, { AUTOSAVE_MS } from "./SettingsScreen";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
vi.mock("../tools/ytdlpCache", () => ({ clearYtDlpCache: vi.fn() }));

MotionGlobalConfig.skipAnimations = true;

let host: FakeHost;

function settingsWrites(): Record<string, unknown>[] {
  return host
    .callsOf("write_text_file")
    .filter((args) => String(args.path) === host.file("settings.json"))
    .map((args) => JSON.parse(String(args.contents)));
}

async function openScreen(stored?: Record<string, unknown>) {
  if (stored) host.writeState("settings.json", JSON.stringify(stored));
  await startLoader();
  // The loader's own marks would hide the state before start-up is complete.
  resetStartupTimingsForTest();
  const view = render(<SettingsScreen />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  host.calls.length = 0;
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.info).mockClear();
  return view;
}

// Clicks and typing go through fireEvent: the user-event library waits on timers the tests fake.
const click = (element: Element) => fireEvent.click(element);
const type = (element: Element, value: string) => fireEvent.change(element, { target: { value } });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const themeRadio = (name: string) => screen.getByRole("radio", { name: new RegExp(name) });
const unsavedBar = () => screen.queryByRole("region", { name: "Unsaved changes" });

beforeEach(() => {
  host = setUpLoaderTest();
  host.on("plugin:app|version", () => "0.6.0");
  host.on("plugin:fs|exists", () => true);
  Element.prototype.scrollIntoView = vi.fn();
  document.documentElement.className = "";
});

afterEach(() => tearDownLoaderTest(host));

describe("Settings draft and saving", () => {
  it("commits a change 250 ms after the last edit, and nothing for an edit undone in time", async () => {
    await openScreen();
    click(themeRadio("Dark"));
    expect(unsavedBar()).toBeInTheDocument();
    click(themeRadio("System"));
    await advance(20);
    expect(unsavedBar()).not.toBeInTheDocument();
    await advance(AUTOSAVE_MS + 600);
    expect(settingsWrites()).toEqual([]);

    click(themeRadio("Light"));
    await advance(AUTOSAVE_MS - 50);
    expect(useSettingsStore.getState().settings.theme).toBe("system");
    await advance(50);
    expect(useSettingsStore.getState().settings.theme).toBe("light");
    expect(settingsWrites()[0]).toMatchObject({ theme: "light" });
    await advance(20);
    expect(unsavedBar()).not.toBeInTheDocument();
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("previews the theme on the window at once and keeps it when the screen is left early", async () => {
    const { unmount } = await openScreen();
    click(themeRadio("Dark"));
    expect(document.documentElement).toHaveClass("dark");
    expect(useSettingsStore.getState().settings.theme).toBe("system");
    await advance(100);
    unmount();
    expect(useSettingsStore.getState().settings.theme).toBe("dark");
    expect(document.documentElement).toHaveClass("dark");
    expect(toast.success).not.toHaveBeenCalled();
    await advance(0);
    expect(settingsWrites()[0]).toMatchObject({ theme: "dark" });
  });

  it("puts the stored accent back when the screen closes with an undone preview", async () => {
    const { unmount } = await openScreen({ ...defaultSettings, accentColor: "rose" });
    expect(document.documentElement).toHaveClass("accent-rose");
    click(screen.getByRole("radio", { name: "Teal" }));
    expect(document.documentElement).toHaveClass("accent-teal");
    click(screen.getByRole("radio", { name: "Rose" }));
    unmount();
    expect(document.documentElement).toHaveClass("accent-rose");
    expect(document.documentElement).not.toHaveClass("accent-teal");
  });

  it("saves at once with the bar's button, and logs a failed write without a toast", async () => {
    host.on("write_text_file", () => {
      throw "Failed to write file: No space left on device (os error 28)";
    });
    await openScreen();
    click(themeRadio("Dark"));
    click(screen.getByRole("button", { name: "Save Changes" }));
    expect(useSettingsStore.getState().settings.theme).toBe("dark");
    expect(toast.success).toHaveBeenCalledWith("Settings saved successfully");
    await advance(0);
    expect(useLogsStore.getState().logs.map((entry) => entry.message)).toContain(
      "Failed to save settings: Failed to write file: No space left on device (os error 28)",
    );
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("restores defaults for a record equal to them but for an extra key", async () => {
    await openScreen({
      ...defaultSettings,
      defaultDownloadDir: "/home/me/Downloads",
      legacyKey: true,
    });
    const restore = screen.getByRole("button", { name: "Restore Defaults" });
    expect(restore).toBeEnabled();
    click(restore);
    expect(useSettingsStore.getState().settings).not.toHaveProperty("legacyKey");
    expect(toast.info).toHaveBeenCalledWith("Settings restored to defaults", {
      description: "No changes were needed.",
    });
    expect(restore).toBeDisabled();
  });

  it("names each restored setting and drops pending edits", async () => {
    await openScreen({
      ...defaultSettings,
      defaultDownloadDir: "/home/me/Downloads",
      maxConcurrency: 4,
      theme: "dark",
    });
    click(screen.getByRole("switch", { name: "Auto-Copy File" }));
    click(screen.getByRole("button", { name: "Restore Defaults" }));
    expect(toast.info).toHaveBeenCalledWith("Settings restored to defaults", {
      description: "Reset: Theme, Max Concurrency",
    });
    expect(useSettingsStore.getState().settings).toMatchObject({
      theme: "system",
      maxConcurrency: 2,
      autoCopyFile: true,
    });
    await advance(20);
    expect(unsavedBar()).not.toBeInTheDocument();
  });
});

describe("Settings controls", () => {
  it("shows a hand-edited record of wrong types as the defaults and still saves a change", async () => {
    await openScreen({
      ...defaultSettings,
      theme: 5,
      accentColor: null,
      maxConcurrency: "many",
      maxSpeed: "fast",
      historyRetention: "forever",
      preferredSubtitleLanguages: null,
      quickDefaultPreset: 7,
      notifications: "yes",
    });
    for (const title of ["Appearance", "Storage", "Behavior", "Download Engine", "About"]) {
      expect(screen.getByRole("region", { name: title })).toBeInTheDocument();
    }
    const notifications = screen.getByRole("switch", { name: "Desktop Notifications" });
    expect(notifications).toBeChecked();
    click(notifications);
    await advance(AUTOSAVE_MS);
    expect(settingsWrites().at(-1)).toMatchObject({
      notifications: false,
      theme: "system",
      maxSpeed: 0,
      preferredSubtitleLanguages: "en.*, en",
    });
  });

  it("shows what the app uses for a stored value outside a list's choices", async () => {
    await openScreen({
      ...defaultSettings,
      fileCollision: "explode",
      historyRetention: 0.5,
      trayLeftClickAction: "Open-App",
    });
    const shown = (name: string) => screen.getByRole("combobox", { name }).textContent;
    expect(shown("File Collision")).toBe("Rename (Auto-increment)");
    expect(shown("History Retention")).toBe("Unlimited");
    expect(shown("Tray Left Click")).toBe("Open quick panel");
  });

  it("turns 'Start Minimized To Tray' off with 'Launch At Login' and leaves it off", async () => {
    host.on("is_autostart_enabled", () => true);
    await openScreen({ ...defaultSettings, launchAtLogin: true });
    const launch = screen.getByRole("switch", { name: "Launch At Login" });
    const minimized = screen.getByRole("switch", { name: "Start Minimized To Tray" });
    expect(minimized).toBeChecked();
    click(launch);
    expect(minimized).not.toBeChecked();
    expect(minimized).toBeDisabled();
    expect(screen.getByText(/^Requires Launch At Login\./)).toBeInTheDocument();
    click(launch);
    expect(minimized).not.toBeChecked();
    expect(minimized).toBeEnabled();
  });

  it.each([
    [false, true],
    [true, false],
    [null, false],
  ])(
    "says why closing minimises instead of hiding when the tray host is %s",
    async (available, explained) => {
      useAppRuntimeStore.setState({ trayHostAvailable: available });
      host.on("is_autostart_enabled", () => true);
      await openScreen({ ...defaultSettings, launchAtLogin: true, startMinimizedToTray: true });
      const closeRow = screen.getByRole("group", { name: "Close To Tray" });
      const startRow = screen.getByRole("group", { name: "Start Minimized To Tray" });
      const noTray = /No system tray is running/;
      expect(within(closeRow).queryByText(noTray) !== null).toBe(explained);
      expect(within(startRow).queryByText(noTray) !== null).toBe(explained);
      // The choice stays the user's: it applies as soon as a tray appears.
      expect(within(closeRow).getByRole("switch")).toBeEnabled();
    },
  );

  it("keeps the update-check switches' values while showing them disabled", async () => {
    await openScreen({ ...defaultSettings, checkAppUpdatesInBackground: false });
    click(screen.getByRole("switch", { name: "Background Update Checks" }));
    const tools = screen.getByRole("switch", { name: "Tool Update Checks" });
    const app = screen.getByRole("switch", { name: "App Update Checks" });
    expect(tools).toBeChecked();
    expect(app).not.toBeChecked();
    expect(tools).toBeDisabled();
    expect(tools.closest("[role=group]")).toHaveAttribute("aria-disabled", "true");
    expect(
      screen.getByText(
        "Requires Background Update Checks. Turn that on first to let Quorvex look for tool updates.",
      ),
    ).toBeInTheDocument();
  });

  it("stores the speed limit in whole KB/s from the number typed", async () => {
    await openScreen();
    const field = screen.getByRole("spinbutton", { name: "Speed Limit" });
    type(field, "");
    type(field, "300");
    await advance(AUTOSAVE_MS);
    expect(useSettingsStore.getState().settings.maxSpeed).toBe(300);
    const row = within(screen.getByRole("group", { name: "Speed Limit" }));
    expect(row.getByText("300 KB/s")).toBeInTheDocument();
    type(field, "");
    await advance(AUTOSAVE_MS);
    expect(useSettingsStore.getState().settings.maxSpeed).toBe(0);
    expect(row.getByText("Unlimited")).toBeInTheDocument();
  });

  it("keeps what is typed into the speed limit until the field is left, and stores at most 1024 GB/s", async () => {
    await openScreen();
    const field = screen.getByRole("spinbutton", { name: "Speed Limit" });
    fireEvent.focus(field);
    for (const typed of ["1", "1e", "1e2", "1e21"]) {
      type(field, typed);
      await advance(0);
      expect(field).toHaveValue(typed === "1e" ? null : Number(typed));
    }
    await advance(AUTOSAVE_MS);
    expect(useSettingsStore.getState().settings.maxSpeed).toBe(MAX_SPEED_KIB);
    fireEvent.blur(field);
    await advance(0);
    expect(field).toHaveValue(MAX_SPEED_KIB);
    expect(within(screen.getByRole("group", { name: "Speed Limit" })).getByText("1073741824 KB/s"));
  });

  it("warns about a sign-in file that is gone while still naming it ready", async () => {
    host.on("plugin:fs|exists", () => false);
    await openScreen({ ...defaultSettings, cookiesFilePath: "/gone/cookies.txt" });
    await advance(0);
    expect(screen.getByText(/This file is ready to use\./)).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Quorvex cannot find this file.");
    click(screen.getByRole("button", { name: "Clear cookies file" }));
    await advance(0);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText(/This file is ready to use\./)).not.toBeInTheDocument();
  });

  it.each<[string, string, boolean]>([
    ["takes a picked download folder", "/home/u/Clips", true],
    ["refuses a picked folder whose path holds a line break", "/home/u/Clips\nnew", false],
  ])("%s", async (_case, picked, taken) => {
    host.on("plugin:dialog|open", () => picked);
    await openScreen({ ...defaultSettings, defaultDownloadDir: "/home/u/Downloads" });
    vi.mocked(toast.error).mockClear();
    const field = screen.getByRole("textbox", { name: "Download Directory" });
    click(within(field.parentElement!).getByRole("button", { name: "Browse" }));
    // The dialog answers, then the draft waits for its commit.
    await advance(0);
    await advance(AUTOSAVE_MS + 50);
    expect(useSettingsStore.getState().settings.defaultDownloadDir).toBe(
      taken ? picked : "/home/u/Downloads",
    );
    if (taken) expect(toast.error).not.toHaveBeenCalled();
    else expect(toast.error).toHaveBeenCalledWith(FOLDER_WITH_LINE_BREAK);
  });

  it("clears the downloader cache once however often the button is pressed", async () => {
    const { clearYtDlpCache } = await import("../tools/ytdlpCache");
    let finish: (value: string) => void = () => undefined;
    vi.mocked(clearYtDlpCache).mockImplementation(
      () => new Promise<string>((resolve) => (finish = resolve)),
    );
    await openScreen();
    click(screen.getByRole("button", { name: "Clear cache" }));
    const busy = screen.getByRole("button", { name: "Clearing..." });
    expect(busy).toBeDisabled();
    click(busy);
    await act(async () => finish("Cleared app cache"));
    expect(clearYtDlpCache).toHaveBeenCalledTimes(1);
    expect(toast.success).toHaveBeenCalledWith("Downloader cache cleared", {
      description: "Try the link again.",
    });
  });
});

describe("Settings sections", () => {
  it("says in the Storage line nothing that its Temporary Directory row denies", async () => {
    await openScreen();
    const storage = document.getElementById("storage")!;
    expect(within(storage).getByText(/^Not used for downloads/)).toBeInTheDocument();
    expect(within(storage).getByText(/^Where your downloads/).textContent).not.toMatch(
      /temporary/i,
    );
  });

  it("opens, spotlights for 4200 ms and scrolls to a section named by an attention target", async () => {
    await openScreen();
    const about = document.getElementById("about")!;
    const header = within(about).getAllByRole("button")[0];
    click(header);
    expect(header).toHaveAttribute("aria-expanded", "false");

    act(() => {
      useAttentionStore.getState().setTarget({
        screen: "settings",
        reason: "update",
        targetType: "section",
        targetId: "about",
      });
    });
    expect(useAttentionStore.getState().target).toBeNull();
    await advance(20);
    expect(header).toHaveAttribute("aria-expanded", "true");
    expect(about).toHaveAttribute("data-spotlight", "true");
    expect(about.scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "start" });
    await advance(4179);
    expect(about).toHaveAttribute("data-spotlight", "true");
    await advance(1);
    expect(about).not.toHaveAttribute("data-spotlight");
  });

  it("copies the support info from Performance and About with the click that asked for it", async () => {
    host.on("plugin:os|platform", () => "linux");
    host.on("plugin:os|version", () => "6.1.0");
    host.on("plugin:os|arch", () => "x86_64");
    await openScreen();
    await advance(0);
    const clipboard = installGestureClipboard();
    for (const id of ["performance", "about"]) {
      vi.mocked(toast.success).mockClear();
      const section = document.getElementById(id)!;
      clipboard.click(within(section).getByRole("button", { name: /^Copy support info/ }));
      await advance(0);
      expect(toast.success).toHaveBeenCalledWith("Support info copied", {
        description: "Paste it into a GitHub issue if you need help.",
      });
    }
    expect(clipboard.written).toHaveLength(2);
    for (const text of clipboard.written) {
      expect(text).toMatch(/^Quorvex support info\nVersion: 0\.6\.0\n/);
      expect(text).toContain("\nOS: Linux 6.1.0 x64\n");
    }
  });

  it("fills the timings in when start-up completes, without reopening", async () => {
    await openScreen();
    const performance = document.getElementById("performance")!;
    expect(
      within(performance).getByText("Available after this session's startup completes."),
    ).toBeInTheDocument();
    expect(within(performance).getAllByText("n/a")).toHaveLength(3);
    expect(within(performance).getByText("No marks recorded yet.")).toBeInTheDocument();

    markStartup("first-usable-frame");
    await act(() => finalizeStartupSummary());
    expect(within(performance).getAllByText("n/a")).toHaveLength(2);
    expect(within(performance).queryByText("No marks recorded yet.")).not.toBeInTheDocument();
  });

  it.each([
    [2, false],
    [3, true],
  ])("with %d finished downloads shows the support prompt: %s", async (count, shown) => {
    useHistoryStore.setState({
      entries: Array.from({ length: count }, (_, i) => testHistoryEntry(i)),
    });
    await openScreen();
    await advance(0);
    expect(screen.queryByText("Help improve Quorvex") !== null).toBe(shown);
  });

  it("keeps the support prompt away once 'Not now' was pressed", async () => {
    useHistoryStore.setState({ entries: [0, 1, 2].map(testHistoryEntry) });
    const { unmount } = await openScreen();
    await advance(0);
    click(screen.getByRole("button", { name: "Not now" }));
    expect(screen.queryByText("Help improve Quorvex")).not.toBeInTheDocument();
    await advance(0);
    expect(JSON.parse(host.readState("runtime-flags.json")).supportPromptDismissedAt).toEqual(
      expect.any(Number),
    );
    unmount();
    render(<SettingsScreen />);
    await advance(0);
    expect(screen.queryByText("Help improve Quorvex")).not.toBeInTheDocument();
  });
});

describe("AI connections", () => {
  async function openPanel() {
    const view = await openScreen();
    click(screen.getByRole("button", { name: "Add provider" }));
    return view;
  }

  it("saves the trimmed key under a profile named for the provider when no name is given", async () => {
    host.on("save_ai_api_key", () => null);
    await openPanel();
    type(screen.getByLabelText("API key"), "  sk-123  ");
    click(screen.getByRole("button", { name: "Save securely on this PC" }));
    await advance(0);
    const [profile] = useAiProfilesStore.getState().profiles;
    expect(profile).toMatchObject({
      provider: "elevenlabs",
      label: "ElevenLabs",
      hasSecureKey: true,
    });
    expect(host.callsOf("save_ai_api_key")).toEqual([{ profileId: profile.id, apiKey: "sk-123" }]);
    expect(screen.getByLabelText("API key")).toHaveValue("");
    expect(toast.success).toHaveBeenCalledWith("API key saved securely");
    expect(screen.getByText("ElevenLabs · saved securely on this PC")).toBeInTheDocument();
  });

  it("drops the new profile when the keyring refuses the key", async () => {
    host.on("save_ai_api_key", () => {
      throw "Could not save API key securely: the keyring is locked";
    });
    await openPanel();
    type(screen.getByLabelText("API key"), "sk-123");
    click(screen.getByRole("button", { name: "Save securely on this PC" }));
    await advance(0);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith("Could not save the key securely.");
    expect(screen.getByLabelText("API key")).toHaveValue("sk-123");
  });

  it("keeps a profile whose key could not be removed, and says why", async () => {
    const id = useAiProfilesStore.getState().add("xai", "");
    host.on("remove_ai_api_key", () => {
      throw "Could not remove secure API key: the keyring is locked";
    });
    await openScreen();
    click(screen.getByRole("button", { name: "Remove Grok" }));
    await advance(0);
    expect(useAiProfilesStore.getState().profiles.map((p) => p.id)).toEqual([id]);
    expect(toast.error).toHaveBeenCalledWith(
      "Could not remove the key: Could not remove secure API key: the keyring is locked",
    );

    host.on("remove_ai_api_key", () => null);
    click(screen.getByRole("button", { name: "Remove Grok" }));
    await advance(0);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
  });
});
