import { useLogsStore } from "../core/logs";
import { resetStores } from "../test/stores";
import { exit, installToolMachine, ok, type ToolMachine } from "../test/toolMachine";
import { detectAria2c, detectDeno, detectFfmpeg, detectYtDlp } from "./detection";

let tools: ToolMachine | undefined;

/** A machine with these copies; answers the probes detection made so far. */
function machine(setup: Partial<ToolMachine>) {
  tools = installToolMachine(setup);
  return tools.probes;
}

const logLines = () =>
  useLogsStore.getState().logs.map((entry) => `${entry.level}: ${entry.message}`);

beforeEach(() => resetStores(useLogsStore));

afterEach(() => {
  tools?.dispose();
  tools = undefined;
});

describe("yt-dlp detection", () => {
  it.each([
    [
      "the bin folder's copy",
      { local: { "yt-dlp": "/data/bin/yt-dlp" }, runs: { "local:yt-dlp": ok("2025.01.15\n") } },
      {
        version: "2025.01.15",
        variant: "Bundled",
        systemPath: "/data/bin/yt-dlp",
        isLocal: true,
        usingFallback: false,
      },
    ],
    [
      "Debian's copy on the PATH",
      { system: { "yt-dlp": "/usr/bin/yt-dlp" }, runs: { "path:yt-dlp": ok("2023.03.04\n") } },
      {
        version: "2023.03.04",
        variant: "System",
        systemPath: "/usr/bin/yt-dlp",
        isLocal: false,
        usingFallback: true,
      },
    ],
    [
      "a pip install in a Scripts folder",
      {
        system: { "yt-dlp": "C:\\Python312\\Scripts\\yt-dlp.exe" },
        runs: { "path:yt-dlp": ok("2024.12.23") },
      },
      {
        version: "2024.12.23",
        variant: "pip",
        systemPath: "C:\\Python312\\Scripts\\yt-dlp.exe",
        isLocal: false,
        usingFallback: true,
      },
    ],
    [
      "a PATH copy the system lookup does not name",
      { system: { "yt-dlp": null }, runs: { "path:yt-dlp": ok("2023.03.04") } },
      { version: "2023.03.04", variant: "System", isLocal: false, usingFallback: true },
    ],
    [
      "a broken bin copy falls back to the PATH",
      {
        local: { "yt-dlp": "/data/bin/yt-dlp" },
        system: { "yt-dlp": "/usr/bin/yt-dlp" },
        runs: { "local:yt-dlp": exit(126), "path:yt-dlp": ok("2023.03.04") },
      },
      {
        version: "2023.03.04",
        variant: "System",
        systemPath: "/usr/bin/yt-dlp",
        isLocal: false,
        usingFallback: true,
      },
    ],
    [
      "a bin copy that hangs falls back to the PATH",
      {
        local: { "yt-dlp": "/data/bin/yt-dlp" },
        system: { "yt-dlp": null },
        runs: { "local:yt-dlp": "Timed out after 30000ms", "path:yt-dlp": ok("2023.03.04") },
      },
      { version: "2023.03.04", variant: "System", isLocal: false, usingFallback: true },
    ],
    [
      "a copy that prints nothing still counts",
      { local: { "yt-dlp": "/data/bin/yt-dlp" }, runs: { "local:yt-dlp": ok("  \n") } },
      {
        version: "Detected",
        variant: "Bundled",
        systemPath: "/data/bin/yt-dlp",
        isLocal: true,
        usingFallback: false,
      },
    ],
  ])("%s", async (_case, setup, expected) => {
    const probes = machine(setup);
    await expect(detectYtDlp()).resolves.toEqual(expected);
    expect(probes.every((probe) => probe.timeoutMs === 30_000)).toBe(true);
    expect(probes.every((probe) => probe.args.join(" ") === "--version")).toBe(true);
  });

  it("logs each step of a fallback", async () => {
    machine({
      local: { "yt-dlp": "/data/bin/yt-dlp" },
      system: { "yt-dlp": "/usr/bin/yt-dlp" },
      runs: {
        "local:yt-dlp": "Failed to run /data/bin/yt-dlp: Permission denied",
        "path:yt-dlp": ok("2023.03.04"),
      },
    });
    await detectYtDlp();
    expect(logLines()).toEqual([
      "command: Checking app-managed yt-dlp (Portable/Full bin preferred over pip/PATH)...",
      "warn: App-managed yt-dlp check failed (Failed to run /data/bin/yt-dlp: Permission denied); checking for a system fallback (pip/PATH)...",
      "command: Checking system/PATH yt-dlp fallback...",
      "info: Using system/PATH fallback yt-dlp 2023.03.04 (System) at /usr/bin/yt-dlp",
    ]);
    expect(useLogsStore.getState().logs[2].command).toBe("/usr/bin/yt-dlp --version");
  });

  it.each([
    [
      "nothing anywhere",
      { system: { "yt-dlp": null } },
      "warn: PATH yt-dlp probe failed: Failed to run yt-dlp: No such file or directory",
    ],
    [
      "a PATH copy that fails without a known path",
      { system: { "yt-dlp": null }, runs: { "path:yt-dlp": exit(1) } },
      "warn: yt-dlp is unavailable (no app-managed binary and none on PATH)",
    ],
    [
      "a known PATH copy that fails",
      { system: { "yt-dlp": "/usr/bin/yt-dlp" }, runs: { "path:yt-dlp": exit(2) } },
      "warn: yt-dlp version check returned code 2",
    ],
    [
      "a known PATH copy that cannot run",
      {
        system: { "yt-dlp": "/usr/bin/yt-dlp" },
        runs: { "path:yt-dlp": "Timed out after 30000ms" },
      },
      "error: yt-dlp check failed: Timed out after 30000ms",
    ],
  ])("answers nothing for %s", async (_case, setup, lastLog) => {
    machine(setup);
    await expect(detectYtDlp()).resolves.toBeNull();
    expect(logLines().at(-1)).toBe(lastLog);
  });
});

describe("FFmpeg, aria2 and Deno detection", () => {
  it("reads Debian's FFmpeg from the PATH with the path the lookup gives", async () => {
    const probes = machine({
      system: { ffmpeg: "/usr/bin/ffmpeg" },
      runs: {
        "path:ffmpeg": ok(
          "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026\nbuilt with gcc 12",
        ),
      },
    });
    await expect(detectFfmpeg()).resolves.toEqual({
      version: "5.1.9",
      variant: "System",
      systemPath: "/usr/bin/ffmpeg",
      isLocal: false,
      usingFallback: true,
    });
    expect(probes).toEqual([{ key: "path:ffmpeg", args: ["-version"], timeoutMs: 30_000 }]);
    expect(logLines()).toEqual([
      "command: Checking for ffmpeg binary...",
      "info: ffmpeg 5.1.9 (System) at /usr/bin/ffmpeg",
    ]);
  });

  it("prefers the bin folder's copy and labels it by its banner", async () => {
    machine({
      local: { ffmpeg: "/data/bin/ffmpeg" },
      system: { ffmpeg: "/usr/bin/ffmpeg" },
      runs: { "local:ffmpeg": ok("ffmpeg version N-118896-g9f0970ee35-20250331 Copyright") },
    });
    await expect(detectFfmpeg()).resolves.toEqual({
      version: "2025-03-31-git-9f0970ee35",
      variant: "Nightly",
      systemPath: "/data/bin/ffmpeg",
      isLocal: true,
      usingFallback: false,
    });
  });

  it.each([
    [
      "Debian's aria2",
      detectAria2c,
      {
        system: { aria2: "/usr/bin/aria2c" },
        runs: { "path:aria2c": ok("aria2 version 1.36.0\nCopyright") },
      },
      {
        version: "1.36.0",
        variant: "System",
        systemPath: "/usr/bin/aria2c",
        isLocal: false,
        usingFallback: true,
      },
    ],
    [
      "Deno in the bin folder",
      detectDeno,
      {
        local: { deno: "/data/bin/deno" },
        runs: {
          "local:deno": ok("deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 15.0"),
        },
      },
      {
        version: "2.9.6",
        variant: "Bundled",
        systemPath: "/data/bin/deno",
        isLocal: true,
        usingFallback: false,
      },
    ],
  ])("%s", async (_case, detect, setup, expected) => {
    machine(setup);
    await expect(detect()).resolves.toEqual(expected);
  });

  it.each([
    [
      "none in the bin folder nor on the PATH",
      detectDeno,
      { system: { deno: null } },
      "warn: deno is unavailable (no app-managed binary and none on PATH)",
    ],
    [
      "a failed PATH lookup counts as none",
      detectAria2c,
      {},
      "warn: aria2c is unavailable (no app-managed binary and none on PATH)",
    ],
    [
      "a copy that exits with an error",
      detectFfmpeg,
      { system: { ffmpeg: "/usr/bin/ffmpeg" }, runs: { "path:ffmpeg": exit(1) } },
      "warn: ffmpeg version check returned code 1",
    ],
    [
      "a copy that hangs past the probe limit",
      detectDeno,
      { local: { deno: "/data/bin/deno" }, runs: { "local:deno": "Timed out after 30000ms" } },
      "error: deno check failed: Timed out after 30000ms",
    ],
    [
      "a copy that is not executable",
      detectAria2c,
      {
        system: { aria2: "/opt/aria2c" },
        runs: { "path:aria2c": "Permission denied (os error 13)" },
      },
      "error: aria2c check failed: Permission denied (os error 13)",
    ],
  ])("answers nothing for %s", async (_case, detect, setup, lastLog) => {
    machine(setup);
    await expect(detect()).resolves.toBeNull();
    expect(logLines().at(-1)).toBe(lastLog);
  });
});
