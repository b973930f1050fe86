import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import {
  checkLayers,
  featureLevels,
  importsOf,
  packageImportsOf,
  readModuleGraph,
  type ModuleImport,
} from "./importGraph";

const known = new Set([
  "core/bridge.ts",
  "core/ui/index.ts",
  "engine/jobs.ts",
  "engine/types.ts",
  "app/App.tsx",
]);
const fileOf = (candidate: string) =>
  ["", ".ts", ".tsx", "/index.ts"].map((end) => candidate + end).find((name) => known.has(name)) ??
  null;

describe("reading imports", () => {
  it.each([
    ['import { invoke } from "./bridge";', "core/bridge.ts", true, false],
    ['import type { Job } from "../engine/types";', "engine/types.ts", false, false],
    ['import { type Job, type Status } from "../engine/types";', "engine/types.ts", false, false],
    ['import { type Job, jobsStore } from "../engine/jobs";', "engine/jobs.ts", true, false],
    ['export { useJobsStore } from "../engine/jobs";', "engine/jobs.ts", true, false],
    ['export type { Job } from "../engine/types";', "engine/types.ts", false, false],
    ['const App = lazy(() => import("../app/App"));', "app/App.tsx", true, true],
    ['import "../engine/jobs";', "engine/jobs.ts", true, false],
    ['import { Button } from "./ui";', "core/ui/index.ts", true, false],
    ["import {\n  a,\n  b,\n} from './bridge';", "core/bridge.ts", true, false],
  ])("%s", (source, target, value, dynamic) => {
    expect(importsOf(source, "core/x.ts", fileOf)).toEqual([{ target, value, dynamic }]);
  });

  it("skips commented imports, packages and files that do not exist", () => {
    const source = [
      '// import { a } from "../engine/jobs";',
      '/* import { b } from "../engine/jobs"; */',
      'import { create } from "zustand";',
      'import { gone } from "./missing";',
    ].join("\n");
    expect(importsOf(source, "core/x.ts", fileOf)).toEqual([]);
  });
});

describe("reading the packages a module loads with it", () => {
  it("names the packages of value imports and leaves out types, relative paths and import()", () => {
    const source = [
      'import { create } from "zustand";',
      'import type { Variants } from "motion/react";',
      'import { type Root } from "react-dom/client";',
      'import { createRoot, type Root as R } from "react-dom/client";',
      'export { toast } from "sonner";',
      'import "./index.css";',
      'import "@fontsource/inter";',
      'import { invoke } from "./bridge";',
      'const Panel = lazy(() => import("lucide-react"));',
      '// import { motion } from "motion/react";',
    ].join("\n");
    expect(packageImportsOf(source)).toEqual([
      "zustand",
      "react-dom/client",
      "sonner",
      "@fontsource/inter",
    ]);
  });
});

describe("layer rules", () => {
  const graphOf = (edges: Record<string, Array<[string, boolean]>>) =>
    new Map<string, ModuleImport[]>(
      Object.entries(edges).map(([file, list]) => [
        file,
        list.map(([target, value]) => ({ target, value, dynamic: false })),
      ]),
    );

  it("flags core importing a folder above it, types included", () => {
    const report = checkLayers(
      graphOf({
        "core/a.ts": [
          ["engine/jobs.ts", true],
          ["app/App.tsx", false],
          ["core/b.ts", true],
        ],
        "core/b.ts": [],
        "engine/jobs.ts": [["core/b.ts", true]],
        "app/App.tsx": [],
      }),
    );
    expect(report.coreToFeature).toEqual([
      "core/a.ts -> engine/jobs.ts",
      "core/a.ts -> app/App.tsx",
    ]);
  });

  it("flags a feature importing the top; the page's entry, its build and test helpers may", () => {
    const report = checkLayers(
      graphOf({
        "settings/Screen.tsx": [["app/loader.ts", true]],
        "engine/jobs.test.ts": [["app/hostActions.ts", false]],
        "main.tsx": [["app/startPage.tsx", true]],
        "vite.config.ts": [["app/staticFrame.ts", true]],
        "test/harness.ts": [["app/loader.ts", true]],
        "app/loader.ts": [],
        "app/hostActions.ts": [],
        "app/startPage.tsx": [],
        "app/staticFrame.ts": [],
      }),
    );
    expect(report.intoApp).toEqual([
      "settings/Screen.tsx -> app/loader.ts",
      "engine/jobs.test.ts -> app/hostActions.ts",
    ]);
  });

  it("finds circles of imports, those closed by an import of types only among them", () => {
    const report = checkLayers(
      graphOf({
        "engine/a.ts": [["engine/b.ts", true]],
        "engine/b.ts": [["engine/c.ts", true]],
        "engine/c.ts": [["engine/a.ts", true]],
        "engine/d.ts": [["engine/e.ts", true]],
        "engine/e.ts": [["engine/d.ts", false]],
        "engine/f.ts": [["engine/f.ts", true]],
        "engine/g.ts": [["engine/h.ts", false]],
        "engine/h.ts": [["engine/g.ts", false]],
        "engine/i.ts": [["engine/a.ts", false]],
      }),
    );
    expect(report.circles).toEqual([
      ["engine/a.ts", "engine/b.ts", "engine/c.ts"],
      ["engine/d.ts", "engine/e.ts"],
      ["engine/f.ts"],
      ["engine/g.ts", "engine/h.ts"],
    ]);
  });

  describe("the order of the features", () => {
    const levels = [["engine"], ["tools", "library"], ["downloads"]];
    const reportOf = (file: string, target: string, value: boolean) =>
      checkLayers(graphOf({ [file]: [[target, value]], [target]: [] }), levels);

    it.each([
      ["a lower feature imports a higher one", "engine/completion.ts", "library/historyStore.ts"],
      ["a feature imports one two levels up", "engine/jobs.ts", "downloads/JobCard.tsx"],
      ["a feature imports one beside it", "library/historyStore.ts", "tools/toolsStore.ts"],
      ["its neighbour imports it back", "tools/toolsStore.ts", "library/historyStore.ts"],
      ["a test of a lower feature imports a higher one", "engine/a.test.ts", "tools/b.ts"],
    ])("flags a value import when %s", (_, file, target) => {
      const report = reportOf(file, target, true);
      expect(report.againstOrder).toEqual([`${file} -> ${target}`]);
      expect(report.typesAgainstOrder).toEqual([]);
    });

    it("flags an import of types only against the order apart from values", () => {
      const report = reportOf("engine/completion.ts", "library/historyStore.ts", false);
      expect(report.againstOrder).toEqual([]);
      expect(report.typesAgainstOrder).toEqual(["engine/completion.ts -> library/historyStore.ts"]);
    });

    it.each([
      ["a higher feature imports a lower one", "downloads/JobCard.tsx", "engine/jobs.ts"],
      ["a feature imports one two levels down", "downloads/addFlow.ts", "engine/links.ts"],
      ["a feature imports its own folder", "library/a.ts", "library/b.ts"],
      ["a feature imports core", "engine/jobs.ts", "core/bridge.ts"],
      ["the top imports a feature", "app/App.tsx", "downloads/JobCard.tsx"],
      ["a test helper imports a feature", "test/stores.ts", "downloads/JobCard.tsx"],
    ])("passes an import when %s", (_, file, target) => {
      const report = reportOf(file, target, true);
      expect([report.againstOrder, report.typesAgainstOrder]).toEqual([[], []]);
    });
  });
});

describe("the front end's own imports", () => {
  const root = path.resolve(__dirname, "..");
  const report = checkLayers(readModuleGraph(root));

  it("orders every feature folder there is, and only those", () => {
    const folders = fs
      .readdirSync(root, { withFileTypes: true })
      .filter(
        (entry) =>
          entry.isDirectory() &&
          !entry.name.startsWith(".") &&
          !["node_modules", "dist"].includes(entry.name),
      )
      .map((entry) => entry.name)
      .filter((name) => !["app", "core", "test"].includes(name));
    expect(featureLevels.flat().sort()).toEqual(folders.sort());
  });

  it("no feature imports values from one beside it or above it", () => {
    expect(report.againstOrder).toEqual([]);
  });

  it("core imports no folder above it", () => {
    expect(report.coreToFeature).toEqual([]);
  });

  it("nothing below the top imports it", () => {
    expect(report.intoApp).toEqual([]);
  });

  it("no circle of imports, types included", () => {
    expect(report.circles).toEqual([]);
  });
});
