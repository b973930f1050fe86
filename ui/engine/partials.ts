// A partial file is continued only by the downloader that wrote it. aria2c writes each segment
// where it belongs, so its partial file reaches as far as its furthest segment with holes before
// it, and only its control file (".aria2") tells which pieces it holds; every other downloader,
// and aria2c's own "-c" without that file, continues a partial file from its length. A file saved
// under its final name ("--no-part") cannot be told from a finished one at all. So the job keeps
// which downloaders write the partial files of its folder, on disk before they start, and an
// attempt that could not continue what it finds there starts it over and says so.

import { deleteFile, errorText } from "../core/commands";
import { fileNameOf } from "../core/pathNames";
import { fs } from "../core/shell";
import { parseYtDlpArgs } from "../core/ytDlpOptions";
import { filesUnder, joinAll } from "./jobFolder";
import { findJob } from "./jobs";
import { logFor, update, type Run } from "./runState";
import { jobsOnDisk, listNotSavedReason, NOT_STARTED } from "./scheduler";
import { isPartialFile } from "./workFiles";

// The kinds of transfer yt-dlp hands to a downloader of their own: a whole file over http, and
// the fragments of an HLS or a DASH stream.
const TRANSFERS = ["http", "m3u8", "dash"] as const;
const NATIVE = "native";
const ARIA2C = "aria2c";
const NO_PART = "no-part";

// The protocols "--downloader [PROTO:]NAME" can name, in yt-dlp's spelling.
const DOWNLOADER_PROTOCOLS =
  /^((?:http|ftp|m3u8|dash|rtsp|rtmp|mms)(?:,(?:http|ftp|m3u8|dash|rtsp|rtmp|mms))*):(.*)$/i;
// yt-dlp's external downloaders by the name it looks for in a program's, in the order it looks.
const PROGRAMS = [
  ["curl", "curl"],
  ["axel", "axel"],
  ["wget", "wget"],
  [ARIA2C, ARIA2C],
  ["httpie", "http"],
  ["ffmpeg", "ffmpeg"],
  ["avconv", "avconv"],
] as const;

/** The downloader yt-dlp takes a "--downloader" value for. */
function downloaderNamed(value: string): string {
  if (value.toLowerCase() === NATIVE) return NATIVE;
  const base = fileNameOf(value).replace(/\.[^.]*$/, "");
  const known =
    PROGRAMS.find(([name]) => name === base) ?? PROGRAMS.find(([, exe]) => base.includes(exe));
  return known ? known[0] : base;
}

/**
 * What writes the partial files of a run of the list, as the job keeps it: the downloader of
 * each kind of transfer ("http=aria2c m3u8=aria2c dash=aria2c"), followed by " no-part" when
 * they are saved under their final names.
 */
export function partialWriterOf(list: readonly string[]): string {
  const chosen = new Map<string, string>();
  let noPart = false;
  for (const read of parseYtDlpArgs(list)) {
    if (read.option === "--part" || read.option === "--no-part")
      noPart = read.option === "--no-part";
    const value = read.option === "--downloader" ? read.values?.[0] : undefined;
    if (value === undefined) continue;
    const typed = DOWNLOADER_PROTOCOLS.exec(value);
    for (const protocol of typed ? typed[1].toLowerCase().split(",") : ["default"])
      chosen.set(protocol, downloaderNamed((typed ? typed[2] : value).trim()));
  }
  const programs = TRANSFERS.map(
    (transfer) => `${transfer}=${chosen.get(transfer) ?? chosen.get("default") ?? NATIVE}`,
  );
  return [...programs, ...(noPart ? [NO_PART] : [])].join(" ");
}

interface Writer {
  programs: Map<string, string>;
  noPart: boolean;
}

function readWriter(kept: string): Writer {
  const words = kept.split(" ");
  const programs = new Map(words.map((word) => word.split("=") as [string, string]));
  return { programs, noPart: words.includes(NO_PART) };
}

const namesAria2c = (writer: Writer) => [...writer.programs.values()].includes(ARIA2C);

/** Whether a run of the list hands any of its transfers to aria2c. */
export function downloadsWithAria2c(list: readonly string[]): boolean {
  return namesAria2c(readWriter(partialWriterOf(list)));
}
const CONTROL = /\.aria2(?:__temp)?$/;
const DATA = /(?:\.part|\.part-Frag\d+)$/;

/** The start-over reasons: each finishes "Starting the download over: " in the log. */
export const START_OVER = {
  unknown: "which downloader wrote its partial file is not known",
  controlMissing:
    "aria2c's partial file has lost its control file, and only that file tells which parts it holds",
  partialMissing:
    "aria2c's control file has lost its partial file, and tells of parts that are no longer there",
  controlMismatch:
    "aria2c's partial file is shorter than its control file says, and aria2c would take the missing parts for saved",
  noPart:
    "its files were saved under their final names (--no-part), so a partial one cannot be told from a finished one",
  writtenBy: (name: string) =>
    `its partial file was written by ${name === NATIVE ? "yt-dlp's own downloader" : name}, and only ${name === NATIVE ? "that downloader" : name} can continue it`,
};

/** Whether every data file of aria2c's has its control file beside it, and every control its data. */
function controlsWhole(names: readonly string[]): boolean {
  const present = new Set(names);
  const data = names.filter((name) => DATA.test(name));
  const controls = names.filter((name) => CONTROL.test(name));
  return (
    data.every((name) => present.has(`${name}.aria2`)) &&
    controls.every((name) => present.has(name.replace(CONTROL, "")))
  );
}

/**
 * Why a run of `next` must start over the partial files `names` (the job folder's files, as
 * paths from it) that `kept` wrote; nothing when it may continue them. Each downloader continues
 * its own (aria2c only with every control file in place), and aria2c also one of yt-dlp's own
 * downloader, which writes from the start in order: aria2c continues it from its length.
 */
export function startOverReason(
  kept: unknown,
  next: string,
  names: readonly string[],
): string | undefined {
  const partial = names.filter(isPartialFile);
  const controls = partial.some((name) => CONTROL.test(name));
  if (typeof kept === "string" && readWriter(kept).noPart && names.length > 0)
    return START_OVER.noPart;
  if (partial.length === 0) return undefined;
  // A record that names no writer, kept by an earlier version, is aria2c's only where aria2c's
  // control files tell so.
  const writer =
    typeof kept === "string" && kept
      ? readWriter(kept)
      : controls && controlsWhole(partial)
        ? readWriter(TRANSFERS.map((transfer) => `${transfer}=${ARIA2C}`).join(" "))
        : undefined;
  if (!writer) return START_OVER.unknown;
  if (controls && !namesAria2c(writer)) return START_OVER.writtenBy(ARIA2C);
  const following = readWriter(next);
  for (const transfer of TRANSFERS) {
    const [was, will] = [writer.programs.get(transfer), following.programs.get(transfer)];
    if (was !== will && !(was === NATIVE && will === ARIA2C))
      return was ? START_OVER.writtenBy(was) : START_OVER.unknown;
  }
  if (namesAria2c(writer) && !controlsWhole(partial)) {
    const present = new Set(partial);
    const dataWithout = partial.some((name) => DATA.test(name) && !present.has(`${name}.aria2`));
    return dataWithout ? START_OVER.controlMissing : START_OVER.partialMissing;
  }
  return undefined;
}

// aria2c writes a piece's blocks of 16 KiB as they come.
const BLOCK = 16 * 1024;

/**
 * How far aria2c's partial file must reach for what its control file (".aria2") says it holds:
 * the end of its last whole piece, and of the last block it has of a piece under way. Nothing for
 * bytes that are no control file aria2c writes. The file begins with its version, 0 in the
 * machine's byte order (little-endian here) or 1 big-endian, then 4 bytes of flags, the info
 * hash's length and the hash, the piece length (4 bytes), total length and upload length
 * (8 each), the bitfield's length and the bitfield (first piece in the high bit), and the pieces
 * under way: their count, then each one's index, length, bitfield length and bitfield of blocks.
 */
export function controlFileEnd(bytes: Uint8Array): number | undefined {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 2) return undefined;
  const version = view.getUint16(0, false);
  if (version > 1) return undefined;
  // Version 0 is in the machine's order: little-endian on the machines the app runs on.
  const le = version === 0;
  let at = 2 + 4;
  const u32 = () => {
    if (at + 4 > bytes.length) throw new RangeError("short");
    const value = view.getUint32(at, le);
    at += 4;
    return value;
  };
  const u64 = () => {
    if (at + 8 > bytes.length) throw new RangeError("short");
    const value = Number(view.getBigUint64(at, le));
    at += 8;
    return value;
  };
  const bits = (length: number) => {
    if (at + length > bytes.length) throw new RangeError("short");
    const field = bytes.subarray(at, at + length);
    at += length;
    let last = -1;
    field.forEach((byte, i) => {
      for (let bit = 0; bit < 8; bit += 1) if (byte & (0x80 >> bit)) last = i * 8 + bit;
    });
    return last;
  };
  try {
    const hashLength = u32();
    at += hashLength;
    const pieceLength = u32();
    const total = u64();
    u64();
    const bitfieldLength = u32();
    if (pieceLength === 0 || bitfieldLength !== Math.ceil(Math.ceil(total / pieceLength) / 8))
      return undefined;
    const lastPiece = bits(bitfieldLength);
    let end = lastPiece < 0 ? 0 : Math.min((lastPiece + 1) * pieceLength, total);
    const underWay = at < bytes.length ? u32() : 0;
    for (let i = 0; i < underWay; i += 1) {
      const index = u32();
      const length = u32();
      const lastBlock = bits(u32());
      if (lastBlock >= 0) {
        const blockEnd = Math.min((lastBlock + 1) * BLOCK, length);
        end = Math.max(end, Math.min(index * pieceLength + blockEnd, total));
      }
    }
    return end;
  } catch {
    return undefined;
  }
}

/**
 * Whether each aria2c partial file of the folder (paths from it) reaches as far as its control
 * file says it holds; a control file that cannot be read does not vouch for its partial.
 */
async function controlsFit(folder: string, names: readonly string[]): Promise<boolean> {
  for (const control of names.filter((name) => name.endsWith(".aria2"))) {
    const data = joinAll(folder, control.slice(0, -".aria2".length).split("/"));
    try {
      const end = controlFileEnd(await fs.readFile(joinAll(folder, control.split("/"))));
      if (end === undefined || (await fs.size(data)) < end) return false;
    } catch {
      return false;
    }
  }
  return true;
}

/** The files of the job's folder, as paths from it; none when there is no folder yet. */
async function filesOf(folder: string): Promise<string[][]> {
  try {
    return await filesUnder(folder);
  } catch {
    return [];
  }
}

/**
 * Deletes what a start over leaves no use for: every file of the folder when they took their
 * final names, else the partial files, the files being written first, so that a control file
 * never outlives the file it describes unnoticed. Rejects when one cannot be deleted.
 */
async function deletePartials(folder: string, files: string[][], everything: boolean) {
  const gone = files.filter((names) => everything || isPartialFile(names.join("/")));
  const first = (names: string[]) => (DATA.test(names.join("/")) ? 0 : 1);
  for (const names of gone.sort((a, b) => first(a) - first(b))) {
    const file = joinAll(folder, names);
    try {
      await deleteFile(file);
    } catch (error) {
      if (await fs.exists(file).catch(() => true))
        throw new Error(`Could not delete the partial file ${file}: ${errorText(error)}`);
    }
  }
}

/**
 * Before an attempt: starts over the partial files of the job's folder that the attempt's
 * downloaders could not continue, saying so in the log and on the card, and keeps the attempt's
 * downloaders with the job, on disk before they write. Rejects, and the attempt must not start,
 * when a partial file cannot be deleted or the jobs list cannot be saved.
 */
export async function preparePartials(run: Run, list: readonly string[]): Promise<void> {
  const job = findJob(run.jobId);
  if (!run.jobFolder || !job) return;
  const next = partialWriterOf(list);
  const files = await filesOf(run.jobFolder);
  const names = files.map((names) => names.join("/"));
  const reason =
    startOverReason(job.partialWriter, next, names) ??
    // A partial cut short (a power cut, a copy) while its control file stayed: aria2c continues on
    // the control file's word, and the missing range is never fetched again.
    (downloadsWithAria2c(list) && !(await controlsFit(run.jobFolder, names))
      ? START_OVER.controlMismatch
      : undefined);
  if (reason) {
    logFor(run, `Starting the download over: ${reason}`, "warn");
    update(run.jobId, { statusDetail: "Starting over", startedOver: reason });
    await deletePartials(run.jobFolder, files, reason === START_OVER.noPart);
  } else if (job.startedOver) update(run.jobId, { startedOver: undefined });
  if (job.partialWriter === next) return;
  update(run.jobId, { partialWriter: next });
  try {
    await jobsOnDisk();
  } catch (error) {
    // Nothing of the attempt's downloaders has written yet.
    update(run.jobId, { partialWriter: job.partialWriter });
    throw new Error(listNotSavedReason(error, NOT_STARTED));
  }
}
