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
// "overwrite" replaces the final name and nothing else. Each final name is a second name of the
// file the job's folder holds (or of its copy beside the final name, on another file system), and
// the job's folder keeps its own name of each until the job's end is on disk: a start after a
// crash tells the files it placed by that alone, since no copy, restore or new download of the
// same video, however like it in name, size and time, ever shares it. Everything else in the
// folder is the job's own, so a pause keeps it for the resume, and a removal or the end of the
// job takes all of it.

import {
  deleteFile,
  errorText,
  joinPath,
  linkFile,
  renameFile,
  renameFileNoReplace,
} from "../core/commands";
import { addLog } from "../core/logs";
import { isRecord } from "../core/records";
import type { FileCollision } from "../core/settings";
import { fs, type DirEntry } from "../core/shell";
import type { DownloadJob, PlacementMove, PlacementRecord } from "./types";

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
  return parentOf(jobFolder);
}

// ---- names on this platform -----------------------------------------------------------------

// Only "/" separates names here: a backslash is part of a name, so "Mine\\Quorvex download […]"
// is a folder of the user's beside the download folder, not the job's folder inside "Mine".

/** A path's last name. */
const lastName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** Everything before a path's last "/": the root stays itself, and a bare name has none. */
function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
}

// ---- what a stored record may name ----------------------------------------------------------

// A jobs list restored from a backup, copied from another machine or edited by hand can name any
// folder as a job's own and any moves as its placement, and the app deletes a job's folder with
// everything in it and moves files by the plan. The app only ever makes its download folder's
// "Quorvex download [<job id>]", and plans that put each file of that folder at the same names in
// the download folder, numbered alike: a record's folder and plan are used only in that shape,
// and what deletes or moves checks again.

const climbs = (name: string) => name === "." || name === "..";

/** The names of `path` below `folder`, each plain: nothing for `folder` itself, nor a ".." away. */
function namesBelow(folder: string, path: string): string[] | undefined {
  // The root folder ends in its separator already.
  const start = folder.endsWith("/") ? folder : `${folder}/`;
  if (!path.startsWith(start)) return undefined;
  const names = path.slice(start.length).split("/");
  return names.every((name) => name !== "" && !climbs(name)) ? names : undefined;
}

/** Whether a folder has the name of the job's own: what deletes or moves checks at least. */
const hasOwnName = (jobId: string, folder: string) => lastName(folder) === jobFolderName(jobId);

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

/**
 * Whether a stored plan is one the app makes for the job's folder: each move puts a file of the
 * folder, by its names there, at the same names in its download folder, the whole download under
 * one number (and under none but with "rename"), the main file being the one moved as main; or,
 * moving nothing, it keeps the user's file at a name in the download folder.
 */
export function isConfinedPlacement(jobFolder: string, plan: unknown): plan is PlacementRecord {
  if (!isRecord(plan) || !Array.isArray(plan.moves)) return false;
  const download = downloadFolderOfJobFolder(jobFolder);
  if (plan.foundInPlace === true) {
    const kept = typeof plan.main === "string" ? namesBelow(download, plan.main) : undefined;
    return plan.moves.length === 0 && kept !== undefined && kept[0] !== lastName(jobFolder);
  }
  const moves: unknown[] = plan.moves;
  const names = moves.map((move) =>
    isRecord(move) &&
    typeof move.from === "string" &&
    typeof move.to === "string" &&
    (move.main === undefined || typeof move.main === "boolean")
      ? namesBelow(jobFolder, move.from)
      : undefined,
  );
  if (!names.every((each): each is string[] => each !== undefined)) return false;
  const planned = moves as PlacementMove[];
  const mains = planned.filter((move) => move.main === true);
  if (mains.length > 1 || plan.main !== mains[0]?.to) return false;
  if (new Set(names.map(key)).size !== names.length) return false;
  if (planned.length === 0) return true;
  const stem = sharedStem(names, mains.length ? names[planned.indexOf(mains[0])] : undefined);
  const k = numberOf(names[0].at(-1)!, lastName(planned[0].to), stem);
  if (k === undefined || (k > 1 && placementPolicy(plan) !== "rename")) return false;
  return planned.every((move, i) => move.to === finalPath(download, names[i], k, stem));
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
    ignored("placement", "it is not a plan the app makes for the files of its folder");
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
 * output or an unmerged stream of one of the run's own downloads. A name belongs to the longest
 * name of the run's downloads it begins with, so beside the downloads "Room" and "Room.temp",
 * "Room.temp.jpg" is the picture of the second, not a step's output of the first. A name that
 * merely reads like work ("Mt.fuji trip.mp4" beside "Mt.fuji trip.info.json") is a finished file
 * unless the run downloaded under the name it begins with; the files the run reports are never
 * asked about.
 */
export function isWorkFile(file: string, run: RunNames): boolean {
  if (PARTIAL.test(file)) return true;
  let owner = -1;
  for (let dot = file.indexOf("."); dot > 0; dot = file.indexOf(".", dot + 1))
    if (run.isDownloadName(file.slice(0, dot))) owner = dot;
  if (owner < 0) return false;
  const rest = file.slice(owner + 1);
  if (STEP_OUTPUT_AFTER_NAME.test(rest)) return true;
  return STREAM_AFTER_NAME.test(rest) && !run.keepsStreamsOf(file.slice(0, owner));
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

/** Where a number goes in a name: after `stem` where the name continues it, else before its extension. */
function numberingPoint(name: string, stem: string | undefined): number {
  if (stem && name.startsWith(`${stem}.`)) return stem.length;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : name.length;
}

/** The name with " ({k})" at its numbering point. */
function numberedName(name: string, k: number, stem: string | undefined): string {
  if (k === 1) return name;
  const at = numberingPoint(name, stem);
  return `${name.slice(0, at)} (${k})${name.slice(at)}`;
}

/** The number `numbered` gives the name `name`, when it is the name with a number; 1 for none. */
function numberOf(name: string, numbered: string, stem: string | undefined): number | undefined {
  if (numbered === name) return 1;
  const at = numberingPoint(name, stem);
  const [head, tail] = [name.slice(0, at), name.slice(at)];
  if (!numbered.startsWith(`${head} (`) || !numbered.endsWith(`)${tail}`)) return undefined;
  const digits = numbered.slice(head.length + 2, numbered.length - tail.length - 1);
  const k = /^[1-9]\d{0,8}$/.test(digits) ? Number(digits) : 0;
  return k > 1 ? k : undefined;
}

/**
 * What the names of a download's files share before their own endings, which a number follows:
 * its main file's name, or for a run that names none (subtitles alone) the longest text that
 * every file's name continues with a ".", so "Clip.en.vtt" and "Clip.jpg" become "Clip (2).en.vtt"
 * and "Clip (2).jpg".
 */
function sharedStem(
  files: readonly (readonly string[])[],
  main: readonly string[] | undefined,
): string | undefined {
  if (main) return withoutExtension(main[main.length - 1]);
  const names = files.map((names) => names[names.length - 1]);
  const first = names[0] ?? "";
  for (let dot = first.lastIndexOf("."); dot > 0; dot = first.lastIndexOf(".", dot - 1)) {
    const stem = first.slice(0, dot);
    if (names.every((name) => name.startsWith(`${stem}.`))) return stem;
  }
  return undefined;
}

/** Where a file of the job's folder, by its names there, goes under the number `k`. */
function finalPath(
  downloadFolder: string,
  names: readonly string[],
  k: number,
  stem: string | undefined,
): string {
  return joinAll(downloadFolder, [
    ...names.slice(0, -1),
    numberedName(names[names.length - 1], k, stem),
  ]);
}

/** The first number under which no final name of the files is taken. */
async function freeNumber(
  downloadFolder: string,
  files: readonly (readonly string[])[],
  stem: string | undefined,
): Promise<number> {
  for (let k = 1; ; k += 1) {
    const paths = files.map((names) => finalPath(downloadFolder, names, k, stem));
    if (!(await Promise.all(paths.map((path) => fs.exists(path)))).some(Boolean)) return k;
  }
}

/** The number of the regular file that stands at `path` itself; nothing for no file, a link or a folder. */
async function fileIdOf(path: string): Promise<string | undefined> {
  try {
    const info = await fs.lstat(path);
    return info.isFile ? info.fileId : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Whether two names are names of one file. Both stand now, so the file system gives neither
 * number to another file meanwhile: a copy, a restore or a new download of the same video, with
 * its name, size and time, is never the file.
 */
async function isSameFile(a: string, b: string): Promise<boolean> {
  const [first, second] = await Promise.all([fileIdOf(a), fileIdOf(b)]);
  return first !== undefined && first === second;
}

/**
 * Which regular file stands at `path` itself, as a plan notes it before a move: its number with
 * its size and modification time. It tells a whole copy from one cut short, and a file moved
 * itself a moment ago from one put at its name since; it never makes a file the download's.
 */
async function identityOf(path: string): Promise<string | undefined> {
  try {
    const info = await fs.lstat(path);
    return info.isFile ? `${info.fileId} ${info.size} ${info.mtime}` : undefined;
  } catch {
    return undefined;
  }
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
  const own = `/${lastName(jobFolder)}`;
  const byPath = path.startsWith(`${jobFolder}/`);
  const at = byPath ? jobFolder.length : path.lastIndexOf(`${own}/`) + own.length;
  if (!byPath && at < own.length) return undefined;
  const names = path.slice(at + 1).split("/");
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
  const stem = sharedStem(finished, mainNames);
  const k = place.policy === "rename" ? await freeNumber(downloadFolder, finished, stem) : 1;
  const plan: PlacementRecord = { moves: [], foundInPlace: false, policy: place.policy };
  const kept: string[] = [];
  for (const names of finished) {
    const to = finalPath(downloadFolder, names, k, stem);
    if (place.policy === "skip" && (await fs.exists(to))) {
      place.log(`${to} already exists: kept it (file collision policy: skip)`);
      kept.push(to);
      if (!isMain(names)) continue;
      // Nothing of the download comes into the folder: what holds its name is the user's.
      return { ok: true, plan: { moves: [], main: to, foundInPlace: true, policy: place.policy } };
    }
    const from = joinAll(place.jobFolder, names);
    plan.moves.push({ from, to, main: isMain(names) || undefined, id: await identityOf(from) });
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

/** How many times a rename takes a new number for a download whose names are taken meanwhile. */
const NUMBERING_ROUNDS = 10;

/** A job's plan for the files in its own folder, as its record holds them. */
export interface OwnPlacement {
  jobId: string;
  jobFolder: string;
  plan: PlacementRecord;
}

/**
 * Carries out a placement under the policy it was made with: gives each file of the job's folder
 * its final name as a second name, the job's folder keeping its own until `releasePlacement`. A
 * file at a final name is the download's only when it is that very file (or its copy beside the
 * final name, on another file system): one found there is what an earlier, interrupted placement
 * put there, or else a file of the user's, which stays theirs however like the download it is.
 * Under "skip", a file of the user's at the main name makes the download "already in the
 * folder"; under "rename", a name taken meanwhile gives the whole download the next free number,
 * so its files keep one number together. `record` keeps a changed plan with the job, on disk,
 * before the change moves anything. Rejects, with nothing of the download left at a final name,
 * when the main file cannot be placed, and before anything at all for a plan the app could not
 * have made for the job or whose files the job's folder does not hold now; the job's folder then
 * keeps everything, so a retry finds it.
 */
export async function carryOutPlacement(
  { jobId, jobFolder, plan }: OwnPlacement,
  log: (message: string) => void,
  record: (plan: PlacementRecord) => Promise<void>,
): Promise<PlacedFiles> {
  if (!hasOwnName(jobId, jobFolder) || !isConfinedPlacement(jobFolder, plan))
    throw new Error(NOT_OWN_PLACEMENT);
  await checkHeld(jobFolder, plan);
  const policy = placementPolicy(plan);
  let current: PlacementRecord = { ...plan, moves: plan.moves.map((move) => ({ ...move })) };
  const copies = copiesFor(jobFolder);
  const copy = async (move: PlacementMove) => {
    const via = await copies.make(move, current.moves.indexOf(move));
    move.via = via;
    move.id = await identityOf(via);
    if (move.id === undefined) throw new Error(`${via} is gone`);
    await record(current);
    return via;
  };
  try {
    if (await takeIdentities(current.moves)) await record(current);
    for (let round = 1; ; round += 1) {
      const outcome = await moveAll(current, policy, log, copies, copy);
      if ("placed" in outcome) return outcome.placed;
      // Nothing of the download stays at a name of this number: its files come together or not.
      await putBack(outcome.moved, copies);
      if (round === NUMBERING_ROUNDS)
        throw new Error(`other files kept taking the download's names, last ${outcome.taken}`);
      current = await renumbered(jobFolder, current);
      log(`${outcome.taken} was taken meanwhile: the download takes the next free number`);
      await record(current);
    }
  } catch (error) {
    for (const move of current.moves) await copies.drop(move);
    throw error;
  }
}

/**
 * Lets go of what a carried-out placement held, once the job's end is on disk: the job's folder,
 * which keeps its own name of each file put in place, and the copies a move onto another file
 * system left beside the final names in `placed`. Never fails.
 */
export async function releasePlacement(
  jobId: string,
  jobFolder: string,
  placed: readonly string[],
): Promise<void> {
  for (const folder of new Set(placed.map(parentOf))) {
    let names: string[];
    try {
      names = (await fs.readDir(folder)).map((entry) => entry.name);
    } catch {
      continue;
    }
    for (const name of names.filter((entry) => isCopyName(entry, jobFolderName(jobId))))
      await deleteFile(joinPath(folder, name)).catch(() => undefined);
  }
  await removeJobFolder(jobFolder, jobId);
}

/**
 * Refuses a plan whose files the job's folder does not hold now, each by its own names with no
 * link on the way (what a link leads to is never the job's), or, keeping the user's file, whose
 * download is not there to keep: nothing found at a final name is then taken for the download.
 */
async function checkHeld(jobFolder: string, plan: PlacementRecord): Promise<void> {
  let held: Set<string>;
  try {
    held = new Set((await filesUnder(jobFolder)).map(key));
  } catch {
    held = new Set();
  }
  const kept = plan.foundInPlace && plan.main;
  const sources = kept
    ? [joinAll(jobFolder, namesBelow(downloadFolderOfJobFolder(jobFolder), kept)!)]
    : plan.moves.map((move) => move.from);
  for (const path of sources) {
    if (held.has(key(namesBelow(jobFolder, path)!))) continue;
    if (await fs.exists(path).catch(() => false))
      throw new Error(`${path} is not a file of the download's own folder: nothing was moved`);
    throw new Error(`${path} is gone`);
  }
}

/** Notes which file each move in the job's folder takes; answers whether any changed. */
async function takeIdentities(moves: PlacementMove[]): Promise<boolean> {
  let changed = false;
  for (const move of moves) {
    if (move.via !== undefined) continue;
    const id = await identityOf(move.from);
    if (id === undefined || id === move.id) continue;
    move.id = id;
    changed = true;
  }
  return changed;
}

type MoveAllOutcome =
  | { placed: PlacedFiles }
  /** "rename" found `taken` held by another file, after putting `moved` at their names. */
  | { taken: string; moved: PlacementMove[] };

async function moveAll(
  plan: PlacementRecord,
  policy: FileCollision,
  log: (message: string) => void,
  copies: Copies,
  copy: (move: PlacementMove) => Promise<string>,
): Promise<MoveAllOutcome> {
  const placed: PlacedFiles = { files: [], foundInPlace: plan.foundInPlace, main: plan.main };
  if (plan.foundInPlace && plan.main) placed.files.push(plan.main);
  const moved: PlacementMove[] = [];
  const kept: string[] = [];
  for (const move of plan.moves) {
    let outcome: MoveOutcome;
    try {
      outcome = await moveOne(move, policy, copies, () => copy(move));
    } catch (error) {
      // Without its media the download failed; a file saved beside it is not worth that.
      if (move.main || plan.main === undefined) throw error;
      log(`Could not save ${move.to}: ${errorText(error)}`);
      continue;
    }
    if (outcome === "taken") {
      if (policy === "rename") return { taken: move.to, moved };
      log(`${move.to} already exists: kept it (file collision policy: skip)`);
      await copies.drop(move);
      // Nothing of the download comes into the folder: what holds its name is the user's.
      if (move.main) return { placed: { main: move.to, files: [move.to], foundInPlace: true } };
      kept.push(move.to);
      continue;
    }
    log(`Saved ${move.to}`);
    moved.push(move);
    if (move.main) placed.main = move.to;
    placed.files.push(move.to);
  }
  // A run that names no main file (subtitles alone) whose every name is taken brought nothing.
  if (placed.files.length === 0 && kept.length > 0)
    return { placed: { main: kept[0], files: [kept[0]], foundInPlace: true } };
  return { placed };
}

type MoveOutcome = "placed" | "taken";

/**
 * Puts one file at its final name: "taken" when another file holds that name (under "overwrite",
 * only where that file cannot be replaced). `copy` makes the copy a move across file systems
 * needs.
 */
async function moveOne(
  move: PlacementMove,
  policy: FileCollision,
  copies: Copies,
  copy: () => Promise<string>,
): Promise<MoveOutcome> {
  // The whole copy while there is one, else the file itself.
  const from = (await copies.of(move)) ?? move.from;
  if (await isSameFile(move.to, from)) return "placed";
  await fs.mkdir(parentOf(move.to), { recursive: true });
  try {
    return await putInPlace(move, from, policy);
  } catch (error) {
    if (from !== move.from || !crossesFileSystems(error)) throw error;
    return putInPlace(move, await copy(), policy);
  }
}

/**
 * The copies a placement makes where a final name lies on another file system than the job's
 * folder: "{the job's folder's name} {n}.part" beside the final name, n the move's place in the
 * plan. Such a name carries the job's id, so a file found there is a copy an earlier run of the
 * job left, and only such a name is ever taken for a copy: a record that names any other file
 * names none. A copy stays until the placement is released: the final name is a second name of
 * it, which tells the file put there from any other.
 */
function copiesFor(jobFolder: string) {
  const own = lastName(jobFolder);
  const named = ({ via, to }: PlacementMove): string | undefined =>
    via !== undefined && parentOf(via) === parentOf(to) && isCopyName(lastName(via), own)
      ? via
      : undefined;
  /** The copy a move made, while it is still that whole copy. */
  const of = async (move: PlacementMove) => {
    const via = named(move);
    return via !== undefined && (await identityOf(via)) === move.id ? via : undefined;
  };
  return {
    named,
    of,
    /** Copies the move's file beside its final name; answers the copy's path. */
    make: async (move: PlacementMove, place: number) => {
      const via = joinPath(parentOf(move.to), `${own} ${place + 1}.part`);
      await deleteFile(via);
      await fs.copyFile(move.from, via);
      return via;
    },
    /** Deletes the copy a move made, while it is still that copy. */
    drop: async (move: PlacementMove) => {
      const via = await of(move);
      if (via !== undefined) await deleteFile(via).catch(() => undefined);
    },
  };
}

type Copies = ReturnType<typeof copiesFor>;

/** Whether a name is one of the copies "{the job's folder's name} {n}.part" of a job's placement. */
function isCopyName(name: string, ownFolderName: string): boolean {
  return (
    name.startsWith(`${ownFolderName} `) && /^\d+\.part$/.test(name.slice(ownFolderName.length + 1))
  );
}

/**
 * Gives `from` the final name as a second name; a name that is taken stays as it is, but under
 * "overwrite", where it is replaced. Where the file system keeps no second names, the file itself
 * moves there.
 */
async function putInPlace(
  move: PlacementMove,
  from: string,
  policy: FileCollision,
): Promise<MoveOutcome> {
  try {
    await linkFile(from, move.to);
    return "placed";
  } catch (error) {
    if (keepsNoSecondNames(error)) return moveItself(move, from, policy);
    // A second name that a call made before it failed.
    if (await isSameFile(move.to, from)) return "placed";
    if (!(await fs.exists(move.to))) throw error;
    if (policy !== "overwrite") return "taken";
  }
  // "overwrite" replaces the final name, and only it.
  await deleteFile(move.to);
  await linkFile(from, move.to);
  return "placed";
}

/** The move itself, where no second name can be made: nothing proves it afterwards. */
async function moveItself(
  move: PlacementMove,
  from: string,
  policy: FileCollision,
): Promise<MoveOutcome> {
  if (policy === "overwrite") {
    await renameFile(from, move.to);
    return "placed";
  }
  // The move itself refuses a name that is taken, so a file that appears meanwhile is kept too.
  try {
    await renameFileNoReplace(from, move.to);
    return "placed";
  } catch (error) {
    // A move that failed after it was done (a second name left where the file came from).
    if (await isSameFile(move.to, from)) return "placed";
    if (await fs.exists(move.to)) return "taken";
    throw error;
  }
}

const crossesFileSystems = (error: unknown) => /\(os error 18\)/.test(errorText(error));
// FAT and some network file systems keep one name a file: no second name can be made there.
const keepsNoSecondNames = (error: unknown) => /\(os error (?:1|31|38|95)\)/.test(errorText(error));

/**
 * Takes placed files away from their final names, while they are still those files: a second name
 * goes, and a file moved itself goes back to where its move found it.
 */
async function putBack(moved: readonly PlacementMove[], copies: Copies): Promise<void> {
  for (const move of [...moved].reverse()) {
    const own = copies.named(move) ?? move.from;
    if (await isSameFile(move.to, own)) await deleteFile(move.to);
    else if ((await identityOf(move.to)) === move.id) await renameFileNoReplace(move.to, own);
  }
}

/** The plan with every file of the download under the first number that is free for all. */
async function renumbered(jobFolder: string, plan: PlacementRecord): Promise<PlacementRecord> {
  const downloadFolder = downloadFolderOfJobFolder(jobFolder);
  const names = plan.moves.map((move) => {
    const inFolder = namesBelow(jobFolder, move.from);
    if (!inFolder) throw new Error(`${move.from} is gone`);
    return inFolder;
  });
  const main = plan.moves.findIndex((move) => move.main);
  const stem = sharedStem(names, main < 0 ? undefined : names[main]);
  const k = await freeNumber(downloadFolder, names, stem);
  const moves = plan.moves.map((move, i) => ({
    ...move,
    to: finalPath(downloadFolder, names[i], k, stem),
  }));
  return { ...plan, moves, main: main < 0 ? plan.main : moves[main].to };
}
