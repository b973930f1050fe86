// The one hold a test under WebDriver has on the state files (see whileHeldByTest).

import { readTextFile } from "./commands";

/**
 * Under WebDriver a test may hold a state file's read open, or the log's save between its two
 * writes: the read or the save waits for as long as a file of the same name with ".held" after it
 * stands beside it. A case that must come while a file is still being read (a download that ends
 * during the history's read), or a kill at a given moment of a save, is then met on a machine of
 * any speed. Outside automation nothing is looked for.
 */
export async function whileHeldByTest(path: string): Promise<void> {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  for (;;) {
    try {
      await readTextFile(`${path}.held`);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
