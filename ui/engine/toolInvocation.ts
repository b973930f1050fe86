// The only way the front end runs yt-dlp, ffmpeg, ffprobe, aria2c or deno. The application's own
// copy in the bin folder runs through the host's tool commands; a copy on the system PATH runs
// through the shell's process service. Both kinds come back in the same two shapes: run to
// completion (`runTool`) or streamed with a handle to wait for or kill (`streamTool`).

import { toast } from "sonner";
import { invoke, listen, type Unlisten } from "../core/bridge";
import { errorText, getAppPaths } from "../core/commands";
import { addLog } from "../core/logs";
import { Command, type Child } from "../core/shell";
import { notify } from "../core/notify";
import type { AttentionRequest } from "../core/attention";
import { YOUTUBE_HOSTS } from "./links";
import { engineStores, type EngineStores } from "./stores";
import type { ToolInvocation, ToolProcessHandle, ToolRunResult } from "./types";

export type { ToolInvocation, ToolRunResult } from "./types";

export interface RunToolOptions {
  env?: Record<string, string>;
  timeoutMs?: number;
}

export interface StreamCallbacks {
  onStdoutLine?: (line: string) => void;
  onStderrLine?: (line: string) => void;
  /** Output pieces as the shell delivers them; used only for system copies. */
  onStdoutChunk?: (chunk: unknown) => void;
  onStderrChunk?: (chunk: unknown) => void;
}

export interface StreamToolOptions {
  env?: Record<string, string>;
  /** The folder the tool runs in; a link in its place is refused, never followed. */
  cwd?: string;
  /** "raw" delivers bytes instead of text lines; used only for system copies. */
  encoding?: "raw";
}

/** The host event that carries a started managed tool's lines and exit. */
export const APP_BIN_STREAM_EVENT = "app-bin-stream";

interface AppBinStreamEvent {
  sessionId: string;
  kind: "stdout" | "stderr" | "closed";
  line: string | null;
  code: number | null;
}

/** The environment of every yt-dlp run and probe: UTF-8 output whatever the user's locale. */
export function ytDlpChildEnv(): Record<string, string> {
  return { PYTHONIOENCODING: "utf-8", PYTHONUTF8: "1", LANG: "C.UTF-8", LC_ALL: "C.UTF-8" };
}

function systemInvocation(binaryName: string): ToolInvocation {
  return { command: binaryName, path: binaryName, isLocal: false };
}

/** The managed copy when the bin folder holds one, else the system copy; never fails. */
export async function resolveTool(binaryName: string): Promise<ToolInvocation> {
  try {
    const paths = await getAppPaths();
    const portable = paths.isPortable || (engineStores().appMode() as string) === "PORTABLE";
    const path = await invoke<string | null>("resolve_app_bin_tool", { binaryName });
    if (typeof path === "string" && path) {
      return { command: `${portable ? "portable-" : "local-"}${binaryName}`, path, isLocal: true };
    }
  } catch {
    // Any doubt about the managed copy leaves the system copy, which the shell finds on PATH.
  }
  return systemInvocation(binaryName);
}

/**
 * The aria2c a download hands to yt-dlp: the managed copy, else the custom path set in Tools, else
 * the one on the system PATH; nothing when there is none. yt-dlp is given the program's full path,
 * so a system copy is named by what the host's PATH lookup finds, the lookup that makes the Tools
 * screen show aria2 as ready.
 */
export async function resolveAria2c(): Promise<ToolInvocation | null> {
  const managed = await resolveTool("aria2c");
  if (managed.isLocal) return managed;
  const record = engineStores()
    .tools.getState()
    .tools.find((tool) => tool.id === "aria2");
  if (record?.mode === "Manual" && record.path) return { ...managed, path: record.path };
  try {
    const found = await invoke<string | null>("resolve_system_tool_path", { tool: "aria2" });
    if (typeof found === "string" && found) return { ...managed, path: found };
  } catch {
    // A failed lookup is no copy: the download runs with yt-dlp's own downloader.
  }
  return null;
}

const timeoutText = (timeoutMs: number) => `Timed out after ${timeoutMs}ms`;

function chunkText(chunk: unknown): string {
  if (typeof chunk === "string") return chunk;
  if (chunk instanceof Uint8Array) return new TextDecoder().decode(chunk);
  return String(chunk);
}

/**
 * Runs a tool to its end. Rejects with the host's failure text for a managed copy, with an error
 * for a system copy that cannot be started, and with "Timed out after {ms}ms" when the bound
 * passes (the process is then killed).
 */
export async function runTool(
  invocation: ToolInvocation,
  binaryName: string,
  args: string[],
  options: RunToolOptions = {},
): Promise<ToolRunResult> {
  if (invocation.isLocal) {
    return invoke<ToolRunResult>("run_app_bin_tool", {
      binaryName,
      args,
      env: options.env ?? null,
      timeoutMs: options.timeoutMs ?? null,
    });
  }
  const command = Command.create(
    invocation.command,
    args,
    options.env ? { env: options.env } : undefined,
  );
  let stdout = "";
  let stderr = "";
  command.stdout.on("data", (chunk) => (stdout += chunkText(chunk)));
  command.stderr.on("data", (chunk) => (stderr += chunkText(chunk)));
  return new Promise<ToolRunResult>((resolve, reject) => {
    let settled = false;
    let child: Child | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      finish();
    };
    command.on("close", (event) =>
      settle(() =>
        resolve({ code: typeof event.code === "number" ? event.code : null, stdout, stderr }),
      ),
    );
    command.on("error", (error) => settle(() => reject(new Error(String(error)))));
    const timeoutMs = options.timeoutMs ?? 0;
    if (timeoutMs > 0) {
      timer = setTimeout(() => {
        void child?.kill().catch(() => undefined);
        settle(() => reject(new Error(timeoutText(timeoutMs))));
      }, timeoutMs);
    }
    command.spawn().then(
      (started) => {
        child = started;
        // A time-out that came while the start was under way could not kill it yet.
        if (settled) void started.kill().catch(() => undefined);
      },
      (error) => settle(() => reject(new Error(errorText(error)))),
    );
  });
}

/** The exit code a wait resolves with when the process gave none, failed, or was killed. */
const NO_CODE = 1;

class ProcessHandle implements ToolProcessHandle {
  finished = false;
  private resolveExit!: (code: number) => void;
  private readonly exit = new Promise<number>((resolve) => (this.resolveExit = resolve));
  private ending?: Promise<void>;

  constructor(private readonly endProcess: () => Promise<void>) {}

  finish(code: number): void {
    this.finished = true;
    // A process asked to end may still exit with a code of its own; a killed run ends with 1.
    this.resolveExit(this.ending ? NO_CODE : code);
  }

  wait = (): Promise<number> => this.exit;

  /** Ends the process and answers once it has gone; every caller waits for the same end. */
  kill = (): Promise<void> => {
    if (this.finished) return Promise.resolve();
    this.ending ??= this.endProcess()
      .catch(() => {
        // The process may have ended on its own meanwhile; either way it is gone.
      })
      .then(() => this.finish(NO_CODE));
    return this.ending;
  };
}

function newSessionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  return `bin-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

async function streamManagedTool(
  binaryName: string,
  args: string[],
  callbacks: StreamCallbacks,
  options: StreamToolOptions,
): Promise<ToolProcessHandle> {
  const sessionId = newSessionId();
  let pid: number | undefined;
  let unlisten: Unlisten | undefined;
  let ended = false;
  const endSubscription = () => {
    ended = true;
    unlisten?.();
  };
  const handle = new ProcessHandle(async () => {
    if (pid !== undefined) await invoke("kill_app_bin_tool", { pid });
  });
  const originalFinish = handle.finish.bind(handle);
  handle.finish = (code: number) => {
    originalFinish(code);
    endSubscription();
  };
  // Subscribed before the start, so no line of the first moments is missed.
  unlisten = await listen<AppBinStreamEvent>(APP_BIN_STREAM_EVENT, (event) => {
    if (ended || !event || event.sessionId !== sessionId) return;
    if (event.kind === "closed") {
      handle.finish(typeof event.code === "number" ? event.code : NO_CODE);
    } else if (typeof event.line === "string") {
      if (event.kind === "stdout") callbacks.onStdoutLine?.(event.line);
      else if (event.kind === "stderr") callbacks.onStderrLine?.(event.line);
    }
  });
  if (ended) unlisten();
  try {
    pid = await invoke<number>("start_app_bin_tool", {
      sessionId,
      binaryName,
      args,
      env: options.env ?? null,
      cwd: options.cwd ?? null,
    });
  } catch (error) {
    endSubscription();
    throw error;
  }
  return handle;
}

async function streamSystemTool(
  invocation: ToolInvocation,
  args: string[],
  callbacks: StreamCallbacks,
  options: StreamToolOptions,
): Promise<ToolProcessHandle> {
  const shellOptions =
    options.env !== undefined || options.encoding !== undefined || options.cwd !== undefined
      ? { env: options.env, encoding: options.encoding, cwd: options.cwd }
      : undefined;
  const command = Command.create(invocation.command, args, shellOptions) as Command<string>;
  const route =
    (chunkHandler?: (chunk: unknown) => void, lineHandler?: (line: string) => void) =>
    (chunk: unknown) => {
      if (chunkHandler) chunkHandler(chunk);
      else lineHandler?.(chunkText(chunk));
    };
  command.stdout.on("data", route(callbacks.onStdoutChunk, callbacks.onStdoutLine));
  command.stderr.on("data", route(callbacks.onStderrChunk, callbacks.onStderrLine));
  let child: Child | undefined;
  let ended!: () => void;
  const gone = new Promise<void>((resolve) => (ended = resolve));
  // The shell answers a kill at once and closes the program once its whole group has gone:
  // aria2c may still be saving its state meanwhile, and a run that went on now would meet it.
  const handle = new ProcessHandle(async () => {
    if (!child) return;
    await child.kill();
    await gone;
  });
  command.on("close", (event) => {
    handle.finish(typeof event.code === "number" ? event.code : NO_CODE);
    ended();
  });
  command.on("error", () => {
    handle.finish(NO_CODE);
    ended();
  });
  child = await command.spawn();
  return handle;
}

/**
 * Starts a tool with its output delivered as it comes. Rejects only when the process cannot be
 * started; afterwards a failure shows only as the exit code that `wait()` resolves with.
 *
 * A managed copy delivers whole lines (UTF-8, without line ends) to the line callbacks; a system
 * copy delivers pieces to the chunk callbacks when given, else to the line callbacks as text.
 */
export async function streamTool(
  invocation: ToolInvocation,
  binaryName: string,
  args: string[],
  callbacks: StreamCallbacks = {},
  options: StreamToolOptions = {},
): Promise<ToolProcessHandle> {
  return invocation.isLocal
    ? streamManagedTool(binaryName, args, callbacks, options)
    : streamSystemTool(invocation, args, callbacks, options);
}

function updateYtDlpRecord(
  patch: Parameters<ReturnType<EngineStores["tools"]["getState"]>["updateTool"]>[1],
) {
  engineStores().tools.getState().updateTool("yt-dlp", patch);
}

function markYtDlpMissing(logMessage: string, title: string, description: string): false {
  updateYtDlpRecord({ status: "Missing", version: undefined, usingFallback: false });
  addLog({ level: "warn", message: logMessage });
  toast.error(title, { description });
  return false;
}

/** Whether a job may run yt-dlp now; records what it found and reports a refusal itself. */
export async function ensureYtDlpReady(): Promise<boolean> {
  try {
    if (engineStores().appMode() !== "LITE") {
      const missing = await invoke<string[]>("get_missing_app_managed_tools", {
        toolIds: ["yt-dlp"],
      });
      if (Array.isArray(missing) && missing.includes("yt-dlp")) {
        return markYtDlpMissing(
          "Download blocked: app-managed yt-dlp is missing",
          "yt-dlp is not installed",
          "Install it from the setup prompt or the Tools screen.",
        );
      }
      updateYtDlpRecord({ status: "Detected", usingFallback: false });
      return true;
    }
    const managed = await resolveTool("yt-dlp");
    if (managed.isLocal) {
      updateYtDlpRecord({ status: "Detected", systemPath: managed.path, usingFallback: false });
      return true;
    }
    let systemPath: string | null = null;
    try {
      systemPath = await invoke<string | null>("resolve_system_tool_path", { tool: "yt-dlp" });
    } catch {
      systemPath = null;
    }
    if (typeof systemPath === "string" && systemPath) {
      updateYtDlpRecord({ status: "Detected", systemPath, usingFallback: true });
      return true;
    }
    return markYtDlpMissing(
      "Download blocked: yt-dlp not found on PATH",
      "yt-dlp was not found",
      "Install yt-dlp on your PATH, or switch to Full mode.",
    );
  } catch (error) {
    const text = errorText(error);
    addLog({ level: "error", message: `yt-dlp readiness check failed: ${text}` });
    toast.error("Could not verify yt-dlp", { description: text });
    return false;
  }
}

/** Whether a link points at YouTube: the site, its web, mobile and music hosts, or short links. */
export function isYouTubeUrl(url: string): boolean {
  try {
    return YOUTUBE_HOSTS.has(new URL(url).hostname.toLowerCase());
  } catch {
    const lower = url.toLowerCase();
    return lower.includes("youtube.com") || lower.includes("youtu.be");
  }
}

/** A success notification; a failure to raise it is logged, never passed on. */
export async function notifySuccess(
  title: string,
  body: string,
  target?: AttentionRequest,
): Promise<void> {
  try {
    await notify(title, body, "success", target);
  } catch (error) {
    addLog({ level: "warn", message: `Failed to send notification: ${errorText(error)}` });
  }
}
