import { useLogsStore } from "../core/logs";
import type { DownloadJob, JobStatus } from "../engine/types";
import { testJob } from "../test/jobs";
import { resetAppStores } from "../test/stores";
import { createTaskbarSync, taskbarState, type TaskbarState } from "./taskbarProgress";

const jobs = (...rows: Array<[JobStatus, number?]>): DownloadJob[] =>
  rows.map(([status, progress], i) => testJob({ id: `j${i}`, status, progress: progress ?? 0 }));

beforeEach(() => resetAppStores());

describe("taskbar progress", () => {
  it.each<[string, DownloadJob[], TaskbarState]>([
    ["nothing at all", [], { status: "none" }],
    [
      "only waiting and finished jobs",
      jobs(["Queued"], ["Paused", 50], ["Done", 100]),
      { status: "none" },
    ],
    [
      "30 and 51 percent (a half goes up)",
      jobs(["Downloading", 30], ["Downloading", 51]),
      { status: "normal", progress: 41 },
    ],
    [
      "post-processing counts 100",
      jobs(["Post-processing", 7], ["Downloading", 0], ["Queued"]),
      { status: "normal", progress: 50 },
    ],
    [
      "a job without progress counts 0",
      [testJob({ status: "Downloading", progress: undefined as never })],
      { status: "normal", progress: 0 },
    ],
  ])("%s", (_name, list, expected) => {
    expect(taskbarState(list)).toEqual(expected);
  });

  it("logs the first failure only, and tries again on the next change", async () => {
    const calls: TaskbarState[] = [];
    let fail = true;
    const taskbar = createTaskbarSync(async (state) => {
      calls.push(state);
      if (fail) throw "Main window is unavailable";
    });
    const running = jobs(["Downloading", 10]);
    taskbar.sync(running);
    await Promise.resolve();
    taskbar.sync(running);
    await Promise.resolve();
    fail = false;
    taskbar.sync(running);
    taskbar.sync(running);
    await Promise.resolve();
    // Three tries of the same value (two failed), then nothing new to send.
    expect(calls).toEqual(Array(3).fill({ status: "normal", progress: 10 }));
    const warnings = useLogsStore.getState().logs.filter((e) => e.level === "warn");
    expect(warnings.map((e) => e.message)).toEqual([
      "Failed to update taskbar progress: Main window is unavailable",
    ]);
    taskbar.sync([]);
    expect(calls.at(-1)).toEqual({ status: "none" });
  });
});
