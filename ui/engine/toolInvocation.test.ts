// @vitest-environment jsdom (the edition is read from the page's address)
import { toast } from "sonner";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { fakeManagedProcesses, fakeShellProcesses, settle } from "../test/fakeTools";
import { resetStores } from "../test/stores";
import {
  ensureYtDlpReady,
  isYouTubeUrl,
  resolveAria2c,
  resolveTool,
  runTool,
  streamTool,
  ytDlpChildEnv,
} from "./toolInvocation";
import { engineStores } from "./stores";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let host: FakeHost;
const system = { command: "yt-dlp", path: "yt-dlp", isLocal: false };
const managed = { command: "local-yt-dlp", path: "/data/bin/yt-dlp", isLocal: true };

beforeEach(() => {
  host = installFakeHost();
  resetAppPathsForTest();
  resetStores(engineStores().tools, useLogsStore);
  vi.mocked(toast.error).mockClear();
});

afterEach(() => {
  host.dispose();
  vi.useRealTimers();
});

const logMessages = () => useLogsStore.getState().logs.map((entry) => [entry.level, entry.message]);

describe("resolveTool", () => {
  it.each([
    ["a managed copy", false, "/data/bin/ffprobe", { command: "local-ffprobe", isLocal: true }],
    ["a portable copy", true, "/data/bin/ffprobe", { command: "portable-ffprobe", isLocal: true }],
    ["no managed copy", false, null, { command: "ffprobe", path: "ffprobe", isLocal: false }],
  ])("%s", async (_case, isPortable, found, expected) => {
    const paths = host.handlers.get("resolve_app_paths")!({}) as object;
    host.on("resolve_app_paths", () => ({ ...paths, isPortable }));
    host.on("resolve_app_bin_tool", () => found);
    expect(await resolveTool("ffprobe")).toMatchObject(expected);
    expect(host.callsOf("resolve_app_bin_tool")).toEqual([{ binaryName: "ffprobe" }]);
  });

  it("falls back to the system copy when the host fails", async () => {
    host.on("resolve_app_bin_tool", () => {
      throw "Invalid tool binary name";
    });
    expect(await resolveTool("yt-dlp")).toEqual(system);
  });
});

describe("resolveAria2c", () => {
  // Each row: the managed copy, the aria2 record's custom path, the system's copy, the answer.
  it.each([
    [
      "the managed copy first",
      "/data/bin/aria2c",
      "/opt/aria2/aria2c",
      "/usr/bin/aria2c",
      { command: "local-aria2c", path: "/data/bin/aria2c", isLocal: true },
    ],
    [
      "then the custom path set in Tools",
      null,
      "/opt/aria2/aria2c",
      "/usr/bin/aria2c",
      { command: "aria2c", path: "/opt/aria2/aria2c", isLocal: false },
    ],
    [
      "then the system's copy, by its full path",
      null,
      undefined,
      "/usr/bin/aria2c",
      { command: "aria2c", path: "/usr/bin/aria2c", isLocal: false },
    ],
    ["nothing when there is none", null, undefined, null, null],
  ])("%s", async (_case, managedPath, customPath, systemPath, expected) => {
    host.on("resolve_app_bin_tool", () => managedPath);
    host.on("resolve_system_tool_path", () => systemPath);
    if (customPath)
      engineStores().tools.getState().updateTool("aria2", { mode: "Manual", path: customPath });
    expect(await resolveAria2c()).toEqual(expected);
  });

  it("takes a failed system lookup as no copy", async () => {
    host.on("resolve_app_bin_tool", () => null);
    host.on("resolve_system_tool_path", () => {
      throw "Unknown tool: aria2";
    });
    expect(await resolveAria2c()).toBeNull();
    expect(host.callsOf("resolve_system_tool_path")).toEqual([{ tool: "aria2" }]);
  });
});

describe("runTool", () => {
  it("runs a managed copy through the host and passes its failure text on", async () => {
    host.on("run_app_bin_tool", () => ({ code: 0, stdout: "ok\n", stderr: "" }));
    await expect(runTool(managed, "yt-dlp", ["--version"])).resolves.toEqual({
      code: 0,
      stdout: "ok\n",
      stderr: "",
    });
    expect(host.callsOf("run_app_bin_tool")).toEqual([
      { binaryName: "yt-dlp", args: ["--version"], env: null, timeoutMs: null },
    ]);
    host.on("run_app_bin_tool", () => {
      throw "Timed out after 20ms";
    });
    await expect(runTool(managed, "yt-dlp", [], { timeoutMs: 20 })).rejects.toBe(
      "Timed out after 20ms",
    );
  });

  it("collects a system copy's output pieces unchanged", async () => {
    fakeShellProcesses(host, (process) => {
      setTimeout(() => {
        process.out("line one\n");
        process.err("warn");
        process.out("line two");
        process.close(3);
      });
    });
    const result = await runTool(system, "yt-dlp", ["-v"], { env: ytDlpChildEnv() });
    expect(result).toEqual({ code: 3, stdout: "line one\nline two", stderr: "warn" });
    expect(host.callsOf("plugin:shell|spawn")[0]).toMatchObject({
      program: "yt-dlp",
      args: ["-v"],
      options: { env: ytDlpChildEnv(), encoding: null, cwd: null },
    });
  });

  it("answers null for an exit without a code and rejects on an error event", async () => {
    fakeShellProcesses(host, (process) => setTimeout(() => process.close(null)));
    await expect(runTool(system, "yt-dlp", [])).resolves.toMatchObject({ code: null });
    fakeShellProcesses(host, (process) => setTimeout(() => process.fail("broken pipe")));
    await expect(runTool(system, "yt-dlp", [])).rejects.toThrow("broken pipe");
    host.on("plugin:shell|spawn", () => {
      throw "Failed to spawn yt-dlp: program not found";
    });
    await expect(runTool(system, "yt-dlp", [])).rejects.toThrow(
      "Failed to spawn yt-dlp: program not found",
    );
  });

  it("kills a system copy that outlives its time limit", async () => {
    const processes = fakeShellProcesses(host);
    await expect(runTool(system, "yt-dlp", [], { timeoutMs: 30 })).rejects.toThrow(
      "Timed out after 30ms",
    );
    await settle();
    expect(processes[0].killed).toBe(true);
  });
});

describe("streamTool with a managed copy", () => {
  it("subscribes before the start and delivers only its own session's lines", async () => {
    const lines: string[] = [];
    fakeManagedProcesses(host, (process) => {
      // Lines of a fast tool arrive before the start command has answered.
      process.out("early");
      process.err("problem");
    });
    const handle = await streamTool(managed, "yt-dlp", ["-x"], {
      onStdoutLine: (line) => lines.push(`out:${line}`),
      onStderrLine: (line) => lines.push(`err:${line}`),
    });
    const other = await streamTool(managed, "yt-dlp", [], {
      onStdoutLine: (line) => lines.push(`other:${line}`),
    });
    const [first] = host.callsOf("start_app_bin_tool");
    expect(first).toMatchObject({ binaryName: "yt-dlp", args: ["-x"], env: null });
    expect(lines).toEqual(["out:early", "err:problem", "other:early"]);
    expect(handle.finished).toBe(false);
    void other.kill();
  });

  it("resolves with the exit code and delivers nothing after the exit", async () => {
    const processes = fakeManagedProcesses(host);
    const lines: string[] = [];
    const handle = await streamTool(managed, "yt-dlp", [], { onStdoutLine: (l) => lines.push(l) });
    processes[0].out("one");
    processes[0].close(0);
    processes[0].out("after the exit");
    expect(await handle.wait()).toBe(0);
    expect(handle.finished).toBe(true);
    expect(lines).toEqual(["one"]);

    const second = await streamTool(managed, "yt-dlp", []);
    processes[1].close(null);
    expect(await second.wait()).toBe(1);
  });

  it("ends a killed run with code 1 and no further lines", async () => {
    const processes = fakeManagedProcesses(host);
    const lines: string[] = [];
    const handle = await streamTool(managed, "yt-dlp", [], { onStdoutLine: (l) => lines.push(l) });
    await handle.kill();
    processes[0].out("too late");
    expect(host.callsOf("kill_app_bin_tool")).toEqual([{ pid: processes[0].pid }]);
    expect(await handle.wait()).toBe(1);
    expect(lines).toEqual([]);
    // A second kill does nothing, and a failing kill is not passed on.
    await handle.kill();
    expect(host.callsOf("kill_app_bin_tool")).toHaveLength(1);
  });

  it("rejects when the host cannot start the tool", async () => {
    host.on("start_app_bin_tool", () => {
      throw "App-managed binary not found: yt-dlp";
    });
    await expect(streamTool(managed, "yt-dlp", [])).rejects.toBe(
      "App-managed binary not found: yt-dlp",
    );
  });
});

describe("streamTool with a system copy", () => {
  it("routes raw pieces to the chunk callbacks and ends with the close code", async () => {
    const processes = fakeShellProcesses(host);
    const chunks: unknown[] = [];
    const lines: string[] = [];
    const handle = await streamTool(
      system,
      "yt-dlp",
      ["a"],
      { onStdoutChunk: (chunk) => chunks.push(chunk), onStderrLine: (line) => lines.push(line) },
      { env: { A: "1" }, encoding: "raw" },
    );
    processes[0].out([104, 105]);
    processes[0].err([111, 107]);
    processes[0].close(7);
    expect(await handle.wait()).toBe(7);
    expect(chunks).toEqual([Uint8Array.from([104, 105])]);
    expect(lines).toEqual(["ok"]);
    expect(processes[0].options).toEqual({ env: { A: "1" }, encoding: "raw", cwd: null });
  });

  it("ends with 1 on an error event and after a kill", async () => {
    const processes = fakeShellProcesses(host);
    const failed = await streamTool(system, "yt-dlp", []);
    processes[0].fail("lost");
    expect(await failed.wait()).toBe(1);
    const killed = await streamTool(system, "yt-dlp", []);
    await killed.kill();
    expect(processes[1].killed).toBe(true);
    expect(await killed.wait()).toBe(1);
  });
});

describe("ensureYtDlpReady", () => {
  const record = () =>
    engineStores()
      .tools.getState()
      .tools.find((tool) => tool.id === "yt-dlp");

  it("uses the managed copy when the bin folder has one", async () => {
    host.on("resolve_app_bin_tool", () => "/data/bin/yt-dlp");
    expect(await ensureYtDlpReady()).toBe(true);
    expect(record()).toMatchObject({
      status: "Detected",
      systemPath: "/data/bin/yt-dlp",
      usingFallback: false,
    });
  });

  it("falls back to the copy on PATH", async () => {
    host.on("resolve_app_bin_tool", () => null);
    host.on("resolve_system_tool_path", () => "/usr/bin/yt-dlp");
    expect(await ensureYtDlpReady()).toBe(true);
    expect(record()).toMatchObject({
      status: "Detected",
      systemPath: "/usr/bin/yt-dlp",
      usingFallback: true,
    });
    expect(host.callsOf("resolve_system_tool_path")).toEqual([{ tool: "yt-dlp" }]);
  });

  it("refuses with a log line and a toast when yt-dlp is nowhere", async () => {
    engineStores().tools.getState().updateTool("yt-dlp", { version: "2023.03.04" });
    host.on("resolve_app_bin_tool", () => null);
    host.on("resolve_system_tool_path", () => {
      throw "where failed";
    });
    expect(await ensureYtDlpReady()).toBe(false);
    expect(record()).toMatchObject({ status: "Missing", usingFallback: false });
    expect(record()?.version).toBeUndefined();
    expect(logMessages()).toEqual([["warn", "Download blocked: yt-dlp not found on PATH"]]);
    expect(toast.error).toHaveBeenCalledWith("yt-dlp was not found", {
      description: "Install yt-dlp on your PATH, or switch to Full mode.",
    });
  });

  it("asks for the managed copy in the full edition", async () => {
    window.history.replaceState(null, "", "/?demo=1");
    try {
      host.on("get_missing_app_managed_tools", () => ["yt-dlp"]);
      expect(await ensureYtDlpReady()).toBe(false);
      expect(host.callsOf("get_missing_app_managed_tools")).toEqual([{ toolIds: ["yt-dlp"] }]);
      expect(toast.error).toHaveBeenCalledWith("yt-dlp is not installed", {
        description: "Install it from the setup prompt or the Tools screen.",
      });
      host.on("get_missing_app_managed_tools", () => []);
      expect(await ensureYtDlpReady()).toBe(true);
      expect(record()).toMatchObject({ status: "Detected", usingFallback: false });
      host.on("get_missing_app_managed_tools", () => {
        throw "Failed to resolve app data dir";
      });
      expect(await ensureYtDlpReady()).toBe(false);
      expect(logMessages().at(-1)).toEqual([
        "error",
        "yt-dlp readiness check failed: Failed to resolve app data dir",
      ]);
      expect(toast.error).toHaveBeenLastCalledWith("Could not verify yt-dlp", {
        description: "Failed to resolve app data dir",
      });
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});

describe("isYouTubeUrl", () => {
  it.each([
    ["https://music.youtube.com/watch?v=a", true],
    ["https://youtu.be/abc", true],
    ["https://www.youtube.com/watch?v=a", true],
    ["https://youtube.com.evil.example/watch", false],
    ["https://notyoutube.com/watch", false],
    ["see youtube.com/watch?v=a", true],
    ["plain words", false],
  ])("%s → %s", (url, expected) => {
    expect(isYouTubeUrl(url)).toBe(expected);
  });
});
