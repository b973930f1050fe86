// What a folder holds, for tests that compare it before and after a step.

import fs from "node:fs";
import path from "node:path";

/** Every file under a folder with its bytes as text, by its path from the folder; links are left out. */
export function fileTree(folder: string): Record<string, string> {
  if (!fs.existsSync(folder)) return {};
  const found: Record<string, string> = {};
  for (const name of fs.readdirSync(folder, { recursive: true }) as string[]) {
    const file = path.join(folder, name);
    if (fs.lstatSync(file).isFile()) found[name] = fs.readFileSync(file, "latin1");
  }
  return found;
}
