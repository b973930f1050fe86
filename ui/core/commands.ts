// Thin typed wrappers over the host commands the core calls, and the helpers every part of the
// front end shares: the application folders, state-file paths, version comparison, ids and two
// web fetches with a time limit.
//
// Failures arrive as the host's plain failure text and are passed on unchanged.

import { invoke } from "./bridge";
import { endProcess } from "./exitHooks";
import { app, path as shellPath, processControl } from "./shell";

export interface AppPaths {
  isPortable: boolean;
  appDir: string;
  dataDir: string;
  stateDir: string;
  binDir: string;
  thumbnailsDir: string;
  archiveDir: string;
  updatesDir: string;
  cacheDir: string;
  ytdlpCacheDir: string;
  markerPath: string;
}

export interface RuntimeSettingsPayload {
  closeToTray: boolean;
  trayLeftClickAction: string;
  trayDoubleClickAction: string;
  trayMenuShowHideItem: boolean;
}

export interface TrayStatePayload {
  activeDownloads: number;
  failedJobs: number;
  queuePaused: boolean;
  appUpdateAvailable: boolean;
  toolUpdateCount: number;
}

export interface NativeWindowsToastPayload {
  title: string;
  body: string;
  launch?: string;
}

export interface StartupTimings {
  setupCompleteMs: number;
}

/** A failure as users read it: host texts unchanged, errors as "Name: message". */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

/** The message of a failure: the text itself for a plain text, else the error's message. */
export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// ---- application folders -------------------------------------------------------------------

let appPathsRequest: Promise<AppPaths> | null = null;

/**
 * The folders are resolved once per run. A failed resolution stays failed until the application
 * restarts, so every caller sees the same answer.
 */
export function getAppPaths(): Promise<AppPaths> {
  if (!appPathsRequest) appPathsRequest = invoke<AppPaths>("resolve_app_paths");
  return appPathsRequest;
}

/** Test seam: forgets the resolved folders. */
export function resetAppPathsForTest(): void {
  appPathsRequest = null;
}

/**
 * Joins a file name onto a folder with "/": on this platform a backslash is part of a name, so a
 * folder named "AC\\DC" holds its files as "AC\\DC/…".
 */
export function joinPath(dir: string, name: string): string {
  // The root folder ends in its separator already.
  return dir.endsWith("/") ? `${dir}${name}` : `${dir}/${name}`;
}

export async function stateFilePath(name: string): Promise<string> {
  const paths = await getAppPaths();
  return joinPath(paths.stateDir, name);
}

// ---- ids -----------------------------------------------------------------------------------

/** A random version 4 UUID, or a time-and-random id where the page has no UUID generator. */
export function generateId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

// ---- versions ------------------------------------------------------------------------------

export function parseVersionParts(text: string): number[] | null {
  const dotted = /(?<!\d)\d+(?:\.\d+)+/.exec(text);
  if (dotted) return dotted[0].split(".").map((part) => parseInt(part, 10));
  const date = /(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (date) return [date[1], date[2], date[3]].map((part) => parseInt(part, 10));
  const compact = /(?<!\d)(20\d{2})(\d{2})(\d{2})(?!\d)/.exec(text);
  if (compact) return [compact[1], compact[2], compact[3]].map((part) => parseInt(part, 10));
  return null;
}

export function compareVersionParts(a: number[], b: number[]): number {
  const length = Math.max(a.length, b.length);
  for (let i = 0; i < length; i++) {
    const left = a[i] ?? 0;
    const right = b[i] ?? 0;
    if (left > right) return 1;
    if (left < right) return -1;
  }
  return 0;
}

/** Whether `latest` is newer than `current`; undefined when that can't be decided. */
export function isNewerVersion(
  current: string | null | undefined,
  latest: string | null | undefined,
): boolean | undefined {
  if (!current || !latest) return undefined;
  if (current.trim() === latest.trim()) return false;
  const currentParts = parseVersionParts(current);
  const latestParts = parseVersionParts(latest);
  if (currentParts && latestParts) {
    const order = compareVersionParts(latestParts, currentParts);
    if (order !== 0) return order > 0;
    // Two git builds of the same day differ only in their commit.
    return /git/i.test(current) && /git/i.test(latest);
  }
  if (latestParts) return true;
  return undefined;
}

// ---- web fetches ---------------------------------------------------------------------------

async function fetchWithTimeout(url: string, accept: string, timeoutMs: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, { headers: { Accept: accept }, signal: controller.signal });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response;
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchTextWithTimeout(url: string, timeoutMs = 10000): Promise<string> {
  const response = await fetchWithTimeout(url, "text/plain,*/*", timeoutMs);
  return response.text();
}

export async function fetchGitHubJson<T = unknown>(url: string, timeoutMs = 10000): Promise<T> {
  const response = await fetchWithTimeout(url, "application/vnd.github+json", timeoutMs);
  return (await response.json()) as T;
}

// ---- host command wrappers -----------------------------------------------------------------

/** How the host answers a read taken by address: a short text itself, a long one's address. */
type TextReply = { text: string } | { address: string; bytes: number };

/**
 * Reads a UTF-8 text file. Given a version, the host keeps what it read as the base of the next
 * write's change. A long text (a state file of tens of megabytes) would be built into one escaped
 * script string on the host's main thread and parsed again on its way here, which costs seconds:
 * the host hands it off instead, packed, and the page fetches it once from the address it names.
 */
export async function readTextFile(path: string, version?: string): Promise<string> {
  const args = version === undefined ? { path } : { path, version };
  return takeText(path, await invoke<TextReply>("read_text_file", { ...args, byAddress: true }));
}

/** What a file that grows by lines holds, read line by line. */
export interface TextLines {
  /** Every whole line that is UTF-8, each with its line break, in the file's order. */
  text: string;
  /** Whole lines left out: not UTF-8, or too long to read. */
  skipped: number;
  /** Whether a line cut short (its writing killed) ends the file; it is left out of `text`. */
  partial: boolean;
}

/**
 * Reads a file line by line, as readTextFile reads it whole: a damaged or overlong line costs
 * only itself, where readTextFile would refuse the whole file.
 */
export async function readTextLines(path: string, version?: string): Promise<TextLines> {
  const args = version === undefined ? { path } : { path, version };
  const reply = await invoke<TextReply & Omit<TextLines, "text">>("read_text_file", {
    ...args,
    byAddress: true,
    lines: true,
  });
  return { text: await takeText(path, reply), skipped: reply.skipped, partial: reply.partial };
}

async function takeText(path: string, reply: TextReply): Promise<string> {
  if ("text" in reply) return reply.text;
  const failure = `Could not take the text of ${path} from the host`;
  let body: ArrayBuffer;
  try {
    const response = await fetch(reply.address, { cache: "no-store" });
    if (!response.ok || !response.body) throw new Error(`status ${response.status}`);
    body = await new Response(
      response.body.pipeThrough(new DecompressionStream("gzip")),
    ).arrayBuffer();
  } catch (error) {
    throw `${failure}: ${errorMessage(error)}`;
  }
  // A body cut short would read as a damaged file, which the loader would set aside.
  if (body.byteLength !== reply.bytes) {
    throw `${failure}: ${body.byteLength} of ${reply.bytes} bytes arrived`;
  }
  return new TextDecoder().decode(body);
}

/**
 * A write the host keeps under `version`, so that the next one may send only a change: with
 * `base`, bytes `from` to `to` (UTF-8) of the text of that version are replaced by the contents.
 */
export type TextFileVersion = { version: string; base?: string; from?: number; to?: number };

export const writeTextFile = async (
  path: string,
  contents: string,
  versioned?: TextFileVersion,
): Promise<void> => {
  await invoke("write_text_file", { path, contents, ...versioned });
};
/**
 * Adds `contents` at the end of a file the host holds under `base` (one it wrote or read with
 * that version, unchanged since), in place, and keeps the result under `version`. The host takes
 * back whatever part of it a failure let in; a kill meanwhile can leave a part at the end.
 */
export const appendTextFile = async (
  path: string,
  contents: string,
  versioned: { version: string; base: string },
): Promise<void> => {
  await invoke("write_text_file", { path, contents, ...versioned, append: true });
};
export const deleteFile = async (path: string): Promise<void> => {
  await invoke("delete_file", { path });
};
export const renameFile = async (from: string, to: string): Promise<void> => {
  await invoke("rename_file", { from, to });
};
/** Like `renameFile`, but fails instead of replacing a file that exists at `to`. */
export const renameFileNoReplace = async (from: string, to: string): Promise<void> => {
  await invoke("rename_file", { from, to, noReplace: true });
};
/**
 * Gives the file at `from` the second name `to` on the same file system, failing instead of
 * replacing a file that exists there; `from` stays, and both names are one file.
 */
export const linkFile = async (from: string, to: string): Promise<void> => {
  await invoke("rename_file", { from, to, noReplace: true, keepFrom: true });
};
/**
 * Like `linkFile`, but replaces a file at `to` in one step: it goes only once `from` stands in its
 * place, and stays where no second name can be made.
 */
export const linkFileReplacing = async (from: string, to: string): Promise<void> => {
  await invoke("rename_file", { from, to, keepFrom: true });
};
export const readTextFromClipboard = () => invoke<string>("read_text_from_clipboard");
/**
 * Answers once the clipboard has changed owner since the change numbered `afterChange` (at once
 * when it already has), with the number of the latest change; reads nothing. Fails where the
 * desktop does not report clipboard changes.
 */
export const waitForClipboardChange = (afterChange: number) =>
  invoke<{ change: number }>("read_text_from_clipboard", { afterChange });
export const startupTimings = () => invoke<StartupTimings>("startup_timings");
export const syncRuntimeSettings = async (payload: RuntimeSettingsPayload): Promise<void> => {
  await invoke("sync_runtime_settings", { payload });
};
export const updateTrayState = async (payload: TrayStatePayload): Promise<void> => {
  await invoke("update_tray_state", { payload });
};
export const restoreMainWindow = async (): Promise<void> => {
  await invoke("restore_main_window");
};
export const showQuickDownloadWindow = async (): Promise<void> => {
  await invoke("show_quick_download_window");
};
export const hideMainWindowToTray = async (): Promise<void> => {
  await invoke("hide_main_window_to_tray");
};
export const isMainWindowVisible = () => invoke<boolean>("is_main_window_visible");
export const isAutostartEnabled = () => invoke<boolean>("is_autostart_enabled");
export const wasLaunchedFromAutostart = () => invoke<boolean>("was_launched_from_autostart");
export const setAutostartEnabled = async (enabled: boolean): Promise<void> => {
  await invoke("set_autostart_enabled", { enabled });
};
export const takePendingLaunchUrls = () => invoke<string[]>("take_pending_launch_urls");
export const sendNativeWindowsToast = async (payload: NativeWindowsToastPayload): Promise<void> => {
  await invoke("send_native_windows_toast", { payload });
};
export const cleanupBinTools = (tools: string[]) => invoke<string>("cleanup_bin_tools", { tools });
export const saveAiApiKey = async (profileId: string, apiKey: string): Promise<void> => {
  await invoke("save_ai_api_key", { profileId, apiKey });
};
export const removeAiApiKey = async (profileId: string): Promise<void> => {
  await invoke("remove_ai_api_key", { profileId });
};

// ---- desktop shell services ----------------------------------------------------------------

/** The application's version from the shell's application service. */
export const getAppVersion = () => app.getVersion();

/** The user's Downloads folder from the shell's path service. */
export const downloadsFolder = () => shellPath.downloadDir();

/** The user's home folder from the shell's path service. */
export const homeFolder = () => shellPath.homeDir();

/** Ends the application with the given code, once what is pending has been saved. */
export const exitApp = (code = 0): Promise<void> => endProcess(() => processControl.exit(code));

/** Starts the application anew, once what is pending has been saved. */
export const restartApp = (): Promise<void> => endProcess(() => processControl.relaunch());

// ---- shell detection -----------------------------------------------------------------------

let desktopShellOverride: boolean | null = null;

/** True when the page is served by the desktop host, the only place the bridge answers. */
export function isDesktopShell(): boolean {
  if (desktopShellOverride !== null) return desktopShellOverride;
  return typeof window !== "undefined" && window.location.protocol === "app:";
}

/** Test seam: pretends the page is (or is not) inside the desktop host; null restores. */
export function setDesktopShellForTest(value: boolean | null): void {
  desktopShellOverride = value;
}

/** The page query, read afresh so tests can change the address. */
export function pageQuery(): URLSearchParams {
  if (typeof window === "undefined") return new URLSearchParams();
  return new URLSearchParams(window.location.search);
}

/** Whether the page runs the marketing demo presentation (page query `demo`). */
export function isDemoMode(): boolean {
  const value = pageQuery().get("demo")?.trim().toLowerCase();
  return value === "marketing" || value === "1" || value === "true";
}
