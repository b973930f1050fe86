// What the History and Library screens do with entries and folders beyond showing them:
// re-download, copy files, delete from disk, export the archive, and pack a folder as a ZIP.
// Each operation reports its outcome as a toast; a failed file or host operation is also logged.

import { toast } from "sonner";
import { deleteFile, errorMessage, writeTextFile } from "../core/commands";
import { exportCollectionZip } from "../core/hostCommands";
import { copyFilesToClipboard, wroteOutputFile } from "../engine/outputFiles";
import { addLog } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { hideLinkSecrets } from "../core/secrets";
import { dialog } from "../core/shell";
import { useJobsStore } from "../engine/jobs";
import { useHistoryStore, type HistoryEntry } from "./historyStore";
import { entryFiles, entryTitleText, outputPathOf, plural, textOf } from "./historyView";
import type { Collection } from "./libraryStore";

function failed(prefix: string, error: unknown, title: string): void {
  const text = errorMessage(error);
  addLog({ level: "error", message: `${prefix}: ${text}` });
  // The jobs store's refusal names the entry's link, which may sign in; the store holds no reader
  // of secrets, which would join the first paint.
  toast.error(title, { description: hideLinkSecrets(text) });
}

/** Adds one job per entry with its link, preset and options; answers how many were queued. */
function queueAgain(entries: readonly HistoryEntry[]): number {
  let queued = 0;
  for (const entry of entries) {
    try {
      useJobsStore.getState().addJob(entry.url, entry.presetId, entry.overrides);
      queued += 1;
    } catch (error) {
      // A hand-edited archive may hold a link that is not a web link; the job store refuses it.
      failed("Re-download refused", error, "Could not queue the download");
    }
  }
  if (queued > 0) useNavigationStore.getState().setScreen("downloads");
  return queued;
}

export function redownloadEntry(entry: HistoryEntry): void {
  if (queueAgain([entry]) > 0)
    toast.success("Re-download queued", { description: entryTitleText(entry) });
}

/** Re-downloads several entries; `message` words the count ("Queued 3 downloads"). */
export function redownloadEntries(
  entries: readonly HistoryEntry[],
  word: "download" | "re-download" = "download",
): void {
  const queued = queueAgain(entries);
  if (queued > 0) toast.success(`Queued ${plural(queued, word)}`);
}

/** The distinct output files of entries, for copying; only those the caller counts as present. */
export function copyablePaths(entries: readonly HistoryEntry[]): string[] {
  return [...new Set(entries.flatMap(entryFiles))];
}

export async function copyEntryFiles(entry: HistoryEntry): Promise<void> {
  try {
    await copyFilesToClipboard(entryFiles(entry));
    toast.success("Copied to clipboard");
  } catch (error) {
    toast.error(`Failed to copy: ${errorMessage(error)}`);
  }
}

/** Copies the files of the shown or checked entries, saying which of the two it was. */
export async function copyListedFiles(
  entries: readonly HistoryEntry[],
  fromSelection: boolean,
): Promise<void> {
  const paths = copyablePaths(entries);
  try {
    await copyFilesToClipboard(paths);
    toast.success(`Copied ${plural(paths.length, "file")}`, {
      description: fromSelection
        ? `${plural(entries.length, "selected item")} copied.`
        : `${plural(entries.length, "filtered item")} copied from the current view.`,
    });
  } catch (error) {
    toast.error(`Failed to copy: ${errorMessage(error)}`);
  }
}

export function removeFromHistory(entry: HistoryEntry): void {
  useHistoryStore.getState().removeEntry(entry.id);
  toast.success("Removed from history");
}

/**
 * Deletes the entry's output file (only that one) and then the entry. A file the download found
 * in the folder is not its own: it is never deleted, here or from the disk usage panel.
 */
export async function deleteEntryFile(entry: HistoryEntry): Promise<void> {
  if (!wroteOutputFile(entry)) return;
  try {
    await deleteFile(outputPathOf(entry));
  } catch (error) {
    failed("Delete file failed", error, "Failed to delete file");
    return;
  }
  removeFromHistory(entry);
  toast.success("File deleted from disk");
}

/** Deletes a file from the disk usage panel; the entry stays in the archive. */
export async function deleteLargeFile(entry: HistoryEntry): Promise<void> {
  if (!wroteOutputFile(entry)) return;
  try {
    await deleteFile(outputPathOf(entry));
    toast.success("File deleted", { description: entryTitleText(entry) });
  } catch (error) {
    addLog({ level: "error", message: `Delete file failed: ${errorMessage(error)}` });
    toast.error("Failed to delete", { description: errorMessage(error) });
  }
}

/**
 * Saves an export where the user chooses. A cancelled dialog does nothing; a failed dialog or
 * write is told in an error toast and logged.
 */
export async function exportHistoryFile(
  text: string,
  defaultName: string,
  filterName: string,
  extension: string,
): Promise<void> {
  try {
    const path = await dialog.save({
      defaultPath: defaultName,
      filters: [{ name: filterName, extensions: [extension] }],
    });
    if (!path) return;
    await writeTextFile(path, text);
    toast.success("Exported successfully", { description: path });
  } catch (error) {
    failed("History export failed", error, "Export failed");
  }
}

// ---- folder ZIP ----------------------------------------------------------------------------

/** The finished files of a folder, newest entry first: each entry's files, else its file. */
export function collectionFiles(entries: readonly HistoryEntry[], collectionId: string): string[] {
  return entries
    .filter((entry) => entry.collectionId === collectionId && entry.status === "completed")
    .flatMap((entry) => {
      const listed = Array.isArray(entry.outputPaths) ? entry.outputPaths.filter(textOf) : [];
      if (listed.length > 0) return listed;
      return entry.outputPath ? [entry.outputPath] : [];
    });
}

/** "Friday lectures / 2024" → "Friday-lectures-2024.zip"; an empty name → "Quorvex-folder.zip". */
export function folderZipName(name: string): string {
  const safe = name.replace(/[^A-Za-z0-9]+/g, "-");
  return `${safe || "Quorvex-folder"}.zip`;
}

/** "Export ZIP" of a folder on the Library screen. */
export async function exportFolderZip(collection: Collection): Promise<void> {
  const files = collectionFiles(useHistoryStore.getState().entries, collection.id);
  if (files.length === 0) {
    toast.info("There are no completed files in this folder yet.");
    return;
  }
  try {
    const path = await dialog.save({
      defaultPath: folderZipName(textOf(collection.name)),
      filters: [{ name: "ZIP", extensions: ["zip"] }],
    });
    if (!path) return;
    const result = await exportCollectionZip(path, files);
    const skipped = result.skipped.length;
    toast.success("ZIP created", {
      description: `${plural(result.added, "file")} added${skipped ? `; ${skipped} could not be added` : ""}.`,
    });
  } catch (error) {
    failed("Folder ZIP export failed", error, "Could not create the ZIP");
  }
}
