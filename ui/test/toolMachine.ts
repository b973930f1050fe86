// A machine with tools for the front end's tool tests: copies in the bin folder and on the PATH
// that detection probes through the runner seam, and a fake host that answers the tool commands
// from the same description. Tests change the description as the machine changes (an install puts
// a copy into the bin folder, say).

import { installFakeHost, type FakeHost } from "./fakeHost";
import { setToolRunnerForTest, type ToolRunResult } from "../tools/probe";

/** What a probe of a copy gives; a text makes the run fail with that text. */
export type ProbeOutcome = ToolRunResult | string;

export interface ToolMachine {
  host: FakeHost;
  /** Copies in the bin folder: binary name to path. */
  local: Record<string, string>;
  /** What the system PATH lookup answers per tool id (null: none); missing ids fail the lookup. */
  system: Record<string, string | null>;
  /** Probe outcomes, keyed "local:<binary>" or "path:<binary>"; missing ones fail to start. */
  runs: Record<string, ProbeOutcome>;
  /** Host answers of the latest-version commands per tool id; an Error makes the command fail. */
  latest: Record<string, string | Error>;
  /** Tool ids with a backup. */
  backups: string[];
  probes: { key: string; args: string[]; timeoutMs?: number }[];
  restarts: number;
  dispose: () => void;
}

export const ok = (stdout: string): ToolRunResult => ({ code: 0, stdout, stderr: "" });
export const exit = (code: number): ToolRunResult => ({ code, stdout: "", stderr: "boom" });

const latestCommands: Record<string, string> = {
  fetch_latest_ytdlp_version: "yt-dlp",
  fetch_latest_ffmpeg_version: "ffmpeg",
  fetch_latest_aria2_version: "aria2",
  fetch_latest_deno_version: "deno",
};

export function installToolMachine(setup: Partial<ToolMachine> = {}): ToolMachine {
  const host = installFakeHost();
  const machine: ToolMachine = {
    host,
    local: setup.local ?? {},
    system: setup.system ?? {},
    runs: setup.runs ?? {},
    latest: setup.latest ?? {},
    backups: setup.backups ?? [],
    probes: [],
    restarts: 0,
    dispose: () => {
      setToolRunnerForTest(null);
      vi.unstubAllGlobals();
      host.dispose();
    },
  };

  setToolRunnerForTest({
    resolveTool: async (binaryName) => {
      const path = machine.local[binaryName];
      return path
        ? { command: `local-${binaryName}`, path, isLocal: true }
        : { command: binaryName, path: binaryName, isLocal: false };
    },
    runTool: async (invocation, binaryName, args, options) => {
      const key = `${invocation.isLocal ? "local" : "path"}:${binaryName}`;
      machine.probes.push({ key, args, timeoutMs: options.timeoutMs });
      const outcome = machine.runs[key];
      if (outcome === undefined) throw `Failed to run ${binaryName}: No such file or directory`;
      if (typeof outcome === "string") throw outcome;
      return outcome;
    },
  });
  // The page's own requests (the lookups' fallback) never leave the test.
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Load failed")));

  host.on("resolve_system_tool_path", (args) => {
    const answer = machine.system[String(args.tool)];
    if (answer === undefined) throw "Failed to search PATH";
    return answer;
  });
  for (const [cmd, id] of Object.entries(latestCommands)) {
    host.on(cmd, () => {
      const answer = machine.latest[id];
      if (answer === undefined) throw "error sending request";
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
  }
  host.on("list_tool_backups", () => [...machine.backups]);
  host.on("plugin:process|restart", () => {
    machine.restarts += 1;
    return null;
  });
  // The window counts as hidden, so notifications are desktop notifications the test can read.
  host.on("is_main_window_visible", () => false);
  host.on("send_native_windows_toast", () => null);
  return machine;
}

/** A promise the test settles by hand, for host calls that must stay pending for a while. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
