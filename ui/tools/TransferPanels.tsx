// The panels a tool run is shown in, both in the Tools screen's transfer dialog and in the setup
// prompt: progress while it runs, the per-tool outcome when it has ended, and a way to copy the
// error for a bug report.

import { useEffect } from "react";
import { toast } from "sonner";
import { CheckCircle2, Copy, XCircle } from "lucide-react";
import { listen } from "../core/bridge";
import { isDesktopShell } from "../core/commands";
import type { ToolBatchResult } from "../core/hostCommands";
import { Button, ProgressBar } from "../core/ui";
import { toolLabel } from "./toolInfo";
import { useToolsStore } from "./toolsStore";

const VISIBLE_LOG_LINES = 6;

/** Hands the host's "download-progress" events to `apply` while the calling view is shown. */
export function useDownloadProgressEvents(apply: (payload: unknown) => void): void {
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    void listen("download-progress", apply).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [apply]);
}

/** Display names by tool id. */
export function useToolNames(): Record<string, string> {
  const tools = useToolsStore((state) => state.tools);
  return Object.fromEntries(tools.map((tool) => [tool.id, tool.name]));
}

export interface ToolTransferProgressProps {
  overallPercent: number;
  currentTool?: string;
  stage: string;
  toolIds: readonly string[];
  toolProgress: Readonly<Record<string, number>>;
  names: Readonly<Record<string, string>>;
  versions: Readonly<Record<string, string>>;
  logLines: readonly string[];
  emptyLogLabel?: string;
}

const percentText = (value: number) => `${Math.round(value)}%`;

export function ToolTransferProgress({
  overallPercent,
  currentTool,
  stage,
  toolIds,
  toolProgress,
  names,
  versions,
  logLines,
  emptyLogLabel = "Preparing transfer...",
}: ToolTransferProgressProps) {
  const label = (id: string) => toolLabel(names[id] ?? id, versions[id]);
  const current = currentTool ? label(currentTool) : undefined;
  const lines = logLines.slice(-VISIBLE_LOG_LINES);
  return (
    <div className="flex flex-col gap-3 text-sm">
      <section aria-label="Overall Progress">
        <div className="flex items-baseline justify-between gap-3">
          <div className="min-w-0">
            <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">
              Overall Progress
            </div>
            <div className="truncate">{current ? `${current} · ${stage}` : stage}</div>
          </div>
          <span className="shrink-0 font-semibold tabular-nums">{percentText(overallPercent)}</span>
        </div>
        <ProgressBar value={overallPercent} label="Overall Progress" className="mt-2 h-2" />
      </section>

      <dl className="grid grid-cols-2 gap-3 rounded-md border border-border p-3">
        <div className="min-w-0">
          <dt className="text-xs text-muted-foreground">Active Tool</dt>
          <dd className="truncate font-medium">{current ?? "Waiting"}</dd>
        </div>
        <div className="min-w-0">
          <dt className="text-xs text-muted-foreground">Stage</dt>
          <dd className="truncate font-medium">{stage}</dd>
        </div>
      </dl>

      {toolIds.length > 0 && (
        <section aria-label="Tools In This Run" className="flex flex-col gap-2">
          <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">
            Tools In This Run
          </div>
          {toolIds.map((id) => (
            <div key={id}>
              <div className="flex justify-between gap-3 text-xs">
                <span className="truncate">{label(id)}</span>
                <span className="tabular-nums">{percentText(toolProgress[id] ?? 0)}</span>
              </div>
              <ProgressBar value={toolProgress[id] ?? 0} label={label(id)} className="mt-1" />
            </div>
          ))}
        </section>
      )}

      <pre
        aria-label="Transfer log"
        className="max-h-32 overflow-hidden whitespace-pre-wrap break-words rounded-md bg-muted p-2 font-mono text-xs text-muted-foreground"
      >
        {lines.length > 0 ? lines.join("\n") : emptyLogLabel}
      </pre>
    </div>
  );
}

export function ToolBatchResultPanel({
  result,
  names,
}: {
  result: ToolBatchResult;
  names: Readonly<Record<string, string>>;
}) {
  const groups = [
    { title: "Completed", items: result.results.filter((item) => item.success), ok: true },
    { title: "Failed", items: result.results.filter((item) => !item.success), ok: false },
  ].filter((group) => group.items.length > 0);
  return (
    <div className="flex flex-col gap-2 text-sm" aria-label="Batch result">
      <p className="font-medium">{result.summary}</p>
      {groups.map((group) => (
        <section key={group.title} aria-label={group.title}>
          <div className="text-xs font-medium uppercase tracking-wide text-muted-foreground">
            {group.title}
          </div>
          <ul className="mt-1 flex flex-col gap-1">
            {group.items.map((item) => (
              <li key={item.tool} className="flex items-start gap-2">
                {group.ok ? (
                  <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0 text-emerald-600" />
                ) : (
                  <XCircle className="mt-0.5 h-4 w-4 shrink-0 text-destructive" />
                )}
                <span className="min-w-0 break-words">
                  <span className="font-medium">{names[item.tool] ?? item.tool}</span>:{" "}
                  {item.message}
                </span>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

/** The error of a failed run, with a button that copies it. */
export function RunError({ error }: { error: string }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(error);
      toast.success("Error copied");
    } catch (failure) {
      toast.error(`Copy failed: ${failure instanceof Error ? failure.message : String(failure)}`);
    }
  };
  return (
    <div className="flex items-start justify-between gap-3 rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm">
      <p role="alert" className="min-w-0 break-words text-destructive">
        {error}
      </p>
      <Button size="sm" onClick={() => void copy()}>
        <Copy className="h-3.5 w-3.5" />
        Copy error
      </Button>
    </div>
  );
}
