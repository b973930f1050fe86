// Carrying out a placement: each final name is a second name of the file the job's folder holds
// (or of its copy beside the final name, on another file system), and the job's folder keeps its
// own name of each until the job's end is on disk: a start after a crash tells the files it placed
// by that alone, since no copy, restore or new download of the same video, however like it in
// name, size and time, ever shares it.

import {
  deleteFile,
  errorText,
  joinPath,
  linkFile,
  linkFileReplacing,
  renameFile,
  renameFileNoReplace,
} from "../core/commands";
import { fileNameOf, folderOf } from "../core/pathNames";
import type { FileCollision } from "../core/settings";
import { fs } from "../core/shell";
import {
  downloadFolderOfJobFolder,
  dropCopies,
  filesUnder,
  hasOwnName,
  isCopyName,
  joinAll,
  namesBelow,
  namesKey,
  removeJobFolder,
} from "./jobFolder";
import {
  finalPath,
  freeNumber,
  identityOf,
  isConfinedPlacement,
  isSameFile,
  placementPolicy,
  sharedStem,
} from "./placementPlan";
import type { PlacementMove, PlacementRecord } from "./types";

export interface PlacedFiles {
  /** Where the run's main file went; under "skip", the user's file that holds its name. */
  main?: string;
  /** Every file put in place, the main one first. */
  files: string[];
  /** The main file's name was taken, and the user's file there was kept. */
  foundInPlace: boolean;
}

const NOT_OWN_PLACEMENT =
  "the placement is not one the app made for this download: nothing was moved";

/**
 * How many times a rename takes a new number for a download whose names are taken meanwhile, and
 * a move tries a name again that other jobs kept taking and letting go.
 */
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
 * so its files keep one number together. Where the download does not come under a number, every
 * name its files have there goes, whichever run of the placement gave it (the same file as the
 * job's folder holds; any other file at such a name is the user's and stays). `record` keeps a
 * changed plan with the job, on disk, before the change moves anything. Rejects, with nothing of
 * the download left at a final name, when the main file cannot be placed, and before anything at
 * all for a plan the app could not have made for the job or whose files the job's folder does not
 * hold now; the job's folder then keeps everything, so a retry finds it.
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
      // Nothing of the download stays at a name of this number, whichever run put it there: its
      // files come together or not.
      await putBack(current.moves, copies, outcome.moved);
      if (round === NUMBERING_ROUNDS)
        throw new Error(`other files kept taking the download's names, last ${outcome.taken}`);
      current = await renumbered(jobFolder, current);
      log(`${outcome.taken} was taken meanwhile: the download takes the next free number`);
      await record(current);
    }
  } catch (error) {
    await putBack(current.moves, copies, []).catch(() => undefined);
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
  await dropCopies(jobFolder, placed.map(folderOf));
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
    held = new Set((await filesUnder(jobFolder)).map(namesKey));
  } catch {
    held = new Set();
  }
  const kept = plan.foundInPlace && plan.main;
  const sources = kept
    ? [joinAll(jobFolder, namesBelow(downloadFolderOfJobFolder(jobFolder), kept)!)]
    : plan.moves.map((move) => move.from);
  for (const path of sources) {
    if (held.has(namesKey(namesBelow(jobFolder, path)!))) continue;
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
      if (move.main) {
        // Nothing of the download comes into the folder: what holds its name is the user's, and
        // the names an interrupted placement gave the rest go.
        await putBack(plan.moves, copies, moved);
        for (const each of plan.moves) await copies.drop(each);
        return { placed: { main: move.to, files: [move.to], foundInPlace: true } };
      }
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
  await fs.mkdir(folderOf(move.to), { recursive: true });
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
  const own = fileNameOf(jobFolder);
  const named = ({ via, to }: PlacementMove): string | undefined =>
    via !== undefined && folderOf(via) === folderOf(to) && isCopyName(fileNameOf(via), own)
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
      const via = joinPath(folderOf(move.to), `${own} ${place + 1}.part`);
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
  for (let attempt = 1; ; attempt += 1) {
    try {
      await linkFile(from, move.to);
      return "placed";
    } catch (error) {
      if (keepsNoSecondNames(error)) return moveItself(move, from, policy);
      // A second name that a call made before it failed.
      if (await isSameFile(move.to, from)) return "placed";
      const outcome = await whenTaken(move, from, policy, error, attempt);
      if (outcome !== undefined) return outcome;
    }
  }
}

/**
 * What a move does once its call found the final name taken: "taken", "placed", or nothing to try
 * again. "overwrite" replaces the file there, and only it. A name that was taken when the call was
 * made and is free now was held for a moment by another job placing the same names: "rename"
 * takes the next free number, as for a name that stays taken, and the others try again.
 */
async function whenTaken(
  move: PlacementMove,
  from: string,
  policy: FileCollision,
  error: unknown,
  attempt: number,
): Promise<MoveOutcome | undefined> {
  if (await fs.exists(move.to)) {
    if (policy !== "overwrite") return "taken";
    return replaceInPlace(move, from, policy);
  }
  if (!/\(os error 17\)/.test(errorText(error)) || attempt === NUMBERING_ROUNDS) throw error;
  return policy === "rename" ? "taken" : undefined;
}

/**
 * "overwrite" replaces the final name, and only it, in one step: the file there goes only once the
 * download stands in its place (on a disk of one name a file, by the move itself).
 */
async function replaceInPlace(
  move: PlacementMove,
  from: string,
  policy: FileCollision,
): Promise<MoveOutcome> {
  try {
    await linkFileReplacing(from, move.to);
  } catch (error) {
    if (keepsNoSecondNames(error)) return moveItself(move, from, policy);
    throw error;
  }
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
  for (let attempt = 1; ; attempt += 1) {
    try {
      await renameFileNoReplace(from, move.to);
      return "placed";
    } catch (error) {
      // A move that failed after it was done (a second name left where the file came from).
      if (await isSameFile(move.to, from)) return "placed";
      const outcome = await whenTaken(move, from, policy, error, attempt);
      if (outcome !== undefined) return outcome;
    }
  }
}

const crossesFileSystems = (error: unknown) => /\(os error 18\)/.test(errorText(error));
// FAT and some network file systems keep one name a file: no second name can be made there.
const keepsNoSecondNames = (error: unknown) => /\(os error (?:1|31|38|95)\)/.test(errorText(error));

/**
 * Takes the download's files away from their final names, while they are still those files: a
 * second name goes, whichever run of the placement made it, and a file that `moved` moved itself
 * goes back to where its move found it (a file found at its name otherwise may be the user's).
 */
async function putBack(
  moves: readonly PlacementMove[],
  copies: Copies,
  moved: readonly PlacementMove[],
): Promise<void> {
  for (const move of [...moves].reverse()) {
    const own = copies.named(move) ?? move.from;
    if (await isSameFile(move.to, own)) await deleteFile(move.to);
    else if (moved.includes(move) && (await identityOf(move.to)) === move.id)
      await renameFileNoReplace(move.to, own);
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
