import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { alternate, runsRealHost } from "./sequencer";
import { REPO_ROOT } from "./repo";

describe("the order of the test files", () => {
  it.each<[string, boolean]>([
    ["/r/ui/downloads/realUserFiles.test.ts", true],
    ["/r/ui/engine/realRuns.test.ts", true],
    ["/r/ui/settings/diagnosticsRealRun.test.ts", true],
    ["/r/ui/settings/presetsRealRun.test.tsx", true],
    ["/r/ui/engine/realOutputTemplate.test.ts", true],
    ["/r/ui/engine/realm.test.ts", false],
    ["/r/ui/engine/surreal.test.ts", false],
    ["/r/ui/settings/PresetsScreen.test.tsx", false],
    ["/r/ui/engine/realRuns.ts", false],
  ])("%s runs the real host: %s", (file, real) => {
    expect(runsRealHost(file)).toBe(real);
  });

  it.each<[string[], string[], string[]]>([
    [
      ["R1", "R2"],
      ["c1", "c2", "c3"],
      ["R1", "c1", "R2", "c2", "c3"],
    ],
    [["R1", "R2", "R3"], ["c1"], ["R1", "c1", "R2", "R3"]],
    [[], ["c1", "c2"], ["c1", "c2"]],
    [["R1"], [], ["R1"]],
  ])("%j and %j in turn: %j", (first, second, order) => {
    expect(alternate(first, second)).toEqual(order);
  });

  // The name says which files start the real host: a file that starts it under another name
  // would lose its early start.
  it("knows every file that starts the real host by its name", () => {
    const files = readdirSync(path.join(REPO_ROOT, "ui"), { recursive: true, encoding: "utf8" })
      .filter((file) => /\.test\.tsx?$/.test(file) && !file.startsWith("node_modules"))
      .map((file) => path.join(REPO_ROOT, "ui", file));
    const startsHost = files.filter((file) =>
      /\b(?:startRealHost|startRealEngine|realEngineSuite|startMediaSite|userFilesBesideEveryDownload)\(/.test(
        readFileSync(file, "utf8"),
      ),
    );
    expect(startsHost.length).toBeGreaterThan(0);
    expect(startsHost.filter((file) => !runsRealHost(file))).toEqual([]);
  });
});
