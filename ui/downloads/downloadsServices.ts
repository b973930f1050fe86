// What the Downloads workspace needs of the engine, the host and the desktop shell, gathered in
// one object so that tests hand in fakes and the screens never import a tool runner directly.

import { createContext, useContext } from "react";
import { watchClipboard, type ClipboardWatch } from "../core/clipboardWatch";
import { readTextFromClipboard } from "../core/commands";
import { rootServices } from "../core/services";
import { dialog, fs } from "../core/shell";
import type { PlaylistListing, UrlSupport } from "../engine/types";
import { checkUrlSupport, listPlaylist } from "../engine/linkCheck";
import { openFileWithFallbacks } from "../engine/outputFiles";
import { unusableFolderReason } from "../engine/outputTemplate";
import { probePool } from "../engine/probePool";
import { probeMediaMetadata } from "../engine/probes";
import type { LinkPreview } from "./composeState";

export interface DownloadsServices {
  readClipboardText: () => Promise<string>;
  /** Tells of each change of the clipboard until the answered function is called. */
  watchClipboard: ClipboardWatch;
  /** The yt-dlp link check; answers "unknown" rather than failing. */
  checkUrlSupport: (url: string) => Promise<UrlSupport>;
  /** Rejects with the failure text. */
  probeMediaMetadata: (url: string) => Promise<LinkPreview>;
  /** Rejects with the failure text. */
  listPlaylist: (url: string) => Promise<PlaylistListing>;
  /** Starts the metadata step of a new job; never waited for. */
  fetchJobMetadata: (jobId: string) => void;
  /** The folder dialog; null when cancelled. Rejects a folder downloads cannot use, saying why. */
  pickFolder: (defaultPath: string | undefined) => Promise<string | null>;
  fileExists: (path: string) => Promise<boolean>;
  openFile: (path: string) => Promise<void>;
  /**
   * Waits for this run's detection of yt-dlp, starting it when none has run; the tools store's
   * record reads "Checking" meanwhile and holds the answer afterwards.
   */
  detectYtDlp: () => Promise<void>;
}

// Someone waits on each of these answers; they go before the metadata steps of new jobs.
const urgentProbe =
  <A extends unknown[], T>(probe: (...args: A) => Promise<T>) =>
  (...args: A): Promise<T> =>
    probePool.run(() => probe(...args), { urgent: true });

export const defaultDownloadsServices: DownloadsServices = {
  readClipboardText: readTextFromClipboard,
  watchClipboard,
  checkUrlSupport: urgentProbe(checkUrlSupport),
  probeMediaMetadata: urgentProbe(probeMediaMetadata),
  listPlaylist: urgentProbe(listPlaylist),
  // The root service queues the step in the probe pool; it never rejects.
  fetchJobMetadata: (jobId) => void rootServices().fetchJobMetadata?.(jobId),
  pickFolder: async (defaultPath) => {
    const picked = await dialog.open({ directory: true, multiple: false, defaultPath });
    if (typeof picked !== "string") return null;
    const unusable = unusableFolderReason(picked);
    if (unusable) throw new Error(unusable);
    return picked;
  },
  fileExists: fs.exists,
  openFile: async (path) => {
    await openFileWithFallbacks(path);
  },
  // Loaded on first use: only the quick panel asks, and the Downloads screen that shares these
  // services is the first screen of every start.
  detectYtDlp: async () => (await import("../tools/refresh")).awaitToolDetection("yt-dlp"),
};

export const DownloadsServicesContext = createContext<DownloadsServices>(defaultDownloadsServices);

export function useDownloadsServices(): DownloadsServices {
  return useContext(DownloadsServicesContext);
}
