// How tool detection reaches the tools: the engine's resolver, which finds the application's own
// copy, and its runner, which runs a copy to completion. Detection depends only on this seam, so
// tests hand in a scripted runner.

import type { ToolRunner } from "../engine/formats";
import { resolveTool, runTool } from "../engine/toolInvocation";
import type { ToolInvocation } from "../engine/types";

export type { ToolRunner } from "../engine/formats";
export type { ToolInvocation, ToolRunResult } from "../engine/types";

const engineRunner: ToolRunner = { resolveTool, runTool };
let runner: ToolRunner = engineRunner;

/** The invocation of the copy the system PATH gives for a bare program name. */
export function systemInvocation(binaryName: string): ToolInvocation {
  return { command: binaryName, path: binaryName, isLocal: false };
}

export function toolRunner(): ToolRunner {
  return runner;
}

/** Test seam: replaces the runner; null restores the engine's. */
export function setToolRunnerForTest(next: ToolRunner | null): void {
  runner = next ?? engineRunner;
}
