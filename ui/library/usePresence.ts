// The History screen's presence checks: which finished files are still on disk. A pass runs when
// the screen opens and whenever the archive changes; an entry not found is tried three times,
// 2 s apart, before it shows as removed. Leaving the screen or a change of the archive cancels a
// pending pass. A round whose archive changed meanwhile is dropped without writing.

import { useCallback, useEffect, useRef, useState } from "react";
import { fs } from "../core/shell";
import { useHistoryStore, type HistoryEntry } from "./historyStore";
import {
  checkEntryPresence,
  fileOwners,
  isCompleted,
  outputPathOf,
  PRESENCE_RETRY_MS,
  PresenceTracker,
  withRepairedPaths,
  type PresenceFiles,
  type PresenceMap,
} from "./historyView";

const shellFiles: PresenceFiles = {
  exists: (path) => fs.exists(path),
  size: (path) => fs.size(path),
  listNames: async (folder) => (await fs.readDir(folder)).map((entry) => entry.name),
};

function sameAnswers(a: PresenceMap, b: PresenceMap): boolean {
  if (a.size !== b.size) return false;
  for (const [id, present] of a) if (b.get(id) !== present) return false;
  return true;
}

export interface FilePresence {
  presence: PresenceMap;
  /** Forgets what is known of one entry and checks it again (after its file was deleted). */
  recheck: (id: string) => void;
}

export function useFilePresence(
  entries: readonly HistoryEntry[],
  demo: boolean,
  files: PresenceFiles = shellFiles,
): FilePresence {
  const tracker = useRef(new PresenceTracker());
  const ownWrite = useRef<readonly HistoryEntry[] | null>(null);
  const retryPending = useRef(false);
  const [presence, setPresence] = useState<PresenceMap>(() => new Map());
  const [rechecks, setRechecks] = useState(0);

  const recheck = useCallback((id: string) => {
    tracker.current.forget(id);
    setRechecks((count) => count + 1);
  }, []);

  useEffect(() => {
    if (demo) {
      const shown = entries.filter((entry) => isCompleted(entry) && outputPathOf(entry));
      setPresence(new Map(shown.map((entry) => [entry.id, true])));
      return;
    }
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Each new map renders the whole screen again, so an unchanged answer keeps the one shown.
    const publish = () =>
      setPresence((shown) =>
        sameAnswers(shown, tracker.current.presence) ? shown : new Map(tracker.current.presence),
      );

    const pass = async () => {
      const candidates = tracker.current.plan(entries);
      publish();
      if (candidates.length === 0) return;
      const results = await Promise.all(
        candidates.map((entry) => checkEntryPresence(entry, files, fileOwners(entries))),
      );
      if (cancelled || useHistoryStore.getState().entries !== entries) return;
      retryPending.current = tracker.current.record(results);
      publish();
      const repaired = withRepairedPaths(entries, results);
      if (repaired) {
        // The archive heals itself; the change starts the next pass.
        ownWrite.current = repaired;
        useHistoryStore.getState().setEntries(repaired);
      } else if (retryPending.current) {
        timer = setTimeout(() => void pass(), PRESENCE_RETRY_MS);
      }
    };

    // After a write of repaired paths, tries still due keep their 2 s spacing.
    const waitFirst = entries === ownWrite.current && retryPending.current;
    ownWrite.current = null;
    if (waitFirst) timer = setTimeout(() => void pass(), PRESENCE_RETRY_MS);
    else void pass();
    return () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [entries, demo, files, rechecks]);

  return { presence, recheck };
}
