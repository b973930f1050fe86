// A path's last name and its folder. The host's file system takes "/" alone as the separator: "\"
// is a character a name may hold, so "Mine\Clips" is one folder and "a\b.mp4" one file, never
// split at the "\".

/** The part of a path after its last "/"; empty when the path ends in one. */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Everything before a path's last "/": the root stays itself, and a bare name has none. */
export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
}
