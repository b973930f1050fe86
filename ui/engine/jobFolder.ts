// A download's own folder inside its download folder. yt-dlp, the tools it starts and the app's
// own conversion write only there: yt-dlp takes any file at a name it would write as its own
// download ("has already been downloaded") and then converts, rewrites or deletes it, so a name
// the user's files could hold is never handed to it. yt-dlp runs with the job's folder as its
// working folder and relative templates, since it reads every path it is given in "-o" or "-P" as
// a template of its own ("%(uploader)s", "$HOME", "~" and, with "--windows-filenames", ":" all
// change what such a folder name means); a working folder is the one form it takes literally.
//
// The app makes the job's folder itself and uses it only while it is that real folder: a link or
// anything else at its name is never listed, written through or emptied. The files the run
// finished leave it for their final names (placementPlan.ts, placement.ts); everything else in the
// folder is the job's own, so a pause keeps it for the resume, and a removal or the end of the job
// takes all of it.

import { deleteFile, errorText, joinPath } from "../core/commands";
import { addLog } from "../core/logs";
import { fileNameOf, folderOf } from "../core/pathNames";
import { fs, type DirEntry } from "../core/shell";
import type { DownloadJob } from "./types";

/** The name of a job's own folder: visible, and never one a download is given. */
export function jobFolderName(jobId: string): string {
  return `Quorvex download [${jobId}]`;
}

/**
 * Whether a name is that of a job's own folder, this job's or any other's: a file put at or below
 * such a name lands in a folder whose end deletes it, or among another job's partial files.
 */
export const isJobFolderName = (name: string) => /^Quorvex download \[.+\]$/.test(name);

/**
 * The download folder a job's own choice or the settings name, without a trailing separator (a
 * lone "/" stays the root); empty when neither names one.
 */
export function chosenDownloadFolder(
  job: Pick<DownloadJob, "overrides">,
  defaultDownloadDir: string,
): string {
  const own = job.overrides?.downloadDir;
  const folder = own?.trim() ? own : defaultDownloadDir;
  return folder.trim() ? folder.replace(/(.)\/+$/, "$1") : "";
}

/**
 * Where a job's own folder is: where its run put it, or, for a job that has not run since the
 * folder was kept with it (or whose record names a folder the app never made for it), where the
 * folder it would choose now puts it.
 */
export function jobFolderOf(
  job: Pick<DownloadJob, "id" | "overrides" | "jobFolder">,
  defaultDownloadDir: string,
): string | undefined {
  if (isOwnJobFolder(job.id, job.jobFolder)) return job.jobFolder;
  const folder = chosenDownloadFolder(job, defaultDownloadDir);
  return folder ? joinPath(folder, jobFolderName(job.id)) : undefined;
}

/** The download folder of a job's own folder: the one it lies in. */
export function downloadFolderOfJobFolder(jobFolder: string): string {
  return folderOf(jobFolder);
}

// ---- what a stored record may name -------------------------------------------------------------

// A jobs list restored from a backup, copied from another machine or edited by hand can name any
// folder as a job's own and any moves as its placement, and the app deletes a job's folder with
// everything in it and moves files by the plan. The app only ever makes its download folder's
// "Quorvex download [<job id>]", and plans that put each file of that folder at the same names in
// the download folder, numbered alike: a record's folder and plan are used only in that shape,
// and what deletes or moves checks again.

const climbs = (name: string) => name === "." || name === "..";

/** The names of `path` below `folder`, each plain: nothing for `folder` itself, nor a ".." away. */
export function namesBelow(folder: string, path: string): string[] | undefined {
  // The root folder ends in its separator already.
  const start = folder.endsWith("/") ? folder : `${folder}/`;
  if (!path.startsWith(start)) return undefined;
  const names = path.slice(start.length).split("/");
  return names.every((name) => name !== "" && !climbs(name)) ? names : undefined;
}

/** Whether a folder has the name of the job's own: what deletes or moves checks at least. */
export const hasOwnName = (jobId: string, folder: string) =>
  fileNameOf(folder) === jobFolderName(jobId);

/**
 * Whether a stored folder is one the app makes for the job: its name in a download folder, by a
 * plain absolute path.
 */
export function isOwnJobFolder(jobId: string, folder: unknown): folder is string {
  return (
    typeof folder === "string" &&
    hasOwnName(jobId, folder) &&
    folder.startsWith("/") &&
    !folder.split("/").some(climbs)
  );
}

// ---- preparing the job's folder ----------------------------------------------------------------

export const notAFolderReason = (path: string) =>
  `Cannot download into ${path}: something other than a folder stands at that name. Move it away, then retry.`;

/** Lists a folder that must be the folder itself; a link in its place is refused, never followed. */
const listOwnFolder = (folder: string) => fs.readDir(folder, { noFollow: true });

/**
 * Makes the job's own folder in its download folder, or finds the real folder an earlier run of
 * the job made. Answers why the run cannot use it: something else stands at its name (it is left
 * as it is), or it cannot be made.
 */
export async function prepareJobFolder(jobFolder: string): Promise<string | undefined> {
  try {
    await listOwnFolder(jobFolder);
    return undefined;
  } catch {
    if (await fs.exists(jobFolder)) return notAFolderReason(jobFolder);
  }
  try {
    await fs.mkdir(downloadFolderOfJobFolder(jobFolder), { recursive: true });
    // Never recursive: a folder that appears meanwhile is not taken as the one made here.
    await fs.mkdir(jobFolder);
    return undefined;
  } catch (error) {
    if (await fs.exists(jobFolder)) return notAFolderReason(jobFolder);
    return `Could not create the download's own folder ${jobFolder}: ${errorText(error)}`;
  }
}

// ---- listing and removing ----------------------------------------------------------------------

/** The files under a job's folder, as lists of names from it; links are neither followed nor listed. */
export async function filesUnder(folder: string, prefix: string[] = []): Promise<string[][]> {
  const found: string[][] = [];
  for (const entry of await listOwnFolder(folder)) {
    if (entry.isSymlink) continue;
    const names = [...prefix, entry.name];
    if (entry.isDirectory) found.push(...(await filesUnder(joinPath(folder, entry.name), names)));
    else if (entry.isFile) found.push(names);
  }
  return found;
}

export const joinAll = (folder: string, names: readonly string[]) => names.reduce(joinPath, folder);
export const namesKey = (names: readonly string[]) => names.join("/");

const leftAsItIs = (folder: string, jobId: string) =>
  addLog({
    level: "warn",
    message: `Left ${folder} as it is: it is not the download's own folder`,
    jobId,
  });

/** Deletes a folder with everything in it, links as links; rejects at the first failure. */
async function removeTree(folder: string, entries: readonly DirEntry[]): Promise<void> {
  for (const entry of entries) {
    const path = joinPath(folder, entry.name);
    if (entry.isDirectory && !entry.isSymlink) await removeTree(path, await listOwnFolder(path));
    else await deleteFile(path);
  }
  await fs.remove(folder);
}

/**
 * Whether a name is one of the copies "{the job's folder's name} {n}.part" that a placement makes
 * beside a final name on another file system than the job's folder. Such a name carries the job's
 * id, so a file found there is a copy a run of the job left, whole or cut short.
 */
export function isCopyName(name: string, ownFolderName: string): boolean {
  return (
    name.startsWith(`${ownFolderName} `) && /^\d+\.part$/.test(name.slice(ownFolderName.length + 1))
  );
}

/** Deletes the copies a placement of the job's folder made in `folders`; never fails. */
export async function dropCopies(jobFolder: string, folders: Iterable<string>): Promise<void> {
  for (const folder of new Set(folders)) {
    let names: string[];
    try {
      names = (await fs.readDir(folder)).map((entry) => entry.name);
    } catch {
      continue;
    }
    for (const name of names.filter((entry) => isCopyName(entry, fileNameOf(jobFolder))))
      await deleteFile(joinPath(folder, name)).catch(() => undefined);
  }
}

/**
 * Deletes the job's folder with everything in it, links as links, and the copies its placement
 * made beside the final names of its files, which a placement cut short or failed (a disk gone
 * meanwhile) leaves whatever its plan still says. A folder of any other name, and a link or
 * anything else at the folder's name, is left as it is. Never fails: what cannot be deleted is
 * logged and stays.
 */
export async function removeJobFolder(folder: string, jobId: string): Promise<void> {
  if (!hasOwnName(jobId, folder)) {
    if (await fs.exists(folder).catch(() => false)) leftAsItIs(folder, jobId);
    return;
  }
  let entries;
  try {
    entries = await listOwnFolder(folder);
  } catch {
    if (await fs.exists(folder).catch(() => false)) leftAsItIs(folder, jobId);
    return;
  }
  const files = await filesUnder(folder).catch(() => []);
  const download = downloadFolderOfJobFolder(folder);
  await dropCopies(
    folder,
    files.map((names) => joinAll(download, names.slice(0, -1))),
  );
  try {
    await removeTree(folder, entries);
  } catch (error) {
    addLog({
      level: "warn",
      message: `Could not remove the download's own folder ${folder}: ${errorText(error)}`,
      jobId,
    });
  }
}
