// A download's own folder inside its download folder. yt-dlp, the tools it starts and the app's
// own conversion write only there: yt-dlp takes any file at a name it would write as its own
// download ("has already been downloaded") and then converts, rewrites or deletes it, so a name
// the user's files could hold is never handed to it. yt-dlp runs with the job's folder as its
// working folder and relative templates, since it reads every path it is given in "-o" or "-P" as
// a template of its own ("%(uploader)s", "$HOME", "~" and, with "--windows-filenames", ":" all
// change what such a folder name means); a working folder is the one form it takes literally.
//
// The app makes the job's folder itself and uses it only while it is that real folder: a link or
// anything else at its name is never listed, written through or emptied. Once the run has
// succeeded, the app puts the files it finished under their final names itself and applies the
// file collision policy there: "skip" keeps the user's file, "rename" takes the next free name,
// "overwrite" replaces the final name and nothing else. Everything else in the folder is the
// job's own, so a pause keeps it for the resume, and a removal or the end of the job takes all of
// it.

import { deleteFile, errorText, joinPath, renameFile, renameFileNoReplace } from "../core/commands";
import { addLog } from "../core/logs";
import { fileNameOf, folderOf } from "../core/pathNames";
import { isRecord } from "../core/records";
import type { FileCollision } from "../core/settings";
import { fs, type DirEntry } from "../core/shell";
import type { DownloadJob, PlacementRecord } from "./types";

/** The name of a job's own folder: visible, and never one a download is given. */
export function jobFolderName(jobId: string): string {
  return `Quorvex download [${jobId}]`;
}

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
  return folder.trim() ? folder.replace(/(.)[/\\]+$/, "$1") : "";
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

// ---- what a stored record may name ----------------------------------------------------------

// A jobs list restored from a backup, copied from another machine or edited by hand can name any
// folder as a job's own and any moves as its placement, and the app deletes a job's folder with
// everything in it and moves files by the plan. The app only ever makes its download folder's
// "Quorvex download [<job id>]" and plans moves out of that folder into that download folder, so
// a record's folder and plan are used only in that shape, and what deletes or moves checks again.

const SEPARATOR = /[/\\]/;
const climbs = (name: string) => name === "." || name === "..";

/** Whether `path` lies below `folder` by plain names: never `folder` itself, nor a ".." away. */
function isBelow(folder: string, path: string): boolean {
  if (!path.startsWith(folder)) return false;
  let rest = path.slice(folder.length);
  // The root folder ends in its separator already.
  if (!SEPARATOR.test(folder.slice(-1))) {
    if (!SEPARATOR.test(rest.charAt(0))) return false;
    rest = rest.slice(1);
  }
  return rest.split(SEPARATOR).every((name) => name !== "" && !climbs(name));
}

/** Whether a folder has the name of the job's own: what deletes or moves checks at least. */
const hasOwnName = (jobId: string, folder: string) => fileNameOf(folder) === jobFolderName(jobId);

/**
 * Whether a stored folder is one the app makes for the job: its name in a download folder, by a
 * plain absolute path.
 */
export function isOwnJobFolder(jobId: string, folder: unknown): folder is string {
  return (
    typeof folder === "string" &&
    hasOwnName(jobId, folder) &&
    folder.startsWith("/") &&
    !folder.split(SEPARATOR).some(climbs)
  );
}

/**
 * Whether a stored plan moves only files of the job's folder, and only to names in its download
 * folder (outside the job's folder), as every plan the app makes does.
 */
export function isConfinedPlacement(jobFolder: string, plan: unknown): plan is PlacementRecord {
  if (!isRecord(plan) || !Array.isArray(plan.moves)) return false;
  const download = downloadFolderOfJobFolder(jobFolder);
  const isTarget = (path: unknown) =>
    typeof path === "string" &&
    isBelow(download, path) &&
    path !== jobFolder &&
    !isBelow(jobFolder, path);
  const movesConfined = plan.moves.every(
    (move) =>
      isRecord(move) &&
      typeof move.from === "string" &&
      isBelow(jobFolder, move.from) &&
      isTarget(move.to),
  );
  if (!movesConfined || (plan.main !== undefined && !isTarget(plan.main))) return false;
  // The main file is the user's file a taken name kept, or one the plan moves.
  return (
    plan.foundInPlace === true ||
    plan.main === undefined ||
    plan.moves.some((move) => move.to === plan.main)
  );
}

/** The policy that finishes a plan: its own, or for a plan kept without one, one that replaces nothing. */
export function placementPolicy(plan: Pick<PlacementRecord, "policy">): FileCollision {
  return plan.policy === "overwrite" || plan.policy === "skip" ? plan.policy : "rename";
}

/**
 * A stored job with the folder and plan its record names only when the app could have made them
 * for it; `ignored` hears what was left out and why.
 */
export function withConfinedPaths<J extends Pick<DownloadJob, "id" | "jobFolder" | "placement">>(
  job: J,
  ignored: (field: "jobFolder" | "placement", why: string) => void,
): J {
  if (!("jobFolder" in job) && !("placement" in job)) return job;
  const { jobFolder, placement, ...rest } = job;
  const kept = rest as J;
  if (jobFolder !== undefined && !isOwnJobFolder(job.id, jobFolder)) {
    ignored("jobFolder", `${JSON.stringify(jobFolder)} is not a folder the app made for it`);
    return kept;
  }
  if (jobFolder !== undefined) kept.jobFolder = jobFolder;
  if (placement === undefined) return kept;
  if (jobFolder === undefined) ignored("placement", "it names no folder of the download's own");
  else if (!isConfinedPlacement(jobFolder, placement))
    ignored("placement", "it moves files outside the download's own folder");
  else kept.placement = placement;
  return kept;
}

const NOT_OWN_PLACEMENT =
  "the placement is not one the app made for this download: nothing was moved";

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

// ---- which files are the run's work --------------------------------------------------------

// What an unfinished download leaves: yt-dlp's partial files and fragment lists, and aria2c's
// control files (with the copy aria2c writes one through). No finished file's name ends so.
const PARTIAL = /\.part$|\.ytdl$|\.part-Frag\d+$|\.aria2(__temp)?$/;
export const MEDIA_EXTENSION =
  "(?:mp4|m4v|mov|webm|mkv|flv|3gp|ts|m4a|mka|weba|aac|mp3|ogg|oga|opus|wav|flac)";
// What follows a download's name in a step's output beside it, "{name}.temp.{ext}" (ffmpeg under
// yt-dlp) or "{name}.converting.{ext}" (the app's conversion), of the download or of one of its
// streams, and in the streams of one download before they are merged, "{name}.f{format id}.{ext}"
// (media extensions only: "{name}.fr.vtt" is a subtitle).
const STEP_OUTPUT_AFTER_NAME = /^(?:f[^.]+\.)?(?:temp|converting)\.[^.]+$/;
const STREAM_AFTER_NAME = new RegExp(`^f[^.]+\\.${MEDIA_EXTENSION}$`);

export interface RunNames {
  /** Whether `name` (a file name without its extension) is the name of one of the run's downloads. */
  isDownloadName: (name: string) => boolean;
  /** Whether the run kept the merged streams of the download of that name ("-k"). */
  keepsStreamsOf: (name: string) => boolean;
}

/**
 * Whether a file is work of a run rather than a file it finished: a partial file, or a step's
 * output or an unmerged stream of one of the run's own downloads. A name that merely reads like
 * one ("Mt.fuji trip.mp4" beside "Mt.fuji trip.info.json") is a finished file unless the run
 * downloaded under the name it begins with; the files the run reports are never asked about.
 */
export function isWorkFile(file: string, run: RunNames): boolean {
  if (PARTIAL.test(file)) return true;
  for (let dot = file.indexOf("."); dot > 0; dot = file.indexOf(".", dot + 1)) {
    const name = file.slice(0, dot);
    const rest = file.slice(dot + 1);
    if (!run.isDownloadName(name)) continue;
    if (STEP_OUTPUT_AFTER_NAME.test(rest)) return true;
    if (STREAM_AFTER_NAME.test(rest) && !run.keepsStreamsOf(name)) return true;
  }
  return false;
}

/** A file's name without its extension. */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- listing and removing ------------------------------------------------------------------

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
const key = (names: readonly string[]) => names.join("/");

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
 * Deletes the job's folder with everything in it, links as links. A folder of any other name,
 * and a link or anything else at the folder's name, is left as it is. Never fails: what cannot
 * be deleted is logged and stays.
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
  policy: FileCollision;
  /**
   * The files the run reported as finished, as it named them, the main one last (yt-dlp names
   * them by the folder's real path, which differs where a link leads to the download folder).
   */
  reported: readonly string[];
  /** The run asked yt-dlp to keep the streams it merged ("-k"). */
  keepsStreams: boolean;
  log: (message: string) => void;
}

export type PlanOutcome =
  | { ok: true; plan: PlacementRecord }
  /** Nothing was moved; the job's folder keeps everything. */
  | { ok: false; reason: string };

/** The name with " ({k})" before what follows `stem`, or before its extension. */
function numberedName(name: string, k: number, stem: string | undefined): string {
  if (k === 1) return name;
  if (stem && name.startsWith(`${stem}.`)) return `${stem} (${k})${name.slice(stem.length)}`;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)} (${k})${name.slice(dot)}` : `${name} (${k})`;
}

/**
 * A reported path as names inside the job's folder: by the folder's path, or by its own name
 * where the run named it by the real path a link to the download folder leads to. Such a name
 * counts only for a file that is there: a folder of the same name elsewhere is not the job's.
 */
function namesInJobFolder(
  jobFolder: string,
  path: string,
  present: ReadonlySet<string>,
): string[] | undefined {
  // The folder's own name with the separator before it.
  const own = jobFolder.slice(jobFolder.length - fileNameOf(jobFolder).length - 1);
  const byPath = path.startsWith(jobFolder) && /^[/\\]/.test(path.slice(jobFolder.length));
  const at = byPath ? jobFolder.length : path.lastIndexOf(`${own}/`) + own.length;
  if (!byPath && at < own.length) return undefined;
  const names = path.slice(at + 1).split(/[/\\]/);
  if (names.some((name) => !name || name === "." || name === "..")) return undefined;
  return byPath || present.has(key(names)) ? names : undefined;
}

/** The reported files as names in the job's folder; a file reported anywhere else refuses all. */
function reportedNames(
  place: Placement,
  present: ReadonlySet<string>,
): { ok: true; names: string[][] } | { ok: false; reason: string } {
  const names: string[][] = [];
  for (const path of place.reported) {
    const inside = namesInJobFolder(place.jobFolder, path, present);
    if (!inside) {
      return {
        ok: false,
        reason: `The download was saved outside its own folder, at ${path}: nothing was moved`,
      };
    }
    // A file the run reported and a later step of it replaced is not there to move.
    if (present.has(key(inside))) names.push(inside);
  }
  return { ok: true, names };
}

/**
 * Decides where each of the job's finished files goes by the collision policy: a rename numbers
 * the files of one download alike ("Clip (2).mp4" with "Clip (2).en.vtt"); under "skip" a taken
 * main name keeps the user's file and nothing of the download comes, and a taken side file's
 * name keeps the user's file there. Moves nothing; fails when the run reported a file outside
 * the job's folder.
 */
export async function planPlacement(place: Placement): Promise<PlanOutcome> {
  const downloadFolder = downloadFolderOfJobFolder(place.jobFolder);
  let all: string[][];
  try {
    all = await filesUnder(place.jobFolder);
  } catch (error) {
    if (await fs.exists(place.jobFolder))
      return { ok: false, reason: notAFolderReason(place.jobFolder) };
    // A run that wrote nothing (a preset's "--simulate", say) left the folder empty.
    all = [];
  }
  const present = new Set(all.map(key));
  const reported = reportedNames(place, present);
  if (!reported.ok) return reported;
  const mainNames = reported.names.at(-1);
  const isMain = (names: readonly string[]) =>
    mainNames !== undefined && key(names) === key(mainNames);
  const stem = mainNames ? withoutExtension(mainNames[mainNames.length - 1]) : undefined;
  const reportedKeys = new Set(reported.names.map(key));
  const downloadNames = new Set(
    reported.names.map((names) => key([...names.slice(0, -1), withoutExtension(names.at(-1)!)])),
  );
  const finished = all
    .filter((names) => {
      if (reportedKeys.has(key(names))) return true;
      const inFolder = (name: string) => downloadNames.has(key([...names.slice(0, -1), name]));
      return !isWorkFile(names[names.length - 1], {
        isDownloadName: inFolder,
        keepsStreamsOf: () => place.keepsStreams,
      });
    })
    // The main file first: under "skip" its name decides for the whole download.
    .sort((a, b) => Number(isMain(b)) - Number(isMain(a)));
  const target = (names: readonly string[], k: number) =>
    joinAll(downloadFolder, [
      ...names.slice(0, -1),
      numberedName(names[names.length - 1], k, stem),
    ]);
  const taken = async (n: number, of: readonly string[][]) =>
    (await Promise.all(of.map((names) => fs.exists(target(names, n))))).some(Boolean);

  let k = 1;
  if (place.policy === "rename") while (await taken(k, finished)) k += 1;
  const plan: PlacementRecord = { moves: [], foundInPlace: false, policy: place.policy };
  const kept: string[] = [];
  for (const names of finished) {
    const to = target(names, k);
    if (place.policy === "skip" && (await taken(1, [names]))) {
      place.log(`${to} already exists: kept it (file collision policy: skip)`);
      kept.push(to);
      if (!isMain(names)) continue;
      // Nothing of the download comes into the folder: what holds its name is the user's.
      return { ok: true, plan: { moves: [], main: to, foundInPlace: true, policy: place.policy } };
    }
    plan.moves.push({
      from: joinAll(place.jobFolder, names),
      to,
      main: isMain(names) || undefined,
    });
  }
  // A run that names no main file (subtitles alone) whose every name is taken brought nothing.
  if (plan.moves.length === 0 && kept.length > 0) {
    return {
      ok: true,
      plan: { moves: [], main: kept[0], foundInPlace: true, policy: place.policy },
    };
  }
  plan.main = plan.moves.find((move) => move.main)?.to;
  return { ok: true, plan };
}

/** A job's plan for the files in its own folder, as its record holds them. */
export interface OwnPlacement {
  jobId: string;
  jobFolder: string;
  plan: PlacementRecord;
}

/**
 * Carries out a placement under the policy it was made with: moves each file that is still in
 * the job's folder to its final name, then removes the job's folder. A file already gone from the
 * folder with its final name taken was moved by an earlier, interrupted placement. Rejects when
 * the main file cannot be moved, before anything else is, and a plan the app could not have made
 * for the job before anything at all; the job's folder then keeps everything, so a retry finds it.
 */
export async function carryOutPlacement(
  { jobId, jobFolder, plan }: OwnPlacement,
  log: (message: string) => void,
): Promise<PlacedFiles> {
  if (!hasOwnName(jobId, jobFolder) || !isConfinedPlacement(jobFolder, plan))
    throw new Error(NOT_OWN_PLACEMENT);
  const policy = placementPolicy(plan);
  const placed: PlacedFiles = { files: [], foundInPlace: plan.foundInPlace };
  if (plan.foundInPlace && plan.main) placed.files.push(plan.main);
  placed.main = plan.main;
  for (const move of plan.moves) {
    let to: string | undefined;
    try {
      to = await moveOne(move.from, move.to, policy);
    } catch (error) {
      // Without its media the download failed; a file saved beside it is not worth that.
      if (move.main || plan.main === undefined) throw error;
      log(`Could not save ${move.to}: ${errorText(error)}`);
      continue;
    }
    if (to === undefined) {
      log(`${move.to} already exists: kept it (file collision policy: skip)`);
      continue;
    }
    log(`Saved ${to}`);
    if (move.main) placed.main = to;
    placed.files.push(to);
  }
  await removeJobFolder(jobFolder, jobId);
  return placed;
}

/**
 * Moves one file to its final name, or to the next numbered one when another file takes it
 * meanwhile; answers where it went, or nothing when "skip" found the name taken.
 */
async function moveOne(
  from: string,
  to: string,
  policy: FileCollision,
): Promise<string | undefined> {
  if (!(await fs.exists(from))) {
    if (await fs.exists(to)) return to;
    throw new Error(`${from} is gone`);
  }
  await fs.mkdir(downloadFolderOfJobFolder(to), { recursive: true });
  if (policy === "overwrite") {
    await renameFile(from, to);
    return to;
  }
  // The move itself refuses a name that is taken, so a file that appears meanwhile is kept too.
  for (let n = 1; ; n += 1) {
    const numbered =
      n === 1 ? to : joinPath(folderOf(to), numberedName(fileNameOf(to), n, undefined));
    try {
      await renameFileNoReplace(from, numbered);
      return numbered;
    } catch (error) {
      if (!(await fs.exists(numbered))) throw error;
      if (policy === "skip") return undefined;
    }
  }
}
