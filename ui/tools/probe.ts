// How tool detection reaches the tools: the resolver that finds the application's own copy and the
// runner that runs a copy to completion. Detection depends only on this small seam, so tests hand
// in a scripted runner and the app hands in the engine's.

import { invoke } from "../core/bridge";
import { getAppPaths } from "../core/commands";
import { Command } from "../core/shell";
import { getAppMode } from "./toolsStore";

export interface ToolInvocation {
  command: string;
  path: string;
  isLocal: boolean;
}

export interface ToolRunResult {
  code: number | null;
  stdout: string;
  stderr: string;
}

export interface ToolRunner {
  resolveTool(binaryName: string): Promise<ToolInvocation>;
  runTool(
    invocation: ToolInvocation,
    binaryName: string,
    args: string[],
    options: { timeoutMs?: number },
  ): Promise<ToolRunResult>;
}

/** The invocation of the copy the system PATH gives for a bare program name. */
export function systemInvocation(binaryName: string): ToolInvocation {
  return { command: binaryName, path: binaryName, isLocal: false };
}

async function resolveTool(binaryName: string): Promise<ToolInvocation> {
  try {
    const paths = await getAppPaths();
    const found = await invoke<string | null>("resolve_app_bin_tool", { binaryName });
    if (typeof found !== "string" || found === "") return systemInvocation(binaryName);
    const portable = paths.isPortable || getAppMode() === "PORTABLE";
    return {
      command: `${portable ? "portable-" : "local-"}${binaryName}`,
      path: found,
      isLocal: true,
    };
  } catch {
    return systemInvocation(binaryName);
  }
}

async function runTool(
  invocation: ToolInvocation,
  binaryName: string,
  args: string[],
  options: { timeoutMs?: number },
): Promise<ToolRunResult> {
  if (invocation.isLocal)
    return invoke<ToolRunResult>("run_app_bin_tool", {
      binaryName,
      args,
      env: null,
      timeoutMs: options.timeoutMs ?? null,
    });
  const run = Command.create(invocation.command, args)
    .execute()
    .then((output) => ({ code: output.code, stdout: output.stdout, stderr: output.stderr }));
  if (!options.timeoutMs) return run;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(`Timed out after ${options.timeoutMs}ms`), options.timeoutMs);
  });
  return Promise.race([run, limit]).finally(() => clearTimeout(timer));
}

let runner: ToolRunner = { resolveTool, runTool };

export function toolRunner(): ToolRunner {
  return runner;
}

/** Test seam: replaces the runner; null restores the app's own. */
export function setToolRunnerForTest(next: ToolRunner | null): void {
  runner = next ?? { resolveTool, runTool };
}
