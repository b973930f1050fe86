// How this copy of Quorvex was installed, as the host works it out: the update check picks the
// release file that fits it, and About and the support texts name it.

import { invoke } from "../core/bridge";
import type { InstallContext } from "./appUpdate";

export const defaultInstallContext: InstallContext = {
  installerType: "unknown",
  installScope: "unknown",
  installDir: null,
  uninstallCommand: null,
  detectedFrom: null,
  registryKey: null,
};

/** The host's answer, or the default when it has none; never fails. */
export async function getInstallContext(): Promise<InstallContext> {
  try {
    const context = await invoke<InstallContext>("get_install_context");
    if (context && typeof context.installerType === "string") return context;
  } catch {
    // Without an answer the update check still runs, offering the release page only.
  }
  return { ...defaultInstallContext };
}

/** How the application was installed, as the support texts and About name it. */
export function packageLabel(installerType: string): string {
  switch (installerType) {
    case "msi":
      return "MSI";
    case "nsis":
      return "NSIS";
    case "portable":
      return "Portable ZIP";
    // The Linux counterpart of the Windows installers.
    case "deb":
      return "DEB";
    case "appimage":
      return "AppImage";
    default:
      return "Package Unknown";
  }
}
