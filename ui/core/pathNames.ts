// A path's last name and its folder, whichever separator the path uses: stored records and the
// tools' output carry "/" paths and Windows "\" ones alike.

const lastSeparator = (path: string) => Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));

/** The part of a path after its last "/" or "\"; empty when the path ends in one. */
export function fileNameOf(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

/** Everything before a path's last separator: the root stays itself, and a bare name has none. */
export function folderOf(path: string): string {
  const cut = lastSeparator(path);
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : "";
}
