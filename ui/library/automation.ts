// A handle on the archive for benchmarks that drive the real window through WebDriver. It exists
// only in a page under automation, so an ordinary window offers nothing of the kind.

import { stateStorage } from "../core/storage";
import { useHistoryStore } from "./historyStore";

export const LIBRARY_AUTOMATION_HANDLE = "__quorvexLibrary";

export function installLibraryAutomationHandles(): void {
  if (typeof window === "undefined" || navigator.webdriver !== true) return;
  Object.assign(window, {
    [LIBRARY_AUTOMATION_HANDLE]: {
      /** Writes the archive as its saver does; answers the milliseconds it took. */
      timeHistorySave: async () => {
        const start = performance.now();
        await stateStorage.saveHistory(useHistoryStore.getState().entries);
        return performance.now() - start;
      },
    },
  });
}
