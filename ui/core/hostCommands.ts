// Host command wrappers that do more than pass their arguments on: the tool installs log the
// attempt first (so the log shows it even when the call fails), and the clipboard copy waits
// for the files to exist.

import { invoke } from "./bridge";
import { addLog } from "./logs";
import { cleanPath, findOutputFiles } from "../engine/outputFiles";

export interface ToolResult {
  tool: string;
  success: boolean;
  message: string;
}

export interface ToolBatchResult {
  results: ToolResult[];
  summary: string;
  allSucceeded: boolean;
}

export interface CollectionExportResult {
  [member: string]: unknown;
}

export const NO_VALID_FILES = "No valid files provided";

/** Puts the given files on the clipboard once they exist; nothing to copy is not an error. */
export async function copyFilesToClipboard(paths: readonly string[]): Promise<void> {
  const cleaned = paths.map((path) => cleanPath(path)).filter((path) => path !== "");
  if (cleaned.length === 0) return;
  const found = await findOutputFiles(cleaned);
  // Failed the way host commands fail: with the plain text users see.
  if (found.length === 0) throw NO_VALID_FILES;
  await invoke("copy_files_to_clipboard", { paths: found });
}

export function updateToolAtPath(
  tool: string,
  destDir: string,
  variant?: string | null,
  channel?: string | null,
): Promise<string> {
  addLog({
    level: "command",
    message: `Updating ${tool} at ${destDir} (variant: ${variant || "default"}, channel: ${channel || "stable"})`,
  });
  return invoke<string>("update_tool_at_path", {
    tool,
    destDir,
    variant: variant ?? null,
    channel: channel ?? null,
  });
}

export function downloadTools(
  tools: string[],
  channels?: Record<string, string> | null,
): Promise<ToolBatchResult> {
  addLog({
    level: "command",
    message: `Downloading tools: ${tools.length ? tools.join(", ") : "(none)"}`,
    command: `invoke("download_tools", { tools: ${JSON.stringify(tools)} })`,
  });
  return invoke<ToolBatchResult>("download_tools", { tools, channels: channels ?? null });
}

export function stageManualTool(tool: string, source: string): Promise<string> {
  addLog({
    level: "command",
    message: `Staging manual tool: ${tool}`,
    command: `invoke("stage_manual_tool", { tool: "${tool}", source: "${source}" })`,
  });
  return invoke<string>("stage_manual_tool", { tool, source });
}

export function exportCollectionZip(
  outputPath: string,
  files: unknown[],
): Promise<CollectionExportResult> {
  return invoke<CollectionExportResult>("export_collection_zip", { outputPath, files });
}
