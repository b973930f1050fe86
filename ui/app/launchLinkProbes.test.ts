import { flush, setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import { connectEngine } from "../engine/connect";
import { useJobsStore } from "../engine/jobs";
import type { ToolRunResult } from "../engine/types";
import { handleLaunchUrls } from "./hostActions";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

let t: EngineTest;
beforeEach(() => (t = setUpEngineTest()));
afterEach(() => tearDownEngineTest(t));

describe("the probe pool", () => {
  // Holds every probe until the test lets it go, counting how many run side by side.
  function heldProbes() {
    const held: Array<() => void> = [];
    let running = 0;
    let most = 0;
    t.answer("yt-dlp", (args) => {
      running += 1;
      most = Math.max(most, running);
      return new Promise<ToolRunResult>((resolve) =>
        held.push(() => {
          running -= 1;
          resolve(
            args.includes("--dump-single-json")
              ? { code: 0, stdout: JSON.stringify({ title: `T ${running}` }), stderr: "" }
              : { code: 1, stdout: "", stderr: "no media address" },
          );
        }),
      );
    });
    return { held, most: () => most, running: () => running };
  }

  it("probes 300 launch links three at a time while their jobs are added at once", async () => {
    connectEngine();
    const probes = heldProbes();
    const links = Array.from(
      { length: 300 },
      (_, i) => `quorvex://download?url=https%3A%2F%2Fexample.com%2Fv${i}&start=queue`,
    );
    await handleLaunchUrls(links);
    await flush(200);
    expect(useJobsStore.getState().jobs).toHaveLength(300);
    expect(probes.running()).toBe(3);
    while (probes.held.length > 0) {
      probes.held.shift()!();
      await flush(60);
      expect(probes.running()).toBeLessThanOrEqual(3);
    }
    expect(probes.most()).toBe(3);
    expect(useJobsStore.getState().jobs.every((job) => job.title?.startsWith("T "))).toBe(true);
  });
});
