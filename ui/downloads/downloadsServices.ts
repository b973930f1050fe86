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
  /** The folder dialog; null when cancelled. */
  pickFolder: (defaultPath: string | undefined) => Promise<string | null>;
  fileExists: (path: string) => Promise<boolean>;
  openFile: (path: string) => Promise<void>;
}

/**
 * Runs the tasks handed to it at most `limit` at a time, in the order they came; a task that
 * fails frees its place like one that succeeds.
 */
export function limitConcurrency(limit: number): (task: () => Promise<unknown>) => void {
  let running = 0;
  const waiting: Array<() => Promise<unknown>> = [];
  const next = () => {
    while (running < limit && waiting.length > 0) {
      const task = waiting.shift()!;
      running += 1;
      void Promise.resolve()
        .then(task)
        .catch(() => {})
        .finally(() => {
          running -= 1;
          next();
        });
    }
  };
  return (task) => {
    waiting.push(task);
    next();
  };
}

// Each metadata step runs yt-dlp and may run ffmpeg: a playlist of 400 items added at once must
// not start 800 processes side by side.
const METADATA_STEPS_AT_ONCE = 2;
const metadataSlot = limitConcurrency(METADATA_STEPS_AT_ONCE);

export const defaultDownloadsServices: DownloadsServices = {
  readClipboardText: readTextFromClipboard,
  watchClipboard,
  checkUrlSupport,
  probeMediaMetadata,
  listPlaylist,
  fetchJobMetadata: (jobId) =>
    metadataSlot(() => rootServices().fetchJobMetadata?.(jobId) ?? Promise.resolve()),
  pickFolder: async (defaultPath) => {
    const picked = await dialog.open({ directory: true, multiple: false, defaultPath });
    return typeof picked === "string" ? picked : null;
  },
  fileExists: fs.exists,
  openFile: async (path) => {
    await openFileWithFallbacks(path);
  },
};

export const DownloadsServicesContext = createContext<DownloadsServices>(defaultDownloadsServices);

export function useDownloadsServices(): DownloadsServices {
  return useContext(DownloadsServicesContext);
}
