// The real host behind the front end in Vitest: a headless quorvex bridge (the host's commands
// and shell services without a window) speaking JSON lines, wired in as the bridge's transport.
// Host events reach the page's listeners as they would in the app. Each host gets a private
// home, data and config folder and its own session bus.

import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { emitForTest, setTransport } from "../core/bridge";
import { resetAppPathsForTest } from "../core/commands";
import { resetShellProcessesForTest } from "../core/shell";
import { startMediaSite, type MediaSite } from "./mediaSite";
import { REPO_ROOT } from "./repo";

export { REPO_ROOT };

const BRIDGE_CANDIDATES = ["quorvex-bridge-noui", "quorvex-bridge"];

/** The headless bridge of this checkout's build, or nothing when it has not been built. */
export function bridgeBinary(): string | undefined {
  const buildDir = process.env.QUORVEX_BUILD_DIR ?? path.join(REPO_ROOT, "build");
  for (const name of BRIDGE_CANDIDATES) {
    const candidate = path.join(buildDir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // Try the next name.
    }
  }
  return undefined;
}

/**
 * Why suites against the real host cannot run here, or nothing when they can. Use it as
 * `describe.skipIf(realHostMissing)(...)` and put it into the suite's name, so a skipped run
 * says why.
 */
export const realHostMissing: string | undefined = bridgeBinary()
  ? undefined
  : "skipped: build/quorvex-bridge-noui is not built (run scripts/build.sh)";

export interface RealHost {
  /** The temporary folder holding everything of this host. */
  root: string;
  home: string;
  /** The application's data folder ($XDG_DATA_HOME/com.tivon.quorvex). */
  dataDir: string;
  binDir: string;
  /** A download folder inside the home, where the shell's file scope reaches. */
  downloadDir: string;
  /** Every command the front end sent, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Puts an executable script into the bin folder, where it counts as a managed tool. */
  placeTool: (name: string, script: string) => string;
  /** What the bridge wrote to its standard error. */
  stderr: () => string;
  dispose: () => Promise<void>;
}

export interface RealHostOptions {
  /** Extra environment for the host and the tools it starts. */
  env?: Record<string, string>;
  /** Largest file, in bytes, that the host and its tools may write (a full disk in small). */
  fileSizeLimit?: number;
  /** Files in place before the host starts, by their paths in its root folder ("config/…"). */
  files?: Record<string, string>;
}

function hostEnvironment(root: string, extra: Record<string, string>): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (/^(DBUS_|XDG_|WAYLAND_|DISPLAY$|XAUTHORITY$)/.test(key)) continue;
    if (/^(http|https|all|no)_proxy$/i.test(key)) continue;
    env[key] = value;
  }
  return {
    ...env,
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    LANG: "C.UTF-8",
    NO_AT_BRIDGE: "1",
    ...extra,
  };
}

/** Starts a bridge and makes it the front end's host until `dispose`. */
export async function startRealHost(options: RealHostOptions = {}): Promise<RealHost> {
  const binary = bridgeBinary();
  if (!binary) throw new Error(realHostMissing);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-host-"));
  for (const folder of ["home", "data", "config", "cache"]) fs.mkdirSync(path.join(root, folder));
  const home = path.join(root, "home");
  const downloadDir = path.join(home, "Downloads");
  fs.mkdirSync(downloadDir);
  const dataDir = path.join(root, "data", "com.tivon.quorvex");
  const binDir = path.join(dataDir, "bin");
  for (const [name, text] of Object.entries(options.files ?? {})) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }

  // Absolute programs: a test may give the host a PATH without them.
  const argv = ["/usr/bin/dbus-run-session", "--dbus-daemon=/usr/bin/dbus-daemon", "--", binary];
  if (options.fileSizeLimit !== undefined)
    argv.unshift("/usr/bin/prlimit", `--fsize=${options.fileSizeLimit}`, "--");
  let stderrText = "";
  const child: ChildProcess = spawn(argv[0], argv.slice(1), {
    env: hostEnvironment(root, options.env ?? {}),
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
  });
  child.stderr!.on("data", (chunk) => (stderrText += String(chunk)));

  const calls: RealHost["calls"] = [];
  const waiting = new Map<
    number,
    { resolve: (v: unknown) => void; reject: (e: unknown) => void }
  >();
  let nextId = 1;
  let exited = false;
  const lines = createInterface({ input: child.stdout! });
  lines.on("line", (line) => {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      emitForTest(message.event, message.payload);
      return;
    }
    const waiter = waiting.get(message.id as number);
    if (!waiter) return;
    waiting.delete(message.id as number);
    if (message.ok === true) waiter.resolve(message.value);
    else waiter.reject(message.error);
  });
  child.on("exit", () => {
    exited = true;
    for (const waiter of waiting.values()) waiter.reject("The host bridge has ended");
    waiting.clear();
  });

  resetAppPathsForTest();
  await resetShellProcessesForTest();
  setTransport((cmd, args) => {
    calls.push({ cmd, args });
    if (exited) return Promise.reject("The host bridge has ended");
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  });

  const dispose = async () => {
    setTransport(null);
    resetAppPathsForTest();
    await resetShellProcessesForTest();
    if (!exited) {
      child.stdin!.end();
      const ended = new Promise((resolve) => child.once("exit", resolve));
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid!, "SIGKILL");
        } catch {
          // Already gone.
        }
      }, 5000);
      await ended;
      clearTimeout(timer);
    }
    fs.rmSync(root, { recursive: true, force: true });
  };

  return {
    root,
    home,
    dataDir,
    binDir,
    downloadDir,
    calls,
    placeTool: (name, script) => {
      fs.mkdirSync(binDir, { recursive: true });
      const file = path.join(binDir, name);
      fs.writeFileSync(file, script, { mode: 0o755 });
      return file;
    },
    stderr: () => stderrText,
    dispose,
  };
}

/**
 * For a suite of tests against the real host and the local media site: the site starts once for
 * the suite, each test gets a fresh host. Call inside `describe`; the fields are set by its hooks.
 */
export function useRealHostAndSite(): { site: MediaSite; host: RealHost } {
  const real = {} as { site: MediaSite; host: RealHost };
  beforeAll(async () => {
    real.site = await startMediaSite();
  }, 120_000);
  afterAll(async () => real.site?.close());
  beforeEach(async () => {
    real.host = await startRealHost();
  });
  afterEach(async () => real.host?.dispose());
  return real;
}
