// Remembers the folders outside the app's own where it writes files (exports, the support ZIP,
// media beside the user's files) in the runtime flags, so that the host's next start can remove
// what a write killed part-way left there. Such a file may never be written again, and its next
// write would otherwise be the only time the leftover goes.

import { setCallGate } from "./bridge";
import { getAppPaths } from "./commands";
import { folderOf } from "./pathNames";
import { updateRuntimeFlags } from "./runtimeFlags";

/** The argument that names the file a command writes (through a temporary beside it). */
const WRITTEN_PATH: Record<string, string> = {
  write_text_file: "path",
  "plugin:fs|write_text_file": "path",
  export_diagnostics_zip: "outputPath",
  export_collection_zip: "outputPath",
  download_url_to_file: "dest",
};

/** How many folders the flags keep, the most recent first. */
export const MAX_WRITE_FOLDERS = 20;

const noted = new Set<string>();

function isWithin(folder: string, root: string): boolean {
  return folder === root || folder.startsWith(`${root}/`);
}

/**
 * Records the folder a call is about to write into, before it writes, so the flags name it even
 * when the write is killed: once a run for each folder, and never for the app's own folders,
 * which every start clears anyway. A note that fails holds nothing up.
 */
export function noteWriteFolder(
  cmd: string,
  args: Record<string, unknown>,
): Promise<void> | undefined {
  const key = WRITTEN_PATH[cmd];
  const path = key === undefined ? undefined : args[key];
  if (typeof path !== "string") return undefined;
  const folder = folderOf(path);
  // A file in the root folder is no leftover of the app's to look for at the next start.
  if (folder.length <= 1 || noted.has(folder)) return undefined;
  noted.add(folder);
  return (async () => {
    if (isWithin(folder, (await getAppPaths()).dataDir)) return;
    await updateRuntimeFlags((flags) => {
      const known = Array.isArray(flags.recentWriteFolders) ? flags.recentWriteFolders : [];
      const others = known.filter((item) => typeof item === "string" && item !== folder);
      return { ...flags, recentWriteFolders: [folder, ...others].slice(0, MAX_WRITE_FOLDERS) };
    });
  })().catch(() => undefined);
}

/** Notes the folders of every write from now on. */
export function rememberWriteFolders(): void {
  setCallGate(noteWriteFolder);
}

/** Test seam: forgets the folders noted in this run. */
export function resetWriteFoldersForTest(): void {
  noted.clear();
}
