// Removes jobs the way the queue does (a card's X for one job, the selection bar for more), with
// the note that holds what they fetched; the test files that use it mock sonner's toast.

import { toast, type ExternalToast } from "sonner";
import { removalHeld, removalsRecorded } from "../engine/removals";
import { removeJobWithUndo, removeSelectedJobs } from "../downloads/queueActions";

/** The options of the last note that offers Undo. */
export function lastUndoNote(): ExternalToast | undefined {
  return vi
    .mocked(toast.success)
    .mock.calls.map(([, options]) => options)
    .filter((options) => options?.action)
    .at(-1);
}

/**
 * Removes the jobs as the queue does and, when a note held their files for its Undo, closes it
 * as its time running out does; settles once the removal is carried out. Answers whether a note
 * held the files.
 */
export async function removeFromQueue(ids: readonly string[]): Promise<boolean> {
  const before = lastUndoNote();
  if (ids.length === 1) await removeJobWithUndo(ids[0]);
  else await removeSelectedJobs(ids);
  const note = lastUndoNote();
  const held = note !== undefined && note !== before;
  if (held) note.onDismiss!({ id: note.id! });
  await vi.waitFor(() => expect(ids.filter(removalHeld)).toEqual([]), {
    timeout: 30_000,
    interval: 20,
  });
  // The removal's record reaches the host before the test ends it: a write left under way to a
  // host that ended would hold every later removal's wait for its record.
  await removalsRecorded();
  return held;
}

/** Clicks the Undo of the last note that offers one. */
export function undoLastNote(): void {
  (lastUndoNote()!.action as unknown as { onClick: () => void }).onClick();
}
