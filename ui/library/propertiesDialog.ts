// The Properties dialog belongs to the Downloads workspace; the History screen opens it for an
// entry. The workspace hands its dialog in here when its module loads, and until it has, the
// History screen offers no Properties action.

import type { ComponentType } from "react";
import type { HistoryEntry } from "./historyStore";
import type { storedProperties } from "./historyView";

export interface HistoryPropertiesProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  stored: ReturnType<typeof storedProperties>;
  historyEntry: HistoryEntry;
  /** Whether the entry's file is on disk; nothing while that is not known. */
  fileExists: boolean | undefined;
}

let dialog: ComponentType<HistoryPropertiesProps> | undefined;

export function providePropertiesDialog(component: ComponentType<HistoryPropertiesProps>): void {
  dialog = component;
}

export function propertiesDialog(): ComponentType<HistoryPropertiesProps> | undefined {
  return dialog;
}
