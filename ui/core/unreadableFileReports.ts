// How the user learns that a file of theirs could not be read: one line in the log and one toast
// that names where its content is kept, or that the file is left alone because no copy of it
// could be kept. Every file the app keeps aside is told the same way.

import { toast } from "sonner";
import { LOG_JOURNAL_FILE } from "./logJournal";
import { addLog } from "./logs";
import { fileNameOf } from "./pathNames";
import { stateFiles, stateStorage, type StateFile, type StorageKey } from "./storage";

/**
 * The toast: it stays until it is closed, since the user may want that content back. One toast
 * a file, however often it is raised.
 */
export function tellUnreadableFile(name: string, copy: string | undefined): void {
  toast.error(`Could not read ${name}`, {
    id: `unreadable-${name}`,
    duration: Infinity,
    description: copy
      ? `Its content is kept as ${copy}. What the app saves from now on starts a new ${name}.`
      : "No copy of it could be kept, so it is left as it is and nothing is saved to it in this run.",
  });
}

/**
 * Tells of the file `name` kept as `copy` (or, without one, left as it is): `ignored` says why a
 * file that could be read was not used.
 */
export function reportKeptAside(name: string, copy: string | undefined, ignored?: string): void {
  const where = copy
    ? `${ignored ? "a copy" : "its content"} was kept as ${fileNameOf(copy)}`
    : "it will not be saved";
  if (ignored) addLog({ level: "warn", message: `Ignored ${name}: ${ignored}; ${where}` });
  else if (copy) addLog({ level: "warn", message: `Could not read ${name}; ${where}` });
  tellUnreadableFile(name, copy);
}

/**
 * Tells of the state file of `key` when this run has kept it aside since it was last told, or
 * could not keep it and so leaves it alone. Each copy is told once, by whichever reader of the
 * file comes first.
 */
export function tellStateFileKept(key: StorageKey, ignored?: string): void {
  tellKept(key, stateFiles[key], ignored);
  // The lines logged since logs.json was written whole are a file of their own.
  if (key === "logs") tellJournalKept();
}

/**
 * A journal with lines that could not be read gave the log all its others: only those lines are
 * missing, and the file as it was is kept for them.
 */
function tellJournalKept(): void {
  const skipped = stateStorage.journalSkipped;
  const copy = skipped > 0 ? stateStorage.takeNewCopy("logJournal") : undefined;
  if (!copy) {
    tellKept("logJournal", LOG_JOURNAL_FILE, stateStorage.journalIgnored);
    return;
  }
  const lines = skipped === 1 ? "1 line" : `${skipped} lines`;
  addLog({
    level: "warn",
    message: `Skipped ${lines} of ${LOG_JOURNAL_FILE} that could not be read; the file as it was is kept as ${fileNameOf(copy)}`,
  });
  toast.warning(`${lines} of the log could not be read`, {
    id: `unreadable-${LOG_JOURNAL_FILE}`,
    description: `The other lines are in the log. The file as it was is kept as ${copy}.`,
  });
}

function tellKept(file: StateFile, name: string, ignored: string | undefined): void {
  const copy = stateStorage.takeNewCopy(file);
  if (copy || !stateStorage.mayReplace(file)) reportKeptAside(name, copy, ignored);
}
