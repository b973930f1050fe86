// Typed wrappers over the desktop shell's services ("plugin:…" calls through the bridge). The
// host checks every call against its access grant; a refusal rejects with the host's text, like
// any other failure of the service.

import { invoke, listen, type Unlisten } from "./bridge";

// ---- file system ---------------------------------------------------------------------------

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since 1970. */
  mtime: number;
  /**
   * Which file this is ("{device}:{inode}"): the same while it is renamed within its file system,
   * another for a copy or for a new file at the same name.
   */
  fileId: string;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export const fs = {
  exists: (path: string) => invoke<boolean>("plugin:fs|exists", { path }),
  stat: (path: string) => invoke<FileInfo>("plugin:fs|stat", { path }),
  /** Like `stat`, but a link at the path is told as the link, never what it points at. */
  lstat: (path: string) => invoke<FileInfo>("plugin:fs|lstat", { path }),
  /**
   * Copies a file to a name that must be free (a name that is taken fails, and stays as it is),
   * with its permissions and modification time, on disk before it answers.
   */
  copyFile: (from: string, to: string) =>
    invoke<null>("plugin:fs|copy_file", { fromPath: from, toPath: to }).then(() => {}),
  /** A file's size, or the total of a folder's files, in bytes. */
  size: (path: string) => invoke<number>("plugin:fs|size", { path }),
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    invoke<null>("plugin:fs|mkdir", { path, recursive: options.recursive ?? false }).then(() => {}),
  /**
   * A folder's entries. With `noFollow` the folder must be itself: a link at its name is refused
   * ("Not a folder: …") rather than read through, and entries are told as they are.
   */
  readDir: (path: string, options: { noFollow?: boolean } = {}) =>
    invoke<DirEntry[]>("plugin:fs|read_dir", { path, noFollow: options.noFollow ?? false }),
  /** Removes an empty folder; a link in its place is never followed. */
  remove: (path: string) => invoke<null>("plugin:fs|remove", { path }).then(() => {}),
  readTextFile: (path: string) => invoke<string>("plugin:fs|read_text_file", { path }),
  /** A small binary file's bytes (at most 1 MiB). */
  readFile: (path: string) =>
    invoke<number[]>("plugin:fs|read_file", { path }).then((bytes) => Uint8Array.from(bytes)),
  writeTextFile: (path: string, contents: string) =>
    invoke<null>("plugin:fs|write_text_file", { path, contents }).then(() => {}),
};

// ---- dialogs -------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** What the user picked becomes reachable through `fs` and `convertFileSrc` until the app ends. */
export const dialog = {
  open: (options: OpenDialogOptions = {}) =>
    invoke<string | string[] | null>("plugin:dialog|open", {
      directory: options.directory ?? false,
      multiple: options.multiple ?? false,
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? null,
    }),
  save: (options: SaveDialogOptions = {}) =>
    invoke<string | null>("plugin:dialog|save", {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? null,
    }),
};

// ---- opener and paths ----------------------------------------------------------------------

export const opener = {
  /** Opens a file or folder with its default program. */
  openPath: (path: string) => invoke<null>("plugin:opener|open_path", { path }).then(() => {}),
  /** Opens an http(s), mailto: or tel: address in the user's default program. */
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }).then(() => {}),
  /** Shows the item selected in the file manager. */
  revealItemInDir: (path: string) =>
    invoke<null>("plugin:opener|reveal_item_in_dir", { path }).then(() => {}),
};

export const path = {
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  /** The parent folder; rejects for a path without one. */
  dirname: (path: string) => invoke<string>("plugin:path|dirname", { path }),
  downloadDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "download" }),
  homeDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "home" }),
  desktopDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "desktop" }),
  appDataDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "appData" }),
};

/** The address under which the page can show a local file (inside the asset scope). */
export function convertFileSrc(filePath: string): string {
  return `asset://localhost/${encodeURIComponent(filePath)}`;
}

// ---- window, application, process ----------------------------------------------------------

export type ProgressBarStatus = "none" | "normal" | "indeterminate" | "paused" | "error";

export const appWindow = {
  /** Progress of the taskbar button; `progress` from 0 to 100. */
  setProgressBar: (state: { status: ProgressBarStatus; progress?: number }) =>
    invoke<null>("plugin:window|set_progress_bar", {
      status: state.status,
      progress: state.progress ?? null,
    }).then(() => {}),
  isVisible: () => invoke<boolean>("plugin:window|is_visible"),
  isFocused: () => invoke<boolean>("plugin:window|is_focused"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isMinimized: () => invoke<boolean>("plugin:window|is_minimized"),
  innerSize: () => invoke<{ width: number; height: number }>("plugin:window|inner_size"),
  outerSize: () => invoke<{ width: number; height: number }>("plugin:window|outer_size"),
  outerPosition: () => invoke<{ x: number; y: number }>("plugin:window|outer_position"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
};

export const app = {
  getName: () => invoke<string>("plugin:app|name"),
  getVersion: () => invoke<string>("plugin:app|version"),
  getIdentifier: () => invoke<string>("plugin:app|identifier"),
};

export const processControl = {
  exit: (code = 0) => invoke<null>("plugin:process|exit", { code }).then(() => {}),
  relaunch: () => invoke<null>("plugin:process|restart").then(() => {}),
};

// ---- shell processes -----------------------------------------------------------------------

/** Host event carrying the output, exit and failures of spawned programs. */
export const SHELL_PROCESS_EVENT = "shell-process";

type ProcessEventPayload = {
  channel: string;
  pid: number;
  event: "stdout" | "stderr" | "close" | "error";
  data?: string | number[];
  code?: number | null;
  signal?: number | null;
};

export type OutputChunk = string | Uint8Array;
export interface TerminatedPayload {
  code: number | null;
  signal: number | null;
}
export interface ExecuteOutput<O extends OutputChunk = string> extends TerminatedPayload {
  stdout: O;
  stderr: O;
}
export interface CommandOptions {
  env?: Record<string, string>;
  /** The folder the program runs in; it must be a real folder, never a link in its place. */
  cwd?: string;
  /** "raw" delivers bytes as they were read; otherwise one line per "data" event, line end kept. */
  encoding?: "raw";
}
export type RawCommandOptions = CommandOptions & { encoding: "raw" };

type Handler<T> = (value: T) => void;

class OutputStream<O extends OutputChunk> {
  private handlers: Handler<O>[] = [];
  on(_event: "data", handler: Handler<O>): this {
    this.handlers.push(handler);
    return this;
  }
  emit(chunk: O): void {
    for (const handler of [...this.handlers]) handler(chunk);
  }
}

const running = new Map<string, (payload: ProcessEventPayload) => void>();
let subscription: Promise<Unlisten> | null = null;
let nextChannel = 1;

function subscribe(): Promise<Unlisten> {
  subscription ??= listen<ProcessEventPayload>(SHELL_PROCESS_EVENT, (payload) => {
    if (!payload || typeof payload.channel !== "string") return;
    running.get(payload.channel)?.(payload);
  });
  return subscription;
}

/** Test seam: ends the event subscription so a fresh bridge fake gets a fresh one. */
export async function resetShellProcessesForTest(): Promise<void> {
  const current = subscription;
  subscription = null;
  running.clear();
  if (current) (await current)();
}

export class Child {
  constructor(readonly pid: number) {}
  /** Ends the program together with everything it started. */
  kill(): Promise<void> {
    return invoke<null>("plugin:shell|kill", { pid: this.pid }).then(() => {});
  }
}

/**
 * A program from the shell scope's list ("yt-dlp", "local-ffmpeg", …) with its arguments. The
 * host looks bare names up on the system PATH.
 */
export class Command<O extends OutputChunk = string> {
  readonly stdout = new OutputStream<O>();
  readonly stderr = new OutputStream<O>();
  private closeHandlers: Handler<TerminatedPayload>[] = [];
  private errorHandlers: Handler<string>[] = [];

  private constructor(
    readonly program: string,
    readonly args: string[],
    readonly options: CommandOptions,
  ) {}

  static create(program: string, args: string[], options: RawCommandOptions): Command<Uint8Array>;
  static create(program: string, args?: string[], options?: CommandOptions): Command<string>;
  static create(
    program: string,
    args: string[] = [],
    options: CommandOptions = {},
  ): Command<string> | Command<Uint8Array> {
    return options.encoding === "raw"
      ? new Command<Uint8Array>(program, [...args], options)
      : new Command<string>(program, [...args], options);
  }

  on(event: "close", handler: Handler<TerminatedPayload>): this;
  on(event: "error", handler: Handler<string>): this;
  on(event: "close" | "error", handler: Handler<never>): this {
    if (event === "close") this.closeHandlers.push(handler as Handler<TerminatedPayload>);
    else this.errorHandlers.push(handler as Handler<string>);
    return this;
  }

  private wireOptions(): Record<string, unknown> {
    return {
      env: this.options.env ?? null,
      encoding: this.options.encoding ?? null,
      cwd: this.options.cwd ?? null,
    };
  }

  /** Starts the program; output and the exit arrive through the handlers. */
  async spawn(): Promise<Child> {
    await subscribe();
    const channel = `sp-${Date.now().toString(36)}-${nextChannel++}`;
    // Registered before the call: the first lines can arrive before its answer.
    running.set(channel, (payload) => this.deliver(payload));
    try {
      const pid = await invoke<number>("plugin:shell|spawn", {
        program: this.program,
        args: this.args,
        options: this.wireOptions(),
        channel,
      });
      return new Child(pid);
    } catch (error) {
      running.delete(channel);
      throw error;
    }
  }

  /** Runs the program to its end and answers its exit and whole output. */
  execute(): Promise<ExecuteOutput<O>> {
    return invoke<{ code: number | null; signal: number | null; stdout: unknown; stderr: unknown }>(
      "plugin:shell|execute",
      { program: this.program, args: this.args, options: this.wireOptions() },
    ).then((result) => ({
      code: result.code,
      signal: result.signal,
      stdout: toChunk(result.stdout) as O,
      stderr: toChunk(result.stderr) as O,
    }));
  }

  private deliver(payload: ProcessEventPayload): void {
    switch (payload.event) {
      case "stdout":
        this.stdout.emit(toChunk(payload.data) as O);
        break;
      case "stderr":
        this.stderr.emit(toChunk(payload.data) as O);
        break;
      case "error":
        for (const handler of [...this.errorHandlers]) handler(String(payload.data ?? ""));
        break;
      case "close":
        running.delete(payload.channel);
        for (const handler of [...this.closeHandlers])
          handler({ code: payload.code ?? null, signal: payload.signal ?? null });
        break;
    }
  }
}

function toChunk(data: unknown): OutputChunk {
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return typeof data === "string" ? data : "";
}
