// A front end for runner tests: every engine store reset, the scheduler wired to the real runner,
// and a fake host whose file and folder services work on a real temporary folder and whose tools
// are scripts of the test's own (streamed ones through "start_app_bin_tool", runs to completion
// through "run_app_bin_tool").

import fs from "node:fs";
import path from "node:path";
import { resetAppPathsForTest } from "../core/commands";
import { flushWaitingLogs, useLogsStore, type LogEntry } from "../core/logs";
import { useSettingsStore, type Settings } from "../core/settings";
import { runJob } from "../engine/runner";
import { useJobsStore } from "../engine/jobs";
import {
  activeJobIds,
  resetSchedulerForTest,
  setSchedulerRuntime,
  startJob,
} from "../engine/scheduler";
import type { ToolRunResult } from "../engine/types";
import { installFakeHost, type FakeHost } from "./fakeHost";
import { fakeManagedProcesses, type FakeManagedProcess } from "./fakeTools";
import { resetAppStores } from "./stores";

export type ToolScript = (process: FakeManagedProcess) => void | Promise<void>;
export type RunAnswer = (args: string[]) => ToolRunResult | Promise<ToolRunResult>;

export interface EngineTest {
  host: FakeHost;
  downloadDir: string;
  thumbnailsDir: string;
  binDir: string;
  /** Every streamed managed tool started, in order. */
  started: FakeManagedProcess[];
  /** Scripts a streamed tool; each start of it runs the script. */
  script: (binaryName: string, script: ToolScript) => void;
  /** Answers a tool run to completion. */
  answer: (binaryName: string, answer: RunAnswer) => void;
  /** Binary names that have a managed copy (yt-dlp, ffmpeg and ffprobe unless changed). */
  managed: Set<string>;
  logs: (level?: LogEntry["level"]) => string[];
  settings: (patch: Partial<Settings>) => void;
  /** Drops the scripts of started tools that have not begun yet. */
  endScripts: () => void;
}

function osFailure(error: unknown): string {
  const err = error as NodeJS.ErrnoException;
  return `${err.message} (os error ${Math.abs(typeof err.errno === "number" ? err.errno : 0)})`;
}

/** What the host's file-system service tells of a file. */
function fileInfo(stat: fs.BigIntStats) {
  return {
    isFile: stat.isFile(),
    isDirectory: stat.isDirectory(),
    isSymlink: stat.isSymbolicLink(),
    size: Number(stat.size),
    mtime: Number(stat.mtimeMs),
    fileId: `${stat.dev}:${stat.ino}`,
  };
}

/** Lets pending promise callbacks and zero-delay timers run, with real or fake timers. */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => queueMicrotask(resolve));
}

/** Whether the job holds a slot of the queue: its run has been started and has not returned. */
export const holdsSlot = (id: string) => activeJobIds(useJobsStore.getState().jobs).has(id);

/** Runs a job the way the scheduler does and waits until its run has returned. */
export async function runToEnd(id: string): Promise<void> {
  expect(startJob(id)).toBe(true);
  await vi.waitFor(() => expect(holdsSlot(id)).toBe(false));
}

export function setUpEngineTest(): EngineTest {
  resetAppPathsForTest();
  resetSchedulerForTest();
  resetAppStores();
  const host = installFakeHost();
  const downloadDir = path.join(host.root, "Downloads");
  const thumbnailsDir = path.join(host.root, "thumbnails");
  const binDir = path.join(host.root, "bin");
  fs.mkdirSync(downloadDir, { recursive: true });
  const managed = new Set(["yt-dlp", "ffmpeg", "ffprobe"]);
  const scripts = new Map<string, ToolScript>();
  const answers = new Map<string, RunAnswer>();

  host.on("resolve_app_bin_tool", (args) => {
    const name = String(args.binaryName);
    return managed.has(name) ? path.join(binDir, name) : null;
  });
  const waiting = new Set<ReturnType<typeof setTimeout>>();
  const started = fakeManagedProcesses(host, (process) => {
    const script = scripts.get(process.binaryName);
    if (!script) throw `App-managed binary not found: ${process.binaryName}`;
    // The script runs after the start has answered, as a real tool's output arrives; a tool
    // ended before that prints and writes nothing, as a real one does.
    const begin = setTimeout(() => {
      waiting.delete(begin);
      if (!process.killed) void script(process);
    }, 0);
    waiting.add(begin);
  });
  host.on("run_app_bin_tool", async (args) => {
    const answer = answers.get(String(args.binaryName));
    if (!answer) throw `App-managed binary not found: ${String(args.binaryName)}`;
    return answer(args.args as string[]);
  });

  const existing = (file: string) => fs.existsSync(file);
  host.on("plugin:fs|exists", (args) => existing(String(args.path)));
  host.on("plugin:fs|mkdir", (args) => {
    fs.mkdirSync(String(args.path), { recursive: args.recursive === true });
    return null;
  });
  host.on("plugin:fs|stat", (args) => {
    try {
      return fileInfo(fs.statSync(String(args.path), { bigint: true }));
    } catch (error) {
      throw osFailure(error);
    }
  });
  host.on("plugin:fs|lstat", (args) => {
    try {
      return fileInfo(fs.lstatSync(String(args.path), { bigint: true }));
    } catch (error) {
      throw osFailure(error);
    }
  });
  host.on("plugin:fs|copy_file", (args) => {
    // As the host: never to a name that is taken, with the source's times.
    const [from, to] = [String(args.fromPath), String(args.toPath)];
    try {
      fs.copyFileSync(from, to, fs.constants.COPYFILE_EXCL);
      const { atime, mtime } = fs.statSync(from);
      fs.utimesSync(to, atime, mtime);
    } catch (error) {
      throw `Failed to copy file: ${osFailure(error)}`;
    }
    return null;
  });
  host.on("plugin:fs|read_dir", (args) => {
    // As the host: a folder listed as itself is refused when a link or a file stands there.
    const own = args.noFollow === true && fs.existsSync(String(args.path));
    if (own && !fs.lstatSync(String(args.path)).isDirectory())
      throw `Not a folder: ${String(args.path)}`;
    try {
      return fs.readdirSync(String(args.path), { withFileTypes: true }).map((entry) => ({
        name: entry.name,
        isFile: entry.isFile(),
        isDirectory: entry.isDirectory(),
        isSymlink: entry.isSymbolicLink(),
      }));
    } catch (error) {
      throw osFailure(error);
    }
  });
  host.on("plugin:fs|remove", (args) => {
    try {
      fs.rmdirSync(String(args.path));
    } catch (error) {
      throw `Failed to remove folder: ${osFailure(error)}`;
    }
    return null;
  });
  host.on("plugin:fs|read_text_file", (args) => {
    try {
      return fs.readFileSync(String(args.path), "utf8");
    } catch (error) {
      throw osFailure(error);
    }
  });
  host.on("plugin:fs|read_file", (args) => {
    try {
      return [...fs.readFileSync(String(args.path))];
    } catch (error) {
      throw `Failed to read file: ${osFailure(error)}`;
    }
  });
  host.on("plugin:fs|size", (args) => {
    try {
      return fs.statSync(String(args.path)).size;
    } catch (error) {
      throw `Failed to read metadata: ${osFailure(error)}`;
    }
  });
  host.on("delete_file", (args) => {
    try {
      // As the host: nothing at the name counts as deleted.
      fs.rmSync(String(args.path), { force: true });
    } catch (error) {
      throw `Failed to delete file: ${osFailure(error)}`;
    }
    return null;
  });
  host.on("plugin:path|join", (args) => path.join(...(args.paths as string[])));
  host.on("plugin:path|resolve_directory", () => downloadDir);
  host.on("is_main_window_visible", () => true);
  host.on("send_native_windows_toast", () => null);
  host.on("copy_files_to_clipboard", () => null);
  host.on("download_url_to_file", (args) => {
    fs.mkdirSync(path.dirname(String(args.dest)), { recursive: true });
    fs.writeFileSync(String(args.dest), "picture");
    return null;
  });

  useSettingsStore
    .getState()
    .updateSettings({ defaultDownloadDir: downloadDir, autoCopyFile: false });
  setSchedulerRuntime({ ensureYtDlpReady: async () => true, runJob });

  return {
    host,
    downloadDir,
    thumbnailsDir,
    binDir,
    started,
    managed,
    script: (name, script) => scripts.set(name, script),
    answer: (name, answer) => answers.set(name, answer),
    logs: (level) => {
      flushWaitingLogs();
      return useLogsStore
        .getState()
        .logs.filter((entry) => level === undefined || entry.level === level)
        .map((entry) => entry.message);
    },
    settings: (patch) => useSettingsStore.getState().updateSettings(patch),
    endScripts: () => {
      for (const begin of waiting) clearTimeout(begin);
      waiting.clear();
    },
  };
}

export function tearDownEngineTest(test: EngineTest): void {
  // A script that had not begun when its test ended would write into a folder that is gone, and
  // its failure would be counted against whichever test runs then.
  test.endScripts();
  flushWaitingLogs();
  test.host.dispose();
  resetSchedulerForTest();
}
