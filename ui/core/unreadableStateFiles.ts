// Keeping aside the state files the app cannot read or use, before anything replaces them: each
// is moved or copied once, byte for byte, to a name beside it, and a file whose content could not
// be kept is never replaced. Which reader tells the user, and how, is unreadableFileReports'.

import { errorMessage, writeTextFile } from "./commands";
import { isMissingFileFailure } from "./hostFailures";
import { moveUnreadableAside, unreadableCopyPath } from "./unreadableCopies";
import { fileNames, type StateFile, type StorageKey } from "./stateFiles";

/** The files of the state folder kept aside in this run, and those that could not be. */
export class UnreadableStateFiles {
  /** Files already kept aside in this run, with their copies; a bad file is copied only once. */
  private keptAside = new Map<StateFile, string>();
  /** Copies made that no reader has told the user of yet. */
  private untold = new Map<StateFile, string>();
  /** Files found unreadable whose content could not be kept (a full disk): never replaced. */
  private unkept = new Set<StateFile>();
  private asideRuns = new Map<StateFile, Promise<void>>();

  /** Notes that the file was found readable: it may be replaced again. */
  foundReadable(file: StateFile): void {
    this.unkept.delete(file);
  }

  /**
   * Whether the key's file may be written: not when it was found unreadable and no copy of it
   * could be kept, since writing would destroy the only copy of the user's data.
   */
  mayReplace(key: StateFile): boolean {
    return !this.unkept.has(key);
  }

  /** The copy kept of the key's file in this run, if any. */
  keptCopyOf(key: StateFile): string | undefined {
    return this.keptAside.get(key);
  }

  /**
   * The copy of the key's file made in this run since this was last asked, once: the reader that
   * asks tells the user, so each copy is told once however many read the file.
   */
  takeNewCopy(key: StateFile): string | undefined {
    const copy = this.untold.get(key);
    this.untold.delete(key);
    return copy;
  }

  /** Whether this run has kept a file aside, or left one alone for want of a copy. */
  keptAnyAside(): boolean {
    return this.keptAside.size > 0 || this.unkept.size > 0;
  }

  private kept(key: StateFile, copy: string): void {
    this.keptAside.set(key, copy);
    this.untold.set(key, copy);
    this.unkept.delete(key);
  }

  /**
   * Two reads that find the same bad file at once (start-up reads the flags from several places)
   * share one keeping aside; each would otherwise pass the check before the other's copy exists.
   */
  private asideOnce(key: StateFile, keep: () => Promise<void>): Promise<void> {
    const running = this.asideRuns.get(key);
    if (running) return running;
    const run = keep().finally(() => this.asideRuns.delete(key));
    this.asideRuns.set(key, run);
    return run;
  }

  /** Keeps the text of a file, byte for byte as read; the original stays in place for now. */
  copyAside(key: StorageKey, path: string, text: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      const copy = unreadableCopyPath(path);
      try {
        await writeTextFile(copy, text);
        this.kept(key, copy);
      } catch (error) {
        this.unkept.add(key);
        console.error(`Could not keep a copy of ${path}`, error);
      }
    });
  }

  /** Moves a file aside whole: its place then reads as no data, and its bytes stay exactly. */
  moveAside(key: StateFile, path: string): Promise<void> {
    return this.asideOnce(key, async () => {
      if (this.keptAside.has(key)) return;
      try {
        this.kept(key, await moveUnreadableAside(path));
      } catch (error) {
        // A file that vanished meanwhile holds nothing to keep; any other file is still there.
        if (!isMissingFileFailure(errorMessage(error))) this.unkept.add(key);
      }
    });
  }

  /** Refuses to write a file whose unreadable content could not be kept. */
  checkReplaceable(file: StateFile): void {
    if (this.mayReplace(file)) return;
    throw new Error(
      `${fileNames[file]} was left as it is: a copy of its unreadable content could not be kept`,
    );
  }
}
