// The guards of the placement's fallbacks, where a second name cannot be made (a folder on another
// file system, reached by a copy beside the final name; a disk that keeps one name a file, reached
// by the move itself), against what happens between their steps: a copy that another program
// takes away or replaces, an earlier copy a kill left, a failure that is no crossing of disks, a
// file of the user's that takes a name the download had been moved to.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  ID,
  jobFolderSuite,
  log,
  own,
  place,
  record,
  recorded,
  t,
  tree,
  write,
} from "../test/jobFolderHarness";
import { jobFolderName } from "./jobFolder";
import { carryOutPlacement, releasePlacement } from "./placement";

jobFolderSuite();

const MINE = "the user's";
const DOWNLOAD = { "Clip.mp4": "video", "Clip.en.vtt": "subs" };
type Handler = (args: Record<string, unknown>) => unknown;

const otherDisk = fs.mkdtempSync(path.join("/dev/shm", "quorvex-other-disk-"));
const sameDisk = fs.statSync(otherDisk).dev === fs.statSync(os.tmpdir()).dev;
afterAll(() => fs.rmSync(otherDisk, { recursive: true, force: true }));

describe.skipIf(sameDisk)("the copy onto another file system", () => {
  let elsewhere: string;
  const copyName = () => `${jobFolderName(ID)} 1.part`;
  const copyPath = () => path.join(elsewhere, copyName());

  beforeEach(() => {
    elsewhere = fs.mkdtempSync(path.join(otherDisk, "u-"));
    fs.symlinkSync(elsewhere, path.join(t.downloadDir, "u"));
    write(own, { "u/Clip.mp4": "video" });
  });

  /** Places the download once more from the plan the first try kept, as a retry does. */
  const retry = async () => {
    const placed = await carryOutPlacement(
      { jobId: ID, jobFolder: own, plan: recorded.at(-1)! },
      log,
      record,
    );
    await releasePlacement(ID, own, placed.files);
    return placed;
  };

  it("replaces an earlier, partial copy a kill left at the copy's name", async () => {
    write(elsewhere, { [copyName()]: "vid" });
    await place("rename", ["u/Clip.mp4"]);
    expect(tree(elsewhere)).toEqual({ "Clip.mp4": "video" });
  });

  it("a copy changed after it was made is never put in place: the retry copies anew", async () => {
    const rename = t.host.handlers.get("rename_file")!;
    let ended = false;
    t.host.on("rename_file", (args) => {
      // The app ends once the copy is made, before it takes its final name.
      if (path.basename(String(args.from)) !== copyName()) return rename(args);
      ended = true;
      return new Promise(() => undefined);
    });
    void place("rename", ["u/Clip.mp4"]);
    await vi.waitFor(() => expect(ended).toBe(true));
    fs.rmSync(copyPath());
    write(elsewhere, { [copyName()]: "other bytes" });
    t.host.on("rename_file", rename);
    await retry();
    expect(tree(elsewhere)).toEqual({ "Clip.mp4": "video" });
  });

  it("a copy taken away as it is made fails the try, and the retry copies anew", async () => {
    const copy = t.host.handlers.get("plugin:fs|copy_file")!;
    t.host.on("plugin:fs|copy_file", async (args) => {
      const answer = await copy(args);
      fs.rmSync(String(args.toPath));
      return answer;
    });
    await expect(place("rename", ["u/Clip.mp4"])).rejects.toThrow(/is gone/);
    t.host.on("plugin:fs|copy_file", copy);
    await retry();
    expect(tree(elsewhere)).toEqual({ "Clip.mp4": "video" });
  });

  it("a file that took the copy's name stays when the placement fails", async () => {
    const rename = t.host.handlers.get("rename_file")!;
    t.host.on("rename_file", (args) => {
      if (path.basename(String(args.from)) !== copyName()) return rename(args);
      fs.rmSync(copyPath());
      write(elsewhere, { [copyName()]: MINE });
      throw "Rename failed: Input/output error (os error 5)";
    });
    await expect(place("rename", ["u/Clip.mp4"])).rejects.toMatch(/Input\/output error/);
    expect(tree(elsewhere)).toEqual({ [copyName()]: MINE });
  });
});

describe("the move where no second name is made", () => {
  /** Refuses every second name of a file of the job's folder with `error`. */
  const refuseSecondNames = (rename: Handler, error: string): Handler => {
    return (args) => {
      if (args.keepFrom === true && String(args.from).startsWith(`${own}/`)) throw error;
      return rename(args);
    };
  };

  it("a failure that is no crossing of disks fails the placement, and makes no copy", async () => {
    write(own, DOWNLOAD);
    t.host.on(
      "rename_file",
      refuseSecondNames(
        t.host.handlers.get("rename_file")!,
        "Rename failed: Input/output error (os error 5)",
      ),
    );
    await expect(place("rename")).rejects.toMatch(/Input\/output error/);
    expect(Object.keys(tree(t.downloadDir)).sort()).toEqual(
      Object.keys(DOWNLOAD)
        .map((name) => `${jobFolderName(ID)}/${name}`)
        .sort(),
    );
  });

  it("a file of the user's put at a name the download was moved to is never taken back as the download's", async () => {
    write(own, DOWNLOAD);
    const rename = refuseSecondNames(
      t.host.handlers.get("rename_file")!,
      "Rename failed: Operation not permitted (os error 1)",
    );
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
    await place("rename").catch(() => undefined);
    const mine = Object.entries(tree(t.downloadDir)).filter(([, text]) => text === MINE);
    expect(mine.map(([name]) => name).sort()).toEqual(["Clip.en.vtt", "Clip.mp4"]);
  });
});
