// Where a run's finished files go, decided before anything moves. Once the run has succeeded, the
// app puts the files it finished under their final names itself and applies the file collision
// policy there: "skip" keeps the user's file, "rename" takes the next free name, "overwrite"
// replaces the final name and nothing else. A plan kept with a job is used only in that shape.

import { fileNameOf } from "../core/pathNames";
import { isRecord } from "../core/records";
import type { FileCollision } from "../core/settings";
import { fs } from "../core/shell";
import {
  downloadFolderOfJobFolder,
  filesUnder,
  isJobFolderName,
  isOwnJobFolder,
  joinAll,
  namesBelow,
  namesKey,
  notAFolderReason,
} from "./jobFolder";
import type { DownloadJob, PlacementMove, PlacementRecord } from "./types";
import { isWorkFile, withoutExtension } from "./workFiles";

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

// ---- numbering ---------------------------------------------------------------------------------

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
export function sharedStem(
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
export function finalPath(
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
export async function freeNumber(
  downloadFolder: string,
  files: readonly (readonly string[])[],
  stem: string | undefined,
): Promise<number> {
  for (let k = 1; ; k += 1) {
    const paths = files.map((names) => finalPath(downloadFolder, names, k, stem));
    if (!(await Promise.all(paths.map((path) => fs.exists(path)))).some(Boolean)) return k;
  }
}

// ---- which file stands at a name ---------------------------------------------------------------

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
export async function isSameFile(a: string, b: string): Promise<boolean> {
  const [first, second] = await Promise.all([fileIdOf(a), fileIdOf(b)]);
  return first !== undefined && first === second;
}

/**
 * Which regular file stands at `path` itself, as a plan notes it before a move: its number with
 * its size and modification time. It tells a whole copy from one cut short, and a file moved
 * itself a moment ago from one put at its name since; it never makes a file the download's.
 */
export async function identityOf(path: string): Promise<string | undefined> {
  try {
    const info = await fs.lstat(path);
    return info.isFile ? `${info.fileId} ${info.size} ${info.mtime}` : undefined;
  } catch {
    return undefined;
  }
}

// ---- a stored plan -----------------------------------------------------------------------------

// A record can name any moves as its placement (see what a stored record may name, in
// jobFolder.ts): a plan is used only in the shape planPlacement gives it.

/**
 * Whether a final name lies in a job's own folder, the job's or another's, by its names below the
 * download folder: the job's end deletes its own with the file, and another's holds that job's
 * work, which a file put there replaces.
 */
const inAJobFolder = (names: readonly string[]) => names.some(isJobFolderName);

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
    return (
      plan.moves.length === 0 &&
      kept !== undefined &&
      kept[0] !== fileNameOf(jobFolder) &&
      !inAJobFolder(kept)
    );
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
  if (new Set(names.map(namesKey)).size !== names.length) return false;
  if (planned.length === 0) return true;
  const stem = sharedStem(names, mains.length ? names[planned.indexOf(mains[0])] : undefined);
  const k = numberOf(names[0].at(-1)!, fileNameOf(planned[0].to), stem);
  if (k === undefined || (k > 1 && placementPolicy(plan) !== "rename")) return false;
  return planned.every(
    (move, i) =>
      move.to === finalPath(download, names[i], k, stem) &&
      !inAJobFolder(namesBelow(download, move.to)!),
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
    ignored("placement", "it is not a plan the app makes for the files of its folder");
  else kept.placement = placement;
  return kept;
}

// ---- planning ----------------------------------------------------------------------------------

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
  const own = `/${fileNameOf(jobFolder)}`;
  const byPath = path.startsWith(`${jobFolder}/`);
  const at = byPath ? jobFolder.length : path.lastIndexOf(`${own}/`) + own.length;
  if (!byPath && at < own.length) return undefined;
  const names = path.slice(at + 1).split("/");
  if (names.some((name) => !name || name === "." || name === "..")) return undefined;
  return byPath || present.has(namesKey(names)) ? names : undefined;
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
    if (present.has(namesKey(inside))) names.push(inside);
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
  const present = new Set(all.map(namesKey));
  const reported = reportedNames(place, present);
  if (!reported.ok) return reported;
  const mainNames = reported.names.at(-1);
  const isMain = (names: readonly string[]) =>
    mainNames !== undefined && namesKey(names) === namesKey(mainNames);
  const reportedKeys = new Set(reported.names.map(namesKey));
  const downloadNames = new Set(
    reported.names.map((names) =>
      namesKey([...names.slice(0, -1), withoutExtension(names.at(-1)!)]),
    ),
  );
  const finished = all
    .filter((names) => {
      if (reportedKeys.has(namesKey(names))) return true;
      const inFolder = (name: string) => downloadNames.has(namesKey([...names.slice(0, -1), name]));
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
    if (inAJobFolder(namesBelow(downloadFolder, to)!)) {
      return {
        ok: false,
        reason: `The download's file ${to} would lie in a download's own folder: nothing was moved`,
      };
    }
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
