// Attention targets: a place in the interface to draw the user to, carried by in-app toasts as
// an action and by desktop notifications as a "quorvex://attention" link.

import { create } from "zustand";
import { restoreMainWindow } from "./commands";
import { useAppRuntimeStore } from "./appRuntime";
import { isScreenId, useNavigationStore, type ScreenId } from "./navigation";

export type AttentionScreen = Exclude<ScreenId, "library">;
export type AttentionTargetType = "tool" | "job" | "section";

export interface AttentionTarget {
  screen: AttentionScreen;
  reason: string;
  targetType?: AttentionTargetType;
  targetId?: string;
  section?: "live" | "recent";
  actionLabel?: string;
  token: number;
  createdAt: number;
}

export type AttentionRequest = Omit<AttentionTarget, "token" | "createdAt">;

/** Launch links and notifications may open every screen but the Library. */
export function isAttentionScreen(value: unknown): value is AttentionScreen {
  return isScreenId(value) && value !== "library";
}

let tokenCounter = 0;

interface AttentionState {
  target: AttentionTarget | null;
  setTarget: (target: AttentionRequest) => AttentionTarget;
  clearTarget: (token?: number) => void;
}

export const useAttentionStore = create<AttentionState>()((set, get) => ({
  target: null,
  setTarget: (request) => {
    tokenCounter += 1;
    const target: AttentionTarget = { ...request, token: tokenCounter, createdAt: Date.now() };
    set({ target });
    return target;
  },
  clearTarget: (token) => {
    const current = get().target;
    if (!current) return;
    if (token !== undefined && token !== current.token) return;
    set({ target: null });
  },
}));

export function attentionActionLabel(target: AttentionRequest): string {
  if (target.actionLabel) return target.actionLabel;
  if (target.screen === "tools") return "Open Tools";
  if (target.screen === "downloads") return "Show Download";
  if (target.screen === "settings" && target.targetId === "about") return "Open About";
  if (target.screen === "settings") return "Open Settings";
  return "Open";
}

export async function openAttentionTarget(
  target: AttentionRequest,
  options: { restoreWindow?: boolean } = {},
): Promise<void> {
  useNavigationStore.getState().setScreen(target.screen);
  useAppRuntimeStore.getState().restoreFullMode(target.screen);
  const { token: _token, createdAt: _createdAt, ...request } = target as AttentionTarget;
  useAttentionStore.getState().setTarget({ ...request, actionLabel: attentionActionLabel(target) });
  if (options.restoreWindow) await restoreMainWindow().catch(() => undefined);
}

export function buildAttentionLink(target: AttentionRequest): string {
  const query = new URLSearchParams();
  query.set("screen", target.screen);
  query.set("reason", target.reason);
  for (const key of ["targetType", "targetId", "section", "actionLabel"] as const) {
    const value = target[key];
    if (value) query.set(key, value);
  }
  return `quorvex://attention?${query.toString()}`;
}

/** A target from an attention link's query, or undefined for a malformed or incomplete one. */
export function parseAttentionLink(query: URLSearchParams): AttentionRequest | undefined {
  const screen = query.get("screen");
  const reason = query.get("reason");
  if (!isAttentionScreen(screen)) return undefined;
  if (!reason || reason.trim() === "") return undefined;
  const target: AttentionRequest = { screen, reason };
  const targetType = query.get("targetType");
  if (targetType === "tool" || targetType === "job" || targetType === "section")
    target.targetType = targetType;
  const targetId = query.get("targetId");
  if (targetId && targetId.trim() !== "") target.targetId = targetId;
  const section = query.get("section");
  if (section === "live" || section === "recent") target.section = section;
  const actionLabel = query.get("actionLabel");
  if (actionLabel && actionLabel.trim() !== "") target.actionLabel = actionLabel;
  return target;
}
