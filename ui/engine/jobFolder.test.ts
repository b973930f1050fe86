import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import {
  carryOutPlacement,
  isWorkFile,
  jobFolderName,
  jobFolderOf,
  planPlacement,
  prepareJobFolder,
  releasePlacement,
  removeJobFolder,
} from "./jobFolder";
import { releaseFinishedPlacements } from "./storedJobs";
import type { PlacementRecord } from "./types";
import { testJob } from "../test/jobs";

const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
let t: EngineTest;
let own: string;
/** The plans the placement kept with the job, in order: what the job's record held on disk. */
let recorded: PlacementRecord[];
const record = async (plan: PlacementRecord) => void recorded.push(structuredClone(plan));

beforeEach(() => {
  t = setUpEngineTest();
  own = path.join(t.downloadDir, jobFolderName(ID));
  recorded = [];
});

afterEach(() => tearDownEngineTest(t));

function write(folder: string, files: Record<string, string>): void {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
}

/** Every file under a folder with its text, by its path from the folder. */
function tree(folder: string): Record<string, string> {
  if (!fs.existsSync(folder)) return {};
  const found: Record<string, string> = {};
  for (const name of fs.readdirSync(folder, { recursive: true }) as string[]) {
    const file = path.join(folder, name);
    if (fs.lstatSync(file).isFile()) found[name] = fs.readFileSync(file, "utf8");
  }
  return found;
}

const log = () => undefined;

/** The plan of a run in `jobFolder` that reported `reported` (the main one last). */
async function planFor(
  policy: FileCollision,
  reported = ["Clip.mp4"],
  keepsStreams = false,
  jobFolder = own,
) {
  const paths = reported.map((name) => (name.startsWith("/") ? name : path.join(jobFolder, name)));
  const planned = await planPlacement({
    jobFolder,
    policy,
    reported: paths,
    keepsStreams,
    log,
  });
  if (!planned.ok) throw new Error(planned.reason);
  await record(planned.plan);
  return planned.plan;
}

/**
 * Plans and carries out the placement of a run that reported `reported` (the main one last), and
 * lets go of the job's folder as the job's end does; `between` acts after the plan is kept and
 * before anything moves.
 */
async function place(
  policy: FileCollision,
  reported = ["Clip.mp4"],
  keepsStreams = false,
  between?: (plan: PlacementRecord) => void,
) {
  const plan = await planFor(policy, reported, keepsStreams);
  between?.(plan);
  const placed = await carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
  await releasePlacement(ID, own, placed.files);
  return placed;
}

describe("placeFinishedFiles", () => {
  const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs", "Clip.info.json": "{}" };
  const MINE = "the user's";

  it.each<[string, FileCollision, Record<string, string>, Record<string, string>, string, boolean]>(
    [
      ["a free name: every file under its own name", "skip", {}, DOWNLOAD, "Clip.mp4", false],
      [
        "skip: the user's file at the main name keeps it, and nothing of the download comes",
        "skip",
        { "Clip.mp4": MINE },
        { "Clip.mp4": MINE },
        "Clip.mp4",
        true,
      ],
      [
        "skip: a user's side file stays, the rest of the download comes",
        "skip",
        { "Clip.en.vtt": MINE },
        { "Clip.mp4": "video", "Clip.en.vtt": MINE, "Clip.info.json": "{}" },
        "Clip.mp4",
        false,
      ],
      [
        "rename: the whole download takes one free number",
        "rename",
        { "Clip.en.vtt": MINE, "Clip (2).mp4": MINE },
        {
          "Clip.en.vtt": MINE,
          "Clip (2).mp4": MINE,
          "Clip (3).mp4": "video",
          "Clip (3).en.vtt": "subs",
          "Clip (3).info.json": "{}",
        },
        "Clip (3).mp4",
        false,
      ],
      [
        "overwrite: the download's names are replaced, nothing else",
        "overwrite",
        { "Clip.mp4": MINE, "Clip.txt": MINE },
        { ...DOWNLOAD, "Clip.txt": MINE },
        "Clip.mp4",
        false,
      ],
    ],
  )("%s", async (_case, policy, before, after, main, foundInPlace) => {
    write(t.downloadDir, before);
    write(own, DOWNLOAD);
    const placed = await place(policy);
    expect(tree(t.downloadDir)).toEqual(after);
    expect(placed.main).toBe(path.join(t.downloadDir, main));
    expect(placed.foundInPlace).toBe(foundInPlace);
    expect(fs.existsSync(own)).toBe(false);
  });

  it("numbers the files of a run that names no main file alike", async () => {
    write(own, { "Clip.en.vtt": "subs", "Clip.jpg": "picture" });
    write(t.downloadDir, { "Clip.jpg": MINE });
    await place("rename", []);
    expect(tree(t.downloadDir)).toEqual({
      "Clip.jpg": MINE,
      "Clip (2).en.vtt": "subs",
      "Clip (2).jpg": "picture",
    });
  });

  it("puts files of a template's folders in those folders of the download folder", async () => {
    write(own, { "Some uploader/Clip.mp4": "video" });
    const placed = await place("rename", ["Some uploader/Clip.mp4"]);
    expect(tree(t.downloadDir)).toEqual({ "Some uploader/Clip.mp4": "video" });
    expect(placed).toEqual({
      main: path.join(t.downloadDir, "Some uploader", "Clip.mp4"),
      files: [path.join(t.downloadDir, "Some uploader", "Clip.mp4")],
      foundInPlace: false,
    });
  });

  it("leaves a file that cannot be moved in the job's folder, for a retry", async () => {
    write(own, DOWNLOAD);
    t.host.on("rename_file", () => {
      throw "Rename failed: Read-only file system (os error 30)";
    });
    await expect(place("rename")).rejects.toBe(
      "Rename failed: Read-only file system (os error 30)",
    );
    expect(tree(own)).toEqual(DOWNLOAD);
  });
});

describe("which files are the run's work", () => {
  // The run reported "Clip.mp4"; every other name is told relative to that.
  it.each<[string, boolean, boolean]>([
    ["Clip.mp4.part", true, true],
    ["Clip.f137.mp4.part", true, true],
    ["Clip.mp4.ytdl", true, true],
    ["Clip.mp4.part-Frag7", true, true],
    ["Clip.mp4.aria2", true, true],
    ["Clip.mp4.part.aria2__temp", true, true],
    ["Clip.temp.mp4", true, true],
    ["Clip.converting.mp4", true, true],
    ["Clip.f137.mp4", true, false],
    // Names that read like work of another download the run did not report are downloads.
    ["Weather.temp.mp4", false, false],
    ["Talk.f22.mp4", false, false],
    ["Clip.fr.vtt", false, false],
    ["Clip.info.json", false, false],
  ])("%s: work %s (streams kept: %s)", (name, work, workWhenKept) => {
    const run = (keeps: boolean) => ({
      isDownloadName: (stem: string) => stem === "Clip",
      keepsStreamsOf: () => keeps,
    });
    expect(isWorkFile(name, run(false))).toBe(work);
    expect(isWorkFile(name, run(true))).toBe(workWhenKept);
  });

  // One run of a page of two videos, "Room" and "Room.temp": a name belongs to the longest name
  // of a download it begins with.
  it.each<[string, boolean]>([
    ["Room.temp.mp4", false],
    ["Room.temp.jpg", false],
    ["Room.temp.info.json", false],
    ["Room.temp.en.vtt", false],
    ["Room.jpg", false],
    ["Room.temp.temp.mp4", true],
    ["Room.temp.converting.mp4", true],
    ["Room.temp.f137.mp4", true],
    ["Room.f137.mp4", true],
  ])("%s beside the downloads 'Room' and 'Room.temp': work %s", (name, work) => {
    const run = {
      isDownloadName: (stem: string) => stem === "Room" || stem === "Room.temp",
      keepsStreamsOf: () => false,
    };
    expect(isWorkFile(name, run)).toBe(work);
  });

  // Titles whose name begins like another file's followed by ".f…" or ".temp": each is the
  // download, with the files saved beside it, whatever the policy.
  const TITLES = ["Mt.fuji trip", "feat.fred - Song", "U.S.foreign policy", "Room.temp", "a.f1"];
  it.each(
    TITLES.flatMap((title) => (["skip", "rename", "overwrite"] as const).map((p) => [title, p])),
  )("%s under %s is placed whole", async (title, policy) => {
    const files = {
      [`${title}.mp4`]: "video",
      [`${title}.info.json`]: "{}",
      [`${title}.en.vtt`]: "subs",
      [`${title}.jpg`]: "picture",
      [`${title}.mp4.part`]: "work",
    };
    write(own, files);
    const placed = await place(policy as FileCollision, [`${title}.mp4`]);
    expect(placed.main).toBe(path.join(t.downloadDir, `${title}.mp4`));
    const { [`${title}.mp4.part`]: _work, ...finished } = files;
    expect(tree(t.downloadDir)).toEqual(finished);
  });

  it("refuses a run that reports a file anywhere but its folder, and moves nothing", async () => {
    write(own, { "Clip.mp4": "video" });
    write(t.downloadDir, { "Elsewhere/Clip.mp4": "stray" });
    const stray = path.join(t.downloadDir, "Elsewhere", "Clip.mp4");
    const twin = path.join(t.downloadDir, "Elsewhere", jobFolderName(ID), "Other.mp4");
    for (const reported of [
      [stray],
      [path.join(own, "Clip.mp4"), twin],
      [path.join(own, "../x")],
    ]) {
      const planned = await planPlacement({
        jobFolder: own,
        policy: "rename",
        reported,
        keepsStreams: false,
        log: () => undefined,
      });
      expect(planned).toEqual({
        ok: false,
        reason: `The download was saved outside its own folder, at ${reported.at(-1)}: nothing was moved`,
      });
    }
    expect(tree(own)).toEqual({ "Clip.mp4": "video" });
  });

  it("takes a file named by the real path a linked download folder leads to", async () => {
    const real = path.join(t.host.root, "real");
    write(path.join(real, jobFolderName(ID)), { "Clip.mp4": "video" });
    const linked = path.join(t.host.root, "linked");
    fs.symlinkSync(real, linked);
    const jobFolder = path.join(linked, jobFolderName(ID));
    const planned = await planPlacement({
      jobFolder,
      policy: "rename",
      reported: [path.join(real, jobFolderName(ID), "Clip.mp4")],
      keepsStreams: false,
      log: () => undefined,
    });
    expect(planned).toEqual({
      ok: true,
      plan: {
        moves: [
          {
            from: path.join(jobFolder, "Clip.mp4"),
            to: path.join(linked, "Clip.mp4"),
            main: true,
            id: expect.any(String),
          },
        ],
        main: path.join(linked, "Clip.mp4"),
        foundInPlace: false,
        policy: "rename",
      },
    });
  });
});

describe("a link at the job folder's name", () => {
  beforeEach(() => {
    write(t.downloadDir, {
      "Mine/holiday.mp4": "mine",
      "Mine/notes.txt": "mine",
      "Mine/draft.mp4.part": "mine",
    });
    fs.symlinkSync(path.join(t.downloadDir, "Mine"), own);
  });

  it("is never used for a run, emptied or placed from, and is left as it is", async () => {
    expect(await prepareJobFolder(own)).toBe(
      `Cannot download into ${own}: something other than a folder stands at that name. Move it away, then retry.`,
    );
    const planned = await planPlacement({
      jobFolder: own,
      policy: "rename",
      reported: [path.join(own, "holiday.mp4")],
      keepsStreams: false,
      log: () => undefined,
    });
    expect(planned.ok).toBe(false);
    await removeJobFolder(own, ID);
    expect(tree(path.join(t.downloadDir, "Mine"))).toEqual({
      "holiday.mp4": "mine",
      "notes.txt": "mine",
      "draft.mp4.part": "mine",
    });
    expect(fs.lstatSync(own).isSymbolicLink()).toBe(true);
  });
});

describe("prepareJobFolder", () => {
  it("makes the folder, with its download folder, and takes a real one an earlier run made", async () => {
    const deep = path.join(t.downloadDir, "new", "folder", jobFolderName(ID));
    expect(await prepareJobFolder(deep)).toBeUndefined();
    expect(fs.lstatSync(deep).isDirectory()).toBe(true);
    write(deep, { "Clip.mp4.part": "half" });
    expect(await prepareJobFolder(deep)).toBeUndefined();
    expect(tree(deep)).toEqual({ "Clip.mp4.part": "half" });
  });

  it("refuses a file at the folder's name and leaves it", async () => {
    write(t.downloadDir, { [jobFolderName(ID)]: "a file" });
    expect(await prepareJobFolder(own)).toMatch(/^Cannot download into /);
    expect(fs.readFileSync(own, "utf8")).toBe("a file");
  });
});

describe("removeJobFolder", () => {
  it("takes everything in it, and a link as a link, never what it points at", async () => {
    write(own, { "a/b/Clip.mp4.part": "x", "Clip.mp4.ytdl": "y" });
    write(t.downloadDir, { "Mine/keep.mp4": "mine" });
    fs.symlinkSync(path.join(t.downloadDir, "Mine"), path.join(own, "a", "link"));
    fs.symlinkSync(path.join(t.downloadDir, "Mine", "keep.mp4"), path.join(own, "file-link"));
    await removeJobFolder(own, ID);
    expect(fs.existsSync(own)).toBe(false);
    expect(tree(t.downloadDir)).toEqual({ "Mine/keep.mp4": "mine" });
  });

  it("does nothing for a folder that is not there", async () => {
    await removeJobFolder(own, ID);
    expect(t.logs("warn")).toEqual([]);
  });
});

describe("a file of the user's that comes to a name of the download after its plan", () => {
  const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs", "Clip.info.json": "{}" };
  const MINE = "the user's";
  const numbered = {
    "Clip (2).mp4": "video",
    "Clip (2).en.vtt": "subs",
    "Clip (2).info.json": "{}",
  };

  it.each<[string, FileCollision, string, Record<string, string>, string, boolean]>([
    [
      "skip: at the main name, the user's file is the outcome and nothing of the download comes",
      "skip",
      "Clip.mp4",
      { "Clip.mp4": MINE },
      "Clip.mp4",
      true,
    ],
    [
      "skip: at a side file's name, that file stays the user's and the rest comes",
      "skip",
      "Clip.en.vtt",
      { ...DOWNLOAD, "Clip.en.vtt": MINE },
      "Clip.mp4",
      false,
    ],
    [
      "rename: at the main name, the whole download takes the next number",
      "rename",
      "Clip.mp4",
      { "Clip.mp4": MINE, ...numbered },
      "Clip (2).mp4",
      false,
    ],
    [
      "rename: at the last side file's name, the whole download takes the next number",
      "rename",
      "Clip.info.json",
      { "Clip.info.json": MINE, ...numbered },
      "Clip (2).mp4",
      false,
    ],
  ])("%s", async (_case, policy, name, after, main, foundInPlace) => {
    write(own, DOWNLOAD);
    const placed = await place(policy, ["Clip.mp4"], false, () =>
      write(t.downloadDir, { [name]: MINE }),
    );
    expect(tree(t.downloadDir)).toEqual(after);
    expect(placed.main).toBe(path.join(t.downloadDir, main));
    expect(placed.foundInPlace).toBe(foundInPlace);
    const theirs = Object.keys(after).filter((file) => after[file] !== MINE);
    expect(placed.files.map((file) => path.relative(t.downloadDir, file)).sort()).toEqual(
      foundInPlace ? [main] : theirs.sort(),
    );
    // The names a new number gives were kept with the job before the files moved there.
    if (policy === "rename") {
      expect(
        recorded
          .at(-1)!
          .moves.map((move) => move.to)
          .sort(),
      ).toEqual([...placed.files].sort());
    }
    expect(fs.existsSync(own)).toBe(false);
  });
});

describe("a start that finishes a placement a crash cut short", () => {
  const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs" };
  const MINE = "the user's";

  it.each<FileCollision>(["skip", "rename", "overwrite"])(
    "%s: takes the files that placement put in place, and places the rest",
    async (policy) => {
      write(own, DOWNLOAD);
      const plan = await planFor(policy);
      fs.linkSync(path.join(own, "Clip.mp4"), path.join(t.downloadDir, "Clip.mp4"));
      const placed = await carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
      await releasePlacement(ID, own, placed.files);
      expect(tree(t.downloadDir)).toEqual(DOWNLOAD);
      expect(placed).toEqual({
        main: path.join(t.downloadDir, "Clip.mp4"),
        files: [path.join(t.downloadDir, "Clip.mp4"), path.join(t.downloadDir, "Clip.en.vtt")],
        foundInPlace: false,
      });
    },
  );

  // The job's folder lost its files (the user removed it, say), and a file of the user's holds the
  // name the plan chose: it is never taken for the download, nor kept as the download's outcome.
  it.each<FileCollision>(["skip", "rename", "overwrite"])(
    "%s: a user's file at a name whose file left the job's folder stays the user's",
    async (policy) => {
      write(own, DOWNLOAD);
      const plan = await planFor(policy);
      fs.rmSync(own, { recursive: true });
      write(t.downloadDir, { "Clip.mp4": MINE });
      await expect(
        carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record),
      ).rejects.toThrow(`${path.join(own, "Clip.mp4")} is gone`);
      expect(tree(t.downloadDir)).toEqual({ "Clip.mp4": MINE });
    },
  );

  // A file system hands a deleted file's number to the next file it makes: the placed file was
  // deleted since, and the user's file saved at its name now carries that number.
  it.each<FileCollision>(["skip", "rename"])(
    "%s: a user's file that took the number of the placed file it replaced stays the user's",
    async (policy) => {
      write(own, DOWNLOAD);
      const plan = await planFor(policy);
      const target = path.join(t.downloadDir, "Clip.mp4");
      fs.renameSync(path.join(own, "Clip.mp4"), target);
      const { dev, ino } = fs.statSync(target, { bigint: true });
      fs.rmSync(own, { recursive: true });
      fs.rmSync(target);
      write(t.downloadDir, { "Clip.mp4": MINE });
      const lstat = t.host.handlers.get("plugin:fs|lstat")!;
      t.host.on("plugin:fs|lstat", async (args) => {
        const info = (await lstat(args)) as { fileId: string };
        return args.path === target ? { ...info, fileId: `${dev}:${ino}` } : info;
      });
      await expect(
        carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record),
      ).rejects.toThrow(`${path.join(own, "Clip.mp4")} is gone`);
      expect(tree(t.downloadDir)).toEqual({ "Clip.mp4": MINE });
    },
  );
});

// Only "{the job's folder's name} {n}.part" beside the final name is ever a copy of the download,
// whatever identity the plan notes for it: the job's own file is placed, and the user's stays.
describe("a plan whose copy names a file that is no copy of the download", () => {
  it.each([
    ["the user's file", "Mine/letter.txt", "Clip.mp4"],
    ["a copy's name in another folder", `Mine/${jobFolderName(ID)} 1.part`, "Clip.mp4"],
    ["the user's file at the final name", "Clip.mp4", "Clip (2).mp4"],
  ])("never takes %s for it", async (_case, name, main) => {
    write(own, { "Clip.mp4": "video" });
    const theirs = path.join(t.downloadDir, name);
    const plan = await planFor("rename");
    write(t.downloadDir, { [name]: "the user's" });
    const { dev, ino, size, mtimeMs } = fs.statSync(theirs, { bigint: true });
    plan.moves[0] = { ...plan.moves[0], via: theirs, id: `${dev}:${ino} ${size} ${mtimeMs}` };
    const placed = await carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
    await releasePlacement(ID, own, placed.files);
    expect(placed.main).toBe(path.join(t.downloadDir, main));
    expect(tree(t.downloadDir)).toEqual({ [name]: "the user's", [main]: "video" });
  });
});

describe("two downloads of one page placed at the same moment", () => {
  it("keep one number for each download's files", async () => {
    const OTHER = "9a1c47d2-5f3e-4b8a-a6d0-1e2f3a4b5c6d";
    const other = path.join(t.downloadDir, jobFolderName(OTHER));
    const files = (who: string) => ({
      "Clip.mp4": `${who} video`,
      "Clip.en.vtt": `${who} subs`,
      "Clip.info.json": `${who} details`,
    });
    write(own, files("first"));
    write(other, files("second"));
    const placeIn = async (jobId: string, jobFolder: string) => {
      const plan = await planFor("rename", ["Clip.mp4"], false, jobFolder);
      const placed = await carryOutPlacement({ jobId, jobFolder, plan }, log, record);
      await releasePlacement(jobId, jobFolder, placed.files);
      return placed;
    };
    const placed = await Promise.all([placeIn(ID, own), placeIn(OTHER, other)]);

    // Each download's files carry the number of its media, and come from that download alone.
    for (const { main, files: saved } of placed) {
      const stem = path.basename(main!, ".mp4");
      const who = fs.readFileSync(main!, "utf8").split(" ")[0];
      expect(saved.map((file) => [path.basename(file), fs.readFileSync(file, "utf8")])).toEqual(
        Object.entries(files(who)).map(([name, text]) => [name.replace("Clip", stem), text]),
      );
    }
    expect(Object.keys(tree(t.downloadDir)).sort()).toEqual(
      [
        ...Object.keys(files("")),
        ...Object.keys(files("")).map((n) => n.replace("Clip", "Clip (2)")),
      ].sort(),
    );
  });
});

describe("links and names inside the job's folder", () => {
  it("never places a link, nor what it points at", async () => {
    const mine = path.join(t.host.root, "Mine");
    write(mine, { "letter.txt": "my letter", "album/photo.jpg": "my photo" });
    write(own, { "Clip.mp4": "video" });
    fs.symlinkSync(path.join(mine, "letter.txt"), path.join(own, "Clip.info.json"));
    fs.symlinkSync(path.join(mine, "album"), path.join(own, "Clip.pictures"));
    const placed = await place("rename");
    expect(recorded[0].moves.map((move) => path.relative(own, move.from))).toEqual(["Clip.mp4"]);
    expect(placed.files).toEqual([path.join(t.downloadDir, "Clip.mp4")]);
    expect(fs.readdirSync(t.downloadDir, { recursive: true })).toEqual(["Clip.mp4"]);
    expect(tree(mine)).toEqual({ "letter.txt": "my letter", "album/photo.jpg": "my photo" });
  });

  // A template can give a download any name, one that reads as a partial file's among them.
  it.each(["Clip.mp4.part", "Clip.part", "Clip.mp4.ytdl", "Clip.f137.mp4", "Clip.temp.mp4"])(
    "a reported file named %s is finished",
    async (name) => {
      write(own, { "Clip.mp4": "video", [name]: "the download", "Clip.mp4.part.aria2": "work" });
      const placed = await place("rename", ["Clip.mp4", name]);
      expect(placed.main).toBe(path.join(t.downloadDir, name));
      expect(tree(t.downloadDir)).toEqual({ "Clip.mp4": "video", [name]: "the download" });
    },
  );

  // One run of a page of two videos named "Room" and "Room.temp": each reported file, and each
  // file saved beside either, is finished; only the steps' own output is work.
  it.each<FileCollision>(["skip", "rename", "overwrite"])(
    "%s: a playlist's items 'Room' and 'Room.temp' are placed whole",
    async (policy) => {
      const finished = {
        "Room.mp4": "video 1",
        "Room.jpg": "picture 1",
        "Room.info.json": "details 1",
        "Room.temp.mp4": "video 2",
        "Room.temp.jpg": "picture 2",
        "Room.temp.info.json": "details 2",
        "Room.temp.en.vtt": "subs 2",
      };
      write(own, { ...finished, "Room.temp.temp.mp4": "work", "Room.f137.mp4": "work" });
      await place(policy, ["Room.mp4", "Room.temp.mp4"]);
      expect(tree(t.downloadDir)).toEqual(finished);
    },
  );
});

const otherDisk = fs.mkdtempSync(path.join("/dev/shm", "quorvex-other-disk-"));
const sameDisk = fs.statSync(otherDisk).dev === fs.statSync(os.tmpdir()).dev;
afterAll(() => fs.rmSync(otherDisk, { recursive: true, force: true }));

describe.skipIf(sameDisk)("a template's folder on another file system", () => {
  const MINE = "the user's";
  let elsewhere: string;

  beforeEach(() => {
    elsewhere = fs.mkdtempSync(path.join(otherDisk, "u-"));
    fs.symlinkSync(elsewhere, path.join(t.downloadDir, "u"));
    write(own, { "u/Clip.mp4": "video", "u/Clip.en.vtt": "subs" });
  });

  it.each<[FileCollision, Record<string, string>, Record<string, string>, string, boolean]>([
    ["skip", {}, { "Clip.mp4": "video", "Clip.en.vtt": "subs" }, "Clip.mp4", false],
    ["skip", { "Clip.mp4": MINE }, { "Clip.mp4": MINE }, "Clip.mp4", true],
    [
      "rename",
      { "Clip.en.vtt": MINE },
      { "Clip.en.vtt": MINE, "Clip (2).mp4": "video", "Clip (2).en.vtt": "subs" },
      "Clip (2).mp4",
      false,
    ],
    [
      "overwrite",
      { "Clip.mp4": MINE },
      { "Clip.mp4": "video", "Clip.en.vtt": "subs" },
      "Clip.mp4",
      false,
    ],
  ])(
    "%s, with the user's files %j there: the download is copied over, and nothing else stays",
    async (policy, before, after, main, foundInPlace) => {
      write(elsewhere, before);
      const placed = await place(policy, ["u/Clip.mp4"]);
      expect(placed.main).toBe(path.join(t.downloadDir, "u", main));
      expect(placed.foundInPlace).toBe(foundInPlace);
      expect(tree(elsewhere)).toEqual(after);
      expect(fs.readdirSync(elsewhere).sort()).toEqual(Object.keys(after).sort());
      expect(fs.existsSync(own)).toBe(false);
    },
  );

  it.each<[FileCollision, Record<string, string>, string, boolean]>([
    ["skip", { "Clip.mp4": MINE }, "Clip.mp4", true],
    [
      "rename",
      { "Clip.mp4": MINE, "Clip (2).mp4": "video", "Clip (2).en.vtt": "subs" },
      "Clip (2).mp4",
      false,
    ],
  ])(
    "%s: a file of the user's that comes to the name while the copy is made is kept",
    async (policy, after, main, foundInPlace) => {
      const copy = t.host.handlers.get("plugin:fs|copy_file")!;
      t.host.on("plugin:fs|copy_file", (args) => {
        write(elsewhere, { "Clip.mp4": MINE });
        return copy(args);
      });
      const placed = await place(policy, ["u/Clip.mp4"]);
      expect(placed.main).toBe(path.join(t.downloadDir, "u", main));
      expect(placed.foundInPlace).toBe(foundInPlace);
      expect(fs.readdirSync(elsewhere).sort()).toEqual(Object.keys(after).sort());
      expect(tree(elsewhere)).toEqual(after);
    },
  );

  it("a start after a crash once a copy is in place takes that copy, and copies the rest", async () => {
    const rename = t.host.handlers.get("rename_file")!;
    let ended = false;
    t.host.on("rename_file", (args) => {
      // The app ends once the main file's copy has its final name and the subtitles' copy is
      // made, before that copy moves: nothing answers any more.
      if (!String(args.to).endsWith("Clip.en.vtt") || String(args.from).startsWith(own))
        return rename(args);
      ended = true;
      return new Promise(() => undefined);
    });
    void place("rename", ["u/Clip.mp4"]);
    await vi.waitFor(() => expect(ended).toBe(true));
    t.host.on("rename_file", rename);
    const placed = await carryOutPlacement(
      { jobId: ID, jobFolder: own, plan: recorded.at(-1)! },
      log,
      record,
    );
    await releasePlacement(ID, own, placed.files);
    expect(placed).toEqual({
      main: path.join(t.downloadDir, "u", "Clip.mp4"),
      files: [
        path.join(t.downloadDir, "u", "Clip.mp4"),
        path.join(t.downloadDir, "u", "Clip.en.vtt"),
      ],
      foundInPlace: false,
    });
    expect(fs.readdirSync(elsewhere).sort()).toEqual(["Clip.en.vtt", "Clip.mp4"]);
    expect(tree(elsewhere)).toEqual({ "Clip.mp4": "video", "Clip.en.vtt": "subs" });
  });
});

// What deletes or moves checks the record it is handed again, whatever read it in.
describe("a record that names the user's folders", () => {
  const MINE = { "holiday.mp4": "mine", "sub/notes.txt": "mine" };
  const holiday = () => path.join(t.downloadDir, "Holiday");
  const documents = () => path.join(path.dirname(t.downloadDir), "Documents");
  const placeNow = async (jobFolder: string, plan: PlacementRecord) => {
    const placed = await carryOutPlacement({ jobId: ID, jobFolder, plan }, () => undefined, record);
    await releasePlacement(ID, jobFolder, placed.files);
  };

  it.each<[string, () => string]>([
    ["a folder of the user's", holiday],
    ["the download folder itself", () => t.downloadDir],
    [
      "another job's folder",
      () => path.join(t.downloadDir, jobFolderName("0f8fad5b-d9cb-469f-a165-70867728950e")),
    ],
  ])("never removes %s as the job's folder", async (_, folder) => {
    write(folder(), MINE);
    await removeJobFolder(folder(), ID);
    expect(tree(folder())).toEqual(MINE);
    expect(t.logs("warn")).toEqual([
      `Left ${folder()} as it is: it is not the download's own folder`,
    ]);
  });

  it("finds the folder the job would choose now in place of one it never made", () => {
    const job = { id: ID, jobFolder: holiday(), overrides: { downloadDir: t.downloadDir } };
    expect(jobFolderOf(job, "/elsewhere")).toBe(own);
  });

  it.each<[string, () => { folder: string; plan: PlacementRecord }]>([
    [
      "a plan that takes a file of the user's",
      () => ({
        folder: own,
        plan: {
          moves: [
            {
              from: path.join(holiday(), "holiday.mp4"),
              to: path.join(t.downloadDir, "stolen.mp4"),
              main: true,
            },
          ],
          main: path.join(t.downloadDir, "stolen.mp4"),
          foundInPlace: false,
        },
      }),
    ],
    [
      "a plan that writes outside the download folder",
      () => ({
        folder: own,
        plan: {
          moves: [
            {
              from: path.join(own, "Clip.mp4"),
              to: path.join(documents(), "letter.txt"),
              main: true,
            },
          ],
          main: path.join(documents(), "letter.txt"),
          foundInPlace: false,
          policy: "overwrite",
        },
      }),
    ],
    [
      "the download folder as the job's folder",
      () => ({ folder: holiday(), plan: { moves: [], foundInPlace: false } }),
    ],
  ])("refuses %s and moves or removes nothing", async (_, hostile) => {
    write(holiday(), MINE);
    write(documents(), { "letter.txt": "mine" });
    write(own, { "Clip.mp4": "video" });
    const { folder, plan } = hostile();
    await expect(placeNow(folder, plan)).rejects.toThrow(
      "the placement is not one the app made for this download: nothing was moved",
    );
    expect(tree(holiday())).toEqual(MINE);
    expect(tree(documents())).toEqual({ "letter.txt": "mine" });
    expect(tree(own)).toEqual({ "Clip.mp4": "video" });
  });

  it.each<[string, FileCollision | undefined, Record<string, string>]>([
    ["rename", "rename", { "Clip.mp4": "the user's", "Clip (2).mp4": "video" }],
    ["skip", "skip", { "Clip.mp4": "the user's" }],
    [
      "none, as a plan kept before it had one",
      undefined,
      { "Clip.mp4": "the user's", "Clip (2).mp4": "video" },
    ],
  ])("finishes a plan under the policy it was made with: %s", async (_, policy, after) => {
    write(own, { "Clip.mp4": "video" });
    const target = path.join(t.downloadDir, "Clip.mp4");
    const plan: PlacementRecord = {
      moves: [{ from: path.join(own, "Clip.mp4"), to: target, main: true }],
      main: target,
      foundInPlace: false,
      ...(policy ? { policy } : {}),
    };
    // The user's file came to the name after the plan was made; Settings now say "overwrite".
    t.settings({ fileCollision: "overwrite" });
    write(t.downloadDir, { "Clip.mp4": "the user's" });
    await placeNow(own, plan);
    expect(tree(t.downloadDir)).toEqual(after);
  });
});

// A plan is carried out only as the app makes it: each file the job's folder holds now, by its own
// names, put at the same names in the download folder. A file at a final name is the download's
// only where the job still holds that very file; its name, size and time prove nothing.
describe("a stored plan carried out only as the app would make it", () => {
  const MINE = "the user's";
  const target = () => path.join(t.downloadDir, "Clip.mp4");
  const placeNow = (plan: PlacementRecord) =>
    carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
  /** Writes the user's copy of a file with its bytes and time, as a restore does. */
  const copyKeepingTime = (from: string, to: string) => execFileSync("cp", ["-p", from, to]);

  it("never moves a file through a link inside the job's folder", async () => {
    const mine = path.join(t.host.root, "Mine");
    write(mine, { "holiday.mp4": "my holiday" });
    fs.mkdirSync(own);
    fs.symlinkSync(mine, path.join(own, "sub"));
    const to = path.join(t.downloadDir, "sub", "holiday.mp4");
    const plan: PlacementRecord = {
      moves: [{ from: path.join(own, "sub", "holiday.mp4"), to, main: true }],
      main: to,
      foundInPlace: false,
      policy: "rename",
    };
    await expect(placeNow(plan)).rejects.toThrow(
      `${path.join(own, "sub", "holiday.mp4")} is not a file of the download's own folder`,
    );
    expect(tree(mine)).toEqual({ "holiday.mp4": "my holiday" });
    expect(fs.existsSync(path.join(t.downloadDir, "sub"))).toBe(false);
  });

  // The job's file was put at its final name and went from there: a plan then names the user's
  // file at that name as the one it moved, or a copy of the same video saved with its time kept
  // took the gone file's number.
  it.each<[string, FileCollision, () => void]>([
    [
      "a plan's identity written to name the user's file",
      "rename",
      () => {
        fs.rmSync(target());
        write(t.downloadDir, { "Clip.mp4": MINE });
        const { dev, ino, size, mtimeMs } = fs.statSync(target(), { bigint: true });
        recorded.at(-1)!.moves[0].id = `${dev}:${ino} ${size} ${mtimeMs}`;
      },
    ],
    [
      "a copy with the placed file's bytes, time and number",
      "skip",
      () => {
        const { dev, ino } = fs.statSync(target(), { bigint: true });
        const kept = path.join(t.host.root, "kept.mp4");
        copyKeepingTime(target(), kept);
        fs.rmSync(target());
        copyKeepingTime(kept, target());
        const lstat = t.host.handlers.get("plugin:fs|lstat")!;
        t.host.on("plugin:fs|lstat", async (args) => {
          const info = (await lstat(args)) as { fileId: string };
          return args.path === target() ? { ...info, fileId: `${dev}:${ino}` } : info;
        });
      },
    ],
  ])(
    "%s: a file at a name whose file left the job's folder is never taken",
    async (_, policy, meanwhile) => {
      write(own, { "Clip.mp4": "the download" });
      await planFor(policy);
      fs.renameSync(path.join(own, "Clip.mp4"), target());
      meanwhile();
      const before = fs.readFileSync(target());
      await expect(placeNow(recorded.at(-1)!)).rejects.toThrow(
        `${path.join(own, "Clip.mp4")} is gone`,
      );
      expect(fs.readFileSync(target())).toEqual(before);
      expect(fs.readdirSync(t.downloadDir).sort()).toEqual(["Clip.mp4", jobFolderName(ID)]);
    },
  );

  // The user saves a copy of the same video, its time kept, at the final name while the job's
  // file waits in its folder: the same size and time make it no file of the download's.
  it.each<[FileCollision, string, boolean]>([
    ["rename", "Clip (2).mp4", false],
    ["skip", "Clip.mp4", true],
  ])(
    "%s: a user's file of the same size and time at the final name stays the user's",
    async (policy, main, foundInPlace) => {
      write(own, { "Clip.mp4": "the download" });
      let theirs = 0n;
      const placed = await place(policy, ["Clip.mp4"], false, () => {
        copyKeepingTime(path.join(own, "Clip.mp4"), target());
        theirs = fs.statSync(target(), { bigint: true }).ino;
      });
      expect(placed).toMatchObject({ main: path.join(t.downloadDir, main), foundInPlace });
      expect(fs.statSync(target(), { bigint: true }).ino).toBe(theirs);
      expect(fs.readdirSync(t.downloadDir).sort()).toEqual(
        foundInPlace ? ["Clip.mp4"] : ["Clip (2).mp4", "Clip.mp4"],
      );
    },
  );
});

// Another program saves a file at the subtitle's name each time the video reaches its number.
describe("a rename that runs out of its numbering rounds", () => {
  it("leaves nothing of the download placed, and the job's folder keeps all of it", async () => {
    const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs" };
    write(own, DOWNLOAD);
    const rename = t.host.handlers.get("rename_file")!;
    t.host.on("rename_file", async (args) => {
      const answer = await rename(args);
      const to = String(args.to);
      if (to.endsWith(".mp4")) fs.writeFileSync(to.replace(/\.mp4$/, ".en.vtt"), "the user's");
      return answer;
    });
    await expect(place("rename")).rejects.toThrow(/^other files kept taking the download's names/);
    const placedThere = Object.entries(tree(t.downloadDir)).filter(
      ([name, text]) => !name.startsWith(jobFolderName(ID)) && text !== "the user's",
    );
    expect(placedThere).toEqual([]);
    expect(tree(own)).toEqual(DOWNLOAD);
  });
});

// The app ended after a job's end was on disk and before its folder went: the next start lets go
// of the folder and of the copies beside the job's files, and of nothing else.
describe("a finished job whose placement the app ended holding", () => {
  it("loses its own folder and copies at the next start; its files and the user's stay", async () => {
    write(own, { "u/Clip.mp4": "video", "Clip.mp4.part": "work" });
    write(t.downloadDir, {
      "notes.txt": "the user's",
      [`u/${jobFolderName(ID)} 1.part`]: "video",
      [`u/${jobFolderName(ID)} 1.part.txt`]: "the user's",
    });
    const main = path.join(t.downloadDir, "u", "Clip.mp4");
    fs.linkSync(path.join(own, "u", "Clip.mp4"), main);
    const OTHER = "0f8fad5b-d9cb-469f-a165-70867728950e";
    write(path.join(t.downloadDir, jobFolderName(OTHER)), { "Clip.mp4.part": "paused" });
    const jobs = [
      testJob({ id: ID, status: "Done", jobFolder: own, outputPath: main }),
      testJob({ id: OTHER, status: "Paused" }),
    ];
    await releaseFinishedPlacements(jobs, t.downloadDir);
    expect(tree(t.downloadDir)).toEqual({
      "notes.txt": "the user's",
      "u/Clip.mp4": "video",
      [`u/${jobFolderName(ID)} 1.part.txt`]: "the user's",
      [`${jobFolderName(OTHER)}/Clip.mp4.part`]: "paused",
    });
  });
});

// What happens between the placement's steps: a call that did its work and still failed, and a
// file of the user's that takes a name the placement had put the download at.
describe("the placement's guards against what happens meanwhile", () => {
  const MINE = "the user's";
  const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs" };
  const IO_ERROR = "Rename failed: Input/output error (os error 5)";
  type Handler = (args: Record<string, unknown>) => unknown;
  /** The first call of `kind` gives the file its final name and still fails. */
  const failsOnceDone = (rename: Handler, kind: "keepFrom" | "noReplace"): Handler => {
    let done = false;
    return (args) => {
      if (args[kind] !== true || done) return rename(args);
      done = true;
      fs.linkSync(String(args.from), String(args.to));
      throw IO_ERROR;
    };
  };

  it.each<[string, (rename: Handler) => Handler]>([
    [
      "a second name made by a call that then failed",
      (rename) => failsOnceDone(rename, "keepFrom"),
    ],
    [
      "a move whose old name could not be dropped, where no second names can be made",
      (rename) => {
        const moves = failsOnceDone(rename, "noReplace");
        return (args) => {
          if (args.keepFrom === true) throw "Rename failed: Operation not permitted (os error 1)";
          return moves(args);
        };
      },
    ],
  ])("%s: the download is placed once", async (_, host) => {
    write(own, DOWNLOAD);
    t.host.on("rename_file", host(t.host.handlers.get("rename_file")!));
    const placed = await place("rename");
    expect(placed.main).toBe(path.join(t.downloadDir, "Clip.mp4"));
    expect(Object.keys(tree(t.downloadDir)).sort()).toEqual(["Clip.en.vtt", "Clip.mp4"]);
  });

  it("a file of the user's put at a name of the download's before it takes the next number stays", async () => {
    write(own, DOWNLOAD);
    const rename = t.host.handlers.get("rename_file")!;
    let replaced = false;
    t.host.on("rename_file", async (args) => {
      const answer = await rename(args);
      if (!replaced && String(args.to).endsWith("Clip.mp4")) {
        replaced = true;
        fs.rmSync(String(args.to));
        write(t.downloadDir, { "Clip.mp4": MINE, "Clip.en.vtt": MINE });
      }
      return answer;
    });
    const placed = await place("rename");
    expect(placed.main).toBe(path.join(t.downloadDir, "Clip (2).mp4"));
    expect(tree(t.downloadDir)).toEqual({
      "Clip.mp4": MINE,
      "Clip.en.vtt": MINE,
      "Clip (2).mp4": "video",
      "Clip (2).en.vtt": "subs",
    });
  });
});
