import fs from "node:fs";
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
  removeJobFolder,
} from "./jobFolder";
import type { PlacementRecord } from "./types";

const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
let t: EngineTest;
let own: string;

beforeEach(() => {
  t = setUpEngineTest();
  own = path.join(t.downloadDir, jobFolderName(ID));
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

/** Plans and carries out the placement of a run that reported `reported` (the main one last). */
async function place(policy: FileCollision, reported = ["Clip.mp4"], keepsStreams = false) {
  const log = () => undefined;
  const paths = reported.map((name) => (name.startsWith("/") ? name : path.join(own, name)));
  const planned = await planPlacement({
    jobFolder: own,
    policy,
    reported: paths,
    keepsStreams,
    log,
  });
  if (!planned.ok) throw new Error(planned.reason);
  return carryOutPlacement({ jobId: ID, jobFolder: own, plan: planned.plan }, log);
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
          { from: path.join(jobFolder, "Clip.mp4"), to: path.join(linked, "Clip.mp4"), main: true },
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

// What deletes or moves checks the record it is handed again, whatever read it in.
describe("a record that names the user's folders", () => {
  const MINE = { "holiday.mp4": "mine", "sub/notes.txt": "mine" };
  const holiday = () => path.join(t.downloadDir, "Holiday");
  const documents = () => path.join(path.dirname(t.downloadDir), "Documents");
  const placeNow = (jobFolder: string, plan: PlacementRecord) =>
    carryOutPlacement({ jobId: ID, jobFolder, plan }, () => undefined);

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
