// The records of the four outside tools and the edition that decides which of them the
// application manages itself. Detection fills the records; this module only holds them.

import { create } from "zustand";
import { invoke } from "../core/bridge";
import { isDemoMode } from "../core/commands";
import type { AppMode } from "../core/runtimeFlags";

export type { AppMode } from "../core/runtimeFlags";

export type ToolId = "yt-dlp" | "ffmpeg" | "aria2" | "deno";
export type ToolStatus = "Missing" | "Checking" | "Detected";
export type ToolMode = "Auto" | "Manual";

export interface ToolRecord {
  id: ToolId;
  name: string;
  status: ToolStatus;
  mode: ToolMode;
  channel: string;
  required: boolean;
  version?: string;
  latestVersion?: string;
  updateAvailable?: boolean;
  latestCheckedAt?: number;
  path?: string;
  systemPath?: string;
  variant?: string;
  usingFallback?: boolean;
  hasBackup?: boolean;
}

export const toolIds: readonly ToolId[] = ["yt-dlp", "ffmpeg", "aria2", "deno"];

export function defaultToolRecords(): ToolRecord[] {
  const record = (id: ToolId, name: string, required = false): ToolRecord => ({
    id,
    name,
    status: "Missing",
    mode: "Auto",
    channel: "stable",
    required,
  });
  return [
    record("yt-dlp", "yt-dlp", true),
    record("ffmpeg", "FFmpeg"),
    record("aria2", "aria2"),
    record("deno", "Deno"),
  ];
}

let appModeForTest: AppMode | null = null;

/** The demo presentation reports the full edition; this build is otherwise the lite one. */
export function getAppMode(): AppMode {
  if (appModeForTest) return appModeForTest;
  return isDemoMode() ? "FULL" : "LITE";
}

/** Test seam: runs the front end as another edition; null restores the build's own. */
export function setAppModeForTest(mode: AppMode | null): void {
  appModeForTest = mode;
}

export function managedToolIdsFor(mode: AppMode): ToolId[] {
  return mode === "FULL" || mode === "PORTABLE" ? [...toolIds] : ["yt-dlp"];
}

interface ToolsState {
  tools: ToolRecord[];
  setTools: (tools: ToolRecord[]) => void;
  updateTool: (id: string, patch: Partial<ToolRecord>) => void;
}

export const useToolsStore = create<ToolsState>()((set, get) => ({
  tools: defaultToolRecords(),
  setTools: (tools) => set({ tools }),
  updateTool: (id, patch) => {
    const tools = get().tools;
    if (!tools.some((tool) => tool.id === id)) return;
    set({
      tools: tools.map((tool) => (tool.id === id ? withoutUndefined({ ...tool, ...patch }) : tool)),
    });
  },
}));

/** A patch clears a field by giving it as undefined; the record then has no such key. */
function withoutUndefined(record: ToolRecord): ToolRecord {
  for (const key of Object.keys(record) as (keyof ToolRecord)[]) {
    if (record[key] === undefined) delete record[key];
  }
  return record;
}

/**
 * Merges stored records into the current ones: the current list decides which tools exist and
 * their order; the latest-version fields are not restored, and a stored "Checking" (the app quit
 * during a check) keeps the current status.
 */
export function mergeStoredTools(current: ToolRecord[], stored: unknown[]): ToolRecord[] {
  return current.map((record) => {
    const saved = stored.find(
      (item): item is Partial<ToolRecord> =>
        typeof item === "object" && item !== null && (item as { id?: unknown }).id === record.id,
    );
    if (!saved) return record;
    const choices = {
      mode: saved.mode ?? record.mode,
      channel: saved.channel ?? record.channel,
      hasBackup: saved.hasBackup,
    };
    // A detection that finished before the deferred load knows more than the last run's file:
    // the Tools screen may be the first screen shown, right after an update restarted the app.
    if (detectedThisRun(record)) return withoutUndefined({ ...record, ...choices });
    const merged: ToolRecord = {
      ...record,
      ...choices,
      status: saved.status && saved.status !== "Checking" ? saved.status : record.status,
      path: saved.path,
      version: saved.version,
      variant: saved.variant,
      systemPath: saved.systemPath,
      usingFallback: saved.usingFallback,
    };
    return withoutUndefined(merged);
  });
}

function detectedThisRun(record: ToolRecord): boolean {
  return (
    record.status !== "Missing" ||
    [record.path, record.version, record.variant, record.systemPath].some((v) => v !== undefined)
  );
}

/** The paths of the system copies in use; backups are looked for beside them too. */
export function systemToolPaths(): string[] {
  return useToolsStore
    .getState()
    .tools.map((tool) => tool.systemPath)
    .filter((path): path is string => typeof path === "string" && path !== "");
}

/** The ids of the tools that keep a backup, looked up also beside every system copy in use. */
export async function listToolBackups(): Promise<string[]> {
  return invoke<string[]>("list_tool_backups", { extraPaths: systemToolPaths() });
}
