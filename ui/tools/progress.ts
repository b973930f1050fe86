// Turning the host's "download-progress" events of a tool run into what the transfer panels show:
// a percent per tool, the overall percent, the stage, and a few log lines. Shared by the Tools
// screen's transfer dialog and the setup prompt.

import type { ToolBatchResult } from "../core/hostCommands";

export const MAX_RUN_LOG_LINES = 80;

export interface ToolProgressPayload {
  tool: string;
  percentage: number;
  status: string;
}

export interface RunProgress {
  targets: string[];
  toolProgress: Record<string, number>;
  currentTool?: string;
  stage: string;
  overall: number;
  /** Per tool, the stage and tens of the percent of the last log line pushed for it. */
  lastLogged: Record<string, { stage: string; tens: number }>;
}

export function startProgress(targets: string[], stage = "Preparing..."): RunProgress {
  return {
    targets,
    toolProgress: Object.fromEntries(targets.map((id) => [id, 0])),
    currentTool: targets[0],
    stage,
    overall: 0,
    lastLogged: {},
  };
}

/** The payload when it names a tool; a percentage that is not a finite number counts as 0. */
export function readProgressPayload(payload: unknown): ToolProgressPayload | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { tool, percentage, status } = payload as Record<string, unknown>;
  if (typeof tool !== "string" || tool === "") return null;
  return {
    tool,
    percentage: typeof percentage === "number" && Number.isFinite(percentage) ? percentage : 0,
    status: typeof status === "string" ? status : "",
  };
}

export function overallOf(progress: Pick<RunProgress, "targets" | "toolProgress">): number {
  const ids = progress.targets.length > 0 ? progress.targets : Object.keys(progress.toolProgress);
  if (ids.length === 0) return 0;
  return ids.reduce((sum, id) => sum + (progress.toolProgress[id] ?? 0), 0) / ids.length;
}

/**
 * The run after one event, and the log line it adds (only when the stage or the tens of the
 * percent changed for that tool); null when the event is not for this run.
 */
export function applyProgress(
  progress: RunProgress,
  payload: unknown,
  nameOf: (id: string) => string,
): { next: RunProgress; logLine?: string } | null {
  const event = readProgressPayload(payload);
  if (!event) return null;
  if (progress.targets.length > 0 && !progress.targets.includes(event.tool)) return null;
  const percent = Math.min(100, Math.max(0, event.percentage));
  const stage = event.status.trim() || "Working...";
  const toolProgress = { ...progress.toolProgress, [event.tool]: percent };
  const tens = Math.floor(percent / 10) * 10;
  const last = progress.lastLogged[event.tool];
  const changed = !last || last.stage !== stage || last.tens !== tens;
  const next: RunProgress = {
    ...progress,
    toolProgress,
    currentTool: event.tool,
    stage,
    overall: overallOf({ targets: progress.targets, toolProgress }),
    lastLogged: changed
      ? { ...progress.lastLogged, [event.tool]: { stage, tens } }
      : progress.lastLogged,
  };
  return changed
    ? { next, logLine: `[${nameOf(event.tool)}] ${stage} (${Math.round(percent)}%)` }
    : { next };
}

/** Adds a trimmed line unless it is empty or repeats the last one; keeps the newest 80. */
export function appendRunLog(lines: readonly string[], line: string): string[] {
  const text = line.trim();
  if (text === "" || lines[lines.length - 1] === text) return lines as string[];
  return [...lines, text].slice(-MAX_RUN_LOG_LINES);
}

/** One line for the failures of a batch: the summary when nothing failed. */
export function summarizeToolFailures(
  result: ToolBatchResult,
  nameOf: (id: string) => string,
): string {
  const failed = result.results.filter((item) => !item.success);
  if (failed.length === 0) return result.summary;
  const [first] = failed;
  if (failed.length === 1) return `${nameOf(first.tool)} failed: ${first.message}`;
  return `${failed.length} tools failed. First issue: ${nameOf(first.tool)} — ${first.message}`;
}

/** The log lines that report a batch: successes by their message, failures marked as such. */
export function batchResultLines(
  result: ToolBatchResult,
  nameOf: (id: string) => string,
): string[] {
  return result.results.map((item) =>
    item.success
      ? `[${nameOf(item.tool)}] ${item.message}`
      : `[${nameOf(item.tool)}] Failed: ${item.message}`,
  );
}
