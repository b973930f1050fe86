// The quick panel's code, in a chunk of its own. It is fetched at idle with the screens', and
// before the panel opens at all: a panel whose code was still on its way showed the loader for a
// third of a second (React holds a fallback that long once shown), and keys typed meanwhile were
// lost.

import type { ComponentType } from "react";

let loaded: ComponentType | undefined;

export function loadQuickPanel(): Promise<ComponentType> {
  return import("../downloads/QuickDownloadPanel").then((module) => (loaded = module.default));
}

/** The panel's component once its code is in; until then, nothing. */
export function loadedQuickPanel(): ComponentType | undefined {
  return loaded;
}
