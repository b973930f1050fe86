// The screens of the full window, in sidebar order, and how each one's code is loaded.

import { lazy, type ComponentType, type LazyExoticComponent } from "react";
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

/**
 * The component of each screen, each a `lazy(() => import(...))` entry where the screen exists,
 * so start-up parses only the shell; the root view shows them inside a Suspense boundary.
 */
export const screenComponents: Record<
  ScreenId,
  ComponentType | LazyExoticComponent<ComponentType>
> = {
  downloads: lazy(() => import("../downloads/DownloadsScreen")),
  presets: lazy(() => import("../settings/PresetsScreen")),
  tools: lazy(() => import("../tools/ToolsScreen")),
  logs: lazy(() => import("../settings/LogsScreen")),
  history: lazy(() => import("../library/HistoryScreen")),
  library: lazy(() => import("../library/LibraryScreen")),
  settings: lazy(() => import("../settings/SettingsScreen")),
};
