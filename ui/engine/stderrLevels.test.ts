import fs from "node:fs";
import path from "node:path";
import {
  runToEnd,
  setUpEngineTest,
  tearDownEngineTest,
  type EngineTest,
} from "../test/engineHarness";
import { findJob, useJobsStore } from "./jobs";
import { stderrLevels } from "./stderrLevels";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }),
}));

// yt-dlp 2023.03.04 on a YouTube page whose signature it cannot solve.
const NSIG = [
  "WARNING: [youtube] abc: nsig extraction failed: You may experience throttling for some formats",
  "         Install PhantomJS to workaround the issue. Please download it from https://phantomjs.org/download.html",
  "         n = 8GhZ ; player = https://www.youtube.com/s/player/b7910ca8/player_ias.vflset/en_US/base.js",
];

describe("levels of yt-dlp's error output", () => {
  it.each<[string, string[], string[]]>([
    ["a warning and the lines indented under it", NSIG, ["warn", "warn", "warn"]],
    [
      "an error after a warning's continuation",
      [...NSIG.slice(0, 2), "ERROR: [youtube] abc: Sign in to confirm your age"],
      ["warn", "warn", "error"],
    ],
    [
      "a traceback under an error",
      ["ERROR: unable to open for writing", "Traceback (most recent call last):", '  File "x"'],
      ["error", "error", "error"],
    ],
    ["an indented line with nothing before it", ["   stray"], ["error"]],
  ])("gives %s", (_case, lines, levels) => {
    const levelOf = stderrLevels();
    expect(lines.map(levelOf)).toEqual(levels);
  });
});

describe("a download's log", () => {
  let t: EngineTest;
  beforeEach(() => {
    t = setUpEngineTest();
    t.answer("yt-dlp", () => ({ code: 1, stdout: "", stderr: "not scripted" }));
  });
  afterEach(() => tearDownEngineTest(t));

  it("logs a warning's continuation lines as the warning, not as errors", async () => {
    t.script("yt-dlp", (process) => {
      for (const line of NSIG) process.err(line);
      const file = path.join(process.cwd!, "clip.mp4");
      fs.writeFileSync(file, "media bytes");
      process.out(`__QUORVEX_OUTPUT__:${file}`);
      process.close(0);
    });
    const id = useJobsStore.getState().addJob("http://127.0.0.1:9/clip.mp4", "default");
    await runToEnd(id);
    expect(findJob(id)?.status).toBe("Done");
    expect(t.logs("warn")).toEqual(expect.arrayContaining(NSIG.map((line) => `STDERR: ${line}`)));
    expect(t.logs("error").filter((line) => line.startsWith("STDERR:"))).toEqual([]);
  });
});
