// What the Tools screen does with the tools: install and update them (the app's own download, a
// pip upgrade, or an update of a system copy where it lies), switch tracks, point a tool at a file
// the user picks, roll back and delete backups. Installs and updates are transfers: one at a time,
// shown in the transfer dialog, ending in a restart when they worked.

import { folderOf } from "../core/pathNames";
import { toast } from "sonner";
import { errorText, restartApp } from "../core/commands";
import {
  downloadTools,
  stageManualTool,
  updateToolAtPath,
  type ToolBatchResult,
} from "../core/hostCommands";
import { addLog } from "../core/logs";
import { notify } from "../core/notify";
import { setNoticeAfterRestart } from "../core/runtimeFlags";
import { targetVersionsOf } from "./latestVersions";
import { batchResultLines, summarizeToolFailures } from "./progress";
import { checkAll, refreshBackupMarks, refreshTool, useToolBusyStore } from "./refresh";
import {
  chooseExecutable,
  cleanupAllBackups,
  cleanupToolBackup,
  rollbackTool,
  upgradeYtDlpViaPip,
} from "./toolHost";
import { isPipManagedYtDlp, isUpdatableHere } from "./toolInfo";
import { useToolsStore, type ToolRecord } from "./toolsStore";
import {
  beginTransferModal,
  failTransfer,
  handleDismiss,
  isTransferActive,
  markTransferDone,
  pushModalLog,
  setModalBatchResult,
  setModalStatus,
  setModalToolVersions,
  setToolProgress,
  toolName,
} from "./transfer";

export { checkAll, refreshTool } from "./refresh";

const channelOf = (record: ToolRecord) => record.channel || "stable";

function targetLabel(record: ToolRecord, versions: Record<string, string>): string {
  const version = versions[record.id];
  return version ? `${record.name} v${version}` : `${record.name} latest`;
}

async function lookUpTargets(records: ToolRecord[]): Promise<Record<string, string>> {
  const versions = await targetVersionsOf(records);
  setModalToolVersions(versions);
  for (const record of records)
    pushModalLog(`[${record.name}] Target: ${targetLabel(record, versions)}`);
  return versions;
}

/** Detects the tools of a run again and lists the backups, so the rows show what is on disk. */
async function refreshAfterRun(ids: string[]): Promise<void> {
  await Promise.all([...new Set(ids)].map((id) => refreshTool(id)));
  await refreshBackupMarks();
}

function setBusy(ids: string[], busy: boolean): void {
  for (const id of ids) useToolBusyStore.getState().setBusy(id, busy);
}

async function finishWithRestart(successText: string, failureReport?: string): Promise<void> {
  markTransferDone();
  setModalStatus("Restarting...");
  pushModalLog("Restarting app to apply changes...");
  // The dialog and any toast go with the window; what failed is told again after the restart.
  if (failureReport)
    await setNoticeAfterRestart({
      title: "Some tool updates failed",
      description: failureReport,
    }).catch((error) =>
      addLog({ level: "warn", message: `Failed to keep the update report: ${errorText(error)}` }),
    );
  try {
    await notify("Tool update finished", successText, "success", {
      screen: "tools",
      reason: "tool-update-finished",
      actionLabel: "Open Tools",
    });
  } catch (error) {
    addLog({ level: "warn", message: `Failed to send notification: ${errorText(error)}` });
  }
  try {
    await restartApp();
  } catch (error) {
    if (failureReport) void setNoticeAfterRestart().catch(() => undefined);
    toast.error(`Restart failed: ${errorText(error)}`);
    handleDismiss();
    toast.info("Refreshing tool status...");
    await checkAll();
  }
}

/**
 * A run that worked, wholly or in part: its tools at 100 %, a line, a fresh look at the tools,
 * then the restart. A part that failed is in the report and kept for after the restart.
 */
async function succeed(
  ids: string[],
  line: string,
  successText: string,
  info?: string,
  failureReport?: string,
) {
  setToolProgress(Object.fromEntries(ids.map((id) => [id, 100])));
  pushModalLog(line);
  if (info) addLog({ level: "info", message: info });
  await refreshAfterRun(ids);
  await finishWithRestart(successText, failureReport);
  return true;
}

/** A run that failed: its error, a line, and an error entry in the log when one is given. */
function fail(error: string, line: string, logged?: string) {
  failTransfer(error);
  pushModalLog(line);
  if (logged) addLog({ level: "error", message: logged });
  return false;
}

interface RunStart {
  title: string;
  records: ToolRecord[];
  initialLogs: string[];
}

/**
 * Runs one transfer: takes the lock (or tells the user to wait), keeps the tools busy while it
 * runs, and whatever happens frees the lock and the busy marks. `body` answers whether the run
 * succeeded; a run that did not is followed by a refresh of its tools.
 */
async function transfer(start: RunStart, body: () => Promise<boolean>): Promise<void> {
  const ids = start.records.map((record) => record.id);
  const versions = Object.fromEntries(
    start.records.flatMap((record) =>
      record.latestVersion ? [[record.id, record.latestVersion]] : [],
    ),
  );
  if (!beginTransferModal(start.title, ids, start.initialLogs, versions)) {
    toast.info("Wait for the current download to finish.");
    return;
  }
  setBusy(ids, true);
  let succeeded = false;
  try {
    succeeded = await body();
  } finally {
    if (isTransferActive()) failTransfer("Update failed");
    setBusy(ids, false);
  }
  if (!succeeded) await refreshAfterRun(ids);
}

export async function installOrUpdateManaged(record: ToolRecord): Promise<void> {
  const { id, name } = record;
  const missing = record.status === "Missing";
  const verb = missing ? "Installing" : "Updating";
  const channel = channelOf(record);
  const latest = record.latestVersion;
  await transfer(
    {
      title: `${verb} ${name}${latest ? ` v${latest}` : ""}`,
      records: [record],
      initialLogs: [
        latest ? `Queued ${name} v${latest} (${channel})` : `Queued ${name} (${channel})`,
      ],
    },
    async () => {
      setModalStatus(latest ? `Preparing v${latest}...` : "Checking target version...");
      pushModalLog(`[${name}] Starting ${missing ? "install" : "update"} on ${channel} track`);
      try {
        const versions = await lookUpTargets([record]);
        const label = targetLabel(record, versions);
        setModalStatus(versions[id] ? `${verb} v${versions[id]}...` : `${verb} latest version...`);
        const result = await downloadTools([id], channel === "stable" ? null : { [id]: channel });
        setModalBatchResult(result);
        if (!result.allSucceeded) {
          failTransfer(summarizeToolFailures(result, toolName));
          batchResultLines(result, toolName).forEach(pushModalLog);
          return false;
        }
        return succeed(
          [id],
          `[${name}] Installed ${label}`,
          `${name} was updated successfully. Quorvex will restart now.`,
          `${id} installed/updated (${channel})`,
        );
      } catch (error) {
        const text = errorText(error);
        return fail(text, `[${name}] Failed: ${text}`, `Install failed (${id}): ${text}`);
      }
    },
  );
}

export async function installOrUpdate(record: ToolRecord): Promise<void> {
  if (record.id === "yt-dlp" && record.status !== "Missing" && isPipManagedYtDlp(record)) {
    addLog({
      level: "info",
      message: "yt-dlp Update routed to pip upgrade (active install is pip)",
    });
    return handlePipUpgrade(record);
  }
  return installOrUpdateManaged(record);
}

const pipInstallOf = (record: ToolRecord) => record.systemPath ?? record.path;

export async function handlePipUpgrade(record: ToolRecord): Promise<void> {
  const latest = record.latestVersion;
  await transfer(
    {
      title: `Upgrading yt-dlp via pip${latest ? ` to v${latest}` : ""}`,
      records: [record],
      initialLogs: [
        latest ? `Preparing pip upgrade to yt-dlp v${latest}...` : "Preparing pip upgrade...",
        "Running pip install --upgrade yt-dlp...",
      ],
    },
    async () => {
      setModalStatus(latest ? `Running pip command for v${latest}` : "Checking target version...");
      setToolProgress({ [record.id]: 15 });
      try {
        const versions = await targetVersionsOf([record]);
        setModalToolVersions(versions);
        const label = targetLabel(record, versions);
        pushModalLog(`[yt-dlp] Target: ${label}`);
        pushModalLog(`[yt-dlp] Active install: ${pipInstallOf(record) ?? "PATH"} (pip)`);
        setModalStatus(
          versions[record.id]
            ? `Running pip command for v${versions[record.id]}`
            : "Running pip command for latest version",
        );
        if (!(await upgradeYtDlpViaPip(pipInstallOf(record))))
          return fail("pip upgrade failed — check logs for details", "[yt-dlp] pip upgrade failed");
        return succeed(
          [record.id],
          `[yt-dlp] pip upgrade completed for ${label}`,
          "yt-dlp was updated successfully. Quorvex will restart now.",
        );
      } catch (error) {
        const text = `pip upgrade error: ${errorText(error)}`;
        return fail(text, `[yt-dlp] ${text}`);
      }
    },
  );
}

export async function handleUpdateOriginal(record: ToolRecord): Promise<void> {
  if (!record.systemPath) return;
  const { id, name } = record;
  const folder = folderOf(record.systemPath);
  const latest = record.latestVersion;
  await transfer(
    {
      title: `Updating ${name}${latest ? ` v${latest}` : ""} at original location`,
      records: [record],
      initialLogs: [
        latest
          ? `Queued in-place update for ${name} v${latest}`
          : `Queued in-place update for ${name}`,
      ],
    },
    async () => {
      pushModalLog(`[${name}] Updating original location: ${folder}`);
      setModalStatus(latest ? `Preparing v${latest}...` : "Checking target version...");
      try {
        const versions = await lookUpTargets([record]);
        const label = targetLabel(record, versions);
        setModalStatus(
          versions[id] ? `Updating v${versions[id]}...` : "Updating latest version...",
        );
        await updateToolAtPath(id, folder, record.variant ?? null, record.channel ?? null);
        return succeed(
          [id],
          `[${name}] In-place update completed for ${label}`,
          `${name} was updated successfully. Quorvex will restart now.`,
          `${id} updated at ${folder}`,
        );
      } catch (error) {
        const text = errorText(error);
        return fail(
          text,
          `[${name}] In-place update failed: ${text}`,
          `In-place update failed (${id}): ${text}`,
        );
      }
    },
  );
}

/**
 * Records the "Update All" button would work on: a newer version, or not installed, where the
 * tool has a build for this system.
 */
export function updateCandidates(tools: readonly ToolRecord[]): ToolRecord[] {
  return tools.filter(isUpdatableHere);
}

/** "Updated yt-dlp, Deno. Failed: FFmpeg — <message>; aria2 — <message>." */
function partialRunReport(outcomes: ReadonlyArray<ToolBatchResult["results"][number]>): string {
  const updated = outcomes.filter((item) => item.success).map((item) => toolName(item.tool));
  const failed = outcomes
    .filter((item) => !item.success)
    .map((item) => `${toolName(item.tool)} — ${item.message.trim().replace(/\.$/, "")}`);
  return `Updated ${updated.join(", ")}. Failed: ${failed.join("; ")}.`;
}

export async function updateAll(): Promise<void> {
  const candidates = updateCandidates(useToolsStore.getState().tools);
  if (candidates.length === 0) return;
  const pip = candidates.find(
    (tool) => tool.id === "yt-dlp" && tool.status !== "Missing" && isPipManagedYtDlp(tool),
  );
  const managed = candidates.filter((tool) => tool !== pip);
  const count = candidates.length;
  const queued = candidates.map(
    (tool) =>
      `${tool.name}${tool.latestVersion ? ` v${tool.latestVersion}` : ""}${tool === pip ? " via pip" : ""}`,
  );
  await transfer(
    {
      title: `Updating ${count} tool${count > 1 ? "s" : ""}`,
      records: candidates,
      initialLogs: [`Queued: ${queued.join(", ")}`],
    },
    async () => {
      for (const tool of candidates)
        pushModalLog(
          `[${tool.name}] Queued ${tool === pip ? "pip upgrade" : "managed download"} on ${channelOf(tool)} track`,
        );
      try {
        setModalStatus("Checking target versions...");
        await lookUpTargets(candidates);
        let pipFailed = false;
        if (pip) {
          setModalStatus("Upgrading yt-dlp via pip...");
          pushModalLog(`[yt-dlp] Active install: ${pipInstallOf(pip) ?? "PATH"} (pip)`);
          if (await upgradeYtDlpViaPip(pipInstallOf(pip))) {
            setToolProgress({ [pip.id]: 100 });
            pushModalLog("[yt-dlp] pip upgrade completed");
          } else {
            pipFailed = true;
            pushModalLog("[yt-dlp] pip upgrade failed");
          }
        }
        let batchFailure: string | undefined;
        let batch: ToolBatchResult | undefined;
        if (managed.length > 0) {
          setModalStatus("Downloading selected versions...");
          const tracks = managed.filter((tool) => channelOf(tool) !== "stable");
          const channels = tracks.length
            ? Object.fromEntries(tracks.map((tool) => [tool.id, channelOf(tool)]))
            : null;
          const result = await downloadTools(
            managed.map((tool) => tool.id),
            channels,
          );
          batch = result;
          setModalBatchResult(result);
          setToolProgress(
            Object.fromEntries(
              result.results.filter((item) => item.success).map((item) => [item.tool, 100]),
            ),
          );
          if (!result.allSucceeded) {
            batchFailure = summarizeToolFailures(result, toolName);
            batchResultLines(result, toolName).forEach(pushModalLog);
          }
        }
        if (pipFailed || batchFailure) {
          const outcomes = [
            ...(pip ? [{ tool: pip.id, success: !pipFailed, message: "pip upgrade failed" }] : []),
            ...(batch?.results ?? []),
          ];
          const replaced = outcomes.filter((item) => item.success).map((item) => item.tool);
          if (replaced.length === 0) {
            const parts = [pipFailed ? "yt-dlp pip upgrade failed" : "", batchFailure ?? ""];
            failTransfer(parts.filter(Boolean).join(" · ") || "Update failed");
            return false;
          }
          // What was replaced takes effect only after a restart, which the failures must not
          // hold back; the notification carries the report past it.
          const report = partialRunReport(outcomes);
          for (const item of outcomes.filter((outcome) => !outcome.success))
            addLog({ level: "error", message: `Update failed (${item.tool}): ${item.message}` });
          await refreshAfterRun(outcomes.filter((item) => !item.success).map((item) => item.tool));
          return succeed(
            replaced,
            report,
            `${report} Quorvex will restart now.`,
            `Updated ${replaced.join(", ")}`,
            report,
          );
        }
        return succeed(
          candidates.map((tool) => tool.id),
          "All selected tool updates completed.",
          `${count} tool updates completed. Quorvex will restart now.`,
        );
      } catch (error) {
        const text = errorText(error);
        return fail(`Update failed: ${text}`, `Batch update failed: ${text}`);
      }
    },
  );
}

export async function handleChannelChange(record: ToolRecord, channel: string): Promise<void> {
  if (record.channel === channel) return;
  useToolsStore.getState().updateTool(record.id, {
    channel,
    latestVersion: undefined,
    updateAvailable: undefined,
    latestCheckedAt: undefined,
  });
  toast.success(`${record.name} switched to ${channel} channel`);
  await refreshTool(record.id);
}

function reportFailure(prefix: string, error: unknown): void {
  const text = `${prefix}${errorText(error)}`;
  addLog({ level: "error", message: text });
  toast.error(text);
}

export async function handleManualPath(record: ToolRecord): Promise<void> {
  try {
    const picked = await chooseExecutable();
    if (!picked) return;
    const staged = await stageManualTool(record.id, picked);
    useToolsStore.getState().updateTool(record.id, { path: staged, mode: "Manual" });
    addLog({ level: "info", message: `${record.id} path set manually` });
    toast.success(`${record.id} path updated`);
  } catch (error) {
    reportFailure("Failed: ", error);
  }
}

export function resetToAuto(record: ToolRecord): void {
  useToolsStore.getState().updateTool(record.id, { mode: "Auto", path: undefined });
  toast.success(`${record.name} reset to auto-detect`);
}

export async function handleRollback(record: ToolRecord): Promise<void> {
  setBusy([record.id], true);
  try {
    const reply = await rollbackTool(record.id);
    await refreshTool(record.id);
    await refreshBackupMarks();
    addLog({ level: "info", message: `Rolled back ${record.id}: ${reply}` });
    toast.success(`Reverted ${record.name}: ${reply}`);
  } catch (error) {
    reportFailure("Rollback failed: ", error);
  } finally {
    setBusy([record.id], false);
  }
}

export async function handleCleanupBackup(record: ToolRecord): Promise<void> {
  try {
    const reply = await cleanupToolBackup(record.id);
    await refreshBackupMarks();
    addLog({ level: "info", message: `Cleaned backup ${record.id}: ${reply}` });
    toast.success(`Old ${record.name} removed: ${reply}`);
  } catch (error) {
    reportFailure("Cleanup failed: ", error);
  }
}

export async function handleCleanupAll(): Promise<void> {
  try {
    const reply = await cleanupAllBackups();
    await refreshBackupMarks();
    addLog({ level: "info", message: `Cleanup all: ${reply}` });
    toast.success(reply);
  } catch (error) {
    reportFailure("Cleanup failed: ", error);
  }
}

const actions = {
  refreshTool,
  checkAll,
  installOrUpdate,
  installOrUpdateManaged,
  handlePipUpgrade,
  handleUpdateOriginal,
  handleChannelChange,
  updateAll,
  handleManualPath,
  resetToAuto,
  handleRollback,
  handleCleanupBackup,
  handleCleanupAll,
};

export type ToolOperations = typeof actions & {
  busyTools: Record<string, number>;
  isCheckingAll: boolean;
  actionableCount: number;
  anyBusy: boolean;
  hasAnyBackup: boolean;
};

/** The Tools screen's view of the operations: what is running, what can be offered, and how. */
export function useToolOperations(): ToolOperations {
  const busyTools = useToolBusyStore((state) => state.busyTools);
  const isCheckingAll = useToolBusyStore((state) => state.isCheckingAll);
  const actionableCount = useToolsStore((state) => updateCandidates(state.tools).length);
  const hasAnyBackup = useToolsStore((state) =>
    state.tools.some((tool) => tool.hasBackup === true),
  );
  return {
    ...actions,
    busyTools,
    isCheckingAll,
    actionableCount,
    anyBusy: Object.keys(busyTools).length > 0,
    hasAnyBackup,
  };
}
