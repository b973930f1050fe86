// The dialog that sets up the managed tools in the editions that bring their own. It opens while
// tools are missing (and cannot be closed while yt-dlp is one of them), installs them in one run,
// and restarts the application when that worked.

import { useEffect } from "react";
import { Check } from "lucide-react";
import { Button, cx, Dialog } from "../core/ui";
import {
  applySetupProgress,
  closePrompt,
  downloadSizeMb,
  installMissingTools,
  isPromptOpen,
  maybeAutoInstall,
  probeMissingTools,
  refreshTargetVersions,
  useSetupPromptStore,
} from "./setupPrompt";
import {
  RunError,
  useDownloadProgressEvents,
  ToolBatchResultPanel,
  ToolTransferProgress,
  useToolNames,
} from "./TransferPanels";
import { toolDownloadSizesMb } from "./toolInfo";
import { getAppMode, useToolsStore } from "./toolsStore";

/** A change of any record's status or fallback flag asks the host again. */
function useProbe(): void {
  const signature = useToolsStore((state) =>
    state.tools.map((tool) => `${tool.status}:${tool.usingFallback === true}`).join("|"),
  );
  useEffect(() => {
    void probeMissingTools();
  }, [signature]);
}

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

export default function ToolsSetupPrompt() {
  const state = useSetupPromptStore();
  const tools = useToolsStore((s) => s.tools);
  const names = useToolNames();
  useProbe();
  useDownloadProgressEvents(applySetupProgress);

  const missingKey = state.missing?.join(",");
  useEffect(() => {
    void refreshTargetVersions();
    void maybeAutoInstall();
  }, [missingKey]);

  const open = isPromptOpen(state);
  const missing = state.missing ?? [];
  const ytDlpMissing = missing.includes("yt-dlp");
  const ytDlpFallback = tools.find((tool) => tool.id === "yt-dlp")?.usingFallback === true;
  const failed = state.error !== undefined;
  const portable = getAppMode() === "PORTABLE";
  const runTargets = failed && state.progress.targets.length > 0 ? state.progress.targets : missing;
  const sizeMb = downloadSizeMb(missing);

  let title = portable ? "Portable Setup" : "Full Mode Setup";
  if (state.installing) title = "Setting Up Tools";
  else if (ytDlpMissing) title = "yt-dlp Required";

  let subtitle = portable
    ? "Portable mode manages its own local toolset beside the app. Missing bundled binaries will be installed now."
    : "Full mode manages its own local toolset. Missing app-managed binaries will be installed now.";
  if (state.installing) subtitle = "Installing your local tool bundle...";
  else if (ytDlpMissing)
    subtitle = ytDlpFallback
      ? "App-managed yt-dlp is missing. A system/PATH fallback was found, but Full/Portable mode still requires a local copy. Download again to continue."
      : "App-managed yt-dlp is missing or unavailable. Download again to restore the required local binary.";

  let installLabel = `Install (${sizeMb}MB)`;
  if (failed) installLabel = "Retry Install";
  else if (ytDlpMissing) installLabel = "Download again";

  const footer = state.installing ? undefined : (
    <>
      {!ytDlpMissing && <Button onClick={() => closePrompt()}>Close</Button>}
      <Button
        variant="primary"
        disabled={state.missing === null || runTargets.length === 0}
        onClick={() => void installMissingTools()}
      >
        {installLabel}
      </Button>
    </>
  );

  let body;
  if (state.installing) {
    body = (
      <ToolTransferProgress
        overallPercent={state.progress.overall}
        currentTool={state.progress.currentTool}
        stage={state.progress.stage}
        toolIds={state.progress.targets}
        toolProgress={state.progress.toolProgress}
        names={names}
        versions={state.targetVersions}
        logLines={state.logs}
        emptyLogLabel="Waiting for tool download events..."
      />
    );
  } else if (failed) {
    body = (
      <div className="flex flex-col gap-3">
        <RunError error={state.error!} />
        <p className="text-xs text-muted-foreground">
          Retry when ready. The setup modal will stay single-run; it will not spawn extra success
          dialogs after restart.
        </p>
        {state.batchResult && <ToolBatchResultPanel result={state.batchResult} names={names} />}
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-3 text-sm">
        <dl className="grid grid-cols-2 gap-3 rounded-md border border-border p-3">
          <div>
            <dt className="text-xs text-muted-foreground">Pending Tools</dt>
            <dd className="font-medium">{plural(missing.length, "tool")} need local setup</dd>
          </div>
          <div>
            <dt className="text-xs text-muted-foreground">Download Size</dt>
            <dd className="font-medium">{sizeMb}MB</dd>
          </div>
        </dl>
        <ul className="grid grid-cols-2 gap-2">
          {tools.map((tool) => {
            const isMissing = missing.includes(tool.id);
            const version = state.targetVersions[tool.id];
            const detail = isMissing
              ? version
                ? `Will install v${version}`
                : "Latest version will be installed"
              : tool.version || "Already available";
            return (
              <li
                key={tool.id}
                className={cx(
                  "rounded-md border p-2",
                  isMissing ? "border-primary/40" : "border-border",
                )}
              >
                <div className="flex items-center gap-1.5 font-medium">
                  {tool.name}
                  {!isMissing && (
                    <Check className="h-3.5 w-3.5 text-emerald-600" aria-label="available" />
                  )}
                </div>
                <div className="text-xs text-muted-foreground">
                  {toolDownloadSizesMb[tool.id]}MB · {detail}
                </div>
              </li>
            );
          })}
        </ul>
      </div>
    );
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && closePrompt()}
      title={title}
      description={subtitle}
      footer={footer}
      showClose={!state.installing && !ytDlpMissing}
    >
      {body}
    </Dialog>
  );
}
