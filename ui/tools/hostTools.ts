// Two tool services whose work is mostly the host's: upgrading a yt-dlp that pip installed, and
// clearing yt-dlp's cache folders. Both log what they do; the upgrade only answers whether it
// worked, since its caller shows texts of its own.

import { invoke } from "../core/bridge";
import { errorText } from "../core/commands";
import { addLog } from "../core/logs";
import type { ToolRunner } from "../engine/formats";

const RM_CACHE_TIMEOUT_MS = 30000;

/**
 * Upgrades the yt-dlp at `systemPath` through the Python that runs it. The host picks that
 * Python (or pipx) itself; a bare "pip" on the PATH may belong to another Python, or refuse to
 * touch the system's packages, so it is never tried.
 */
export async function upgradeYtDlpViaPip(systemPath?: string | null): Promise<boolean> {
  const path = systemPath ?? null;
  addLog({
    level: "command",
    message: "Upgrading yt-dlp via pip...",
    command: `invoke("upgrade_ytdlp_via_pip", { systemPath: ${JSON.stringify(path)} })`,
  });
  try {
    const answer = await invoke<string>("upgrade_ytdlp_via_pip", { systemPath: path });
    addLog({ level: "info", message: answer });
    return true;
  } catch (error) {
    addLog({ level: "error", message: `pip upgrade failed: ${errorText(error)}` });
    return false;
  }
}

/**
 * Clears the cache folders on the host, then asks yt-dlp itself to clear its own; the second step
 * only changes the wording of the answer and the log, never turns the clearing into a failure.
 */
export async function clearYtDlpCache(tools: ToolRunner): Promise<string> {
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
