// Finding out which copy of each tool is usable and what version it is. The application's own copy
// in the bin folder comes first; yt-dlp then falls back to a copy on the system PATH (a pip
// install included), the other tools to the PATH copy the system lookup names. Detection never
// throws: whatever goes wrong is logged and the answer is null.

import { invoke } from "../core/bridge";
import { errorMessage } from "../core/commands";
import { addLog } from "../core/logs";
import { pipVariantFor } from "./toolInfo";
import { systemInvocation, toolRunner, type ToolInvocation } from "./probe";
import type { ToolId } from "./toolsStore";
import { ffmpegVariant, firstLine, parseFfmpegVersion, versionAfterKeyword } from "./versions";

export const PROBE_TIMEOUT_MS = 30_000;

export interface ToolDetection {
  version: string;
  variant: string;
  systemPath?: string;
  isLocal: boolean;
  usingFallback: boolean;
}

/** The system PATH copy of a tool, or null; a failed lookup counts as none. */
export async function resolveSystemToolPath(tool: string): Promise<string | null> {
  try {
    const found = await invoke<string | null>("resolve_system_tool_path", { tool });
    return typeof found === "string" && found !== "" ? found : null;
  } catch {
    return null;
  }
}

function probe(invocation: ToolInvocation, binaryName: string, arg: string) {
  return toolRunner().runTool(invocation, binaryName, [arg], { timeoutMs: PROBE_TIMEOUT_MS });
}

/** The version yt-dlp printed; an empty answer still means a working copy. */
function ytDlpVersion(stdout: string): string {
  return stdout.trim() || "Detected";
}

export async function detectYtDlp(): Promise<ToolDetection | null> {
  try {
    const resolved = await toolRunner().resolveTool("yt-dlp");
    if (resolved.isLocal) {
      addLog({
        level: "command",
        message: "Checking app-managed yt-dlp (Portable/Full bin preferred over pip/PATH)...",
        command: `${resolved.path} --version`,
      });
      try {
        const result = await probe(resolved, "yt-dlp", "--version");
        if (result.code === 0) {
          const version = ytDlpVersion(result.stdout);
          addLog({ level: "info", message: `yt-dlp ${version} (Bundled) at ${resolved.path}` });
          return {
            version,
            variant: "Bundled",
            systemPath: resolved.path,
            isLocal: true,
            usingFallback: false,
          };
        }
        addLog({
          level: "warn",
          message: `App-managed yt-dlp returned code ${result.code}; checking for a system fallback (pip/PATH)...`,
        });
      } catch (error) {
        addLog({
          level: "warn",
          message: `App-managed yt-dlp check failed (${errorMessage(error)}); checking for a system fallback (pip/PATH)...`,
        });
      }
    } else {
      addLog({
        level: "info",
        message:
          "No app-managed yt-dlp in bin (Portable: portable-data/bin, Full: data folder/bin); checking system/PATH/pip fallback...",
      });
    }

    const systemPath = await resolveSystemToolPath("yt-dlp");
    if (!systemPath && !resolved.isLocal) {
      addLog({
        level: "command",
        message: "Probing PATH for yt-dlp...",
        command: "yt-dlp --version",
      });
      try {
        const result = await probe(systemInvocation("yt-dlp"), "yt-dlp", "--version");
        if (result.code === 0) {
          const version = ytDlpVersion(result.stdout);
          addLog({
            level: "info",
            message: `Using system/PATH fallback yt-dlp ${version} (System)`,
          });
          return { version, variant: "System", isLocal: false, usingFallback: true };
        }
      } catch (error) {
        addLog({ level: "warn", message: `PATH yt-dlp probe failed: ${errorMessage(error)}` });
        return null;
      }
      addLog({
        level: "warn",
        message: "yt-dlp is unavailable (no app-managed binary and none on PATH)",
      });
      return null;
    }

    addLog({
      level: "command",
      message: "Checking system/PATH yt-dlp fallback...",
      command: `${systemPath ?? "yt-dlp"} --version`,
    });
    const result = await probe(systemInvocation("yt-dlp"), "yt-dlp", "--version");
    if (result.code !== 0) {
      addLog({ level: "warn", message: `yt-dlp version check returned code ${result.code}` });
      return null;
    }
    const version = ytDlpVersion(result.stdout);
    const variant = pipVariantFor(systemPath) ?? "System";
    addLog({
      level: "info",
      message:
        `Using system/PATH fallback yt-dlp ${version} (${variant})` +
        (systemPath ? ` at ${systemPath}` : ""),
    });
    return {
      version,
      variant,
      ...(systemPath ? { systemPath } : {}),
      isLocal: false,
      usingFallback: true,
    };
  } catch (error) {
    addLog({ level: "error", message: `yt-dlp check failed: ${errorMessage(error)}` });
    return null;
  }
}

interface ProbeSpec {
  binary: string;
  /** The tool id the system lookup knows the tool by. */
  lookupId: string;
  arg: string;
  read: (
    stdout: string,
    path: string,
    isLocal: boolean,
  ) => {
    version: string;
    variant: string;
  };
}

const builtLabel = (isLocal: boolean) => (isLocal ? "Bundled" : "System");

const probeSpecs: Readonly<Record<Exclude<ToolId, "yt-dlp">, ProbeSpec>> = {
  ffmpeg: {
    binary: "ffmpeg",
    lookupId: "ffmpeg",
    arg: "-version",
    read: (stdout, path, isLocal) => {
      const line = firstLine(stdout);
      return {
        version: parseFfmpegVersion(line).version,
        variant: ffmpegVariant(line, path, isLocal),
      };
    },
  },
  aria2: {
    binary: "aria2c",
    lookupId: "aria2",
    arg: "--version",
    read: (stdout, _path, isLocal) => ({
      version: versionAfterKeyword(stdout, "version"),
      variant: builtLabel(isLocal),
    }),
  },
  deno: {
    binary: "deno",
    lookupId: "deno",
    arg: "--version",
    read: (stdout, _path, isLocal) => ({
      version: versionAfterKeyword(stdout, "deno"),
      variant: builtLabel(isLocal),
    }),
  },
};

async function detectWith(spec: ProbeSpec): Promise<ToolDetection | null> {
  const { binary } = spec;
  try {
    const resolved = await toolRunner().resolveTool(binary);
    if (!resolved.isLocal && !(await resolveSystemToolPath(spec.lookupId))) {
      addLog({
        level: "warn",
        message: `${binary} is unavailable (no app-managed binary and none on PATH)`,
      });
      return null;
    }
    addLog({
      level: "command",
      message: `Checking for ${binary} binary...`,
      command: `${resolved.path} ${spec.arg}`,
    });
    const result = await probe(resolved, binary, spec.arg);
    if (result.code !== 0) {
      addLog({ level: "warn", message: `${binary} version check returned code ${result.code}` });
      return null;
    }
    const path = resolved.isLocal ? resolved.path : await resolveSystemToolPath(spec.lookupId);
    const { version, variant } = spec.read(result.stdout, path ?? "", resolved.isLocal);
    addLog({
      level: "info",
      message: `${binary} ${version} (${variant}) at ${path ?? resolved.path}`,
    });
    return {
      version,
      variant,
      ...(path ? { systemPath: path } : {}),
      isLocal: resolved.isLocal,
      usingFallback: !resolved.isLocal,
    };
  } catch (error) {
    addLog({ level: "error", message: `${binary} check failed: ${errorMessage(error)}` });
    return null;
  }
}

export const detectFfmpeg = () => detectWith(probeSpecs.ffmpeg);
export const detectAria2c = () => detectWith(probeSpecs.aria2);
export const detectDeno = () => detectWith(probeSpecs.deno);

export const detectors: Readonly<Record<ToolId, () => Promise<ToolDetection | null>>> = {
  "yt-dlp": detectYtDlp,
  ffmpeg: detectFfmpeg,
  aria2: detectAria2c,
  deno: detectDeno,
};
