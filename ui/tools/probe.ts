// How tool detection reaches the tools: the engine's resolver, which finds the application's own
// copy, and its runner, which runs a copy to completion. Detection depends only on this small
// seam, so tests hand in a scripted runner.

import { resolveTool, runTool } from "../engine/toolInvocation";
import type { ToolInvocation, ToolRunResult } from "../engine/types";

export type { ToolInvocation, ToolRunResult } from "../engine/types";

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

let runner: ToolRunner = { resolveTool, runTool };

export function toolRunner(): ToolRunner {
  return runner;
}

/** Test seam: replaces the runner; null restores the app's own. */
export function setToolRunnerForTest(next: ToolRunner | null): void {
  runner = next ?? { resolveTool, runTool };
}
