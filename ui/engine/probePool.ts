// Every yt-dlp run that only looks at a link (the metadata step of a new job, the composer's
// preview, link check and playlist listing, the quick panel's title) waits here for one of a few
// places. Links come from outside: one launch carrying hundreds of them, or a playlist of 400
// items, must add its jobs at once and fill in their details a few probes at a time, not start a
// process per link side by side.

/** How many probes run side by side. */
export const PROBES_AT_ONCE = 3;

export interface TaskOptions {
  /**
   * Someone is waiting on the answer (a preview in the composer): the task goes before every
   * waiting task that nobody watches, so it never queues behind a flood of new jobs.
   */
  urgent?: boolean;
}

export interface TaskPool {
  /** Runs the task once a place is free; answers what the task answers. */
  run: <T>(task: () => Promise<T>, options?: TaskOptions) => Promise<T>;
}

interface Waiting {
  start: () => void;
  urgent: boolean;
}

/**
 * Runs the tasks handed to it at most `limit` at a time, in the order they came (urgent ones
 * first); a task that fails frees its place like one that succeeds.
 */
export function createTaskPool(limit: number): TaskPool {
  let running = 0;
  const waiting: Waiting[] = [];
  const next = () => {
    while (running < limit && waiting.length > 0) {
      running += 1;
      waiting.shift()!.start();
    }
  };
  const run = <T>(task: () => Promise<T>, options: TaskOptions = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        void Promise.resolve()
          .then(task)
          .then(resolve, reject)
          .finally(() => {
            running -= 1;
            next();
          });
      };
      const urgent = options.urgent === true;
      const at = urgent ? waiting.findIndex((entry) => !entry.urgent) : -1;
      if (at < 0) waiting.push({ start, urgent });
      else waiting.splice(at, 0, { start, urgent });
      next();
    });
  return { run };
}

/** The one pool every link probe of the app goes through. */
export const probePool = createTaskPool(PROBES_AT_ONCE);
