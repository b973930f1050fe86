// A download folder on a disk that keeps one name a file (FAT, as on most USB sticks: the kernel
// refuses a second name with EPERM, and makes no unnamed file), with the real host: a real FAT
// file system where this machine can mount one, else a host that refuses both there as FAT does.
// The placement's move itself puts each file in place; the user's file at a final name is never
// gone before the download stands there, and what the policy keeps stays the user's.

import fs from "node:fs";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import { linkFile } from "../core/commands";
import { fs as shellFs } from "../core/shell";
import { fileTree } from "../test/fileTree";
import {
  fatMountMissing,
  mountFatWhereItCan,
  oneNameDiskEnvironment,
  scratchFolder,
} from "../test/oneNameDisk";
import { realHostMissing, startRealHost, type RealHost } from "../test/realHost";
import { jobFolderName } from "./jobFolder";
import { carryOutPlacement, releasePlacement } from "./placement";
import { planPlacement } from "./placementPlan";

const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const MINE = "the user's";
const DISK = fatMountMissing()
  ? `a folder that refuses second names as FAT does (no FAT mount: ${fatMountMissing()})`
  : "a FAT file system";

describe.skipIf(realHostMissing)(
  `a download folder on a disk of one name a file, ${DISK} ${realHostMissing ?? ""}`,
  () => {
    let host: RealHost;
    let scratch: string;
    let unmount: () => void;
    let own: string;

    beforeEach(async () => {
      scratch = scratchFolder();
      host = await startRealHost({ env: oneNameDiskEnvironment("Downloads", scratch) });
      unmount = mountFatWhereItCan(host.downloadDir, scratch);
      own = path.join(host.downloadDir, jobFolderName(ID));
    });

    afterEach(async () => {
      unmount();
      await host.dispose();
      fs.rmSync(scratch, { recursive: true, force: true });
    });

    const place = async (policy: FileCollision) => {
      fs.mkdirSync(own);
      fs.writeFileSync(path.join(own, "Clip.mp4"), "the download");
      fs.writeFileSync(path.join(own, "Clip.en.vtt"), "subs");
      const reported = ["Clip.en.vtt", "Clip.mp4"].map((name) => path.join(own, name));
      const planned = await planPlacement({
        jobFolder: own,
        policy,
        reported,
        keepsStreams: false,
        log: () => undefined,
      });
      if (!planned.ok) throw new Error(planned.reason);
      const placed = await carryOutPlacement(
        { jobId: ID, jobFolder: own, plan: planned.plan },
        () => undefined,
        async () => undefined,
      );
      await releasePlacement(ID, own, placed.files);
      return placed;
    };

    it.each<[FileCollision, Record<string, string>, Record<string, string>, string]>([
      ["overwrite", {}, { "Clip.mp4": "the download", "Clip.en.vtt": "subs" }, "Clip.mp4"],
      ["rename", {}, { "Clip.mp4": "the download", "Clip.en.vtt": "subs" }, "Clip.mp4"],
      ["skip", {}, { "Clip.mp4": "the download", "Clip.en.vtt": "subs" }, "Clip.mp4"],
      [
        "overwrite",
        { "Clip.mp4": MINE, "Clip.en.vtt": MINE },
        { "Clip.mp4": "the download", "Clip.en.vtt": "subs" },
        "Clip.mp4",
      ],
      [
        "rename",
        { "Clip.mp4": MINE },
        { "Clip.mp4": MINE, "Clip (2).mp4": "the download", "Clip (2).en.vtt": "subs" },
        "Clip (2).mp4",
      ],
      ["skip", { "Clip.mp4": MINE }, { "Clip.mp4": MINE }, "Clip.mp4"],
      [
        "skip",
        { "Clip.en.vtt": MINE },
        { "Clip.mp4": "the download", "Clip.en.vtt": MINE },
        "Clip.mp4",
      ],
    ])(
      "%s, the user's files %j before: the folder holds %j after",
      async (policy, before, after, main) => {
        for (const [name, text] of Object.entries(before))
          fs.writeFileSync(path.join(host.downloadDir, name), text);
        const placed = await place(policy);
        expect(placed.main).toBe(path.join(host.downloadDir, main));
        expect(fileTree(host.downloadDir)).toEqual(after);
      },
    );

    // What makes the cases above take the move itself: this disk refuses a second name.
    it("is a disk where a second name is refused", async () => {
      fs.writeFileSync(path.join(host.downloadDir, "a"), "");
      await expect(
        linkFile(path.join(host.downloadDir, "a"), path.join(host.downloadDir, "b")),
      ).rejects.toMatch(/Operation not permitted \(os error 1\)/);
      expect(await shellFs.exists(path.join(host.downloadDir, "b"))).toBe(false);
    });
  },
);

// Such a disk makes no unnamed file, so a copy onto it (a move from another disk) has its name
// from the start: a copy that fails part way must take that name back.
describe.skipIf(realHostMissing)(
  `a copy onto a disk that makes no unnamed files, ${DISK} ${realHostMissing ?? ""}`,
  () => {
    const LIMIT = 1 << 20;
    let host: RealHost;
    let scratch: string;
    let unmount: () => void;

    beforeEach(async () => {
      scratch = scratchFolder();
      host = await startRealHost({
        env: oneNameDiskEnvironment("Downloads", scratch),
        fileSizeLimit: LIMIT,
      });
      unmount = mountFatWhereItCan(host.downloadDir, scratch);
    });

    afterEach(async () => {
      unmount();
      await host.dispose();
      fs.rmSync(scratch, { recursive: true, force: true });
    });

    it("that fails part way (the disk full) leaves nothing at its name; one that fits is whole", async () => {
      const big = path.join(host.home, "big.mp4");
      fs.writeFileSync(big, Buffer.alloc(3 * LIMIT, 7));
      const small = path.join(host.home, "small.mp4");
      fs.writeFileSync(small, "the media");
      const copy = path.join(host.downloadDir, `${jobFolderName(ID)} 1.part`);

      await expect(shellFs.copyFile(big, copy)).rejects.toMatch(/File too large \(os error 27\)/);
      expect(fs.readdirSync(host.downloadDir)).toEqual([]);
      expect(fs.statSync(big).size).toBe(3 * LIMIT);

      await shellFs.copyFile(small, copy);
      expect(fileTree(host.downloadDir)).toEqual({ [path.basename(copy)]: "the media" });
    });
  },
);
