// A download folder on a disk that keeps one name a file and makes no unnamed files, as FAT (most
// USB sticks) does: a real FAT file system mounted from an image where this machine can mount one,
// else the folder of a host that refuses second names and unnamed files there as FAT does (a
// library the host is started with, native/tests/support/one_name_disk.c).

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { REPO_ROOT } from "./repo";

const SHIM_SOURCE = path.join(REPO_ROOT, "native/tests/support/one_name_disk.c");

/** Why no FAT file system can be mounted here, or nothing when one can. */
export function fatMountMissing(): string | undefined {
  if (process.getuid?.() !== 0) return "mounting needs root";
  const mkfs = ["/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"].find((file) => fs.existsSync(file));
  if (!mkfs) return "mkfs.vfat (dosfstools) is not installed";
  if (!/\bvfat\b/.test(fs.readFileSync("/proc/filesystems", "utf8")))
    return "this kernel has no vfat file system";
  return undefined;
}

/**
 * The environment a host needs to see `~/<folder>` (below its home) as a disk of one name a file
 * where no FAT file system can be mounted (on FAT, it refuses what FAT refuses anyway): the
 * library, built into `scratch`. A write past a file size limit then fails as on a full disk.
 */
export function oneNameDiskEnvironment(folder: string, scratch: string): Record<string, string> {
  const library = path.join(scratch, "one_name_disk.so");
  execFileSync("cc", ["-shared", "-fPIC", "-O2", "-o", library, SHIM_SOURCE, "-ldl"], {
    timeout: 30_000,
  });
  return { LD_PRELOAD: library, QUORVEX_ONE_NAME_DISKS: `~/${folder}` };
}

/**
 * Mounts a small FAT file system over `folder` where this machine can; answers how to take it off
 * again (nothing to do with the library's stand-in).
 */
export function mountFatWhereItCan(folder: string, scratch: string): () => void {
  if (fatMountMissing() !== undefined) return () => undefined;
  const image = path.join(scratch, "stick.img");
  fs.writeFileSync(image, "");
  fs.truncateSync(image, 32 * 1024 * 1024);
  execFileSync("mkfs.vfat", [image], { timeout: 30_000 });
  execFileSync("mount", ["-o", "loop", "-t", "vfat", image, folder], { timeout: 30_000 });
  return () => execFileSync("umount", ["-l", folder], { timeout: 30_000 });
}

/** A private folder for the library and the image, removed by the caller. */
export const scratchFolder = () => fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-stick-"));
