// Refreshing tool records: detection of the copy in use, then the newest version on the record's
// track. The busy marks live here too, outside any component, so that a screen that is left and
// shown again still knows which tools are being worked on.

import { toast } from "sonner";
import { create } from "zustand";
import { errorText, isNewerVersion } from "../core/commands";
import { addLog } from "../core/logs";
import { detectors, type ToolDetection } from "./detection";
import { fetchLatestVersionFor, latestSourceFor } from "./latestVersions";
import { trackOf } from "./toolInfo";
import { listToolBackups, toolIds, useToolsStore, type ToolId } from "./toolsStore";

interface BusyState {
  /** Tool id to the number of pieces of work running on it; a tool is busy above 0. */
  busyTools: Record<string, number>;
  isCheckingAll: boolean;
  setBusy: (id: string, busy: boolean) => void;
  setCheckingAll: (checking: boolean) => void;
}

// Counted, because a refresh runs inside a transfer of the same tool: the refresh ending must not
// make the tool look idle while the transfer goes on.
export const useToolBusyStore = create<BusyState>()((set) => ({
  busyTools: {},
  isCheckingAll: false,
  setBusy: (id, busy) =>
    set((state) => {
      const busyTools = { ...state.busyTools };
      const count = (busyTools[id] ?? 0) + (busy ? 1 : -1);
      if (count > 0) busyTools[id] = count;
      else delete busyTools[id];
      return { busyTools };
    }),
  setCheckingAll: (isCheckingAll) => set({ isCheckingAll }),
}));

function isToolId(id: string): id is ToolId {
  return (toolIds as readonly string[]).includes(id);
}

function record(id: ToolId) {
  return useToolsStore.getState().tools.find((tool) => tool.id === id);
}

// The latest detection of each tool in this run, kept settled once it has answered, so that a
// panel opened later takes the answer instead of detecting again.
const detections = new Map<ToolId, Promise<void>>();

// What the user was last told of yt-dlp's copy in this run. The screen checks every tool each time
// it shows; telling the same thing on every visit only covers the screen.
let toldOfYtDlp: string | undefined;

/** Test seam: forgets every detection of this run. */
export function resetToolDetectionsForTest(): void {
  detections.clear();
  toldOfYtDlp = undefined;
}

function tellOfYtDlp(found: ToolDetection | null): void {
  const copyInUse = !found
    ? "missing"
    : found.usingFallback
      ? `fallback:${found.systemPath}`
      : "own";
  if (copyInUse === toldOfYtDlp) return;
  toldOfYtDlp = copyInUse;
  if (found?.usingFallback) {
    toast.info("Using system/PATH yt-dlp fallback", {
      description: found.systemPath
        ? `Fallback binary: ${found.systemPath}`
        : "App-managed yt-dlp is missing; Quorvex is using a system install for now.",
    });
  } else if (!found) {
    toast.error("yt-dlp is unavailable", {
      description: "No app-managed binary and no system/PATH fallback was found.",
    });
  }
}

async function detectInto(id: ToolId, announce = true): Promise<void> {
  const { updateTool } = useToolsStore.getState();
  const found = await detectors[id]();
  updateTool(id, {
    status: found ? "Detected" : "Missing",
    version: found?.version,
    variant: found?.variant,
    systemPath: found?.systemPath,
    usingFallback: found?.usingFallback ?? false,
  });
  if (id === "yt-dlp" && announce) tellOfYtDlp(found);
}

async function lookUpLatest(id: ToolId): Promise<void> {
  const current = record(id);
  if (!current) return;
  const track = trackOf(current);
  const source = latestSourceFor(id, track);
  addLog({ level: "debug", message: `Checking latest ${id} on ${track} track via ${source}` });
  let latest: string | null = null;
  try {
    latest = await fetchLatestVersionFor(id, current.channel || "stable");
  } catch (error) {
    addLog({ level: "warn", message: `Latest ${id} lookup failed: ${errorText(error)}` });
  }
  const version = record(id)?.version;
  useToolsStore.getState().updateTool(id, {
    latestVersion: latest ?? undefined,
    updateAvailable: isNewerVersion(version, latest),
    latestCheckedAt: Date.now(),
  });
  addLog({
    level: "info",
    message: `Latest ${id} (${track}) is ${latest ?? "unknown"} [${source}]`,
  });
}

function remember(id: ToolId, detection: Promise<void>): Promise<void> {
  detections.set(
    id,
    detection.catch(() => undefined),
  );
  return detection;
}

/**
 * Waits for this run's detection of the tool, whose answer the record then holds. When none has
 * run, starts a quiet one (no toasts: the caller shows the record), and the record reads
 * "Checking" from this call until the answer is in.
 */
export function awaitToolDetection(id: ToolId): Promise<void> {
  const known = detections.get(id);
  if (known) return known;
  useToolsStore.getState().updateTool(id, { status: "Checking" });
  return remember(
    id,
    detectInto(id, false).catch((error) => {
      addLog({ level: "error", message: `Refresh failed (${id}): ${errorText(error)}` });
      useToolsStore.getState().updateTool(id, { status: "Missing", usingFallback: false });
    }),
  );
}

/** Detects one tool and looks up its newest version; never throws. */
export async function refreshTool(id: string): Promise<void> {
  if (!isToolId(id)) return;
  const busy = useToolBusyStore.getState();
  busy.setBusy(id, true);
  useToolsStore.getState().updateTool(id, { status: "Checking" });
  try {
    await remember(id, detectInto(id));
    await lookUpLatest(id);
  } catch (error) {
    addLog({ level: "error", message: `Refresh failed (${id}): ${errorText(error)}` });
    useToolsStore.getState().updateTool(id, {
      status: "Missing",
      version: undefined,
      variant: undefined,
      systemPath: undefined,
      usingFallback: false,
    });
    toast.error(`Error refreshing ${id}`);
  } finally {
    busy.setBusy(id, false);
  }
}

/** Refreshes every tool, one after another in list order. */
export async function checkAll(): Promise<void> {
  const busy = useToolBusyStore.getState();
  busy.setCheckingAll(true);
  try {
    const { tools, updateTool } = useToolsStore.getState();
    for (const tool of tools) updateTool(tool.id, { status: "Checking" });
    for (const tool of tools) await refreshTool(tool.id);
  } finally {
    busy.setCheckingAll(false);
  }
}

/** Lists the backups again and marks each record; a failure is logged and changes nothing. */
export async function refreshBackupMarks(): Promise<void> {
  try {
    const withBackup = await listToolBackups();
    const { tools, updateTool } = useToolsStore.getState();
    for (const tool of tools) updateTool(tool.id, { hasBackup: withBackup.includes(tool.id) });
  } catch (error) {
    addLog({ level: "warn", message: `Failed to list backups: ${errorText(error)}` });
  }
}
