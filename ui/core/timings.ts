// Start-up marks of the front end, joined with the host's own setup time into one summary that
// the Settings screen, the diagnostics and the support texts show. Nothing here steers behaviour.

import { isDemoMode, isDesktopShell, startupTimings } from "./commands";

export interface StartupMark {
  name: string;
  ms: number;
}

export interface StartupSummary {
  nativeSetupCompleteMs: number | null;
  marks: StartupMark[];
  capturedAt: string;
}

export interface StartupPerformance {
  available: boolean;
  nativeSetupCompleteMs: number | null;
  firstUsableFrameMs: number | null;
  persistenceCriticalReadyMs: number | null;
  marks: StartupMark[];
  capturedAt: string | null;
}

let marks: StartupMark[] = [];
let nativeSetupMs: number | null = null;
let capturedAt: string | null = null;
const subscribers = new Set<(summary: StartupSummary | null) => void>();

function notifySubscribers(): void {
  const summary = getStartupSummary();
  for (const listener of [...subscribers]) listener(summary);
}

export function markStartup(name: string): void {
  marks.push({ name, ms: Math.round(performance.now()) });
  // Also on the page's performance timeline, beside its paint entries, for profiles of the start.
  performance.mark(name);
  if (capturedAt !== null) notifySubscribers();
}

export function getStartupSummary(): StartupSummary | null {
  if (marks.length === 0 && nativeSetupMs === null) return null;
  return {
    nativeSetupCompleteMs: nativeSetupMs,
    marks: [...marks],
    capturedAt: capturedAt ?? new Date().toISOString(),
  };
}

export async function finalizeStartupSummary(): Promise<StartupSummary | null> {
  if (isDemoMode()) {
    capturedAt = new Date().toISOString();
    const summary = getStartupSummary();
    if (summary) {
      notifySubscribers();
      console.info("[startup] demo summary", summary);
      return summary;
    }
  }
  // The host's setup time never changes once known, so later summaries don't ask again.
  if (!isDesktopShell()) {
    nativeSetupMs = null;
  } else if (nativeSetupMs === null) {
    try {
      const reply = await startupTimings();
      nativeSetupMs = typeof reply?.setupCompleteMs === "number" ? reply.setupCompleteMs : null;
    } catch {
      nativeSetupMs = null;
    }
  }
  capturedAt = new Date().toISOString();
  const summary = getStartupSummary();
  notifySubscribers();
  console.info("[startup] summary", summary);
  return summary;
}

export function subscribeStartupSummary(
  listener: (summary: StartupSummary | null) => void,
): () => void {
  subscribers.add(listener);
  return () => {
    subscribers.delete(listener);
  };
}

export function startupMarkMs(summary: StartupSummary | null, name: string): number | null {
  return summary?.marks.find((mark) => mark.name === name)?.ms ?? null;
}

export function getStartupPerformance(): StartupPerformance {
  const summary = getStartupSummary();
  if (!summary) {
    return {
      available: false,
      nativeSetupCompleteMs: null,
      firstUsableFrameMs: null,
      persistenceCriticalReadyMs: null,
      marks: [],
      capturedAt: null,
    };
  }
  return {
    available: true,
    nativeSetupCompleteMs: summary.nativeSetupCompleteMs,
    firstUsableFrameMs: startupMarkMs(summary, "first-usable-frame"),
    persistenceCriticalReadyMs: startupMarkMs(summary, "persistence-critical-ready"),
    marks: summary.marks,
    capturedAt: summary.capturedAt,
  };
}

export function formatStartupMs(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "n/a";
  return `${Math.round(value)}ms`;
}

export function formatPerformanceReport(
  summary: StartupSummary | null = getStartupSummary(),
): string {
  if (!summary)
    return ["Quorvex performance report", "Startup timings: not available yet"].join("\n");
  const lines = [
    "Quorvex performance report",
    `Captured at: ${summary.capturedAt}`,
    `- First usable frame: ${formatStartupMs(startupMarkMs(summary, "first-usable-frame"))}`,
    `- Native setup: ${formatStartupMs(summary.nativeSetupCompleteMs)}`,
    `- Persistence ready: ${formatStartupMs(startupMarkMs(summary, "persistence-critical-ready"))}`,
    "",
    "All marks:",
  ];
  if (summary.marks.length === 0) lines.push("- No marks recorded");
  for (const mark of summary.marks) lines.push(`- ${mark.name}: ${mark.ms}ms`);
  return lines.join("\n");
}

/** The sample timings of the demo presentation. */
export function seedDemoTimings(): void {
  marks = [
    { name: "first-usable-frame", ms: 186 },
    { name: "persistence-critical-ready", ms: 248 },
    { name: "tools-ready", ms: 312 },
    { name: "ui-idle", ms: 340 },
  ];
  nativeSetupMs = 54;
  capturedAt = new Date().toISOString();
  notifySubscribers();
}

/** Test seam: forgets every mark, as after a page load. */
export function resetStartupTimingsForTest(): void {
  marks = [];
  nativeSetupMs = null;
  capturedAt = null;
  subscribers.clear();
}
export { isDesktopShell } from "./commands";
