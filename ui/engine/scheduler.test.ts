import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "./jobs";
import {
  changeJobPreset,
  fillQueueSlots,
  ffmpegHandles,
  pauseJob,
  resetSchedulerForTest,
  resumeJob,
  retryFailedJobs,
  setSchedulerRuntime,
  startJob,
  stopJob,
  takePendingControl,
  ytDlpHandles,
} from "./scheduler";
import type { DownloadJob, JobStatus, ToolProcessHandle } from "./types";
import { testJob } from "../test/jobs";

const jobs = () => useJobsStore.getState().jobs;
const byId = (id: string) => jobs().find((j) => j.id === id)!;
const statuses = () => Object.fromEntries(jobs().map((j) => [j.id, j.status]));
const logMessages = () => useLogsStore.getState().logs.map((l) => `${l.level}: ${l.message}`);

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

function job(
  id: string,
  status: JobStatus,
  queueOrder: number,
  extra: Partial<DownloadJob> = {},
): DownloadJob {
  return testJob({
    id,
    url: `https://example.com/${id}`,
    status,
    createdAt: queueOrder,
    statusChangedAt: queueOrder,
    queueOrder,
    ...extra,
  });
}

/**
 * Stands in for the job runner: each run registers a yt-dlp handle and lasts until the test
 * finishes it or its process is killed, then ends the way the real runner does.
 */
class FakeRunner {
  started: string[] = [];
  private finishers = new Map<string, (status: JobStatus) => void>();
  killFails = false;

  runJob = (id: string): Promise<void> => {
    this.started.push(id);
    let exit!: (code: number) => void;
    const exited = new Promise<number>((resolve) => (exit = resolve));
    const handle: ToolProcessHandle = {
      finished: false,
      kill: async () => {
        if (this.killFails) throw new Error("kill refused");
        exit(1);
      },
      wait: () => exited,
    };
    ytDlpHandles.set(id, handle);
    return new Promise<void>((resolve) => {
      this.finishers.set(id, (status) => {
        ytDlpHandles.delete(id);
        useJobsStore.getState().updateJob(id, { status, statusDetail: status });
        resolve();
      });
      void exited.then(() => {
        ytDlpHandles.delete(id);
        if (takePendingControl(id) === "pause") {
          useJobsStore
            .getState()
            .updateJob(id, { status: "Paused", statusDetail: "Paused. Resume to continue." });
        } else {
          useJobsStore.getState().updateJob(id, { status: "Failed", statusDetail: "killed" });
        }
        resolve();
      });
    });
  };

  finish(id: string, status: JobStatus = "Done"): void {
    this.finishers.get(id)!(status);
  }
}

let runner: FakeRunner;
let ready: boolean;

function setSlots(maxConcurrency: number | undefined): void {
  const settings = useSettingsStore.getState().settings;
  useSettingsStore.setState({
    settings: { ...settings, maxConcurrency: maxConcurrency as number },
  });
}

beforeEach(() => {
  resetSchedulerForTest();
  runner = new FakeRunner();
  ready = true;
  setSchedulerRuntime({ runJob: runner.runJob, ensureYtDlpReady: async () => ready });
  useJobsStore.setState({ jobs: [] });
  useLogsStore.setState({ logs: [] });
  useAppRuntimeStore.setState({ queuePaused: false });
  setSlots(2);
});

describe("slots", () => {
  it.each([[0], [undefined]])("maxConcurrency %j allows one active job", async (max) => {
    setSlots(max);
    useJobsStore.setState({ jobs: [job("a", "Queued", 2), job("b", "Queued", 1)] });
    expect(fillQueueSlots()).toBe(1);
    expect(statuses()).toEqual({ a: "Downloading", b: "Queued" });
  });

  it("starts only the waiting job with the highest order into the one free slot", () => {
    useJobsStore.setState({
      jobs: [
        job("run", "Downloading", 9),
        job("q1", "Queued", 1),
        job("q3", "Queued", 3),
        job("q2", "Queued", 2),
      ],
    });
    expect(fillQueueSlots()).toBe(1);
    expect(statuses()).toEqual({
      run: "Downloading",
      q1: "Queued",
      q3: "Downloading",
      q2: "Queued",
    });
    expect(byId("q3")).toMatchObject({
      phase: "Resolving formats",
      statusDetail: "Preparing download",
      progress: 0,
    });
  });

  it("starts jobs added one after another newest first, and refills as runs end", async () => {
    vi.useFakeTimers({ now: 1000 });
    const add = useJobsStore.getState().addJob;
    const ids = ["a", "b", "c"].map((name) => {
      vi.advanceTimersByTime(10);
      return add(`https://example.com/${name}`, "default");
    });
    vi.useRealTimers();
    setSlots(1);
    fillQueueSlots();
    await settle();
    expect(runner.started).toEqual([ids[2]]);
    runner.finish(ids[2]);
    await settle();
    runner.finish(ids[1]);
    await settle();
    expect(runner.started).toEqual([ids[2], ids[1], ids[0]]);
  });

  it("never starts a job twice", async () => {
    useJobsStore.setState({ jobs: [job("a", "Queued", 1)] });
    expect(fillQueueSlots()).toBe(1);
    expect(fillQueueSlots()).toBe(0);
    expect(startJob("a")).toBe(false);
    await settle();
    expect(runner.started).toEqual(["a"]);
  });

  it("counts a job as active from its acceptance until its run returns", async () => {
    setSlots(1);
    useJobsStore.setState({ jobs: [job("a", "Queued", 2), job("b", "Queued", 1)] });
    fillQueueSlots();
    // The run sets the job's status as it likes; the slot stays taken while it runs.
    useJobsStore.getState().updateJob("a", { status: "Queued" });
    expect(fillQueueSlots()).toBe(0);
    await settle();
    runner.finish("a");
    await settle();
    expect(runner.started).toEqual(["a", "b"]);
  });
});

describe("the queue pause", () => {
  beforeEach(() => {
    useAppRuntimeStore.setState({ queuePaused: true });
    useJobsStore.setState({
      jobs: [job("a", "Queued", 2), job("b", "Queued", 1), job("f", "Failed", 3)],
    });
  });

  it("keeps the queue and retries from starting", () => {
    expect(fillQueueSlots()).toBe(0);
    expect(retryFailedJobs()).toBe(0);
    expect(statuses()).toEqual({ a: "Queued", b: "Queued", f: "Failed" });
  });

  it("lets an explicit start of listed jobs through", () => {
    expect(fillQueueSlots(["b"], { ignoreQueuePaused: true })).toBe(1);
    expect(statuses()).toEqual({ a: "Queued", b: "Downloading", f: "Failed" });
  });
});

describe("fillQueueSlots with a list", () => {
  it("considers only the listed jobs; an empty list starts nothing", () => {
    useJobsStore.setState({ jobs: [job("a", "Queued", 2), job("b", "Queued", 1)] });
    expect(fillQueueSlots([])).toBe(0);
    expect(fillQueueSlots(["b", "missing"])).toBe(1);
    expect(statuses()).toEqual({ a: "Queued", b: "Downloading" });
  });
});

describe("startJob", () => {
  it.each([
    ["Done", false],
    ["Downloading", false],
    ["Post-processing", false],
    ["Failed", true],
    ["Paused", true],
    ["Stopped", true],
  ] as const)("a %s job is accepted: %s", async (status, accepted) => {
    useJobsStore.setState({
      jobs: [job("a", status, 1, { speed: "1MiB/s", eta: "00:01", progress: 50 })],
    });
    expect(startJob("a")).toBe(accepted);
    await settle();
    expect(runner.started).toEqual(accepted ? ["a"] : []);
    if (accepted) expect("speed" in byId("a") || "eta" in byId("a")).toBe(false);
  });

  it("fails each job that gets a slot when yt-dlp is not ready, one after another", async () => {
    ready = false;
    setSlots(1);
    useJobsStore.setState({
      jobs: [job("a", "Queued", 3), job("b", "Queued", 2), job("c", "Queued", 1)],
    });
    fillQueueSlots();
    await settle();
    expect(statuses()).toEqual({ a: "Failed", b: "Failed", c: "Failed" });
    expect(byId("c")).toMatchObject({
      statusDetail: "yt-dlp is not available",
      phase: "Resolving formats",
      progress: 0,
    });
    expect(runner.started).toEqual([]);
  });

  it("treats a readiness check that throws as not ready", async () => {
    setSchedulerRuntime({ ensureYtDlpReady: () => Promise.reject("host gone") });
    useJobsStore.setState({ jobs: [job("a", "Queued", 1)] });
    fillQueueSlots();
    await settle();
    expect(byId("a")).toMatchObject({ status: "Failed", statusDetail: "yt-dlp is not available" });
    expect(logMessages()).toContain("error: yt-dlp readiness check failed: host gone");
  });

  it("fails a job whose start the jobs list cannot hold before its run begins", async () => {
    setSchedulerRuntime({
      jobsSaved: () =>
        Promise.reject("Failed to write file: No space left on device (os error 28)"),
    });
    useJobsStore.setState({ jobs: [job("a", "Queued", 1)] });
    fillQueueSlots();
    await settle();
    const reason =
      "The download list could not be saved, so the download did not start: Failed to write file: No space left on device (os error 28)";
    expect(byId("a")).toMatchObject({ status: "Failed", statusDetail: reason });
    expect(logMessages()).toContain(`error: ${reason}`);
    expect(runner.started).toEqual([]);
  });

  it("ends a run that throws as failed, frees its slot and starts the next job", async () => {
    setSlots(1);
    setSchedulerRuntime({
      runJob: async (id) => {
        if (id === "a") throw new Error("Could not resolve the application folders");
        return runner.runJob(id);
      },
    });
    useJobsStore.setState({ jobs: [job("a", "Queued", 2), job("b", "Queued", 1)] });
    fillQueueSlots();
    await settle();
    expect(byId("a")).toMatchObject({
      status: "Failed",
      statusDetail: "Could not resolve the application folders",
    });
    expect(runner.started).toEqual(["b"]);
  });
});

describe("retryFailedJobs", () => {
  it("starts the job that failed last into the one free slot", () => {
    setSlots(1);
    useJobsStore.setState({
      jobs: [
        job("early", "Failed", 5, { statusChangedAt: 100 }),
        job("late", "Failed", 1, { statusChangedAt: 900 }),
      ],
    });
    expect(retryFailedJobs()).toBe(1);
    expect(statuses()).toEqual({ early: "Failed", late: "Downloading" });
  });

  it("keeps to the listed ids and leaves queued jobs alone", () => {
    useJobsStore.setState({
      jobs: [job("q", "Queued", 9), job("f1", "Failed", 1), job("f2", "Failed", 2)],
    });
    expect(retryFailedJobs(["f1"])).toBe(1);
    expect(statuses()).toEqual({ q: "Queued", f1: "Downloading", f2: "Failed" });
  });
});

describe("pauseJob and stopJob", () => {
  it("pauses a downloading job; the freed slot goes to the next waiting job", async () => {
    setSlots(1);
    useJobsStore.setState({
      jobs: [job("a", "Queued", 2, { speed: "2MiB/s" }), job("b", "Queued", 1)],
    });
    fillQueueSlots();
    await settle();
    useJobsStore.getState().updateJob("a", { progress: 42, speed: "2MiB/s", eta: "00:09" });

    const pausing = pauseJob("a");
    expect(byId("a")).toMatchObject({
      status: "Downloading",
      statusDetail: "Pausing download...",
      resumeBehavior: "continue",
    });
    expect("speed" in byId("a")).toBe(false);
    expect(await pausing).toBe(true);
    await settle();

    expect(byId("a")).toMatchObject({
      status: "Paused",
      statusDetail: "Paused. Resume to continue.",
      progress: 42,
    });
    expect(runner.started).toEqual(["a", "b"]);
    expect(logMessages()).toContain("info: Pause requested for active yt-dlp download");
  });

  it("reports a kill that fails and leaves the job running", async () => {
    useJobsStore.setState({ jobs: [job("a", "Queued", 1)] });
    fillQueueSlots();
    await settle();
    runner.killFails = true;
    expect(await pauseJob("a")).toBe(false);
    expect(byId("a")).toMatchObject({
      status: "Downloading",
      statusDetail: "Could not pause download",
    });
    expect(takePendingControl("a")).toBeUndefined();
    expect(logMessages()).toContain("error: Failed to pause download: Error: kill refused");
  });

  it("stops a post-processing job through its conversion first", async () => {
    useJobsStore.setState({ jobs: [job("a", "Post-processing", 1)] });
    const kills: string[] = [];
    const handle = (name: string): ToolProcessHandle => ({
      finished: false,
      kill: async () => void kills.push(name),
      wait: () => new Promise(() => undefined),
    });
    ytDlpHandles.set("a", handle("yt-dlp"));
    ffmpegHandles.set("a", handle("ffmpeg"));
    expect(await stopJob("a")).toBe(true);
    expect(kills).toEqual(["ffmpeg"]);
    expect(byId("a")).toMatchObject({
      statusDetail: "Stopping current process...",
      resumeBehavior: "restart",
    });
    expect(takePendingControl("a")).toBe("stop");
    expect(takePendingControl("a")).toBeUndefined();
  });

  it.each([[true], [false]])(
    "holds a pause asked while yt-dlp's readiness is checked (ready: %s)",
    async (isReady) => {
      setSlots(1);
      let answer!: (ready: boolean) => void;
      setSchedulerRuntime({
        ensureYtDlpReady: () => new Promise<boolean>((resolve) => (answer = resolve)),
      });
      useJobsStore.setState({ jobs: [job("a", "Queued", 2), job("b", "Queued", 1)] });
      fillQueueSlots();
      await settle();
      expect(byId("a").status).toBe("Downloading");

      expect(await pauseJob("a")).toBe(true);
      expect(byId("a")).toMatchObject({
        status: "Downloading",
        statusDetail: "Pausing download...",
        resumeBehavior: "continue",
      });
      answer(isReady);
      await settle();

      // No run starts for the paused job; its slot goes to the next one.
      expect(byId("a")).toMatchObject({
        status: "Paused",
        statusDetail: "Paused. Resume to continue.",
      });
      expect(runner.started).toEqual([]);
      expect(byId("b").status).toBe("Downloading");
      expect(takePendingControl("a")).toBeUndefined();
    },
  );

  it("refuses a pause on the Instagram web path, which runs no tool to end", async () => {
    setSchedulerRuntime({ ensureYtDlpReady: () => new Promise<boolean>(() => undefined) });
    useJobsStore.setState({
      jobs: [job("a", "Queued", 1, { url: "https://www.instagram.com/p/abc/" })],
    });
    fillQueueSlots();
    await settle();
    expect(await pauseJob("a")).toBe(false);
    expect(byId("a").statusDetail).toBe("Preparing download");
  });

  it.each([
    ["pause", "Post-processing", true],
    ["stop", "Downloading", true],
    ["pause", "Downloading", false],
    ["stop", "Post-processing", false],
  ] as const)(
    "refuses to %s a %s job (handle registered: %s)",
    async (control, status, withHandle) => {
      useJobsStore.setState({ jobs: [job("a", status, 1)] });
      const kill = vi.fn(async () => undefined);
      if (withHandle) ytDlpHandles.set("a", { finished: false, kill, wait: async () => 1 });
      const before = byId("a");
      expect(await (control === "pause" ? pauseJob("a") : stopJob("a"))).toBe(false);
      expect(byId("a")).toBe(before);
      expect(kill).not.toHaveBeenCalled();
    },
  );
});

describe("resumeJob", () => {
  it.each([
    [false, "continue", "Resuming download", 37],
    [false, "restart", "Restarting with new preset", 0],
    [true, "continue", "Queue paused", 37],
  ] as const)(
    "queue paused %s, resume behaviour %s: %s",
    (paused, resumeBehavior, detail, progress) => {
      useAppRuntimeStore.setState({ queuePaused: paused });
      useJobsStore.setState({
        jobs: [
          job("busy", "Downloading", 9),
          job("busy2", "Downloading", 8),
          job("a", "Paused", 1, {
            progress: 37,
            resumeBehavior,
            speed: "1",
            ffmpegProgressKnown: true,
          }),
        ],
      });
      expect(resumeJob("a")).toBe(true);
      const a = byId("a");
      expect(a).toMatchObject({
        status: "Queued",
        phase: "Resolving formats",
        statusDetail: detail,
        progress,
      });
      expect("speed" in a || "ffmpegProgressKnown" in a).toBe(false);
    },
  );

  it("starts the resumed job when a slot is free, and only it", async () => {
    useJobsStore.setState({
      jobs: [job("q", "Queued", 9), job("a", "Stopped", 1, { resumeBehavior: "restart" })],
    });
    expect(resumeJob("a")).toBe(true);
    await settle();
    expect(runner.started).toEqual(["a"]);
  });

  it("waits while the queue is paused and starts with the others once it resumes", async () => {
    useAppRuntimeStore.setState({ queuePaused: true });
    useJobsStore.setState({ jobs: [job("a", "Paused", 1)] });
    resumeJob("a");
    await settle();
    expect(runner.started).toEqual([]);
    useAppRuntimeStore.setState({ queuePaused: false });
    fillQueueSlots();
    await settle();
    expect(runner.started).toEqual(["a"]);
  });

  it.each([["Queued"], ["Downloading"], ["Done"], ["Failed"]] as const)(
    "refuses a %s job",
    (status) => {
      useJobsStore.setState({ jobs: [job("a", status, 1)] });
      expect(resumeJob("a")).toBe(false);
    },
  );
});

describe("changeJobPreset", () => {
  const overrides = {
    downloadDir: "/media",
    filenameTemplate: "%(title)s",
    clipStartTime: "0:10",
    clipEndTime: "0:20",
    origin: "tray" as const,
    format: "mp3",
    chapterMode: "split" as const,
    subtitleMode: "on" as const,
  };

  it.each([
    ["Stopped", "Preset changed. Restart to run again with the new preset."],
    ["Paused", "Preset changed. Resume to restart with the new preset."],
  ] as const)("keeps where and what of a %s job and drops the rest", (status, detail) => {
    useJobsStore.setState({
      jobs: [
        job("a", status, 1, {
          overrides,
          progress: 50,
          fallbackUsed: true,
          fallbackFormat: "best",
        }),
      ],
    });
    expect(changeJobPreset("a", "editors-premiere-ae-1080p-mp4")).toBe(true);
    const a = byId("a");
    expect(a).toMatchObject({
      status,
      presetId: "editors-capcut-1080p-mp4",
      overrides: {
        downloadDir: "/media",
        filenameTemplate: "%(title)s",
        clipStartTime: "0:10",
        clipEndTime: "0:20",
        origin: "tray",
      },
      progress: 0,
      statusDetail: detail,
      resumeBehavior: "restart",
      fallbackUsed: false,
    });
    expect(Object.keys(a.overrides!)).toHaveLength(5);
    expect("fallbackFormat" in a).toBe(false);
  });

  const pausedAt29 = () =>
    job("a", "Paused", 1, {
      presetId: "default",
      overrides: { ...overrides, format: "720p" },
      progress: 29,
      phase: "Downloading streams",
      statusDetail: "Paused",
      fallbackUsed: true,
      fallbackFormat: "best",
    });

  it.each([
    ["the job's own preset at once", ["default"]],
    ["another preset, then the job's own again", ["mp3", "default"]],
    ["two others, then the job's own again", ["mp3", "editors-capcut-1080p-mp4", "default"]],
  ])("takes the change back when %s is chosen, so Resume continues the partial", (_, picks) => {
    const before = pausedAt29();
    useJobsStore.setState({ jobs: [before] });
    for (const pick of picks) expect(changeJobPreset("a", pick)).toBe(true);
    expect(byId("a")).toEqual(before);
    expect(resumeJob("a")).toBe(true);
    expect(byId("a")).toMatchObject({ resumeBehavior: "continue" });
  });

  it("restarts once the job runs with the other preset, and a later choice cannot take that back", async () => {
    useJobsStore.setState({ jobs: [pausedAt29()] });
    expect(changeJobPreset("a", "mp3")).toBe(true);
    expect(resumeJob("a")).toBe(true);
    await settle();
    expect(runner.started).toEqual(["a"]);
    runner.finish("a", "Paused");
    await settle();
    expect(changeJobPreset("a", "default")).toBe(true);
    expect(byId("a")).toMatchObject({ presetId: "default", resumeBehavior: "restart" });
  });

  it("refuses a job that is not paused or stopped and starts nothing", async () => {
    useJobsStore.setState({ jobs: [job("a", "Queued", 1)] });
    expect(changeJobPreset("a", "mp3")).toBe(false);
    await settle();
    expect(runner.started).toEqual([]);
  });
});
