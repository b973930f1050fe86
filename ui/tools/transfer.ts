// The one tool transfer that may run at a time and the dialog that shows it. The state lives in a
// module store rather than in the Tools screen, so the lock holds when the screen is left while a
// transfer runs, and a transfer that fails out of sight is still reported once.

import { toast } from "sonner";
import { create } from "zustand";
import type { ToolBatchResult } from "../core/hostCommands";
import {
  appendRunLog,
  applyProgress,
  overallOf,
  startProgress,
  type RunProgress,
} from "./progress";
import { useToolsStore } from "./toolsStore";

export interface TransferState {
  modalOpen: boolean;
  modalTitle: string;
  modalProgress: number;
  modalLogs: string[];
  modalError?: string;
  modalBatchResult?: ToolBatchResult;
  modalDone: boolean;
  runStarted: boolean;
  modalTargetToolIds: string[];
  modalToolProgress: Record<string, number>;
  modalToolVersions: Record<string, string>;
  currentTool?: string;
  modalCurrentStatus: string;
  locked: boolean;
  lastLogged: RunProgress["lastLogged"];
}

const initialState: TransferState = {
  modalOpen: false,
  modalTitle: "Updating Tools",
  modalProgress: 0,
  modalLogs: [],
  modalDone: false,
  runStarted: false,
  modalTargetToolIds: [],
  modalToolProgress: {},
  modalToolVersions: {},
  modalCurrentStatus: "Preparing...",
  locked: false,
  lastLogged: {},
};

export const useTransferStore = create<TransferState>()(() => ({ ...initialState }));

/** A run has begun and is neither done nor failed. */
export function isTransferActive(state: TransferState = useTransferStore.getState()): boolean {
  return state.runStarted && !state.modalDone && state.modalError === undefined;
}

export function toolName(id: string): string {
  return useToolsStore.getState().tools.find((tool) => tool.id === id)?.name ?? id;
}

/**
 * Takes the lock for a run that is shown elsewhere (the setup prompt); false while another run
 * holds it. The host has no lock of its own: two installs at once would write the same files.
 */
export function acquireTransferLock(): boolean {
  if (useTransferStore.getState().locked) return false;
  useTransferStore.setState({ locked: true });
  return true;
}

export function releaseTransferLock(): void {
  useTransferStore.setState({ locked: false });
}

/** Takes the lock and opens the dialog for a new run; false while another run holds the lock. */
export function beginTransferModal(
  title: string,
  ids: string[],
  initialLogs: string[] = [],
  versions: Record<string, string> = {},
): boolean {
  if (useTransferStore.getState().locked) return false;
  const progress = startProgress(ids);
  useTransferStore.setState(
    {
      ...initialState,
      locked: true,
      modalTitle: title,
      modalTargetToolIds: ids,
      modalToolProgress: progress.toolProgress,
      modalToolVersions: versions,
      currentTool: progress.currentTool,
      modalCurrentStatus: progress.stage,
      modalLogs: initialLogs.reduce(appendRunLog, [] as string[]),
      runStarted: true,
      modalOpen: true,
    },
    true,
  );
  return true;
}

export function pushModalLog(line: string): void {
  useTransferStore.setState((state) => ({ modalLogs: appendRunLog(state.modalLogs, line) }));
}

export const setModalStatus = (modalCurrentStatus: string) =>
  useTransferStore.setState({ modalCurrentStatus });
export const setModalToolVersions = (modalToolVersions: Record<string, string>) =>
  useTransferStore.setState({ modalToolVersions });
export const setModalBatchResult = (modalBatchResult: ToolBatchResult) =>
  useTransferStore.setState({ modalBatchResult });
export const setModalOpen = (modalOpen: boolean) => useTransferStore.setState({ modalOpen });

/** Sets tools' percents (the overall one is their mean over the run's targets). */
export function setToolProgress(percents: Record<string, number>): void {
  useTransferStore.setState((state) => {
    const modalToolProgress = { ...state.modalToolProgress, ...percents };
    return {
      modalToolProgress,
      modalProgress: overallOf({
        targets: state.modalTargetToolIds,
        toolProgress: modalToolProgress,
      }),
    };
  });
}

/** The run succeeded; a restart follows. Frees the lock. */
export function markTransferDone(): void {
  useTransferStore.setState({ modalDone: true, locked: false });
}

/** The run failed. Frees the lock; the dialog stays until dismissed. */
export function failTransfer(error: string): void {
  useTransferStore.setState({ modalError: error, locked: false });
}

/** Closes the dialog and forgets the run. */
export function handleDismiss(): void {
  useTransferStore.setState({ ...initialState }, true);
}

/** Closing the dialog leaves a running transfer going in the background; otherwise dismisses. */
export function closeTransferDialog(): void {
  if (!isTransferActive()) return handleDismiss();
  setModalOpen(false);
  toast.info("Update is still running in background.");
}

/** One "download-progress" event; ignored unless a run is active and it is for one of its tools. */
export function applyTransferProgress(payload: unknown): void {
  const state = useTransferStore.getState();
  if (!isTransferActive(state)) return;
  const applied = applyProgress(
    {
      targets: state.modalTargetToolIds,
      toolProgress: state.modalToolProgress,
      currentTool: state.currentTool,
      stage: state.modalCurrentStatus,
      overall: state.modalProgress,
      lastLogged: state.lastLogged,
    },
    payload,
    toolName,
  );
  if (!applied) return;
  const { next, logLine } = applied;
  useTransferStore.setState({
    modalToolProgress: next.toolProgress,
    currentTool: next.currentTool,
    modalCurrentStatus: next.stage,
    modalProgress: next.overall,
    lastLogged: next.lastLogged,
    modalLogs: logLine ? appendRunLog(state.modalLogs, logLine) : state.modalLogs,
  });
}

// A run that fails while its dialog is not on screen (closed, or its screen left) is reported
// once per error text.
let reportedError: string | undefined;
let dialogMounted = false;

function reportHiddenFailure(state: TransferState = useTransferStore.getState()): void {
  const failed = state.runStarted && state.modalError !== undefined;
  if (!failed || (state.modalOpen && dialogMounted) || state.modalError === reportedError) return;
  reportedError = state.modalError;
  toast.error(`Background update failed: ${state.modalError}`);
}

useTransferStore.subscribe((state) => reportHiddenFailure(state));

/** The dialog tells when it is on screen; it is only while the Tools screen is shown. */
export function setTransferDialogMounted(mounted: boolean): void {
  dialogMounted = mounted;
  reportHiddenFailure();
}

/** Test seam: forgets the run and the errors already reported. */
export function resetTransferForTest(): void {
  reportedError = undefined;
  dialogMounted = false;
  useTransferStore.setState({ ...initialState }, true);
}
