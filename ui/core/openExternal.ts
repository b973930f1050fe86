// The one way the front end opens an outside address.

import { isDesktopShell } from "./commands";
import { opener } from "./shell";

/** Opens an address in the user's browser: through the shell in the app, a new tab otherwise. */
export async function openExternalUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    await opener.openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
