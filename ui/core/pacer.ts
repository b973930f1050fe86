// Long work on the page's one thread, cut into tasks short enough that the window keeps drawing
// its frames between them.

/** Settles in a later task: a posted message, which timers (or a test's fake ones) do not delay. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** How long one task of long work may hold the page: half a frame at 60 Hz. */
export const SLICE_MS = 8;

export interface PacerOptions {
  sliceMs?: number;
  now?: () => number;
  /** Gives the thread back and settles in a later task; tests count the tasks through it. */
  yieldTask?: () => Promise<void>;
}

/**
 * Tells long work when the present task has had its share. The work asks `due` between pieces
 * small enough to take well under a slice, and awaits `next` when it is due.
 */
export class Pacer {
  private readonly sliceMs: number;
  private readonly now: () => number;
  private readonly yieldTask: () => Promise<void>;
  private until: number;

  constructor(options: PacerOptions = {}) {
    this.sliceMs = options.sliceMs ?? SLICE_MS;
    this.now = options.now ?? (() => performance.now());
    this.yieldTask = options.yieldTask ?? nextTask;
    this.until = this.now() + this.sliceMs;
  }

  due(): boolean {
    return this.now() >= this.until;
  }

  /** Continues in a later task, with a new slice. */
  async next(): Promise<void> {
    await this.yieldTask();
    this.until = this.now() + this.sliceMs;
  }
}
