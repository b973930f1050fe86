// Host command wrappers that do more than pass their arguments on: the tool installs log the
// attempt first, so the log shows it even when the call fails.

import { invoke } from "./bridge";
import { addLog } from "./logs";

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

/** What a folder ZIP export wrote: the path as given, files added, input paths left out. */
export interface CollectionExportResult {
  outputPath: string;
  added: number;
  skipped: string[];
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
  files: string[],
): Promise<CollectionExportResult> {
  return invoke<CollectionExportResult>("export_collection_zip", { outputPath, files });
}
