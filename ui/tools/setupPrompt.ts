// The setup prompt's state and work. In the editions that manage their own tools it finds the
// managed tools missing from the bin folder and installs them in one run, then puts the bin
// folder on the user's PATH and restarts. The state lives outside the dialog, so a run survives
// the window turning into the quick panel and back.

import { toast } from "sonner";
import { create } from "zustand";
import { errorText, isDemoMode, restartApp } from "../core/commands";
import { downloadTools, type ToolBatchResult } from "../core/hostCommands";
import { addLog } from "../core/logs";
import { getFullSwitchAutoInstall, setFullSwitchAutoInstall } from "../core/runtimeFlags";
import { targetVersionsOf } from "./latestVersions";
import {
  appendRunLog,
  applyProgress,
  batchResultLines,
  overallOf,
  startProgress,
  summarizeToolFailures,
  type RunProgress,
} from "./progress";
import { addToUserPath, getMissingAppManagedTools } from "./toolHost";
import { toolDownloadSizesMb } from "./toolInfo";
import {
  getAppMode,
  managedToolIdsFor,
  useToolsStore,
  type ToolId,
  type ToolRecord,
} from "./toolsStore";
import { acquireTransferLock, releaseTransferLock, toolName } from "./transfer";

export interface SetupPromptState {
  installing: boolean;
  progress: RunProgress;
  logs: string[];
  error?: string;
  batchResult?: ToolBatchResult;
  /** Tool id to the version a missing tool will be installed at. */
  targetVersions: Record<string, string>;
  /** The missing managed tools as the host last said; null until asked. */
  missing: string[] | null;
  /** The missing set (sorted, joined) the user closed the prompt on. */
  dismissed?: string;
}

const initialState: SetupPromptState = {
  installing: false,
  progress: startProgress([]),
  logs: [],
  targetVersions: {},
  missing: null,
};

export const useSetupPromptStore = create<SetupPromptState>()(() => ({ ...initialState }));

let autoInstallStarted = false;

/** Test seam: forgets the prompt's state and that the automatic install ran. */
export function resetSetupPromptForTest(): void {
  autoInstallStarted = false;
  useSetupPromptStore.setState({ ...initialState }, true);
}

/** The prompt belongs to the editions that manage every tool, and never to the demo. */
export function promptApplies(): boolean {
  const mode = getAppMode();
  return (mode === "FULL" || mode === "PORTABLE") && !isDemoMode();
}

const missingKey = (ids: readonly string[]) => [...ids].sort().join(",");

export function isPromptOpen(state: SetupPromptState = useSetupPromptStore.getState()): boolean {
  if (state.installing || state.error !== undefined) return true;
  const missing = state.missing;
  if (!missing || missing.length === 0) return false;
  return missing.includes("yt-dlp") || state.dismissed !== missingKey(missing);
}

/** Closing is refused while a run installs or while yt-dlp is missing; answers whether it closed. */
export function closePrompt(): boolean {
  const state = useSetupPromptStore.getState();
  if (state.installing || state.missing?.includes("yt-dlp")) return false;
  useSetupPromptStore.setState({
    error: undefined,
    progress: startProgress([]),
    dismissed: missingKey(state.missing ?? []),
  });
  return true;
}

export async function probeMissingTools(): Promise<void> {
  if (!promptApplies()) return;
  let missing: string[];
  try {
    const answer = await getMissingAppManagedTools(managedToolIdsFor(getAppMode()));
    missing = Array.isArray(answer) ? answer.filter((id) => typeof id === "string") : [];
    addLog({
      level: "debug",
      message: `Managed-tool probe missing: ${missing.length ? missing.join(", ") : "none"}`,
    });
  } catch (error) {
    addLog({ level: "warn", message: `Managed-tool probe failed: ${errorText(error)}` });
    missing = [];
  }
  useSetupPromptStore.setState({ missing });
}

function recordOf(id: string): ToolRecord | undefined {
  return useToolsStore.getState().tools.find((tool) => tool.id === id);
}

function recordsOf(ids: readonly string[]): ToolRecord[] {
  return ids.map(recordOf).filter((record): record is ToolRecord => record !== undefined);
}

/** Fills in the versions the missing tools would be installed at, while nothing installs. */
export async function refreshTargetVersions(): Promise<void> {
  const { missing, installing } = useSetupPromptStore.getState();
  if (!missing || missing.length === 0 || installing) return;
  const targetVersions = await targetVersionsOf(recordsOf(missing));
  if (!useSetupPromptStore.getState().installing) useSetupPromptStore.setState({ targetVersions });
}

function push(line: string): void {
  useSetupPromptStore.setState((state) => ({ logs: appendRunLog(state.logs, line) }));
}

function setStage(stage: string): void {
  useSetupPromptStore.setState((state) => ({ progress: { ...state.progress, stage } }));
}

function setPercents(percents: Record<string, number>, overall?: number): void {
  useSetupPromptStore.setState((state) => {
    const toolProgress = { ...state.progress.toolProgress, ...percents };
    const mean = overallOf({ targets: state.progress.targets, toolProgress });
    return { progress: { ...state.progress, toolProgress, overall: overall ?? mean } };
  });
}

function endRun(patch: Partial<SetupPromptState>, stage: string): void {
  useSetupPromptStore.setState((state) => ({
    ...patch,
    installing: false,
    progress: { ...state.progress, stage },
  }));
}

/** One "download-progress" event; used only while the prompt installs. */
export function applySetupProgress(payload: unknown): void {
  const state = useSetupPromptStore.getState();
  if (!state.installing) return;
  const applied = applyProgress(state.progress, payload, toolName);
  if (!applied) return;
  useSetupPromptStore.setState({
    progress: applied.next,
    logs: applied.logLine ? appendRunLog(state.logs, applied.logLine) : state.logs,
  });
}

/** The tools a run installs: those given, else the failed run's targets, else the missing ones. */
function runIds(given?: readonly string[]): string[] {
  const state = useSetupPromptStore.getState();
  const fallback =
    state.error !== undefined && state.progress.targets.length > 0
      ? state.progress.targets
      : (state.missing ?? []);
  return [...new Set(given ?? fallback)];
}

export async function installMissingTools(given?: readonly string[]): Promise<void> {
  const ids = runIds(given);
  const state = useSetupPromptStore.getState();
  if (state.installing) return;
  if (ids.length === 0) {
    useSetupPromptStore.setState({ dismissed: missingKey(state.missing ?? []) });
    return;
  }
  if (!acquireTransferLock()) {
    toast.info("Wait for the current download to finish.");
    return;
  }
  useSetupPromptStore.setState({
    dismissed: undefined,
    error: undefined,
    batchResult: undefined,
    installing: true,
    logs: [],
    progress: startProgress(ids),
  });
  push(`Queued ${ids.length} tool${ids.length === 1 ? "" : "s"} for setup`);
  try {
    setStage("Checking target versions...");
    addLog({ level: "info", message: `Starting startup tool sync: ${ids.join(", ")}` });
    const versions = await targetVersionsOf(recordsOf(ids));
    useSetupPromptStore.setState({ targetVersions: versions });
    for (const id of ids) {
      const name = toolName(id);
      push(`[${name}] Target: ${versions[id] ? `${name} v${versions[id]}` : "latest version"}`);
    }
    setStage("Downloading selected versions...");
    const result = await downloadTools(ids);
    useSetupPromptStore.setState({ batchResult: result });
    setPercents(
      Object.fromEntries(
        result.results.filter((item) => item.success).map((item) => [item.tool, 100]),
      ),
    );
    if (!result.allSucceeded) {
      endRun({ error: summarizeToolFailures(result, toolName) }, "Needs attention");
      batchResultLines(result, toolName).forEach(push);
      return;
    }
    setPercents({}, 100);
    setStage("Restarting...");
    push("Tool sync completed");
    try {
      await addToUserPath();
    } catch (error) {
      addLog({ level: "warn", message: `Failed to add tools to PATH: ${errorText(error)}` });
    }
    try {
      await restartApp();
    } catch (error) {
      endRun(
        { error: `Tools installed, but restart failed: ${errorText(error)}` },
        "Restart failed",
      );
    }
  } catch (error) {
    const text = errorText(error);
    endRun({ error: text }, "Needs attention");
    addLog({ level: "error", message: `Startup tool sync failed: ${text}` });
  } finally {
    if (!useSetupPromptStore.getState().installing) releaseTransferLock();
  }
}

/**
 * After switching to an edition that manages every tool, the first start installs what is missing
 * without asking; the flag is cleared first, so a later start never does it again by itself.
 */
export async function maybeAutoInstall(): Promise<void> {
  const { missing } = useSetupPromptStore.getState();
  if (autoInstallStarted || !promptApplies() || !missing || missing.length === 0) return;
  autoInstallStarted = true;
  let wanted = false;
  try {
    wanted = await getFullSwitchAutoInstall();
    if (wanted) await setFullSwitchAutoInstall(false);
  } catch (error) {
    addLog({ level: "warn", message: `Failed to read the tool install flag: ${errorText(error)}` });
  }
  if (wanted) setTimeout(() => void installMissingTools(), 0);
}

export function downloadSizeMb(ids: readonly string[]): number {
  return ids.reduce((sum, id) => sum + (toolDownloadSizesMb[id as ToolId] ?? 0), 0);
}
