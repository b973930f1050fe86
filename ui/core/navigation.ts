// Which screen is shown and whether the sidebar is narrow. Never saved: every launch starts on
// the Downloads screen.

import { create } from "zustand";

/** How long a screen keeps the item it was sent to highlighted, in milliseconds. */
export const SPOTLIGHT_MS = 4200;

export type ScreenId =
  "downloads" | "presets" | "tools" | "logs" | "history" | "library" | "settings";

export const screenIds: readonly ScreenId[] = [
  "downloads",
  "presets",
  "tools",
  "logs",
  "history",
  "library",
  "settings",
];

export function isScreenId(value: unknown): value is ScreenId {
  return typeof value === "string" && (screenIds as readonly string[]).includes(value);
}

interface NavigationState {
  currentScreen: ScreenId;
  sidebarCollapsed: boolean;
  setScreen: (screen: ScreenId) => void;
  toggleSidebar: () => void;
}

export const useNavigationStore = create<NavigationState>()((set) => ({
  currentScreen: "downloads",
  sidebarCollapsed: false,
  setScreen: (screen) => set({ currentScreen: screen }),
  toggleSidebar: () => set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed })),
}));
