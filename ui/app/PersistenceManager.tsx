// Runs the loader, the savers and the theme classes for the life of the page; draws nothing.

import { useEffect } from "react";
import { applyThemeClasses } from "../core/theme";
import { loadPersistedState, persistOnChange } from "./loader";

export function PersistenceManager() {
  useEffect(() => {
    void loadPersistedState();
    const stopSavers = persistOnChange();
    const stopTheme = applyThemeClasses();
    return () => {
      stopSavers();
      stopTheme();
    };
  }, []);
  return null;
}
