// The host commands and shell services the tool operations use, wrapped so that each logs what
// the Tools screen's log promises and answers in the shape its callers need.

import { toast } from "sonner";
import { invoke } from "../core/bridge";
import { errorText, getAppPaths } from "../core/commands";
import { addLog } from "../core/logs";
import { dialog, opener } from "../core/shell";
import { revealInFolder } from "../engine/outputFiles";
import { isWindowsPlatform, toolBinaryBaseNames } from "./toolInfo";
import { systemToolPaths, type ToolId } from "./toolsStore";

export const rollbackTool = (tool: string) =>
  invoke<string>("rollback_tool", { tool, extraPaths: systemToolPaths() });

export const cleanupToolBackup = (tool: string) =>
  invoke<string>("cleanup_tool_backup", { tool, extraPaths: systemToolPaths() });

export const cleanupAllBackups = () =>
  invoke<string>("cleanup_all_backups", { extraPaths: systemToolPaths() });

export const getMissingAppManagedTools = (toolIds: string[]) =>
  invoke<string[]>("get_missing_app_managed_tools", { toolIds });

export const addToUserPath = () => invoke<string>("add_to_user_path");

/**
 * Upgrades a pip-installed yt-dlp through the Python that runs it; the host finds that Python (or
 * pipx) itself. A bare "pip" or "pip3" on the PATH may belong to another Python, whose upgrade
 * would be reported as done while the yt-dlp in use stays as it was, so none is tried here.
 * Answers whether it worked; the details go to the log.
 */
export async function upgradeYtDlpViaPip(systemPath: string | null | undefined): Promise<boolean> {
  const path = systemPath ?? null;
  addLog({
    level: "command",
    message: "Upgrading yt-dlp via pip...",
    command: `invoke("upgrade_ytdlp_via_pip", { systemPath: ${JSON.stringify(path)} })`,
  });
  try {
    const reply = await invoke<unknown>("upgrade_ytdlp_via_pip", { systemPath: path });
    addLog({ level: "info", message: String(reply) });
    return true;
  } catch (error) {
    addLog({ level: "error", message: `pip upgrade failed: ${errorText(error)}` });
    return false;
  }
}

/**
 * Lets the user pick one executable. Windows executables end in ".exe"; elsewhere they have no
 * extension at all, so a filter would hide every one of them.
 */
export async function chooseExecutable(): Promise<string | null> {
  const picked = await dialog.open({
    multiple: false,
    directory: false,
    filters: isWindowsPlatform() ? [{ name: "Executable", extensions: ["exe"] }] : undefined,
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked || null;
}

/** Shows a tool's file in the file manager: the given path, its copy in the bin folder, or the bin folder. */
export async function openToolLocation(id: ToolId, path?: string | null): Promise<void> {
  const given = path?.trim();
  if (given) return revealInFolder(given);
  try {
    const found = await invoke<string | null>("resolve_app_bin_tool", {
      binaryName: toolBinaryBaseNames[id],
    });
    if (typeof found === "string" && found !== "") return revealInFolder(found);
  } catch {
    // The bin folder itself is shown instead.
  }
  try {
    await opener.openPath((await getAppPaths()).binDir);
  } catch (error) {
    const text = `Failed to open bin folder: ${errorText(error)}`;
    addLog({ level: "error", message: text });
    toast.error(text);
  }
}
