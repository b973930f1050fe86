import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import {
  ID,
  jobFolderSuite,
  log,
  own,
  place,
  planFor,
  record,
  recorded,
  t,
  tree,
  write,
} from "../test/jobFolderHarness";
import { jobFolderName } from "./jobFolder";
import { removeJobFiles } from "./outputFiles";
import { carryOutPlacement, releasePlacement } from "./placement";
import { readStoredJobs, releaseFinishedPlacements } from "./storedJobs";
import type { DownloadJob, PlacementRecord } from "./types";
import { testJob } from "../test/jobs";

jobFolderSuite();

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

  // The app was killed once the placement had given every file its final name, and the user saved
  // a video of their own at the main name while it was down: the second names the placement made
  // are the job's, and go with the rest of the download.
  it.each<[FileCollision, Record<string, string>]>([
    ["rename", { "Clip.mp4": MINE, "Clip (2).mp4": "video", "Clip (2).en.vtt": "subs" }],
    ["skip", { "Clip.mp4": MINE }],
  ])(
    "%s: a user's file at the main name since takes none of the names the placement made with it",
    async (policy, after) => {
      write(own, DOWNLOAD);
      const plan = await planFor(policy);
      for (const name of Object.keys(DOWNLOAD))
        fs.linkSync(path.join(own, name), path.join(t.downloadDir, name));
      fs.rmSync(path.join(t.downloadDir, "Clip.mp4"));
      write(t.downloadDir, { "Clip.mp4": MINE });
      const placed = await carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
      await releasePlacement(ID, own, placed.files);
      expect(tree(t.downloadDir)).toEqual(after);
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

  // The app is killed once the main file's copy stands beside its final name, before the placement
  // went on: whole (where a copy is named once whole) or cut short (where it is written at its
  // name). At the next start that disk is missing, so the placement fails; the disk is back when
  // the user removes the job.
  it.each<[string, (from: string, to: string) => void]>([
    ["a whole copy", (from, to) => fs.copyFileSync(from, to)],
    ["a copy cut short", (from, to) => fs.writeFileSync(to, fs.readFileSync(from).subarray(0, 2))],
  ])("%s a kill left goes with the job's removal", async (_, leave) => {
    const copy = t.host.handlers.get("plugin:fs|copy_file")!;
    let killed = false;
    t.host.on("plugin:fs|copy_file", (args) => {
      leave(String(args.fromPath), String(args.toPath));
      killed = true;
      return new Promise(() => undefined);
    });
    void place("rename", ["u/Clip.mp4"]);
    await vi.waitFor(() => expect(killed).toBe(true));
    t.host.on("plugin:fs|copy_file", copy);
    const away = `${elsewhere}-unplugged`;
    fs.renameSync(elsewhere, away);
    await expect(
      carryOutPlacement({ jobId: ID, jobFolder: own, plan: recorded.at(-1)! }, log, record),
    ).rejects.toThrow();
    fs.renameSync(away, elsewhere);
    await removeJobFiles([{ id: ID, jobFolder: own }], t.downloadDir);
    expect(fs.readdirSync(elsewhere)).toEqual([]);
    expect(fs.existsSync(own)).toBe(false);
  });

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

// A record whose plan puts a file of the job's folder at the same names in the download folder,
// where those names lead into a job's own folder: another's, whose partial file the move would
// replace, or the job's own, which its end deletes with the file.
describe("a plan whose final name lies in a job's own folder", () => {
  const PAUSED = "0f8fad5b-d9cb-469f-a165-70867728950e";

  it.each<[string, string]>([
    ["a paused job's", PAUSED],
    ["the job's own", ID],
  ])("%s: refused, and every file stays", async (_, jobId) => {
    const inside = `${jobFolderName(jobId)}/Test clip.mp4.part`;
    write(own, { [inside]: "the finished download" });
    write(path.join(t.downloadDir, jobFolderName(PAUSED)), { "Test clip.mp4.part": "paused" });
    const before = tree(t.downloadDir);
    const to = path.join(t.downloadDir, inside);
    const plan: PlacementRecord = {
      moves: [{ from: path.join(own, inside), to, main: true }],
      main: to,
      foundInPlace: false,
      policy: "overwrite",
    };
    await expect(
      carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record),
    ).rejects.toThrow("the placement is not one the app made for this download: nothing was moved");
    expect(tree(t.downloadDir)).toEqual(before);
  });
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

  // downloads.json holds the id twice: a done record whose folder was not let go yet, and a paused
  // one whose partial file lies in that folder.
  it.each<[string, (jobs: DownloadJob[]) => DownloadJob[]]>([
    ["read in as a start reads them", (jobs) => readStoredJobs(jobs, () => undefined)!],
    ["listed as they are", (jobs) => jobs],
  ])(
    "%s: a paused record of the same id keeps the folder and its partial file",
    async (_, read) => {
      write(own, { "Clip.mp4.part": "paused", "Clip.mp4": "video" });
      const main = path.join(t.downloadDir, "Clip.mp4");
      fs.linkSync(path.join(own, "Clip.mp4"), main);
      const stored = [
        testJob({ id: ID, status: "Done", jobFolder: own, outputPath: main }),
        testJob({ id: ID, status: "Paused", jobFolder: own }),
      ];
      await releaseFinishedPlacements(read(stored), t.downloadDir);
      expect(tree(own)).toEqual({ "Clip.mp4.part": "paused", "Clip.mp4": "video" });
      expect(tree(t.downloadDir)).toMatchObject({ "Clip.mp4": "video" });
    },
  );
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

  // Another job placing the same names holds the main name for a moment and puts it back, having
  // found one of its other names taken: the name was taken when the call was made, and is free
  // when the placement looks.
  it.each<[FileCollision, "keepFrom" | "noReplace"]>([
    ["rename", "keepFrom"],
    ["skip", "keepFrom"],
    ["overwrite", "keepFrom"],
    ["rename", "noReplace"],
    ["skip", "noReplace"],
  ])(
    "%s, a name another job held for a moment (%s): the download is placed whole",
    async (policy, kind) => {
      write(own, DOWNLOAD);
      const rename = t.host.handlers.get("rename_file")!;
      let held = false;
      t.host.on("rename_file", async (args) => {
        if (kind === "noReplace" && args.keepFrom === true)
          throw "Rename failed: Operation not permitted (os error 1)";
        if (held || args.noReplace !== true || !String(args.to).endsWith("Clip.mp4"))
          return rename(args);
        held = true;
        fs.writeFileSync(String(args.to), "another job's");
        try {
          return await rename(args);
        } finally {
          fs.rmSync(String(args.to));
        }
      });
      const placed = await place(policy);
      expect(held).toBe(true);
      expect(placed.main).toBe(path.join(t.downloadDir, "Clip.mp4"));
      expect(tree(t.downloadDir)).toEqual(DOWNLOAD);
    },
  );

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
