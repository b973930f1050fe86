// A download's own folder inside its download folder. yt-dlp, the tools it starts and the app's
// own conversion write only there: yt-dlp takes any file at a name it would write as its own
// download ("has already been downloaded") and then converts, rewrites or deletes it, so a name
// the user's files could hold is never handed to it. Once the run has succeeded, the app puts the
// finished files under their final names itself and applies the file collision policy there:
// "skip" keeps the user's file, "rename" takes the next free name, "overwrite" replaces the final
// name and nothing else. Everything else in the folder is the job's own, so a pause keeps it for
// the resume, and a removal or the end of the job takes all of it.

import { deleteFile, errorText, joinPath, renameFile, renameFileNoReplace } from "../core/commands";
import { addLog } from "../core/logs";
import type { FileCollision } from "../core/settings";
import { fs } from "../core/shell";
import type { DownloadJob } from "./types";

/** The name of a job's own folder: visible, and never one a download is given. */
export function jobFolderName(jobId: string): string {
  return `Quorvex download [${jobId}]`;
}

/** The folder a job downloads to: its own choice, else the settings' default. */
export function downloadFolderOf(
  job: Pick<DownloadJob, "overrides">,
  defaultDownloadDir: string,
): string {
  const own = job.overrides?.downloadDir?.trim();
  return (own ? job.overrides!.downloadDir! : defaultDownloadDir).replace(/[/\\]+$/, "");
}

export function jobFolderPath(
  job: Pick<DownloadJob, "id" | "overrides">,
  defaultDownloadDir: string,
): string | undefined {
  const folder = downloadFolderOf(job, defaultDownloadDir);
  return folder ? joinPath(folder, jobFolderName(job.id)) : undefined;
}

// What an unfinished download leaves: yt-dlp's partial files and fragment lists, and aria2c's
// control files (with the copy aria2c writes one through). No finished file's name ends so.
export const PARTIAL = /\.part$|\.ytdl$|\.part-Frag\d+$|\.aria2(__temp)?$/;
export const MEDIA_EXTENSION =
  "(?:mp4|m4v|mov|webm|mkv|flv|3gp|ts|m4a|mka|weba|aac|mp3|ogg|oga|opus|wav|flac)";
// A step writes "{name}.temp.{ext}" (ffmpeg under yt-dlp) or "{name}.converting.{ext}" (the app's
// conversion) beside its input, and replaces the input when it succeeds; such a name without its
// input beside it is a title that happens to read so.
const STEP_OUTPUT = /^(.*)\.(?:temp|converting)\.[^.]+$/;
// Streams of one download before they are merged: "{name}.f{format id}.{ext}", media extensions
// only ("{name}.fr.vtt" is a subtitle).
export const STREAM = new RegExp(`^(.*)\\.f[^.]+\\.${MEDIA_EXTENSION}$`);

export interface FolderNames {
  names: readonly string[];
  /** The run asked yt-dlp to keep the streams it merged ("-k"). */
  keepsStreams: boolean;
}

/** Whether a file of a job's folder is work of the run rather than a file it finished. */
export function isWorkFile(name: string, folder: FolderNames): boolean {
  if (PARTIAL.test(name)) return true;
  const beside = (base: string) =>
    folder.names.some((other) => other !== name && other.startsWith(`${base}.`));
  const step = STEP_OUTPUT.exec(name);
  if (step && beside(step[1])) return true;
  const stream = STREAM.exec(name);
  return stream !== null && !folder.keepsStreams && beside(stream[1]);
}

/** The files under a folder, as lists of names from it; links are neither followed nor listed. */
async function filesUnder(folder: string, prefix: string[] = []): Promise<string[][]> {
  const found: string[][] = [];
  for (const entry of await fs.readDir(folder)) {
    if (entry.isSymlink) continue;
    const names = [...prefix, entry.name];
    if (entry.isDirectory) found.push(...(await filesUnder(joinPath(folder, entry.name), names)));
    else if (entry.isFile) found.push(names);
  }
  return found;
}

const joinAll = (folder: string, names: readonly string[]) => names.reduce(joinPath, folder);

/**
 * Deletes a job's folder with everything in it, links as links. Never fails: what cannot be
 * deleted is logged and stays.
 */
export async function removeJobFolder(folder: string, jobId?: string): Promise<void> {
  let entries;
  try {
    entries = await fs.readDir(folder);
  } catch {
    return;
  }
  try {
    for (const entry of entries) {
      const path = joinPath(folder, entry.name);
      if (entry.isDirectory && !entry.isSymlink) await removeJobFolder(path, jobId);
      else await deleteFile(path);
    }
    await fs.remove(folder);
  } catch (error) {
    addLog({
      level: "warn",
      message: `Could not remove the download's own folder ${folder}: ${errorText(error)}`,
      jobId,
    });
  }
}

// ---- putting the finished files in place --------------------------------------------------

export interface PlacedFiles {
  /** Where the run's main file went; under "skip", the user's file that holds its name. */
  main?: string;
  /** Every file put in place, the main one first. */
  files: string[];
  /** The main file's name was taken, and the user's file there was kept. */
  foundInPlace: boolean;
}

export interface Placement {
  jobFolder: string;
  downloadFolder: string;
  policy: FileCollision;
  /** The main file the run reported, inside the job's folder. */
  main?: string;
  /** The run asked yt-dlp to keep the streams it merged ("-k"). */
  keepsStreams: boolean;
  log: (message: string) => void;
}

/** The name with " ({k})" before what follows `stem`, or before its extension. */
function numberedName(name: string, k: number, stem: string | undefined): string {
  if (k === 1) return name;
  if (stem && name.startsWith(`${stem}.`)) return `${stem} (${k})${name.slice(stem.length)}`;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)} (${k})${name.slice(dot)}` : `${name} (${k})`;
}

const stemOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

function relativeNames(folder: string, path: string): string[] | undefined {
  for (const separator of ["/", "\\"]) {
    const prefix = `${folder}${separator}`;
    if (path.startsWith(prefix)) return path.slice(prefix.length).split(/[/\\]/);
  }
  return undefined;
}

const sameNames = (a: readonly string[], b: readonly string[] | undefined) =>
  b !== undefined && a.length === b.length && a.every((name, i) => name === b[i]);

/**
 * Moves the job's finished files from its folder to their final names by the collision policy,
 * then removes the job's folder. A rename numbers the files of one download alike ("Clip (2).mp4"
 * with "Clip (2).en.vtt"). Rejects when the main file cannot be moved, before anything else
 * is; the job's folder then keeps everything, so a retry finds it.
 */
export async function placeFinishedFiles(place: Placement): Promise<PlacedFiles> {
  const mainNames = place.main ? relativeNames(place.jobFolder, place.main) : undefined;
  const stem = mainNames ? stemOf(mainNames[mainNames.length - 1]) : undefined;
  // A run that wrote nothing (a preset's "--simulate", say) never made the folder.
  const all = (await fs.exists(place.jobFolder)) ? await filesUnder(place.jobFolder) : [];
  const byFolder = new Map<string, string[]>();
  for (const names of all) {
    const key = names.slice(0, -1).join("/");
    byFolder.set(key, [...(byFolder.get(key) ?? []), names[names.length - 1]]);
  }
  const finished = all
    .filter(
      (names) =>
        !isWorkFile(names[names.length - 1], {
          names: byFolder.get(names.slice(0, -1).join("/"))!,
          keepsStreams: place.keepsStreams,
        }),
    )
    // The main file first: under "skip" its name decides for the whole download.
    .sort((a, b) => Number(sameNames(b, mainNames)) - Number(sameNames(a, mainNames)));
  const target = (names: readonly string[], k: number) =>
    joinAll(place.downloadFolder, [
      ...names.slice(0, -1),
      numberedName(names[names.length - 1], k, stem),
    ]);
  const placed: PlacedFiles = { files: [], foundInPlace: false };
  if (place.main && !mainNames) placed.main = place.main;

  let k = 1;
  if (place.policy === "rename") {
    const taken = async (n: number) =>
      (await Promise.all(finished.map((names) => fs.exists(target(names, n))))).some(Boolean);
    while (await taken(k)) k += 1;
  }
  const kept: string[] = [];
  for (const names of finished) {
    const from = joinAll(place.jobFolder, names);
    const isMain = sameNames(names, mainNames);
    let to: string | undefined;
    try {
      to = await moveOne(from, names, k, place, target);
    } catch (error) {
      // Without its media the download failed; a file saved beside it is not worth that.
      if (isMain || mainNames === undefined) throw error;
      place.log(`Could not save ${target(names, k)}: ${errorText(error)}`);
      continue;
    }
    if (to === undefined) {
      place.log(`${target(names, 1)} already exists: kept it (file collision policy: skip)`);
      kept.push(target(names, 1));
      // The main file decides for the whole download, and it comes first.
      if (isMain) break;
      continue;
    }
    place.log(`Saved ${to}`);
    if (isMain) placed.main = to;
    placed.files.push(to);
  }
  await removeJobFolder(place.jobFolder);
  // Nothing of the download came into the folder: what holds its names is the user's.
  if (placed.files.length === 0 && kept.length > 0) {
    return { main: placed.main ?? kept[0], files: kept, foundInPlace: true };
  }
  return placed;
}

/** Moves one file; answers where it went, or nothing when "skip" kept a file at its name. */
async function moveOne(
  from: string,
  names: readonly string[],
  k: number,
  place: Placement,
  target: (names: readonly string[], k: number) => string,
): Promise<string | undefined> {
  if (names.length > 1) {
    await fs.mkdir(joinAll(place.downloadFolder, names.slice(0, -1)), { recursive: true });
  }
  if (place.policy === "overwrite") {
    await renameFile(from, target(names, 1));
    return target(names, 1);
  }
  // The move itself refuses a name that is taken, so a file that appears meanwhile is kept too.
  for (let n = k; ; n += 1) {
    const to = target(names, n);
    try {
      await renameFileNoReplace(from, to);
      return to;
    } catch (error) {
      if (!(await fs.exists(to))) throw error;
      if (place.policy === "skip") return undefined;
    }
  }
}
