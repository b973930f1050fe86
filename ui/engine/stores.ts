// The stores of the screens above the engine that a run reports into: the history, which takes a
// finished or failed download, and the tools, whose records say which copy of a tool to run and
// take what a check found. The engine stands below those screens, so it is handed them when the
// application starts rather than importing them.

import type { AppMode } from "../core/runtimeFlags";
import type { useHistoryStore } from "../library/historyStore";
import type { useToolsStore } from "../tools/toolsStore";

export interface EngineStores {
  history: typeof useHistoryStore;
  tools: typeof useToolsStore;
  /** The edition the front end runs as. */
  appMode: () => AppMode;
}

let stores: EngineStores | null = null;

export function provideEngineStores(given: EngineStores): void {
  stores = given;
}

/** The stores the engine was handed; a run before the application's start has wired them fails. */
export function engineStores(): EngineStores {
  if (!stores) throw new Error("The engine's stores have not been provided");
  return stores;
}
