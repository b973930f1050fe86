// The Tools screen: the four outside tools with their state and actions, checking and updating
// all of them at once, cleaning up backups, and the dialog of the running transfer.

import { useEffect, useRef, useState } from "react";
import { Loader2, RefreshCw, Trash2, Download } from "lucide-react";
import { isDemoMode } from "../core/commands";
import { Button, ScreenHeader } from "../core/ui";
import { useAttentionStore } from "../core/attention";
import { checkAll, useToolOperations } from "./operations";
import { refreshBackupMarks } from "./refresh";
import { ToolRow } from "./ToolRow";
import { ToolTransferDialog } from "./ToolTransferDialog";
import { useDownloadProgressEvents } from "./TransferPanels";
import { getAppMode, useToolsStore } from "./toolsStore";
import { applyTransferProgress, isTransferActive, useTransferStore } from "./transfer";
import { SPOTLIGHT_MS } from "../core/navigation";

interface Spotlight {
  token: number;
  toolId?: string;
  reason: string;
}

/** Shows the tool an attention target points at: scrolled into view and marked for a while. */
function useSpotlight(): Spotlight | null {
  const target = useAttentionStore((state) => state.target);
  const [spotlight, setSpotlight] = useState<Spotlight | null>(null);
  // The target is cleared as soon as it is taken, so these timers must outlive that change; they
  // end with the screen.
  const timers = useRef<{ timeouts: number[]; frames: number[] }>({ timeouts: [], frames: [] });
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.timeouts.forEach((id) => clearTimeout(id));
      pending.frames.forEach((id) => cancelAnimationFrame(id));
    };
  }, []);
  useEffect(() => {
    if (!target || target.screen !== "tools") return;
    const next: Spotlight = {
      token: target.token,
      reason: target.reason,
      toolId: target.targetType === "tool" ? target.targetId : undefined,
    };
    useAttentionStore.getState().clearTarget(target.token);
    const { timeouts, frames } = timers.current;
    timeouts.push(
      window.setTimeout(() => {
        setSpotlight(next);
        frames.push(requestAnimationFrame(() => scrollToTool(next.toolId)));
      }, 0),
      window.setTimeout(
        () => setSpotlight((current) => (current?.token === next.token ? null : current)),
        SPOTLIGHT_MS,
      ),
    );
  }, [target]);
  return spotlight;
}

function scrollToTool(toolId: string | undefined): void {
  const row = toolId ? document.querySelector(`[data-tool-id="${CSS.escape(toolId)}"]`) : null;
  if (row) row.scrollIntoView({ behavior: "smooth", block: "center" });
  else document.querySelector("[data-tools-list]")?.scrollTo({ top: 0, behavior: "smooth" });
}

function useFirstShowing(): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    void refreshBackupMarks();
    if (!isDemoMode()) void checkAll();
  }, []);
}

function EditionNote() {
  const mode = getAppMode();
  if (mode === "FULL") return null;
  return (
    <p className="text-xs text-muted-foreground">
      <strong>{mode === "PORTABLE" ? "Portable Mode" : "Lite Mode"}</strong> —{" "}
      {mode === "PORTABLE"
        ? "Tools are stored in the portable-data bin folder beside the app."
        : "Tools are downloaded to the bin folder of your data folder."}{" "}
      Use the overflow menu to set custom paths or visit tool websites.
    </p>
  );
}

export default function ToolsScreen() {
  const tools = useToolsStore((state) => state.tools);
  const operations = useToolOperations();
  const { busyTools, isCheckingAll, actionableCount, anyBusy, hasAnyBackup } = operations;
  const transferActive = useTransferStore((state) => isTransferActive(state));
  const spotlight = useSpotlight();
  useDownloadProgressEvents(applyTransferProgress);
  useFirstShowing();

  return (
    <section aria-label="Tools" className="flex h-full flex-col">
      <div className="border-b border-border px-6 py-4">
        <ScreenHeader
          title="Tools"
          subtitle="External binaries for downloading and processing media."
          actions={
            <>
              {hasAnyBackup && (
                <Button
                  size="sm"
                  disabled={anyBusy}
                  onClick={() => void operations.handleCleanupAll()}
                >
                  <Trash2 className="h-3.5 w-3.5" />
                  Clean up backups
                </Button>
              )}
              <Button
                size="sm"
                disabled={isCheckingAll || anyBusy}
                onClick={() => void operations.checkAll()}
              >
                {isCheckingAll ? (
                  <Loader2 className="h-3.5 w-3.5 animate-spin" />
                ) : (
                  <RefreshCw className="h-3.5 w-3.5" />
                )}
                Check All
              </Button>
              {actionableCount > 0 && (
                <Button
                  size="sm"
                  variant="primary"
                  disabled={anyBusy || transferActive}
                  onClick={() => void operations.updateAll()}
                >
                  <Download className="h-3.5 w-3.5" />
                  Update All
                </Button>
              )}
            </>
          }
        />
      </div>
      <div data-tools-list className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        <ul className="flex flex-col gap-2">
          {tools.map((record) => (
            <ToolRow
              key={record.id}
              record={record}
              busy={(busyTools[record.id] ?? 0) > 0}
              transferActive={transferActive}
              spotlight={spotlight && spotlight.toolId === record.id ? spotlight.reason : undefined}
            />
          ))}
        </ul>
        <div className="mt-4">
          <EditionNote />
        </div>
      </div>
      <ToolTransferDialog />
    </section>
  );
}
