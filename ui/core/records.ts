// Stored records and lists as the stores take them back at start.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A stored list together with what this run put into the store before the file was read: a job
 * a launch link added, the entry of a download that ended while a long history was still being
 * read, a follow added or a line logged meanwhile. The load never drops them. The run's records
 * count as they are now, so a change or a removal made meanwhile holds; they go first in a list
 * kept newest first, else last.
 */
export function withAddedMeanwhile<T extends { id: string }>(
  stored: T[],
  current: readonly T[],
  place: "first" | "last",
): T[] {
  const storedIds = new Set(stored.map((item) => item.id));
  const added = current.filter((item) => !storedIds.has(item.id));
  if (added.length === 0) return stored;
  return place === "first" ? [...added, ...stored] : [...stored, ...added];
}
