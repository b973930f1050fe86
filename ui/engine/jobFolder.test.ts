import fs from "node:fs";
import path from "node:path";
import { ID, jobFolderSuite, own, t, tree, write } from "../test/jobFolderHarness";
import { jobFolderName, jobFolderOf, prepareJobFolder, removeJobFolder } from "./jobFolder";
import { releasePlacement } from "./placement";
import { planPlacement } from "./placementPlan";

jobFolderSuite();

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

  // The host's replacing link names its second name beside the final name as the job's copies
  // there, with a number of up to 64 bits; a kill between its two steps leaves that name. The
  // job then finishes (its placement carried out again, the user's file replaced) or is removed.
  it.each<[string, string, () => Promise<void>]>([
    [
      "finishes",
      "the download",
      () => releasePlacement(ID, own, [path.join(t.downloadDir, "a", "Clip.mp4")]),
    ],
    ["is removed", "mine", () => removeJobFolder(own, ID)],
  ])(
    "takes back the second name a replacement cut short left when the job %s",
    async (_, final, end) => {
      write(own, { "a/Clip.mp4": "the download" });
      write(t.downloadDir, { "a/other.part": "mine" });
      const placed = path.join(t.downloadDir, "a", "Clip.mp4");
      if (final === "mine") write(t.downloadDir, { "a/Clip.mp4": "mine" });
      else fs.linkSync(path.join(own, "a", "Clip.mp4"), placed);
      const left = path.join(t.downloadDir, "a", `${jobFolderName(ID)} 18446744073709551615.part`);
      fs.linkSync(path.join(own, "a", "Clip.mp4"), left);
      await end();
      expect(tree(t.downloadDir)).toEqual({ "a/Clip.mp4": final, "a/other.part": "mine" });
    },
  );

  it("does nothing for a folder that is not there", async () => {
    await removeJobFolder(own, ID);
    expect(t.logs("warn")).toEqual([]);
  });
});

// What deletes or moves checks the record it is handed again, whatever read it in.
describe("a record that names the user's folders", () => {
  const MINE = { "holiday.mp4": "mine", "sub/notes.txt": "mine" };
  const holiday = () => path.join(t.downloadDir, "Holiday");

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
});
