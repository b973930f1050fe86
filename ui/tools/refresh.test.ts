import { toast } from "sonner";
import { useLogsStore } from "../core/logs";
import { resetStores } from "../test/stores";
import { deferred, exit, installToolMachine, ok, type ToolMachine } from "../test/toolMachine";
import { latestSourceFor } from "./latestVersions";
import { checkAll, refreshTool, resetToolDetectionsForTest, useToolBusyStore } from "./refresh";
import { useToolsStore, type ToolId } from "./toolsStore";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let machine: ToolMachine;
const record = (id: ToolId) => useToolsStore.getState().tools.find((tool) => tool.id === id)!;

beforeEach(() => {
  machine = installToolMachine();
  resetStores(useLogsStore, useToolsStore, useToolBusyStore);
  resetToolDetectionsForTest();
  for (const fn of [toast.error, toast.success, toast.info]) vi.mocked(fn).mockClear();
});

afterEach(() => machine.dispose());

describe("refreshing one tool", () => {
  it("records the PATH fallback, tells the user, and compares with the newest version", async () => {
    machine.system["yt-dlp"] = "/usr/bin/yt-dlp";
    machine.runs["path:yt-dlp"] = ok("2023.03.04\n");
    machine.latest["yt-dlp"] = "2025.01.15";
    await refreshTool("yt-dlp");

    expect(record("yt-dlp")).toMatchObject({
      status: "Detected",
      version: "2023.03.04",
      variant: "System",
      systemPath: "/usr/bin/yt-dlp",
      usingFallback: true,
      latestVersion: "2025.01.15",
      updateAvailable: true,
      latestCheckedAt: expect.any(Number),
    });
    expect(toast.info).toHaveBeenCalledWith("Using system/PATH yt-dlp fallback", {
      description: "Fallback binary: /usr/bin/yt-dlp",
    });
    const source = latestSourceFor("yt-dlp", "stable");
    const messages = useLogsStore.getState().logs.map((entry) => entry.message);
    expect(messages).toContain(`Checking latest yt-dlp on stable track via ${source}`);
    expect(messages.at(-1)).toBe(`Latest yt-dlp (stable) is 2025.01.15 [${source}]`);
    expect(useToolBusyStore.getState().busyTools).toEqual({});
  });

  it("names no path for a PATH copy the lookup does not know", async () => {
    machine.system["yt-dlp"] = null;
    machine.runs["path:yt-dlp"] = ok("2023.03.04");
    await refreshTool("yt-dlp");
    expect(toast.info).toHaveBeenCalledWith("Using system/PATH yt-dlp fallback", {
      description: "App-managed yt-dlp is missing; Quorvex is using a system install for now.",
    });
    expect(record("yt-dlp")).not.toHaveProperty("systemPath");
  });

  it("clears what was known of a tool that is gone", async () => {
    useToolsStore.getState().updateTool("yt-dlp", {
      status: "Detected",
      version: "2025.01.15",
      variant: "Bundled",
      systemPath: "/data/bin/yt-dlp",
    });
    machine.local["yt-dlp"] = "/data/bin/yt-dlp";
    machine.runs["local:yt-dlp"] = exit(126);
    machine.system["yt-dlp"] = null;
    await refreshTool("yt-dlp");
    expect(record("yt-dlp")).toMatchObject({ status: "Missing", usingFallback: false });
    for (const key of ["version", "variant", "systemPath", "updateAvailable"])
      expect(record("yt-dlp")).not.toHaveProperty(key);
    expect(toast.error).toHaveBeenCalledWith("yt-dlp is unavailable", {
      description: "No app-managed binary and no system/PATH fallback was found.",
    });
  });

  // The screen checks every tool each time it shows; what it found is news only once a start.
  it("tells of yt-dlp's copy once a start, and again only when that changes", async () => {
    machine.system["yt-dlp"] = "/usr/bin/yt-dlp";
    machine.runs["path:yt-dlp"] = ok("2023.03.04\n");
    for (let visit = 0; visit < 3; visit += 1) await refreshTool("yt-dlp");
    expect(toast.info).toHaveBeenCalledTimes(1);

    // The app's own copy comes and goes again: the fallback is news again, once.
    machine.local["yt-dlp"] = "/data/bin/yt-dlp";
    machine.runs["local:yt-dlp"] = ok("2024.08.06\n");
    await refreshTool("yt-dlp");
    expect(record("yt-dlp").usingFallback).toBe(false);
    delete machine.local["yt-dlp"];
    for (let visit = 0; visit < 2; visit += 1) await refreshTool("yt-dlp");
    expect(toast.info).toHaveBeenCalledTimes(2);

    machine.system["yt-dlp"] = null;
    delete machine.runs["path:yt-dlp"];
    for (let visit = 0; visit < 2; visit += 1) await refreshTool("yt-dlp");
    expect(record("yt-dlp").status).toBe("Missing");
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith("yt-dlp is unavailable", expect.anything());
  });

  it.each([
    ["the same version", "1.36.0", "1.36.0", false],
    ["no known newest version", "1.36.0", undefined, undefined],
  ])("knows no update for %s", async (_case, installed, latest, expected) => {
    machine.system.aria2 = "/usr/bin/aria2c";
    machine.runs["path:aria2c"] = ok(`aria2 version ${installed}`);
    if (latest) machine.latest.aria2 = latest;
    await refreshTool("aria2");
    expect(record("aria2").updateAvailable).toBe(expected);
    expect(record("aria2").latestVersion).toBe(latest);
    expect(useLogsStore.getState().logs.at(-1)?.message).toMatch(
      new RegExp(`^Latest aria2 \\(stable\\) is ${latest ?? "unknown"} `),
    );
  });

  it("ignores an id that is no tool", async () => {
    await refreshTool("ffprobe");
    expect(machine.probes).toEqual([]);
  });
});

describe("checking every tool", () => {
  it("shows all as checking at once, then refreshes them one after another", async () => {
    const firstProbe = deferred<void>();
    machine.system = { "yt-dlp": "/usr/bin/yt-dlp", ffmpeg: null, aria2: null, deno: null };
    machine.runs["path:yt-dlp"] = ok("2023.03.04");
    const original = machine.host.handlers.get("resolve_system_tool_path")!;
    machine.host.on("resolve_system_tool_path", async (args) => {
      await firstProbe.promise;
      return original(args);
    });

    const run = checkAll();
    expect(useToolsStore.getState().tools.map((tool) => tool.status)).toEqual([
      "Checking",
      "Checking",
      "Checking",
      "Checking",
    ]);
    expect(useToolBusyStore.getState().isCheckingAll).toBe(true);
    firstProbe.resolve();
    await run;

    expect(useToolsStore.getState().tools.map((tool) => tool.status)).toEqual([
      "Detected",
      "Missing",
      "Missing",
      "Missing",
    ]);
    expect(machine.host.callsOf("resolve_system_tool_path").map((args) => args.tool)).toEqual([
      "yt-dlp",
      "ffmpeg",
      "aria2",
      "deno",
    ]);
    expect(useToolBusyStore.getState().isCheckingAll).toBe(false);
  });
});
