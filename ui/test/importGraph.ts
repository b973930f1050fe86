// The front end's layers, read from its imports: `app/` composes the features, each feature
// stands on `core/` and the features below it, and `core/` knows no feature. No import closes a
// circle, not even one that carries only types: that one vanishes from the built code, but the
// modules along the circle still cannot be read or changed one without the others, and the next
// value import along it would decide their load order by chance. Both kinds follow the order of
// the features.

import fs from "node:fs";
import path from "node:path";

export interface ModuleImport {
  /** The imported module, relative to the front end's folder, with its extension. */
  target: string;
  /** Whether the import brings values at run time (not `import type`, not only `type` names). */
  value: boolean;
  /** Whether the module is fetched when the code asks for it (`import()`), not with the importer. */
  dynamic: boolean;
}

/**
 * The feature folders from the bottom up, a level at a time. A feature imports `core/`, its own
 * folder and the folders of lower levels; the folders of one level stand side by side and import
 * nothing of each other. The engine runs downloads for the screens above it and reaches their
 * stores only through what it is handed; the screens at the top stand on all the rest.
 */
export const featureLevels: readonly (readonly string[])[] = [
  ["engine"],
  ["tools", "library"],
  ["desktop"],
  ["downloads"],
  ["settings", "promo"],
];

/** Folders that stand on `core`: the features, the top that composes them, the promotion pages. */
export const foldersAboveCore = ["app", ...featureLevels.flat()];

const importPattern =
  /(?:^|[;\n])\s*(import|export)\s+(type\s+)?([^;]*?)\s*from\s*["'](\.{1,2}\/[^"']+)["']|(?:^|[;\n])\s*import\s*["'](\.{1,2}\/[^"']+)["']|\bimport\(\s*["'](\.{1,2}\/[^"']+)["']\s*\)/g;

/** Whether an import clause such as `{ type A, type B }` names types only. */
function typesOnly(clause: string): boolean {
  const braces = clause.match(/^\{([\s\S]*)\}$/);
  if (!braces) return false;
  const names = braces[1]
    .split(",")
    .map((name) => name.trim())
    .filter(Boolean);
  return names.length > 0 && names.every((name) => name.startsWith("type "));
}

/** The relative imports of one source text, each resolved against `fileOf`. */
export function importsOf(
  source: string,
  from: string,
  fileOf: (candidate: string) => string | null,
): ModuleImport[] {
  const found: ModuleImport[] = [];
  const text = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  for (const match of text.matchAll(importPattern)) {
    const specifier = match[4] ?? match[5] ?? match[6];
    const target = fileOf(
      path.posix.normalize(path.posix.join(path.posix.dirname(from), specifier)),
    );
    if (!target) continue;
    const value = match[4] ? !match[2] && !typesOnly(match[3].trim()) : true;
    found.push({ target, value, dynamic: match[6] !== undefined });
  }
  return found;
}

export interface LayerReport {
  /** `core` modules that import a feature module. */
  coreToFeature: string[];
  /**
   * Modules below the top that import it: only the page's entry, the build that writes the page
   * and test helpers may.
   */
  intoApp: string[];
  /** Circles of imports, those of types only included, each as the modules along it. */
  circles: string[][];
  /** Value imports of a feature from a feature beside it or above it. */
  againstOrder: string[];
  /** The same for imports that carry only types. */
  typesAgainstOrder: string[];
}

const folderOf = (file: string) => file.split("/")[0];

/** Whether a feature folder may import another under `levels`; folders outside it are no concern. */
function followsOrder(levels: readonly (readonly string[])[], from: string, to: string): boolean {
  const levelOf = (folder: string) => levels.findIndex((level) => level.includes(folder));
  const [fromLevel, toLevel] = [levelOf(from), levelOf(to)];
  return from === to || fromLevel < 0 || toLevel < 0 || toLevel < fromLevel;
}

// The page's entry, and the build configuration, which writes the root view's first frame and its
// start script into the page.
const pageTop = ["main.tsx", "vite.config.ts"];

/** Checks a graph of modules (name to its imports) against the layer rules. */
export function checkLayers(
  graph: Map<string, ModuleImport[]>,
  levels: readonly (readonly string[])[] = featureLevels,
): LayerReport {
  const coreToFeature: string[] = [];
  const intoApp: string[] = [];
  const againstOrder: string[] = [];
  const typesAgainstOrder: string[] = [];
  for (const [file, imports] of graph) {
    const folder = folderOf(file);
    for (const { target, value } of imports) {
      const arrow = `${file} -> ${target}`;
      if (folder === "core" && foldersAboveCore.includes(folderOf(target)))
        coreToFeature.push(arrow);
      const fromBelow = !["app", "test"].includes(folder) && !pageTop.includes(file);
      if (fromBelow && folderOf(target) === "app") intoApp.push(arrow);
      if (!followsOrder(levels, folder, folderOf(target)))
        (value ? againstOrder : typesAgainstOrder).push(arrow);
    }
  }

  // Tarjan's strongly connected components over all imports: any component of more than one
  // module, or a module importing itself, is a circle.
  const circles: string[][] = [];
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  let counter = 0;
  const edges = (file: string) =>
    (graph.get(file) ?? []).filter((entry) => graph.has(entry.target));

  const visit = (file: string) => {
    index.set(file, counter);
    low.set(file, counter);
    counter += 1;
    stack.push(file);
    onStack.add(file);
    for (const { target } of edges(file)) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file)!, low.get(target)!));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file)!, index.get(target)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      component.push(member);
    } while (member !== file);
    const selfImport = edges(file).some((entry) => entry.target === file);
    if (component.length > 1 || selfImport) circles.push(component.sort());
  };
  for (const file of graph.keys()) if (!index.has(file)) visit(file);
  return { coreToFeature, intoApp, circles, againstOrder, typesAgainstOrder };
}

/** The module graph of the front end's sources under `root` (tests and their helpers included). */
export function readModuleGraph(root: string): Map<string, ModuleImport[]> {
  const files: string[] = [];
  const walk = (folder: string) => {
    for (const entry of fs.readdirSync(path.join(root, folder), { withFileTypes: true })) {
      if (["node_modules", "dist"].includes(entry.name)) continue;
      const name = folder ? `${folder}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(name);
      else if (/\.(ts|tsx)$/.test(entry.name) && !entry.name.endsWith(".d.ts")) files.push(name);
    }
  };
  walk("");
  const known = new Set(files);
  const fileOf = (candidate: string) => {
    for (const ending of ["", ".ts", ".tsx", "/index.ts", "/index.tsx"]) {
      if (known.has(candidate + ending)) return candidate + ending;
    }
    return null;
  };
  const graph = new Map<string, ModuleImport[]>();
  for (const file of files) {
    graph.set(file, importsOf(fs.readFileSync(path.join(root, file), "utf8"), file, fileOf));
  }
  return graph;
}

const packagePattern =
  /(?:^|[;\n])\s*(?:import|export)\s+(type\s+)?([^;]*?)\s*from\s*["']([^./"'][^"']*)["']|(?:^|[;\n])\s*import\s*["']([^./"'][^"']*)["']/g;

/** The packages one source text imports values from when it loads (`import()` not included). */
export function packageImportsOf(source: string): string[] {
  const text = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  const found = new Set<string>();
  for (const match of text.matchAll(packagePattern)) {
    if (match[3] !== undefined && (match[1] || typesOnly(match[2].trim()))) continue;
    found.add(match[3] ?? match[4]);
  }
  return [...found];
}

export interface StartGraph {
  /** The front end's modules, sorted. */
  modules: string[];
  /** The packages those modules import, sorted. */
  packages: string[];
}

/**
 * What the page loads before its entry runs: the modules that `entry` reaches through static
 * imports of values, and the packages they import. A module behind `import()` is not part of it:
 * it is fetched when the code asks for it, in a chunk of its own.
 */
export function startGraph(root: string, entry: string): StartGraph {
  const graph = readModuleGraph(root);
  const reached = new Set<string>([entry]);
  const todo = [entry];
  while (todo.length > 0) {
    for (const { target, value, dynamic } of graph.get(todo.pop()!) ?? []) {
      if (!value || dynamic || reached.has(target)) continue;
      reached.add(target);
      todo.push(target);
    }
  }
  const packages = new Set<string>();
  for (const file of reached) {
    for (const name of packageImportsOf(fs.readFileSync(path.join(root, file), "utf8"))) {
      packages.add(name);
    }
  }
  return { modules: [...reached].sort(), packages: [...packages].sort() };
}
