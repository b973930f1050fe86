// Clearing yt-dlp's cache: the host removes the cache folders, then yt-dlp is asked to clear
// whatever it keeps elsewhere.

import { invoke } from "../core/bridge";
import { errorText } from "../core/commands";
import { addLog } from "../core/logs";
import type { ToolRunner } from "../engine/formats";
import { resolveTool, runTool } from "../engine/toolInvocation";

const RM_CACHE_TIMEOUT_MS = 30000;

/**
 * Clears the cache folders on the host, then asks yt-dlp itself to clear its own; the second step
 * only changes the wording of the answer and the log, never turns the clearing into a failure.
 * yt-dlp is found and run as every download finds and runs it, unless `tools` says otherwise.
 */
export async function clearYtDlpCache(
  tools: ToolRunner = { resolveTool, runTool },
): Promise<string> {
  addLog({
    level: "command",
    message: "Clearing yt-dlp cache...",
    command: 'invoke("clear_ytdlp_cache")',
  });
  const answer = await invoke<string>("clear_ytdlp_cache");
  addLog({ level: "info", message: answer });
  try {
    const ytdlp = await tools.resolveTool("yt-dlp");
    const result = await tools.runTool(ytdlp, "yt-dlp", ["--rm-cache-dir"], {
      timeoutMs: RM_CACHE_TIMEOUT_MS,
    });
    if (result.code === 0) {
      addLog({ level: "info", message: "yt-dlp --rm-cache-dir completed" });
      return `${answer}. Also ran yt-dlp --rm-cache-dir.`;
    }
    addLog({ level: "warn", message: `yt-dlp --rm-cache-dir returned code ${result.code}` });
  } catch (error) {
    addLog({ level: "warn", message: `yt-dlp --rm-cache-dir skipped: ${errorText(error)}` });
  }
  return answer;
}
