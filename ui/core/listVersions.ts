// The lists written element by element (the jobs, the history): what the host was last given of
// each, under a version of this run, so that a save sends only the elements that changed.

import { elementText, leadOf } from "./stateText";
import type { StorageKey } from "./stateFiles";

const ADOPT_SLICE_MS = 8;

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 0);
}

/** The versions under which the host keeps what it was given of each list file. */
export class ListVersions {
  /** What the host was last given of each file written element by element, under a version. */
  private written = new Map<StorageKey, { version: string; list: readonly unknown[] }>();
  private versionPrefix = Math.random().toString(36).slice(2, 10);
  private versionCount = 0;
  /** The text of a list file as read at start, until the list made of it is adopted. */
  private readTexts = new Map<StorageKey, { version: string; text: string }>();
  /** Adoptions under way, each with a token that a write of the file takes away. */
  private adopting = new Map<StorageKey, object>();

  /** A new version name, unique in this run. */
  next(): string {
    return `${this.versionPrefix}-${++this.versionCount}`;
  }

  /** Keeps the text a list file was read with under `version`, until its list is adopted. */
  noteReadText(key: StorageKey, version: string, text: string): void {
    this.readTexts.set(key, { version, text });
  }

  forgetReadText(key: StorageKey): void {
    this.readTexts.delete(key);
  }

  /**
   * What the host was last given of the file, if known; forgets it, and any read or adoption of
   * the file, as a write is about to replace it.
   */
  takeWritten(key: StorageKey): { version: string; list: readonly unknown[] } | undefined {
    const last = this.written.get(key);
    this.written.delete(key);
    this.readTexts.delete(key);
    this.adopting.delete(key);
    return last;
  }

  /** Notes what the host now holds of the file, under `version`. */
  keepWritten(key: StorageKey, version: string, list: readonly unknown[]): void {
    this.written.set(key, { version, list });
  }

  /**
   * Takes the list a store made of a file it read as what that file holds, once that is checked
   * element by element in idle slices (a long archive never holds up the page): the first save
   * then sends only what changed, instead of tens of megabytes. A list that differs from the file
   * in any character (another program's formatting, an element the store repaired) is written
   * whole the first time, as before.
   */
  adoptRead(key: StorageKey, list: readonly unknown[]): Promise<boolean> {
    const read = this.readTexts.get(key);
    this.readTexts.delete(key);
    if (!read || list.length === 0) return Promise.resolve(false);
    const token = {};
    this.adopting.set(key, token);
    const elements = [...list];
    const { text } = read;
    let index = 0;
    let at = 0;
    return new Promise((resolve) => {
      const step = () => {
        if (this.adopting.get(key) !== token) return resolve(false);
        const until = performance.now() + ADOPT_SLICE_MS;
        while (index < elements.length && performance.now() < until) {
          const piece = leadOf(index) + elementText(elements[index]);
          if (!text.startsWith(piece, at)) {
            this.adopting.delete(key);
            return resolve(false);
          }
          at += piece.length;
          index++;
        }
        if (index < elements.length) return idle(step);
        this.adopting.delete(key);
        const whole = text.length === at + 2 && text.endsWith("\n]");
        if (whole) this.written.set(key, { version: read.version, list: elements });
        resolve(whole);
      };
      idle(step);
    });
  }
}
