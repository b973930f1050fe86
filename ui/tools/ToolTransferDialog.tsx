// The dialog of the running tool transfer. Closing it while the transfer runs only hides it: the
// transfer goes on, and a failure is reported by a toast.

import { useEffect } from "react";
import { Loader2 } from "lucide-react";
import { Button, Dialog } from "../core/ui";
import {
  RunError,
  ToolBatchResultPanel,
  ToolTransferProgress,
  useToolNames,
} from "./TransferPanels";
import { toolLabel } from "./toolInfo";
import {
  closeTransferDialog,
  handleDismiss,
  setTransferDialogMounted,
  useTransferStore,
} from "./transfer";

export function ToolTransferDialog() {
  const state = useTransferStore();
  const names = useToolNames();
  useEffect(() => {
    setTransferDialogMounted(true);
    return () => setTransferDialogMounted(false);
  }, []);
  const failed = state.modalError !== undefined;
  const current = state.currentTool;

  let subtitle = "Preparing transfer...";
  if (state.modalDone) subtitle = "Download complete — restart to apply";
  else if (failed) subtitle = "Something went wrong";
  else if (current)
    subtitle = `${toolLabel(names[current] ?? current, state.modalToolVersions[current])}: ${state.modalCurrentStatus}`;

  const footer = state.modalDone ? (
    <span className="flex items-center gap-2 text-sm text-muted-foreground">
      <Loader2 className="h-4 w-4 animate-spin" />
      Restarting...
    </span>
  ) : failed ? (
    <Button variant="primary" onClick={handleDismiss}>
      Dismiss
    </Button>
  ) : undefined;

  return (
    <Dialog
      open={state.modalOpen}
      onOpenChange={(open) => !open && closeTransferDialog()}
      title={state.modalTitle}
      description={subtitle}
      footer={footer}
    >
      {failed ? (
        <div className="flex flex-col gap-3">
          <RunError error={state.modalError!} />
          {state.modalBatchResult && (
            <ToolBatchResultPanel result={state.modalBatchResult} names={names} />
          )}
        </div>
      ) : (
        <ToolTransferProgress
          overallPercent={state.modalProgress}
          currentTool={current}
          stage={state.modalCurrentStatus}
          toolIds={state.modalTargetToolIds}
          toolProgress={state.modalToolProgress}
          names={names}
          versions={state.modalToolVersions}
          logLines={state.modalLogs}
          emptyLogLabel="Initializing transfer..."
        />
      )}
    </Dialog>
  );
}
