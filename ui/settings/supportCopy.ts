// The clipboard actions that Settings and Logs share: the support info text, and copying any
// text with a success toast.

import { useEffect, useState } from "react";
import { toast } from "sonner";
import { buildSupportInfo, currentPackageLabel, osLabel } from "../downloads/supportInfo";

/** The web view's clipboard; rejects where the page has none. */
export async function writeClipboardText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error("The clipboard is unavailable");
  await navigator.clipboard.writeText(text);
}

function supportInfoWith(version: string, os: string): string {
  const shown = version && version !== "..." ? version : "unknown";
  return buildSupportInfo(shown, currentPackageLabel(), os);
}

/** The support info for a version text; "..." (not known yet) is written as "unknown". */
async function supportInfoText(version: string): Promise<string> {
  return supportInfoWith(version, await osLabel());
}

/** The OS label, asked for when a screen that copies the support info opens. */
export function useOsLabel(): string | undefined {
  const [label, setLabel] = useState<string>();
  useEffect(() => {
    let live = true;
    void osLabel().then((found) => live && setLabel(found));
    return () => {
      live = false;
    };
  }, []);
  return label;
}

/**
 * Copies the support info; a failure rejects after the error toast. WebKitGTK refuses a clipboard
 * write once the click that allowed it has been followed by an awaited host call, so the text is
 * written at once from the OS label read when the screen opened; only a click made before that
 * label arrived waits for it.
 */
export async function copySupportInfo(version: string, os: string | undefined): Promise<void> {
  try {
    const text = os === undefined ? await supportInfoText(version) : supportInfoWith(version, os);
    await writeClipboardText(text);
  } catch (error) {
    toast.error("Could not copy support info");
    throw error;
  }
  toast.success("Support info copied", {
    description: "Paste it into a GitHub issue if you need help.",
  });
}
