import fs from "node:fs";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import { isWorkFile, jobFolderName, placeFinishedFiles, removeJobFolder } from "./jobFolder";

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

const place = (policy: FileCollision, main = "Clip.mp4", keepsStreams = false) =>
  placeFinishedFiles({
    jobFolder: own,
    downloadFolder: t.downloadDir,
    policy,
    main: path.join(own, main),
    keepsStreams,
    log: () => undefined,
  });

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
    const placed = await place("rename", "Some uploader/Clip.mp4");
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

describe("isWorkFile", () => {
  const folder = [
    "Clip.mp4",
    "Clip.temp.mp4",
    "Clip.converting.mp4",
    "Clip.f137.mp4",
    "Clip.fr.vtt",
    "Weather.temp.mp4",
    "Talk.f22.mp4",
  ];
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
    // A title that reads like a step's output, with no input beside it, is a download.
    ["Weather.temp.mp4", false, false],
    ["Talk.f22.mp4", false, false],
    ["Clip.fr.vtt", false, false],
    ["Clip.mp4", false, false],
  ])("%s: work %s (streams kept: %s)", (name, work, workWhenKept) => {
    expect(isWorkFile(name, { names: folder, keepsStreams: false })).toBe(work);
    expect(isWorkFile(name, { names: folder, keepsStreams: true })).toBe(workWhenKept);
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
