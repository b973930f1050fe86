// @vitest-environment jsdom (how a finished download is announced depends on the page's focus)
import fs from "node:fs";
import path from "node:path";
import { useSettingsStore } from "../core/settings";
import { useAttentionStore } from "../core/attention";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import { completeJob, failJob, markAlreadyDownloaded } from "./completion";
import type { RunContext } from "./runState";
import { findJob, useJobsStore } from "./jobs";
import { engineStores } from "./stores";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

let t: EngineTest;
beforeEach(() => {
  t = setUpEngineTest();
  t.answer("yt-dlp", () => ({ code: 1, stdout: "", stderr: "offline" }));
});
afterEach(() => {
  vi.useRealTimers();
  tearDownEngineTest(t);
});

function runFor(id: string): RunContext {
  return {
    jobId: id,
    url: findJob(id)!.url,
    preset: { name: "Best" },
    settings: useSettingsStore.getState().settings,
  };
}

const toasts = () => t.host.callsOf("send_native_windows_toast").map((args) => args.payload);

describe("completeJob", () => {
  it("archives, measures and announces a job's files; a job without title shows its link", async () => {
    vi.useFakeTimers();
    t.settings({ autoCopyFile: true });
    const files = ["a.jpg", "b.jpg", "c.mp4"].map((name, i) => {
      const file = path.join(t.downloadDir, name);
      fs.writeFileSync(file, "x".repeat(i + 1));
      return file;
    });
    const id = useJobsStore
      .getState()
      .addJob("https://example.com/p", "default", { format: "mp4" });
    await completeJob(runFor(id), files[0], files);
    expect(findJob(id)).toMatchObject({ status: "Done", statusDetail: "Completed", fileSize: 6 });
    expect(engineStores().history.getState().entries[0]).toMatchObject({
      title: "https://example.com/p",
      status: "completed",
      format: "mp4",
      presetName: "Best",
      outputPath: files[0],
      outputPaths: files,
      fileSize: 6,
    });
    expect(toasts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(toasts()).toEqual([
      expect.objectContaining({
        title: "Download Finished",
        body: "Download Complete has been downloaded successfully.",
      }),
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.host.callsOf("copy_files_to_clipboard")).toEqual([{ paths: files }]);
  });

  it("tells of a file found in the folder as such, on the job, its entry and the notification", async () => {
    vi.useFakeTimers();
    const file = path.join(t.downloadDir, "Nice clip.mp4");
    const id = useJobsStore.getState().addJob("https://example.com/nice", "default");
    useJobsStore.getState().updateJob(id, { title: "Nice clip" });
    await completeJob(runFor(id), file, undefined, true);
    expect(findJob(id)).toMatchObject({
      status: "Done",
      statusDetail: "Already in the folder",
      outputFoundInPlace: true,
    });
    expect(engineStores().history.getState().entries[0]).toMatchObject({
      outputPath: file,
      outputFoundInPlace: true,
    });
    await vi.advanceTimersByTimeAsync(50);
    expect(toasts()).toEqual([
      expect.objectContaining({ body: "Nice clip was already in the folder." }),
    ]);
  });

  it("sets the attention target without a notification when notifications are off", async () => {
    vi.useFakeTimers();
    t.settings({ notifications: false, autoClearFinished: true });
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    await completeJob(runFor(id), undefined);
    await vi.advanceTimersByTimeAsync(1999);
    expect(findJob(id)).toBeDefined();
    expect(toasts()).toEqual([]);
    expect(useAttentionStore.getState().target).toMatchObject({
      screen: "downloads",
      targetType: "job",
      targetId: id,
      section: "recent",
      reason: "download-finished",
      actionLabel: "Show download",
    });
    await vi.advanceTimersByTimeAsync(1);
    expect(findJob(id)).toBeUndefined();
    expect(engineStores().history.getState().entries).toHaveLength(1);
  });

  it("logs an auto-copy of files that are not there and records the downloaded link", async () => {
    vi.useFakeTimers();
    t.settings({ autoCopyFile: true, skipDownloadedBefore: true });
    const id = useJobsStore.getState().addJob("https://example.com/gone", "default");
    await completeJob(runFor(id), path.join(t.downloadDir, "missing.mp4"));
    expect(findJob(id)?.fileSize).toBeUndefined();
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.logs("error")).toContain("Auto-copy failed: No valid files provided");
    const urls = fs.readFileSync(path.join(t.host.root, "download-archive", "urls.txt"), "utf8");
    expect(urls).toBe("https://example.com/gone\n");
  });
});

describe("the other outcomes", () => {
  it("fails with the reason, keeps progress and archives only the format override", async () => {
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    useJobsStore
      .getState()
      .updateJob(id, { progress: 42, speed: "1MiB/s", eta: "00:03", fallbackFormat: "best" });
    await failJob(runFor(id), "Network error");
    expect(findJob(id)).toMatchObject({
      status: "Failed",
      statusDetail: "Network error",
      progress: 42,
      speed: "1MiB/s",
      eta: "00:03",
    });
    const [entry] = engineStores().history.getState().entries;
    expect(entry).toMatchObject({ status: "failed", failReason: "Network error" });
    expect(entry.format).toBeUndefined();
  });

  it("marks an archive skip done without entry or notification", async () => {
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    await markAlreadyDownloaded(runFor(id));
    expect(findJob(id)).toMatchObject({
      status: "Done",
      statusDetail: "Already downloaded before",
      progress: 100,
      thumbnailStatus: "ready",
    });
    expect(engineStores().history.getState().entries).toEqual([]);
    expect(t.logs()).toContain("Skipped by download archive: https://example.com/v");
  });
});
