// What the last application update check found, for the sidebar mark, the tray and About.

import { create } from "zustand";

export interface InstallContext {
  installerType: string;
  installScope: string;
  installDir: string | null;
  uninstallCommand: string | null;
  detectedFrom: string | null;
  registryKey: string | null;
}

export interface AppUpdateRecord {
  version: string;
  releaseUrl: string | null;
  downloadUrl?: string | null;
  assetName?: string | null;
  checksumUrl?: string | null;
}

interface AppUpdateState {
  latestVersion: string | null;
  releaseUrl: string | null;
  downloadUrl: string | null;
  assetName: string | null;
  checksumUrl: string | null;
  installContext: InstallContext | null;
  updateAvailable: boolean;
  dismissed: boolean;
  setInstallContext: (context: InstallContext | null) => void;
  setUpdate: (update: AppUpdateRecord) => void;
  dismiss: () => void;
}

export const useAppUpdateStore = create<AppUpdateState>()((set) => ({
  latestVersion: null,
  releaseUrl: null,
  downloadUrl: null,
  assetName: null,
  checksumUrl: null,
  installContext: null,
  updateAvailable: false,
  dismissed: false,
  setInstallContext: (installContext) => set({ installContext }),
  setUpdate: (update) =>
    set({
      latestVersion: update.version,
      releaseUrl: update.releaseUrl,
      downloadUrl: update.downloadUrl ?? null,
      assetName: update.assetName ?? null,
      checksumUrl: update.checksumUrl ?? null,
      updateAvailable: true,
      dismissed: false,
    }),
  dismiss: () => set({ dismissed: true }),
}));

/** Forgets a found update; the install context stays. */
export function clearAppUpdate(): void {
  useAppUpdateStore.setState({
    updateAvailable: false,
    dismissed: false,
    latestVersion: null,
    releaseUrl: null,
    downloadUrl: null,
    assetName: null,
    checksumUrl: null,
  });
}
