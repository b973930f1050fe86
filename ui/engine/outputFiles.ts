// A job's files on disk: turning the path texts that tool output and stored records give into
// clean paths, finding the real file when yt-dlp has renamed or not yet moved it, and opening a
// file or showing it in the file manager with fallbacks when the first way fails.

import { toast } from "sonner";
import { stripAnsiSimple, stripFileUriPrefix } from "./parser";
import { invoke } from "../core/bridge";
import { fileNameOf } from "../core/pathNames";
import { deleteFile, errorMessage, joinPath } from "../core/commands";
import { addLog } from "../core/logs";
import { fs, opener, path as shellPath } from "../core/shell";
import { isActiveStatus, isUuid } from "./jobs";
import { downloadFolderOfJobFolder, jobFolderOf, removeJobFolder } from "./jobFolder";
import { isWorkFile, MEDIA_EXTENSION } from "./workFiles";
import type { DownloadJob } from "./types";

export interface PathParts {
  dir: string;
  base: string;
  ext: string;
  baseNoExt: string;
}

/** Spoken name of the desktop's file manager, for texts users read. */
export const FILE_MANAGER_NAME = "file manager";

const JOB_TAG = /\[([0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\]/i;

/** A path text without quotes, colour codes, line ends or a "file:" address prefix. */
export function cleanPath(text: string): string {
  let path = text.trim();
  if (
    (path.startsWith('"') && path.endsWith('"')) ||
    (path.startsWith("'") && path.endsWith("'"))
  ) {
    path = path.slice(1, -1);
  }
  path = stripAnsiSimple(path)
    .trim()
    .replace(/[\r\n]/g, "");
  return stripFileUriPrefix(path);
}

export function splitPath(path: string): PathParts {
  const base = fileNameOf(path);
  // Without the separator before the name: a file in the root has the folder "".
  const dir = path.slice(0, Math.max(0, path.length - base.length - 1));
  const dot = base.lastIndexOf(".");
  const ext = dot > 0 ? base.slice(dot + 1) : "";
  return {
    dir,
    base,
    ext,
    baseNoExt: dot > 0 ? base.slice(0, dot) : base,
  };
}

/** The job id that default file names carry in square brackets, or nothing. */
export function findJobTag(path: string): string | undefined {
  return JOB_TAG.exec(path)?.[1];
}

/** How a job and its history entry tell that the download found its file in the folder. */
export const ALREADY_IN_FOLDER = "Already in the folder";

/**
 * Whether a job or history entry wrote its output file, and so may delete it: not when the
 * download found the file in the folder. Records stored before that was noted count as written.
 */
export function wroteOutputFile(record: { outputFoundInPlace?: unknown }): boolean {
  return record.outputFoundInPlace !== true;
}

/**
 * Whether a file in a folder can be the finished file of a download named `download` (its name
 * without extension): not a partial file, nor a step's output or an unmerged stream of it.
 */
export function isFinishedFileOf(name: string, download: string): boolean {
  return !isWorkFile(name, {
    isDownloadName: (other) => other === download,
    keepsStreamsOf: () => false,
  });
}

/** The file a path text means, as it is on disk now; nothing when it cannot be found. */
export async function locateOutputFile(text: string): Promise<string | undefined> {
  try {
    const path = cleanPath(text);
    if (!path) return undefined;
    if (await fs.exists(path)) return path;
    const { dir, baseNoExt } = splitPath(path);
    if (!dir) return undefined;
    const names = (await fs.readDir(dir))
      .map((entry) => entry.name)
      .filter((name) => isFinishedFileOf(name, baseNoExt));
    const tag = findJobTag(path);
    const found =
      (tag && names.find((name) => name.includes(`[${tag}]`))) ??
      // The same name with another extension (a merge or conversion changed it), never a longer
      // name that merely begins the same: "Episode 1" must not find "Episode 10.mp4".
      names.find((name) => name.startsWith(`${baseNoExt}.`));
    return found ? `${dir}/${found}` : undefined;
  } catch {
    return undefined;
  }
}

const MEDIA_EXTENSION_ONLY = new RegExp(`^${MEDIA_EXTENSION}$`);
const BRACKETED_ID = /\[([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\]/gi;

/**
 * Whether a file name in a download folder is work that a job stored before each download had a
 * folder of its own left beside the user's files: the job's downloads were named with its id
 * (ids in lower case), so only work of a name that carries one counts. Streams beside their merged
 * file are kept, as yt-dlp's "-k" asked.
 */
function isLeftoverOf(name: string, ids: ReadonlySet<string>, folder: readonly string[]): boolean {
  const carriesId = (text: string) =>
    [...text.matchAll(BRACKETED_ID)].some((match) => ids.has(match[1].toLowerCase()));
  // Such a download was named "{title} [{kind}] [{id}]": the name of one ends with the id.
  const isDownloadName = (text: string) => {
    const last = [...text.matchAll(BRACKETED_ID)].at(-1);
    if (!last || last.index + last[0].length !== text.length) return false;
    return ids.has(last[1].toLowerCase());
  };
  const merged = (download: string) =>
    folder.some(
      (other) =>
        other.startsWith(`${download}.`) &&
        MEDIA_EXTENSION_ONLY.test(other.slice(download.length + 1)),
    );
  return carriesId(name) && isWorkFile(name, { isDownloadName, keepsStreamsOf: merged });
}

/**
 * Deletes the own files of the jobs that never finished: a running job's files are in use and a
 * finished job has none, so both are left alone; a removed job's run takes its own once its
 * process has ended (`removeJobFiles`).
 */
export function removeUnfinishedJobFiles(
  jobs: readonly DownloadJob[],
  defaultDownloadDir: string,
): Promise<string[]> {
  const unfinished = jobs.filter((job) => job.status !== "Done" && !isActiveStatus(job.status));
  return removeJobFiles(unfinished, defaultDownloadDir);
}

/**
 * Deletes the jobs' own folders, and the partial files that jobs stored before downloads had
 * folders of their own left beside the user's files, answering those files' paths; each download
 * folder is listed once however many jobs share it. Only names that carry a job's id (the default
 * file name did) count as that job's: a partial file of another job, or any finished file, is
 * never touched. Never fails; a file that cannot be deleted is logged.
 */
export async function removeJobFiles(
  jobs: readonly Pick<DownloadJob, "id" | "overrides" | "jobFolder">[],
  defaultDownloadDir: string,
): Promise<string[]> {
  const idsByFolder = new Map<string, Set<string>>();
  for (const job of jobs) {
    if (!isUuid(job.id)) continue;
    const own = jobFolderOf(job, defaultDownloadDir);
    if (!own) continue;
    await removeJobFolder(own, job.id);
    const folder = downloadFolderOfJobFolder(own);
    const ids = idsByFolder.get(folder) ?? new Set<string>();
    idsByFolder.set(folder, ids.add(job.id.toLowerCase()));
  }
  const removed: string[] = [];
  for (const [folder, ids] of idsByFolder) {
    let names: string[];
    try {
      names = (await fs.readDir(folder)).filter((entry) => entry.isFile).map((entry) => entry.name);
    } catch {
      continue;
    }
    for (const name of names.filter((entry) => isLeftoverOf(entry, ids, names))) {
      const path = joinPath(folder, name);
      try {
        await deleteFile(path);
        removed.push(path);
      } catch (error) {
        addLog({
          level: "warn",
          message: `Could not remove partial file ${path}: ${errorMessage(error)}`,
        });
      }
    }
  }
  return removed;
}

const FIND_ROUNDS = 12;
const FIND_DELAY_MS = 150;

/**
 * The files the paths mean, in input order, leaving out those not found. yt-dlp may still be
 * moving a file into place, so an empty round is tried again a few times.
 */
export async function findOutputFiles(paths: readonly string[]): Promise<string[]> {
  for (let round = 1; round <= FIND_ROUNDS; round += 1) {
    const located = await Promise.all(paths.map(locateOutputFile));
    const found = located.filter((path): path is string => path !== undefined);
    if (found.length > 0) return found;
    if (round < FIND_ROUNDS) await new Promise((resolve) => setTimeout(resolve, FIND_DELAY_MS));
  }
  return [];
}

export const NO_VALID_FILES = "No valid files provided";

/** Puts the given files on the clipboard once they exist; nothing to copy is not an error. */
export async function copyFilesToClipboard(paths: readonly string[]): Promise<void> {
  const cleaned = paths.map((path) => cleanPath(path)).filter((path) => path !== "");
  if (cleaned.length === 0) return;
  const found = await findOutputFiles(cleaned);
  // Failed the way host commands fail: with the plain text users see.
  if (found.length === 0) throw NO_VALID_FILES;
  await invoke("copy_files_to_clipboard", { paths: found });
}

/** Shows a file in the file manager: the host's way first, then the shell's, then its folder. */
export async function revealInFolder(path: string | null | undefined): Promise<void> {
  if (!path) return;
  const clean = cleanPath(path);
  addLog({
    level: "debug",
    message: `Attempting to reveal file in ${FILE_MANAGER_NAME}: ${clean}`,
    command: `invoke("show_in_folder", { path: "${clean}" })`,
  });
  try {
    await invoke("show_in_folder", { path: clean });
    addLog({ level: "info", message: "Successfully executed show_in_folder" });
    return;
  } catch (error) {
    addLog({
      level: "warn",
      message: `show_in_folder failed: ${errorMessage(error)}. Falling back to revealItemInDir`,
      command: `revealItemInDir("${clean}")`,
    });
  }
  try {
    await opener.revealItemInDir(clean);
    addLog({ level: "info", message: "Successfully executed revealItemInDir" });
    return;
  } catch (error) {
    addLog({
      level: "warn",
      message: `revealItemInDir failed: ${errorMessage(error)}. Falling back to openPath(parent)`,
    });
  }
  try {
    await opener.openPath(await shellPath.dirname(clean));
    addLog({ level: "info", message: "Successfully opened parent directory" });
  } catch (error) {
    addLog({ level: "error", message: `Failed to reveal path: ${errorMessage(error)}` });
    toast.error(`Failed to show in ${FILE_MANAGER_NAME}: ${errorMessage(error)}`);
  }
}

/**
 * Opens a file with its default program: the shell's way first, then the host's, then its folder.
 * Answers whether the file itself was handed to a program; every failure is reported here.
 */
export async function openFileWithFallbacks(path: string | null | undefined): Promise<boolean> {
  if (!path) return false;
  const clean = cleanPath(path);
  try {
    await opener.openPath(clean);
    addLog({ level: "info", message: `Opened file: ${clean}` });
    return true;
  } catch (error) {
    const message = errorMessage(error);
    addLog({
      level: /not allowed by acl/i.test(message) ? "warn" : "error",
      message: `openPath failed: ${message}`,
      command: `invoke("open_path", { path: "${clean}" })`,
    });
  }
  let fileError: string;
  try {
    await invoke("open_path", { path: clean });
    addLog({ level: "info", message: `Opened file via backend: ${clean}` });
    return true;
  } catch (error) {
    fileError = errorMessage(error);
    addLog({
      level: "warn",
      message: `Failed to open file: ${fileError}. Trying to open parent folder instead`,
    });
  }
  try {
    const folder = await shellPath.dirname(clean);
    await opener.openPath(folder);
    addLog({ level: "info", message: `Opened parent folder (file open failed): ${folder}` });
    toast.error("File couldn't be opened; opened folder instead");
  } catch (error) {
    const text = `Failed to open file: ${fileError}. Also failed to open folder: ${errorMessage(error)}`;
    addLog({ level: "error", message: text });
    toast.error(text);
  }
  return false;
}
