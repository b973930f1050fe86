// The root element's theme and accent classes, which every screen's colours follow. The settings
// say which; "system" follows the desktop's colour scheme while it is chosen.

import { accentColorOptions, useSettingsStore } from "./settings";

const accentClasses = accentColorOptions
  .filter((option) => option.id !== "default")
  .map((option) => `accent-${option.id}`);

// A hand-edited value such as "dark mode" can't be a class name; adding it would throw.
const isClassName = (value: unknown): value is string =>
  typeof value === "string" && /^[^\s]+$/.test(value);

function systemColorScheme(): MediaQueryList | null {
  return typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-color-scheme: dark)")
    : null;
}

/** Puts the class of one theme on the root element; "system" takes the system's scheme now. */
export function setThemeClass(theme: unknown): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  if (theme === "system") root.classList.add(systemColorScheme()?.matches ? "dark" : "light");
  else if (isClassName(theme)) root.classList.add(theme);
}

/** Puts the class of one accent on the root element; none for the default accent. */
export function setAccentClass(accent: unknown): void {
  const root = document.documentElement;
  root.classList.remove(...accentClasses);
  if (isClassName(accent) && accent !== "default") root.classList.add(`accent-${accent}`);
}

/** Keeps the root element's theme and accent classes in step with the settings. */
export function applyThemeClasses(): () => void {
  const media = systemColorScheme();
  let followSystem: (() => void) | null = null;

  const applyTheme = (theme: string) => {
    if (followSystem && media) media.removeEventListener("change", followSystem);
    followSystem = null;
    setThemeClass(theme);
    if (theme === "system" && media) {
      followSystem = () => setThemeClass("system");
      media.addEventListener("change", followSystem);
    }
  };
  const applyAccent = setAccentClass;

  const initial = useSettingsStore.getState().settings;
  applyTheme(initial.theme);
  applyAccent(initial.accentColor);
  const unsubscribe = useSettingsStore.subscribe((state, previous) => {
    if (state.settings.theme !== previous.settings.theme) applyTheme(state.settings.theme);
    if (state.settings.accentColor !== previous.settings.accentColor)
      applyAccent(state.settings.accentColor);
  });
  return () => {
    unsubscribe();
    if (followSystem && media) media.removeEventListener("change", followSystem);
  };
}
