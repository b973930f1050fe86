// Where the content of a file the app cannot read is kept: beside the file, under its name with
// the moment it was set aside, so the user can find it and nothing replaces it.

import { renameFile } from "./commands";

/** The name of the copy kept of an unreadable file. */
export function unreadableCopyPath(path: string, now = new Date()): string {
  return `${path}.unreadable-${now.toISOString().replace(/:/g, "-")}`;
}

/** Moves a file that cannot be read out of the way, its bytes intact; answers where it went. */
export async function moveUnreadableAside(path: string): Promise<string> {
  const copy = unreadableCopyPath(path);
  await renameFile(path, copy);
  return copy;
}
