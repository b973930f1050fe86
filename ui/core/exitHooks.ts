// What the page finishes before the process ends, whichever way it ends: the app's own quit, a
// restart after a tool update, the installer's hand-over, or the host's request when the user
// quits from the tray, closes the window or the system asks the process to end.

export interface ExitHook {
  /** Finishes what must outlive the page; the end waits for it. */
  prepare: () => Promise<void>;
  /** The end did not come (a restart that failed): back to work. */
  resume: () => void;
}

const hooks = new Set<ExitHook>();

/** Registers `hook` for every later end; answers a function that removes it. */
export function onExit(hook: ExitHook): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

/** Runs every hook, then `end`; when `end` fails, the hooks go back to work and it rethrows. */
export async function endProcess(end: () => Promise<void>): Promise<void> {
  const taken = [...hooks];
  await Promise.allSettled(taken.map((hook) => hook.prepare()));
  try {
    await end();
  } catch (error) {
    taken.forEach((hook) => hook.resume());
    throw error;
  }
}
