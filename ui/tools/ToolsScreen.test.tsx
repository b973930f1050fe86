import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { emitForTest } from "../core/bridge";
import { resetAppPathsForTest, setDesktopShellForTest } from "../core/commands";
import type { ToolBatchResult } from "../core/hostCommands";
import { useLogsStore } from "../core/logs";
import { defaultSettings, useSettingsStore } from "../core/settings";
import { resetStateStorageForTest } from "../core/storage";
import { useAttentionStore } from "../core/attention";
import { resetStores } from "../test/stores";
import { deferred, installToolMachine, ok, type ToolMachine } from "../test/toolMachine";
import { installOrUpdate } from "./operations";
import { useToolBusyStore } from "./refresh";
import { toolMenuItems, toolSecondLine } from "./ToolRow";
import ToolsScreen from "./ToolsScreen";
import { defaultToolRecords, useToolsStore, type ToolRecord } from "./toolsStore";
import { resetTransferForTest, useTransferStore } from "./transfer";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const base = (id: string, patch: Partial<ToolRecord> = {}): ToolRecord => ({
  ...defaultToolRecords().find((tool) => tool.id === id)!,
  ...patch,
});

describe("row texts", () => {
  it.each([
    [
      "a custom executable",
      base("ffmpeg", { mode: "Manual", path: "/home/u/ffmpeg", status: "Detected" }),
      true,
      "/home/u/ffmpeg",
    ],
    [
      "a PATH fallback with its path",
      base("yt-dlp", { status: "Detected", usingFallback: true, systemPath: "/usr/bin/yt-dlp" }),
      true,
      "Using system/PATH fallback: /usr/bin/yt-dlp",
    ],
    [
      "a PATH fallback without a path",
      base("yt-dlp", { status: "Detected", usingFallback: true }),
      true,
      "Using system/PATH fallback",
    ],
    ["a missing yt-dlp", base("yt-dlp"), true, "Unavailable — install yt-dlp or add it to PATH"],
    ["a missing FFmpeg", base("ffmpeg"), true, "Audio & video processing"],
    [
      "an aria2 the settings keep unused",
      base("aria2", { status: "Detected", systemPath: "/usr/bin/aria2c" }),
      false,
      "Installed, but disabled for downloads (yt-dlp native used instead)",
    ],
    [
      "the system's aria2 while the settings keep it unused",
      base("aria2", { status: "Detected", systemPath: "/usr/bin/aria2c", usingFallback: true }),
      false,
      "Installed, but disabled for downloads (yt-dlp native used instead)",
    ],
    [
      "the system's aria2 once it is switched on",
      base("aria2", { status: "Detected", systemPath: "/usr/bin/aria2c", usingFallback: true }),
      true,
      "Using system/PATH fallback: /usr/bin/aria2c",
    ],
    [
      "a bundled copy",
      base("deno", { status: "Detected", systemPath: "/data/bin/deno" }),
      true,
      "/data/bin/deno",
    ],
    [
      "Debian's aria2 with a newer release that has no build here",
      base("aria2", {
        status: "Detected",
        systemPath: "/usr/bin/aria2c",
        usingFallback: true,
        latestVersion: "1.37.0",
        updateAvailable: true,
      }),
      true,
      "aria2 1.37.0 has no build for this system: update it with the system's packages",
    ],
    [
      "a missing aria2",
      base("aria2"),
      true,
      "aria2 has no build for this system: install it with the system's packages",
    ],
  ])("second line of %s", (_case, record, aria2Enabled, expected) => {
    expect(toolSecondLine(record, aria2Enabled)).toBe(expected);
  });
});

describe("overflow menu", () => {
  const labels = (items: ReturnType<typeof toolMenuItems>) =>
    items.map((item) =>
      item === null
        ? "---"
        : `${item.label}${item.disabled ? " (off)" : ""}${item.hint ? `: ${item.hint}` : ""}`,
    );
  const systemOwned =
    "Installed by the system's packages: update it with the system's package manager";

  it.each([
    [
      "a pip-managed yt-dlp with an update",
      base("yt-dlp", {
        status: "Detected",
        variant: "pip",
        systemPath: "C:\\Python312\\Scripts\\yt-dlp.exe",
        updateAvailable: true,
      }),
      false,
      false,
      [
        "Refresh status",
        "---",
        "Switch to GitHub standalone",
        "---",
        "Switch to Nightly",
        "---",
        "Visit website",
        "Open in file manager",
        "Set custom path...",
      ],
    ],
    [
      "Debian's yt-dlp with an update, while a transfer runs",
      base("yt-dlp", {
        status: "Detected",
        variant: "System",
        systemPath: "/usr/bin/yt-dlp",
        usingFallback: true,
        updateAvailable: true,
      }),
      false,
      true,
      [
        "Refresh status",
        "---",
        `Update via pip (off): ${systemOwned}`,
        `Update at original location (off): ${systemOwned}`,
        "---",
        "Switch to Nightly",
        "---",
        "Visit website",
        "Open in file manager",
        "Set custom path...",
      ],
    ],
    [
      "Debian's yt-dlp with an update",
      base("yt-dlp", {
        status: "Detected",
        variant: "System",
        systemPath: "/usr/bin/yt-dlp",
        usingFallback: true,
        updateAvailable: true,
      }),
      false,
      false,
      [
        "Refresh status",
        "---",
        `Update via pip (off): ${systemOwned}`,
        `Update at original location (off): ${systemOwned}`,
        "---",
        "Switch to Nightly",
        "---",
        "Visit website",
        "Open in file manager",
        "Set custom path...",
      ],
    ],
    [
      "a yt-dlp of the user's own in /usr/local with an update",
      base("yt-dlp", {
        status: "Detected",
        variant: "System",
        systemPath: "/usr/local/bin/yt-dlp",
        usingFallback: true,
        updateAvailable: true,
      }),
      false,
      false,
      [
        "Refresh status",
        "---",
        "Update via pip",
        "Update at original location",
        "---",
        "Switch to Nightly",
        "---",
        "Visit website",
        "Open in file manager",
        "Set custom path...",
      ],
    ],
    [
      "a busy custom nightly FFmpeg with a backup",
      base("ffmpeg", {
        status: "Detected",
        variant: "Bundled (Full)",
        systemPath: "/data/bin/ffmpeg",
        channel: "nightly",
        mode: "Manual",
        path: "/data/bin/ffmpeg",
        hasBackup: true,
        updateAvailable: true,
      }),
      true,
      false,
      [
        "Refresh status (off)",
        "---",
        "Switch to Stable (off)",
        "---",
        "Visit website",
        "Open in file manager",
        "Set custom path...",
        "Reset to auto-detect",
        "---",
        "Revert to previous (off)",
        "Delete old version (off)",
      ],
    ],
    [
      "a missing Deno",
      base("deno"),
      false,
      false,
      ["Refresh status", "---", "Visit website", "Open in file manager", "Set custom path..."],
    ],
  ])("for %s", (_case, record, busy, transferActive, expected) => {
    expect(labels(toolMenuItems(record, busy, transferActive))).toEqual(expected);
  });
});

describe("Tools screen", () => {
  let machine: ToolMachine;

  beforeEach(() => {
    resetAppPathsForTest();
    resetStateStorageForTest();
    resetStores(useLogsStore, useToolsStore, useToolBusyStore, useAttentionStore);
    resetTransferForTest();
    useSettingsStore.getState().setSettings({ ...defaultSettings, aria2Enabled: false });
    // yt-dlp and FFmpeg are nowhere; Debian's aria2 is on the PATH; Deno is in the bin folder,
    // one version behind.
    machine = installToolMachine({
      system: { "yt-dlp": null, ffmpeg: null, aria2: "/usr/bin/aria2c", deno: null },
      local: { deno: "/data/bin/deno" },
      runs: {
        "path:aria2c": ok("aria2 version 1.36.0\n"),
        "local:deno": ok("deno 2.1.0 (stable, release, x86_64-unknown-linux-gnu)"),
      },
      latest: { aria2: "1.36.0", deno: "2.1.4" },
    });
    for (const fn of [toast.error, toast.success, toast.info]) vi.mocked(fn).mockClear();
    Element.prototype.scrollIntoView = vi.fn();
  });

  afterEach(() => {
    setDesktopShellForTest(null);
    vi.useRealTimers();
    machine.dispose();
  });

  async function showScreen() {
    const view = render(<ToolsScreen />);
    await vi.waitFor(() => {
      expect(useToolBusyStore.getState().isCheckingAll).toBe(false);
      expect(useToolsStore.getState().tools[3].latestVersion).toBe("2.1.4");
    });
    return view;
  }

  const row = (name: string) => screen.getByRole("listitem", { name });

  it("checks every tool when shown and offers what fits each one", async () => {
    await showScreen();
    expect(machine.host.callsOf("list_tool_backups").length).toBeGreaterThan(0);

    const ytDlp = within(row("yt-dlp"));
    expect(ytDlp.getByText("Unavailable — install yt-dlp or add it to PATH")).toBeInTheDocument();
    expect(ytDlp.getByText("Required")).toBeInTheDocument();
    expect(ytDlp.getByRole("button", { name: "Install yt-dlp" })).toBeEnabled();
    expect(within(row("FFmpeg")).getByText("Audio & video processing")).toBeInTheDocument();

    const aria2 = within(row("aria2"));
    expect(aria2.getByText("Not used")).toBeInTheDocument();
    expect(aria2.getByText("Ready")).toBeInTheDocument();
    expect(aria2.getByText("1.36.0")).toBeInTheDocument();
    expect(aria2.getByText(/Latest track: stable/)).toBeInTheDocument();

    const deno = within(row("Deno"));
    expect(deno.getByText("2.1.0")).toBeInTheDocument();
    expect(deno.getByText("2.1.4")).toBeInTheDocument();
    expect(deno.getByText("Bundled")).toBeInTheDocument();
    expect(deno.getByRole("button", { name: "Update Deno" })).toBeEnabled();

    expect(screen.getByRole("button", { name: /Update All/ })).toBeEnabled();
    expect(screen.queryByRole("button", { name: /Clean up backups/ })).toBeNull();
    expect(screen.getByText("Lite Mode")).toBeInTheDocument();
  });

  it("shows a row's state only once its check has answered", async () => {
    // The last run found aria2 and Deno, and Deno had a newer release; yt-dlp's lookup is held.
    useToolsStore.setState({
      tools: [
        base("yt-dlp"),
        base("ffmpeg"),
        base("aria2", { status: "Detected", version: "1.36.0", systemPath: "/usr/bin/aria2c" }),
        base("deno", { status: "Detected", version: "2.1.0", updateAvailable: true }),
      ],
    });
    const lookup = deferred<string | null>();
    machine.host.on("resolve_system_tool_path", (args) =>
      args.tool === "yt-dlp" ? lookup.promise : machine.system[String(args.tool)],
    );
    render(<ToolsScreen />);

    await vi.waitFor(() => expect(within(row("yt-dlp")).getByText("Working")).toBeInTheDocument());
    for (const name of ["FFmpeg", "aria2", "Deno"]) {
      const waiting = within(row(name));
      expect(waiting.getByRole("img", { name: "Checking" })).toBeInTheDocument();
      expect(waiting.getByTestId("tool-action")).toHaveTextContent(/^Checking\.\.\.$/);
      expect(waiting.queryByText("Ready")).toBeNull();
      expect(waiting.queryByRole("button", { name: /^(Install|Update) / })).toBeNull();
    }

    lookup.resolve(null);
    await vi.waitFor(() => expect(useToolBusyStore.getState().isCheckingAll).toBe(false));
    expect(within(row("aria2")).getByTestId("tool-action")).toHaveTextContent("Ready");
    expect(within(row("Deno")).getByRole("button", { name: "Update Deno" })).toBeEnabled();
    expect(screen.queryByText("Checking...")).toBeNull();
  });

  it("shows Update All only while something is missing or newer, and the cleanup only with a backup", async () => {
    await showScreen();
    act(() =>
      useToolsStore.getState().setTools(
        useToolsStore.getState().tools.map((tool) => ({
          ...tool,
          status: "Detected",
          updateAvailable: false,
          hasBackup: tool.id === "ffmpeg",
        })),
      ),
    );
    expect(screen.queryByRole("button", { name: /Update All/ })).toBeNull();
    expect(screen.getByRole("button", { name: /Clean up backups/ })).toBeEnabled();
    // A newer aria2 has no build to download here: nothing to update, and its row says how.
    act(() =>
      useToolsStore
        .getState()
        .updateTool("aria2", { latestVersion: "1.37.0", updateAvailable: true }),
    );
    expect(screen.queryByRole("button", { name: /Update All/ })).toBeNull();
    expect(within(row("aria2")).queryByRole("button", { name: "Update aria2" })).toBeNull();
    expect(within(row("aria2")).getByText("System packages")).toBeInTheDocument();
  });

  it("switches aria2 on for downloads", async () => {
    await showScreen();
    await userEvent.click(screen.getByRole("switch", { name: "Use aria2 for downloads" }));
    expect(useSettingsStore.getState().settings.aria2Enabled).toBe(true);
    expect(toast.success).toHaveBeenCalledWith("aria2 enabled for downloads");
    expect(within(row("aria2")).queryByText("Not used")).toBeNull();
  });

  it("spotlights the tool an attention target names for 4.2 s", async () => {
    await showScreen();
    vi.useFakeTimers();
    act(() => {
      useAttentionStore.getState().setTarget({
        screen: "tools",
        reason: "tool-update-available",
        targetType: "tool",
        targetId: "ffmpeg",
      });
    });
    expect(useAttentionStore.getState().target).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(within(row("FFmpeg")).getByText("Update here")).toBeInTheDocument();
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({
      behavior: "smooth",
      block: "center",
    });
    await act(() => vi.advanceTimersByTimeAsync(4179));
    expect(within(row("FFmpeg")).getByText("Update here")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(within(row("FFmpeg")).queryByText("Update here")).toBeNull();
  });

  it("feeds the host's progress into the dialog and keeps a closed transfer running", async () => {
    setDesktopShellForTest(true);
    const view = await showScreen();
    const pending = deferred<ToolBatchResult>();
    machine.host.on("download_tools", () => pending.promise);
    let run!: Promise<void>;
    act(() => {
      run = installOrUpdate(useToolsStore.getState().tools[3]);
    });
    const dialog = await screen.findByRole("dialog", { name: "Updating Deno v2.1.4" });
    await vi.waitFor(() => expect(machine.host.callsOf("download_tools")).toHaveLength(1));
    act(() =>
      emitForTest("download-progress", {
        tool: "deno",
        percentage: 42.4,
        status: "Downloading 10.0 / 23.6 MB...",
      }),
    );
    expect(within(dialog).getAllByText("42%").length).toBeGreaterThan(0);
    expect(within(dialog).getByLabelText("Transfer log")).toHaveTextContent(
      "[Deno] Downloading 10.0 / 23.6 MB... (42%)",
    );
    expect(screen.getByRole("button", { name: /Update All/, hidden: true })).toBeDisabled();

    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toast.info).toHaveBeenCalledWith("Update is still running in background.");

    pending.resolve({
      results: [
        { tool: "deno", success: false, message: "Download failed with status: 404 Not Found" },
      ],
      summary: "All 1 tool failed",
      allSucceeded: false,
    });
    await act(() => run);
    expect(toast.error).toHaveBeenCalledWith(
      "Background update failed: Deno failed: Download failed with status: 404 Not Found",
    );

    view.unmount();
    const logs = useTransferStore.getState().modalLogs.length;
    emitForTest("download-progress", { tool: "deno", percentage: 5, status: "Late" });
    expect(useTransferStore.getState().modalLogs).toHaveLength(logs);
  });

  it("reports a run that fails after its screen was left", async () => {
    const view = await showScreen();
    const pending = deferred<ToolBatchResult>();
    machine.host.on("download_tools", () => pending.promise);
    let run!: Promise<void>;
    act(() => {
      run = installOrUpdate(useToolsStore.getState().tools[3]);
    });
    await screen.findByRole("dialog", { name: "Updating Deno v2.1.4" });
    view.unmount();
    pending.reject("error sending request for url");
    await run;
    expect(vi.mocked(toast.error).mock.calls).toContainEqual([
      "Background update failed: error sending request for url",
    ]);
  });

  it("shows a failed run's error, its results and a way out", async () => {
    await showScreen();
    machine.host.on("download_tools", () => ({
      results: [
        { tool: "yt-dlp", success: true, message: "Installed successfully" },
        { tool: "ffmpeg", success: false, message: "Checksum mismatch for ffmpeg" },
      ],
      summary: "1 succeeded, 1 failed",
      allSucceeded: false,
    }));
    await act(() => installOrUpdate(useToolsStore.getState().tools[1]));
    const dialog = screen.getByRole("dialog", { name: "Installing FFmpeg" });
    expect(within(dialog).getByText("Something went wrong")).toBeInTheDocument();
    expect(within(dialog).getByRole("alert")).toHaveTextContent(
      "FFmpeg failed: Checksum mismatch for ffmpeg",
    );
    expect(within(dialog).getByRole("region", { name: "Completed" })).toHaveTextContent(
      "yt-dlp: Installed successfully",
    );
    expect(within(dialog).getByRole("region", { name: "Failed" })).toHaveTextContent(
      "FFmpeg: Checksum mismatch for ffmpeg",
    );
    await userEvent.click(within(dialog).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useTransferStore.getState().runStarted).toBe(false);
  });
});
