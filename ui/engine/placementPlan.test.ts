import fs from "node:fs";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import { ID, jobFolderSuite, own, place, recorded, t, tree, write } from "../test/jobFolderHarness";
import { jobFolderName } from "./jobFolder";
import { planPlacement } from "./placementPlan";

jobFolderSuite();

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

  // A page titled like a job's folder, saved by a template that makes a folder of the title.
  it.each<[string, string]>([
    ["another job's", "0f8fad5b-d9cb-469f-a165-70867728950e"],
    ["its own", ID],
  ])("refuses a run whose file would go into %s folder, and moves nothing", async (_, jobId) => {
    const inside = `${jobFolderName(jobId)}/Test clip.mp4`;
    write(own, { [inside]: "video", "Clip.en.vtt": "subs" });
    for (const policy of ["rename", "skip", "overwrite"] as const) {
      const planned = await planPlacement({
        jobFolder: own,
        policy,
        reported: [path.join(own, inside)],
        keepsStreams: false,
        log: () => undefined,
      });
      expect(planned).toEqual({
        ok: false,
        reason: `The download's file ${path.join(t.downloadDir, inside)} would lie in a download's own folder: nothing was moved`,
      });
    }
    expect(tree(own)).toEqual({ [inside]: "video", "Clip.en.vtt": "subs" });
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
