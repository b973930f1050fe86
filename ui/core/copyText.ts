// Copying a text for the user (an error, a report, support info): trimmed, through the web
// view's clipboard, with the outcome told as a toast.

import { toast } from "sonner";
import { errorMessage } from "./commands";

/** Answers whether the text reached the clipboard; an empty text is refused. */
export async function copyTextToClipboard(
  text: string,
  successText = "Copied to clipboard",
): Promise<boolean> {
  const trimmed = text.trim();
  if (trimmed === "") {
    toast.error("Nothing to copy");
    return false;
  }
  try {
    await navigator.clipboard.writeText(trimmed);
    toast.success(successText);
    return true;
  } catch (error) {
    toast.error(`Copy failed: ${errorMessage(error)}`);
    return false;
  }
}
