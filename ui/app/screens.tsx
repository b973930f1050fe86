// The screens of the full window, in sidebar order, and how each one's code is loaded.

import { lazy, useState, type ComponentType } from "react";
import {
  Clock,
  Download,
  FileText,
  Library,
  Settings as SettingsIcon,
  SlidersHorizontal,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import type { ScreenId } from "../core/navigation";

export interface ScreenInfo {
  id: ScreenId;
  label: string;
  icon: LucideIcon;
}

export const screens: readonly ScreenInfo[] = [
  { id: "downloads", label: "Downloads", icon: Download },
  { id: "presets", label: "Presets", icon: SlidersHorizontal },
  { id: "tools", label: "Tools", icon: Wrench },
  { id: "logs", label: "Logs", icon: FileText },
  { id: "history", label: "History", icon: Clock },
  { id: "library", label: "Library", icon: Library },
  { id: "settings", label: "Settings", icon: SettingsIcon },
];

/** A screen's code: its component, and what it prepares at idle once loaded (answers a stop). */
type ScreenModule = { default: ComponentType; prepare?: () => () => void };

/** How each screen's code is fetched; each a separate chunk, so start-up parses only the shell. */
const screenLoaders: Record<ScreenId, () => Promise<ScreenModule>> = {
  downloads: () => import("../downloads/DownloadsScreen"),
  presets: () => import("../settings/PresetsScreen"),
  tools: () => import("../tools/ToolsScreen"),
  logs: () => import("../settings/LogsScreen"),
  history: () => import("../library/HistoryScreen"),
  library: () => import("../library/LibraryScreen"),
  settings: () => import("../settings/SettingsScreen"),
};

const loadedScreens = new Map<ScreenId, ComponentType>();

/** Fetches a screen's code and keeps its component; the page fetches each module only once. */
export function loadScreen(id: ScreenId): Promise<ScreenModule> {
  return screenLoaders[id]().then((module) => {
    if (!loadedScreens.has(id)) {
      loadedScreens.set(id, module.default);
      // Kept for the life of the page, like the screen's code.
      module.prepare?.();
    }
    return module;
  });
}

function screenComponent(id: ScreenId): ComponentType {
  const Lazy = lazy(() => loadScreen(id));
  function Screen() {
    // Chosen once per mount: a screen first shown through its lazy entry keeps it, so a later
    // render never swaps the component under it (which would throw its state away).
    const [Chosen] = useState<ComponentType>(() => loadedScreens.get(id) ?? Lazy);
    return <Chosen />;
  }
  Screen.displayName = `Screen(${id})`;
  return Screen;
}

/**
 * The component of each screen. A screen whose code is loaded already renders at once; one not
 * yet loaded suspends while its chunk is fetched, so the root view shows them inside a Suspense
 * boundary.
 */
export const screenComponents = Object.fromEntries(
  screens.map(({ id }) => [id, screenComponent(id)]),
) as Record<ScreenId, ComponentType>;

/**
 * Fetches and compiles the code of every screen, one screen each time the page is idle, so a
 * screen's first opening costs what a later one does. Settles when all are loaded (a chunk that
 * fails to load is left to the screen's own opening to report).
 */
export function preloadScreens(whenIdle: (task: () => void) => void): Promise<void> {
  const waiting = screens.map(({ id }) => id).filter((id) => !loadedScreens.has(id));
  return new Promise((resolve) => {
    const next = () => {
      const id = waiting.shift();
      if (id === undefined) return resolve();
      loadScreen(id)
        .catch(() => undefined)
        .finally(() => whenIdle(next));
    };
    whenIdle(next);
  });
}
