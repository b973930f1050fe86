// Runs the loader, the savers and the theme classes for the life of the page; draws nothing.

import { useEffect } from "react";
import { useAppRuntimeStore } from "../core/appRuntime";
import { applyThemeClasses } from "../core/theme";
import { loadPersistedState, persistOnChange } from "./loader";

export function PersistenceManager() {
  useEffect(() => {
    void loadPersistedState();
    return persistOnChange();
  }, []);
  // The host starts the page in the stored theme. Until the settings are read the store holds
  // their defaults, which would draw the page in another theme for a moment.
  const settingsRead = useAppRuntimeStore((state) => state.persistenceReady);
  useEffect(() => (settingsRead ? applyThemeClasses() : undefined), [settingsRead]);
  return null;
}
