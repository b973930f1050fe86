// The one way the front end raises a notification: a desktop notification while the window is
// hidden or in the background, an in-app toast otherwise.

import { toast } from "sonner";
import {
  errorText,
  isMainWindowVisible,
  sendNativeWindowsToast,
  type NativeWindowsToastPayload,
} from "./commands";
import { addLog } from "./logs";
import { hideLinkSecrets } from "./secrets";
import { useSettingsStore } from "./settings";
import {
  attentionActionLabel,
  buildAttentionLink,
  openAttentionTarget,
  type AttentionRequest,
} from "./attention";

export type NotifyKind = "info" | "success" | "error";

function pageInForeground(): boolean | null {
  if (typeof document === "undefined") return null;
  return document.visibilityState === "visible" && document.hasFocus();
}

export async function shouldUseNativeNotification(): Promise<boolean> {
  if (pageInForeground() === true) return false;
  try {
    if ((await isMainWindowVisible()) === false) return true;
  } catch {
    // Without an answer the page's own state decides.
  }
  const foreground = pageInForeground();
  return foreground === null ? false : !foreground;
}

export async function sendNativeToast(
  title: string,
  body: string,
  target?: AttentionRequest,
): Promise<void> {
  const payload: NativeWindowsToastPayload = { title, body };
  if (target)
    payload.launch = buildAttentionLink({ ...target, actionLabel: attentionActionLabel(target) });
  try {
    await sendNativeWindowsToast(payload);
  } catch (error) {
    addLog({ level: "warn", message: `Desktop notification failed: ${errorText(error)}` });
  }
}

/**
 * Tells the user something, on the desktop or in the window. A download may be named by its link:
 * its sign-ins never reach the notification server or the screen.
 */
export async function notify(
  title: string,
  body: string,
  kind: NotifyKind = "info",
  target?: AttentionRequest,
): Promise<void> {
  const [shownTitle, shownBody] = [title, body].map(hideLinkSecrets);
  if (await shouldUseNativeNotification()) {
    if (useSettingsStore.getState().settings.notifications)
      await sendNativeToast(shownTitle, shownBody, target);
    return;
  }
  const options = {
    description: shownBody,
    action: target
      ? { label: attentionActionLabel(target), onClick: () => void openAttentionTarget(target) }
      : undefined,
  };
  if (kind === "success") toast.success(shownTitle, options);
  else if (kind === "error") toast.error(shownTitle, options);
  else toast.info(shownTitle, options);
}
