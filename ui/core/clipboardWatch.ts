// Learning that the clipboard changed without reading it over and over: one call waits in the
// host until the clipboard gets a new owner, whoever listens, and nothing runs in between. Where
// the desktop does not report such changes, each listener looks at the clipboard on its own
// interval instead, as it did before the host could tell.

import { waitForClipboardChange } from "./commands";

/** Calls `onChange` after each change of the clipboard; answers the function that stops it. */
export type ClipboardWatch = (onChange: () => void, fallbackMs: number) => () => void;

interface Listener {
  onChange: () => void;
  fallbackMs: number;
  timer?: ReturnType<typeof setInterval>;
}

const listeners = new Set<Listener>();
let lastChange = 0;
let waiting = false;
let unreported = false;
// Bumped by the test seam, so an answer to a call made before it is not taken for a new one.
let generation = 0;

function poll(listener: Listener): void {
  listener.timer ??= setInterval(listener.onChange, listener.fallbackMs);
}

function waitForNextChange(): void {
  if (waiting || unreported || listeners.size === 0) return;
  waiting = true;
  const asked = generation;
  waitForClipboardChange(lastChange)
    .then((answer) => {
      if (asked !== generation) return;
      if (typeof answer?.change !== "number") throw new Error("no change number");
      waiting = false;
      lastChange = answer.change;
      for (const listener of [...listeners]) listener.onChange();
      waitForNextChange();
    })
    .catch(() => {
      if (asked !== generation) return;
      waiting = false;
      unreported = true;
      listeners.forEach(poll);
    });
}

export const watchClipboard: ClipboardWatch = (onChange, fallbackMs) => {
  const listener: Listener = { onChange, fallbackMs };
  listeners.add(listener);
  if (unreported) poll(listener);
  else waitForNextChange();
  return () => {
    listeners.delete(listener);
    clearInterval(listener.timer);
    // A call still waiting in the host stays there; its answer then finds nobody to tell and
    // waits for nothing more.
  };
};

/** Test seam: forgets every listener and what the host said, as after a page load. */
export function resetClipboardWatchForTest(): void {
  for (const listener of listeners) clearInterval(listener.timer);
  listeners.clear();
  generation += 1;
  lastChange = 0;
  waiting = false;
  unreported = false;
}
