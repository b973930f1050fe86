// The clipboard actions that Settings and Logs share: the support info text, and copying any
// text with a success toast.

import { toast } from "sonner";
import { buildSupportInfo, currentPackageLabel, osLabel } from "./supportInfo";

/** The web view's clipboard; rejects where the page has none. */
export async function writeClipboardText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error("The clipboard is unavailable");
  await navigator.clipboard.writeText(text);
}

/** The support info for a version text; "..." (not known yet) is written as "unknown". */
export async function supportInfoText(version: string): Promise<string> {
  const shown = version && version !== "..." ? version : "unknown";
  return buildSupportInfo(shown, currentPackageLabel(), await osLabel());
}

/** Copies the support info; a failure rejects after the error toast. */
export async function copySupportInfo(version: string): Promise<void> {
  try {
    await writeClipboardText(await supportInfoText(version));
  } catch (error) {
    toast.error("Could not copy support info");
    throw error;
  }
  toast.success("Support info copied", {
    description: "Paste it into a GitHub issue if you need help.",
  });
}
