import { toast } from "sonner";
import { resetAppPathsForTest } from "../core/commands";
import type { ToolBatchResult } from "../core/hostCommands";
import { useLogsStore } from "../core/logs";
import { resetStateStorageForTest } from "../core/storage";
import { resetStores } from "../test/stores";
import { deferred, installToolMachine, ok, type ToolMachine } from "../test/toolMachine";
import {
  handleChannelChange,
  handleCleanupAll,
  handleManualPath,
  handleRollback,
  handleUpdateOriginal,
  installOrUpdate,
  updateAll,
} from "./operations";
import { useToolBusyStore } from "./refresh";
import { defaultToolRecords, useToolsStore, type ToolId, type ToolRecord } from "./toolsStore";
import {
  applyTransferProgress,
  closeTransferDialog,
  isTransferActive,
  resetTransferForTest,
  useTransferStore,
} from "./transfer";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let machine: ToolMachine;

function setRecords(patches: Partial<Record<ToolId, Partial<ToolRecord>>>): void {
  useToolsStore
    .getState()
    .setTools(defaultToolRecords().map((tool) => ({ ...tool, ...patches[tool.id] })));
}

const record = (id: ToolId) => useToolsStore.getState().tools.find((tool) => tool.id === id)!;
const transfer = () => useTransferStore.getState();
const logMessages = (level: string) =>
  useLogsStore
    .getState()
    .logs.filter((entry) => entry.level === level)
    .map((entry) => entry.message);

function batch(...items: [string, boolean, string][]): ToolBatchResult {
  const results = items.map(([tool, success, message]) => ({ tool, success, message }));
  const failed = results.filter((item) => !item.success).length;
  return {
    results,
    summary: failed ? `${results.length - failed} succeeded, ${failed} failed` : "done",
    allSucceeded: failed === 0,
  };
}

/** download_tools puts each requested tool into the bin folder, where it answers `version`. */
function installsInto(versions: Record<string, string>): void {
  machine.host.on("download_tools", (args) => {
    const ids = args.tools as string[];
    for (const id of ids) {
      const binary = id === "aria2" ? "aria2c" : id;
      machine.local[binary] = `/data/bin/${binary}`;
      machine.runs[`local:${binary}`] = ok(
        id === "ffmpeg" ? `ffmpeg version ${versions[id]} Copyright` : `${id} ${versions[id]}`,
      );
    }
    return batch(
      ...ids.map((id): [string, boolean, string] => [id, true, "Installed successfully"]),
    );
  });
}

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  machine = installToolMachine({
    system: { "yt-dlp": null, ffmpeg: null, aria2: null, deno: null },
  });
  resetStores(useLogsStore, useToolsStore, useToolBusyStore);
  resetTransferForTest();
  for (const fn of [toast.error, toast.success, toast.info]) vi.mocked(fn).mockClear();
});

afterEach(() => machine.dispose());

describe("installing and updating through the app's download", () => {
  it("installs a missing tool, detects it, announces the result and restarts", async () => {
    machine.latest.deno = "2.1.4";
    installsInto({ deno: "2.1.4" });
    await installOrUpdate(record("deno"));

    expect(machine.host.callsOf("download_tools")).toEqual([{ tools: ["deno"], channels: null }]);
    expect(transfer()).toMatchObject({
      modalTitle: "Installing Deno",
      modalDone: true,
      locked: false,
      modalProgress: 100,
      modalCurrentStatus: "Restarting...",
      modalLogs: [
        "Queued Deno (stable)",
        "[Deno] Starting install on stable track",
        "[Deno] Target: Deno v2.1.4",
        "[Deno] Installed Deno v2.1.4",
        "Restarting app to apply changes...",
      ],
    });
    expect(record("deno")).toMatchObject({
      status: "Detected",
      version: "2.1.4",
      variant: "Bundled",
    });
    expect(machine.host.callsOf("send_native_windows_toast")).toEqual([
      {
        payload: {
          title: "Tool update finished",
          body: "Deno was updated successfully. Quorvex will restart now.",
          launch:
            "quorvex://attention?screen=tools&reason=tool-update-finished&actionLabel=Open+Tools",
        },
      },
    ]);
    expect(machine.restarts).toBe(1);
    expect(useToolBusyStore.getState().busyTools).toEqual({});
  });

  it("asks for the nightly build of a tool on that track and names the known target", async () => {
    setRecords({
      "yt-dlp": {
        status: "Detected",
        channel: "nightly",
        version: "2025.01.01",
        latestVersion: "2025.02.01.232720",
        updateAvailable: true,
      },
    });
    installsInto({ "yt-dlp": "2025.02.01.232720" });
    await installOrUpdate(record("yt-dlp"));
    expect(machine.host.callsOf("download_tools")).toEqual([
      { tools: ["yt-dlp"], channels: { "yt-dlp": "nightly" } },
    ]);
    expect(transfer().modalTitle).toBe("Updating yt-dlp v2025.02.01.232720");
    expect(transfer().modalLogs.slice(0, 3)).toEqual([
      "Queued yt-dlp v2025.02.01.232720 (nightly)",
      "[yt-dlp] Starting update on nightly track",
      "[yt-dlp] Target: yt-dlp v2025.02.01.232720",
    ]);
    // The known latest version is the target: no lookup is needed.
    expect(machine.host.callsOf("fetch_latest_ytdlp_version")).toHaveLength(1);
  });

  it("keeps a failed batch in the dialog, frees the lock and the tools, and shows the disk's state", async () => {
    machine.host.on("download_tools", () =>
      batch(
        ["ffmpeg", false, "Download failed with status: 404 Not Found"],
        ["deno", false, "Downloaded file is empty"],
      ),
    );
    await updateAll();

    expect(transfer()).toMatchObject({
      modalTitle: "Updating 3 tools",
      modalError:
        "2 tools failed. First issue: FFmpeg — Download failed with status: 404 Not Found",
      locked: false,
      modalDone: false,
    });
    expect(transfer().modalLogs).toEqual(
      expect.arrayContaining([
        "[FFmpeg] Failed: Download failed with status: 404 Not Found",
        "[Deno] Failed: Downloaded file is empty",
      ]),
    );
    expect(machine.restarts).toBe(0);
    expect(useToolBusyStore.getState().busyTools).toEqual({});
    expect(isTransferActive()).toBe(false);
    // The tools were detected again after the run.
    expect(machine.probes.map((probe) => probe.key)).toEqual(
      expect.arrayContaining(["path:yt-dlp"]),
    );
    expect(machine.host.callsOf("list_tool_backups").length).toBeGreaterThan(0);
  });

  it("ends a transfer whose download call fails as failed, with the host's text", async () => {
    machine.host.on("download_tools", () => {
      throw "error decoding response body: connection closed before message completed";
    });
    await installOrUpdate(record("deno"));
    const text = "error decoding response body: connection closed before message completed";
    expect(transfer()).toMatchObject({ modalError: text, locked: false });
    expect(transfer().modalLogs).toContain(`[Deno] Failed: ${text}`);
    expect(logMessages("error")).toContain(`Install failed (deno): ${text}`);
    expect(useToolBusyStore.getState().busyTools).toEqual({});
  });

  it("allows one transfer at a time", async () => {
    const pending = deferred<ToolBatchResult>();
    machine.host.on("download_tools", () => pending.promise);
    const first = installOrUpdate(record("deno"));
    await vi.waitFor(() => expect(machine.host.callsOf("download_tools")).toHaveLength(1));
    expect(isTransferActive()).toBe(true);
    expect(useToolBusyStore.getState().busyTools).toEqual({ deno: 1 });

    await updateAll();
    await installOrUpdate(record("ffmpeg"));
    expect(vi.mocked(toast.info).mock.calls).toEqual([
      ["Wait for the current download to finish."],
      ["Wait for the current download to finish."],
    ]);
    expect(machine.host.callsOf("download_tools")).toHaveLength(1);

    pending.resolve(batch(["deno", false, "Unknown tool: deno"]));
    await first;
    expect(transfer().locked).toBe(false);
    installsInto({ ffmpeg: "7.1" });
    await installOrUpdate(record("ffmpeg"));
    expect(machine.host.callsOf("download_tools")).toHaveLength(2);
  });

  it("tells about a restart that fails and checks every tool instead", async () => {
    installsInto({ deno: "2.1.4" });
    machine.host.on("plugin:process|restart", () => {
      throw "Failed to restart: Resource temporarily unavailable";
    });
    await installOrUpdate(record("deno"));
    expect(toast.error).toHaveBeenCalledWith(
      "Restart failed: Failed to restart: Resource temporarily unavailable",
    );
    expect(toast.info).toHaveBeenCalledWith("Refreshing tool status...");
    expect(transfer()).toMatchObject({ modalOpen: false, runStarted: false, locked: false });
    expect(new Set(machine.probes.map((probe) => probe.key))).toEqual(
      new Set(["path:yt-dlp", "local:deno"]),
    );
  });
});

describe("progress of a transfer", () => {
  async function runningUpdateOfFfmpegAndDeno() {
    setRecords({
      "yt-dlp": { status: "Detected", version: "2023.03.04" },
      aria2: { status: "Detected", version: "1.36.0" },
    });
    machine.system["yt-dlp"] = "/usr/bin/yt-dlp";
    machine.runs["path:yt-dlp"] = ok("2023.03.04");
    const pending = deferred<ToolBatchResult>();
    machine.host.on("download_tools", () => pending.promise);
    const run = updateAll();
    await vi.waitFor(() => expect(machine.host.callsOf("download_tools")).toHaveLength(1));
    return { pending, run };
  }

  it("logs a line per stage or tens of percent and averages over the run's tools", async () => {
    const { pending, run } = await runningUpdateOfFfmpegAndDeno();
    const before = transfer().modalLogs.length;
    for (const percentage of [11, 14, 19, 21, 21])
      applyTransferProgress({ tool: "ffmpeg", percentage, status: "Downloading..." });
    applyTransferProgress({ tool: "aria2", percentage: 50, status: "Downloading..." });
    applyTransferProgress({ tool: "app-update", percentage: 50, status: "Downloading..." });
    applyTransferProgress(null);
    applyTransferProgress({ tool: 5, percentage: 50 });
    expect(transfer().modalLogs.slice(before)).toEqual([
      "[FFmpeg] Downloading... (11%)",
      "[FFmpeg] Downloading... (21%)",
    ]);
    expect(transfer().modalProgress).toBe(10.5);

    applyTransferProgress({ tool: "deno", percentage: -40, status: "  " });
    applyTransferProgress({ tool: "deno", percentage: 250, status: "Extracting..." });
    expect(transfer().modalLogs.slice(-2)).toEqual([
      "[Deno] Working... (0%)",
      "[Deno] Extracting... (100%)",
    ]);
    expect(transfer()).toMatchObject({
      currentTool: "deno",
      modalCurrentStatus: "Extracting...",
      modalToolProgress: { ffmpeg: 21, deno: 100 },
    });

    pending.resolve(batch(["ffmpeg", false, "x"], ["deno", false, "y"]));
    await run;
    applyTransferProgress({ tool: "deno", percentage: 10, status: "Late" });
    expect(transfer().modalLogs).not.toContain("[Deno] Late (10%)");
  });

  it("reports a failure that happens while the dialog is closed once per error text", async () => {
    const { pending, run } = await runningUpdateOfFfmpegAndDeno();
    closeTransferDialog();
    expect(toast.info).toHaveBeenCalledWith("Update is still running in background.");
    expect(transfer()).toMatchObject({ modalOpen: false, runStarted: true });

    pending.reject("Failed to create /data/bin: Read-only file system");
    await run;
    expect(vi.mocked(toast.error).mock.calls).toEqual([
      [
        "Background update failed: Update failed: Failed to create /data/bin: Read-only file system",
      ],
    ]);
    expect(transfer().modalLogs.at(-1)).toBe(
      "Batch update failed: Failed to create /data/bin: Read-only file system",
    );
    closeTransferDialog();
    expect(transfer().runStarted).toBe(false);
  });
});

describe("Update All on a stock system", () => {
  // Debian's own copies, each with a newer release; Deno not installed.
  function stockSystem(): void {
    setRecords({
      "yt-dlp": {
        status: "Detected",
        version: "2023.03.04",
        variant: "System",
        systemPath: "/usr/bin/yt-dlp",
        usingFallback: true,
        latestVersion: "2025.01.15",
        updateAvailable: true,
      },
      ffmpeg: {
        status: "Detected",
        version: "5.1.6",
        variant: "System",
        systemPath: "/usr/bin/ffmpeg",
        usingFallback: true,
        latestVersion: "7.1",
        updateAvailable: true,
      },
      aria2: {
        status: "Detected",
        version: "1.36.0",
        variant: "System",
        systemPath: "/usr/bin/aria2c",
        usingFallback: true,
        latestVersion: "1.37.0",
        updateAvailable: true,
      },
    });
  }

  it("leaves aria2, which has no build for this system, to the system's packages", async () => {
    stockSystem();
    installsInto({ "yt-dlp": "2025.01.15", ffmpeg: "7.1", deno: "2.1.4" });
    await updateAll();

    expect(machine.host.callsOf("download_tools")).toEqual([
      { tools: ["yt-dlp", "ffmpeg", "deno"], channels: null },
    ]);
    expect(transfer()).toMatchObject({ modalTitle: "Updating 3 tools", modalDone: true });
    expect(machine.restarts).toBe(1);
  });

  it("restarts after a partial run, saying which tools were updated and which failed", async () => {
    stockSystem();
    machine.host.on("download_tools", () =>
      batch(
        ["yt-dlp", true, "Installed successfully"],
        ["ffmpeg", false, "Download failed with status: 404 Not Found"],
        ["deno", true, "Installed successfully"],
      ),
    );
    await updateAll();

    const text =
      "Updated yt-dlp, Deno. Failed: FFmpeg — Download failed with status: 404 Not Found.";
    expect(transfer()).toMatchObject({ modalDone: true, modalCurrentStatus: "Restarting..." });
    expect(transfer().modalLogs).toEqual(
      expect.arrayContaining([
        "[FFmpeg] Failed: Download failed with status: 404 Not Found",
        text,
        "Restarting app to apply changes...",
      ]),
    );
    expect(machine.host.callsOf("send_native_windows_toast")[0].payload).toMatchObject({
      title: "Tool update finished",
      body: `${text} Quorvex will restart now.`,
    });
    expect(machine.restarts).toBe(1);
    // The dialog and the toast go with the window: the log and a kept notice tell it afterwards.
    expect(useLogsStore.getState().logs.map((e) => `${e.level}: ${e.message}`)).toContain(
      "error: Update failed (ffmpeg): Download failed with status: 404 Not Found",
    );
    expect(JSON.parse(machine.host.readState("runtime-flags.json")).noticeAfterRestart).toEqual({
      title: "Some tool updates failed",
      description: text,
    });
  });

  it("counts a pip upgrade that worked as something replaced", async () => {
    setRecords({
      "yt-dlp": {
        status: "Detected",
        version: "2024.12.23",
        variant: "pip",
        systemPath: "/home/u/.local/bin/yt-dlp",
        updateAvailable: true,
      },
    });
    machine.host.on("upgrade_ytdlp_via_pip", () => "upgraded");
    machine.host.on("download_tools", (args) =>
      batch(
        ...(args.tools as string[]).map((id): [string, boolean, string] => [id, false, "offline"]),
      ),
    );
    await updateAll();
    expect(machine.restarts).toBe(1);
    expect(transfer().modalLogs).toContain(
      "Updated yt-dlp. Failed: FFmpeg — offline; Deno — offline.",
    );
  });
});

describe("pip and in-place updates", () => {
  it("upgrades a pip-managed yt-dlp first, then downloads the other tools alone", async () => {
    const scripts = "C:\\Python312\\Scripts\\yt-dlp.exe";
    setRecords({
      "yt-dlp": {
        status: "Detected",
        version: "2024.12.23",
        variant: "pip",
        systemPath: scripts,
        latestVersion: "2025.01.15",
        updateAvailable: true,
        usingFallback: true,
      },
    });
    setRecords({
      "yt-dlp": { ...record("yt-dlp") },
      ffmpeg: { status: "Detected", version: "7.1" },
      aria2: { status: "Detected", version: "1.37.0" },
    });
    machine.host.on(
      "upgrade_ytdlp_via_pip",
      () => "yt-dlp upgraded via pip install --upgrade yt-dlp",
    );
    installsInto({ deno: "2.1.4" });
    await updateAll();

    const order = machine.host.calls
      .map((call) => call.cmd)
      .filter((cmd) => cmd === "upgrade_ytdlp_via_pip" || cmd === "download_tools");
    expect(order).toEqual(["upgrade_ytdlp_via_pip", "download_tools"]);
    expect(machine.host.callsOf("upgrade_ytdlp_via_pip")).toEqual([{ systemPath: scripts }]);
    expect(machine.host.callsOf("download_tools")).toEqual([{ tools: ["deno"], channels: null }]);
    expect(transfer().modalLogs.slice(0, 3)).toEqual([
      "Queued: yt-dlp v2025.01.15 via pip, Deno",
      "[yt-dlp] Queued pip upgrade on stable track",
      "[Deno] Queued managed download on stable track",
    ]);
    expect(transfer().modalLogs).toContain("[yt-dlp] pip upgrade completed");
    expect(machine.restarts).toBe(1);
    expect(machine.host.callsOf("send_native_windows_toast")[0].payload).toMatchObject({
      body: "2 tool updates completed. Quorvex will restart now.",
    });
  });

  it("reports a pip upgrade the host could not do, and runs no other pip", async () => {
    setRecords({
      "yt-dlp": {
        status: "Detected",
        version: "2024.12.23",
        variant: "pip",
        systemPath: "/home/u/.local/lib/python3.11/site-packages/yt-dlp",
        updateAvailable: true,
      },
    });
    machine.host.on("upgrade_ytdlp_via_pip", () => {
      throw "pip upgrade failed: /usr/bin/python3 failed: error: externally-managed-environment";
    });
    await installOrUpdate(record("yt-dlp"));
    expect(machine.host.callsOf("download_tools")).toEqual([]);
    expect(machine.host.callsOf("upgrade_ytdlp_via_pip")).toEqual([
      { systemPath: "/home/u/.local/lib/python3.11/site-packages/yt-dlp" },
    ]);
    expect(machine.host.callsOf("plugin:shell|execute")).toEqual([]);
    expect(transfer()).toMatchObject({
      modalTitle: "Upgrading yt-dlp via pip",
      modalError: "pip upgrade failed — check logs for details",
      locked: false,
    });
    expect(transfer().modalLogs).toContain("[yt-dlp] pip upgrade failed");
    expect(logMessages("error")).toContain(
      "pip upgrade failed: pip upgrade failed: /usr/bin/python3 failed: error: externally-managed-environment",
    );
    const upgrade = useLogsStore
      .getState()
      .logs.find((entry) => entry.message === "Upgrading yt-dlp via pip...");
    expect(upgrade).toMatchObject({
      command:
        'invoke("upgrade_ytdlp_via_pip", { systemPath: "/home/u/.local/lib/python3.11/site-packages/yt-dlp" })',
    });
  });

  it("updates a system copy in its own folder and reports a refusal as the run's error", async () => {
    setRecords({
      ffmpeg: {
        status: "Detected",
        version: "7.0",
        variant: "Full Build",
        channel: "nightly",
        systemPath: "/opt/ffmpeg/bin/ffmpeg",
        latestVersion: "7.1",
        updateAvailable: true,
      },
    });
    machine.host.on("update_tool_at_path", () => {
      throw "Directory does not exist: /opt/ffmpeg/bin";
    });
    await handleUpdateOriginal(record("ffmpeg"));
    expect(machine.host.callsOf("update_tool_at_path")).toEqual([
      { tool: "ffmpeg", destDir: "/opt/ffmpeg/bin", variant: "Full Build", channel: "nightly" },
    ]);
    expect(transfer()).toMatchObject({
      modalTitle: "Updating FFmpeg v7.1 at original location",
      modalError: "Directory does not exist: /opt/ffmpeg/bin",
      locked: false,
    });
    expect(transfer().modalLogs).toContain(
      "[FFmpeg] In-place update failed: Directory does not exist: /opt/ffmpeg/bin",
    );
  });
});

describe("menu operations", () => {
  it("clears the latest version on a track switch until the refresh finds the new one", async () => {
    setRecords({ ffmpeg: { latestVersion: "7.1", updateAvailable: true, latestCheckedAt: 1 } });
    machine.system.ffmpeg = "/usr/bin/ffmpeg";
    machine.runs["path:ffmpeg"] = ok("ffmpeg version 5.1.9-0+deb12u1 Copyright");
    machine.latest.ffmpeg = "2025-03-31-git-35c091f4b7";
    const switching = handleChannelChange(record("ffmpeg"), "nightly");
    expect(record("ffmpeg")).not.toHaveProperty("latestVersion");
    expect(record("ffmpeg")).not.toHaveProperty("updateAvailable");
    expect(record("ffmpeg")).not.toHaveProperty("latestCheckedAt");
    await switching;
    expect(toast.success).toHaveBeenCalledWith("FFmpeg switched to nightly channel");
    expect(machine.host.callsOf("fetch_latest_ffmpeg_version")).toEqual([{ channel: "nightly" }]);
    expect(record("ffmpeg")).toMatchObject({
      channel: "nightly",
      latestVersion: "2025-03-31-git-35c091f4b7",
      updateAvailable: true,
    });
  });

  it.each([
    [
      "restores the backup",
      () => "Rolled back: yt-dlp (/data/bin)",
      ["success", "Reverted yt-dlp: Rolled back: yt-dlp (/data/bin)"],
    ],
    [
      "reports a missing backup",
      () => {
        throw "No backups found for yt-dlp";
      },
      ["error", "Rollback failed: No backups found for yt-dlp"],
    ],
  ])("rolls back: %s", async (_case, reply, [kind, text]) => {
    setRecords({ "yt-dlp": { hasBackup: true, systemPath: "/usr/bin/yt-dlp" } });
    machine.host.on("rollback_tool", reply);
    await handleRollback(record("yt-dlp"));
    expect(machine.host.callsOf("rollback_tool")).toEqual([
      { tool: "yt-dlp", extraPaths: ["/usr/bin/yt-dlp"] },
    ]);
    expect(vi.mocked(kind === "success" ? toast.success : toast.error)).toHaveBeenCalledWith(text);
    expect(useToolBusyStore.getState().busyTools).toEqual({});
  });

  it("deletes every backup and marks the records again", async () => {
    setRecords({ ffmpeg: { hasBackup: true }, deno: { hasBackup: true } });
    machine.host.on("cleanup_all_backups", () => {
      machine.backups = [];
      return "Removed 3 backup file(s)";
    });
    await handleCleanupAll();
    expect(toast.success).toHaveBeenCalledWith("Removed 3 backup file(s)");
    expect(useToolsStore.getState().tools.map((tool) => tool.hasBackup)).toEqual([
      false,
      false,
      false,
      false,
    ]);
  });

  it.each([
    ["a picked file", "/home/u/ffmpeg", "/data/bin/ffmpeg", ["success", "ffmpeg path updated"]],
    ["a cancelled pick", null, "unused", null],
    [
      "a file of another tool",
      "/home/u/ffprobe",
      "Expected 'ffmpeg' but got 'ffprobe'. Please select the correct binary.",
      ["error", "Failed: Expected 'ffmpeg' but got 'ffprobe'. Please select the correct binary."],
    ],
  ])("sets a custom executable: %s", async (_case, picked, staged, toastCall) => {
    machine.host.on("plugin:dialog|open", () => picked);
    machine.host.on("stage_manual_tool", () => {
      if (staged.startsWith("Expected")) throw staged;
      return staged;
    });
    await handleManualPath(record("ffmpeg"));
    expect(machine.host.callsOf("plugin:dialog|open")[0]).toMatchObject({
      multiple: false,
      filters: null,
    });
    if (!toastCall) {
      expect(machine.host.callsOf("stage_manual_tool")).toEqual([]);
      return;
    }
    expect(machine.host.callsOf("stage_manual_tool")).toEqual([{ tool: "ffmpeg", source: picked }]);
    const [kind, text] = toastCall;
    expect(vi.mocked(kind === "success" ? toast.success : toast.error)).toHaveBeenCalledWith(text);
    if (kind === "success")
      expect(record("ffmpeg")).toMatchObject({ mode: "Manual", path: staged });
    else expect(record("ffmpeg").mode).toBe("Auto");
  });
});
