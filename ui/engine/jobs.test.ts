import { useAppRuntimeStore } from "../core/appRuntime";
import { effectiveQueueOrder, restoreStoredJobs, useJobsStore } from "./jobs";
import type { DownloadJob, JobStatus } from "./types";
import { testJob } from "../test/jobs";

const store = () => useJobsStore.getState();

function job(id: string, status: JobStatus, queueOrder?: number, createdAt = 1000): DownloadJob {
  const made = testJob({
    id,
    url: `https://example.com/${id}`,
    status,
    createdAt,
    statusChangedAt: createdAt,
  });
  if (queueOrder === undefined) delete (made as Partial<DownloadJob>).queueOrder;
  else made.queueOrder = queueOrder;
  return made;
}

const orders = () => Object.fromEntries(store().jobs.map((j) => [j.id, j.queueOrder]));
/** The waiting jobs as the queue shows and starts them: highest value first, ties in list order. */
const startOrder = () =>
  store()
    .jobs.filter((j) => ["Queued", "Paused", "Stopped"].includes(j.status))
    .sort((a, b) => effectiveQueueOrder(b) - effectiveQueueOrder(a))
    .map((j) => j.id);

beforeEach(() => {
  useJobsStore.setState({ jobs: [], pendingUrl: undefined, composeDraft: undefined });
  useAppRuntimeStore.setState({ queuePaused: false });
  vi.useRealTimers();
});

describe("adding and changing several jobs at once", () => {
  it("adds like addJob one after another, in one change, skipping links it refuses", () => {
    vi.useFakeTimers({ now: 9000 });
    store().addJob("https://example.com/old", "default");
    let changes = 0;
    const stop = useJobsStore.subscribe(() => (changes += 1));
    const ids = store().addJobs([
      { url: "https://example.com/1", presetId: "mp3", overrides: { downloadDir: "/d" } },
      { url: "javascript:alert(1)", presetId: "default" },
      { url: "https://example.com/3", presetId: undefined },
    ]);
    stop();
    expect(changes).toBe(1);
    expect(ids[1]).toBeUndefined();
    expect(store().jobs.map((j) => [j.id, j.url, j.presetId, j.overrides])).toEqual([
      [ids[2], "https://example.com/3", "default", undefined],
      [ids[0], "https://example.com/1", "mp3", { downloadDir: "/d" }],
      [expect.any(String), "https://example.com/old", "default", undefined],
    ]);
    expect(store().jobs[0]).toMatchObject({ status: "Queued", queueOrder: 9000, createdAt: 9000 });
    // One after another, each is a step ahead of the one before and behind any later job.
    const [last, first] = store().jobs;
    expect(first).toMatchObject({ createdAt: 9000 });
    expect(first.queueOrder).toBeLessThan(last.queueOrder);
    expect(first.queueOrder).toBeGreaterThan(8999);
    expect(store().addJobs([{ url: "ftp://x", presetId: "default" }])).toEqual([undefined]);
    expect(store().jobs).toHaveLength(3);
  });

  it("lays patches over their jobs in one change and leaves the rest alone", () => {
    vi.useFakeTimers({ now: 3000 });
    useJobsStore.setState({ jobs: [job("a", "Queued"), job("b", "Failed"), job("c", "Done")] });
    const untouched = store().jobs[2];
    let changes = 0;
    const stop = useJobsStore.subscribe(() => (changes += 1));
    store().updateJobs(
      new Map([
        ["a", { title: "A", statusDetail: "Queued" }],
        ["b", { status: "Queued" as const, thumbnail: undefined }],
        ["gone", { title: "nobody" }],
      ]),
    );
    store().updateJobs(new Map([["gone", { title: "nobody" }]]));
    stop();
    expect(changes).toBe(1);
    const [a, b, c] = store().jobs;
    expect(a).toMatchObject({ title: "A", statusDetail: "Queued", statusChangedAt: 1000 });
    expect(b).toMatchObject({ status: "Queued", statusChangedAt: 3000 });
    expect("thumbnail" in b).toBe(false);
    expect(c).toBe(untouched);
  });
});

describe("addJob", () => {
  it("puts a queued job first with one creation time for all three stamps", () => {
    vi.useFakeTimers({ now: 5000 });
    store().addJob("https://example.com/old", "default");
    vi.setSystemTime(7000);
    const id = store().addJob("https://example.com/new", "mp3", { format: "mp3", origin: "tray" });
    const [first, second] = store().jobs;
    expect(second.url).toBe("https://example.com/old");
    expect(first).toEqual({
      id,
      url: "https://example.com/new",
      status: "Queued",
      progress: 0,
      phase: "Resolving formats",
      statusDetail: "Start queue to begin",
      thumbnailStatus: "pending",
      subtitleStatus: "idle",
      fallbackUsed: false,
      resumeBehavior: "continue",
      presetId: "mp3",
      overrides: { format: "mp3", origin: "tray" },
      createdAt: 7000,
      statusChangedAt: 7000,
      queueOrder: 7000,
    });
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ["", "default"],
    [undefined, "default"],
    ["editors-premiere-ae-4k-mp4", "editors-capcut-4k-mp4"],
    ["constructor", "constructor"],
  ])("preset id %j becomes %j", (given, expected) => {
    store().addJob("https://example.com/a", given);
    expect(store().jobs[0].presetId).toBe(expected);
  });

  it("marks a job added while the queue is paused", () => {
    useAppRuntimeStore.setState({ queuePaused: true });
    store().addJob("https://example.com/a", "default");
    expect(store().jobs[0].statusDetail).toBe("Queue paused");
  });

  it.each([["--exec=touch /tmp/x"], ["file:///etc/passwd"], ["/home/me/a.mp4"], [""]])(
    "refuses %j and adds nothing",
    (url) => {
      expect(() => store().addJob(url, "default")).toThrow(
        "Only http and https links can be downloaded",
      );
      expect(store().jobs).toEqual([]);
    },
  );
});

describe("setComposeDraft", () => {
  it.each([
    ["", "default"],
    ["editors-premiere-ae-1080p-mp4", "editors-capcut-1080p-mp4"],
  ])("stores preset %j as %j and clears with nothing", (presetId, expected) => {
    const draft = { url: "https://a.b/c", presetId, overrides: { format: "mp4" } };
    store().setComposeDraft(draft);
    expect(store().composeDraft).toEqual({ ...draft, presetId: expected });
    expect(draft.presetId).toBe(presetId);
    store().setComposeDraft(undefined);
    expect(store().composeDraft).toBeUndefined();
  });
});

describe("moveJob", () => {
  // Start order: q3 (300), p2 (200), s1 (100); d and f are not waiting.
  const seed = () =>
    useJobsStore.setState({
      jobs: [
        job("d", "Downloading", 400),
        job("q3", "Queued", 300),
        job("f", "Failed", 250),
        job("p2", "Paused", 200),
        job("s1", "Stopped", 100),
      ],
    });

  it.each([
    ["q3", "down", { q3: 200, p2: 300, s1: 100 }],
    ["p2", "up", { q3: 200, p2: 300, s1: 100 }],
    ["p2", "down", { q3: 300, p2: 100, s1: 200 }],
    ["q3", "up", { q3: 300, p2: 200, s1: 100 }],
    ["s1", "down", { q3: 300, p2: 200, s1: 100 }],
    ["d", "up", { q3: 300, p2: 200, s1: 100 }],
    ["f", "down", { q3: 300, p2: 200, s1: 100 }],
    ["missing", "up", { q3: 300, p2: 200, s1: 100 }],
  ] as const)("%s %s", (id, direction, expected) => {
    seed();
    const before = store().jobs;
    store().moveJob(id, direction);
    expect(orders()).toEqual({ d: 400, f: 250, ...expected });
    expect(store().jobs.map((j) => j.id)).toEqual(before.map((j) => j.id));
  });

  it("swaps creation times when neither job has a queue order", () => {
    useJobsStore.setState({
      jobs: [job("a", "Queued", undefined, 2000), job("b", "Queued", undefined, 1000)],
    });
    store().moveJob("b", "up");
    expect(orders()).toEqual({ a: 1000, b: 2000 });
  });

  // Jobs added together, and lists saved before they were told apart, share one value. A seed
  // lists the waiting jobs in store order as "id:queueOrder", or a bare id for a job without one.
  it.each([
    ["the last of three up", "a:5 b:5 c:5", "c", "up", "a c b"],
    ["the first of three down", "a:5 b:5 c:5", "a", "down", "b a c"],
    ["the middle one up", "a:5 b:5 c:5", "b", "up", "b a c"],
    ["within a tie between others", "x:9 a:5 b:5 y:1", "b", "up", "x b a y"],
    ["a job into a tie below it", "x:6 a:5 b:5", "x", "down", "a x b"],
    ["a tie just under the next value", "x:6 a:5 b:5 c:5", "c", "up", "x a c b"],
    ["jobs without an order, made in one moment", "a b", "b", "up", "b a"],
  ] as const)("moves %s among equal values", (_case, seed, id, direction, expected) => {
    const stored = seed.split(" ").map((entry) => {
      const [name, order] = entry.split(":");
      return job(name, "Queued", order === undefined ? undefined : Number(order));
    });
    useJobsStore.setState({ jobs: restoreStoredJobs(stored)! });
    store().moveJob(id, direction);
    expect(startOrder()).toEqual(expected.split(" "));
    expect(store().jobs.map((j) => j.id)).toEqual(stored.map((j) => j.id));
  });

  it("moves a job back where it was, whatever values it met", () => {
    useJobsStore.setState({ jobs: ["a", "b", "c", "d"].map((id) => job(id, "Queued", 5)) });
    store().moveJob("d", "up");
    store().moveJob("d", "up");
    expect(startOrder()).toEqual(["a", "d", "b", "c"]);
    store().moveJob("d", "down");
    store().moveJob("d", "down");
    expect(startOrder()).toEqual(["a", "b", "c", "d"]);
  });
});

describe("reorderQueued", () => {
  const seed = () =>
    useJobsStore.setState({
      jobs: [
        job("a", "Queued", 30),
        job("b", "Paused", 20),
        job("c", "Stopped", 10),
        job("done", "Done", 5),
      ],
    });

  it("hands the same values to the named jobs in the given order", () => {
    seed();
    store().reorderQueued(["c", "a"]);
    expect(orders()).toEqual({ a: 10, b: 20, c: 30, done: 5 });
  });

  it("orders jobs of one value as asked", () => {
    useJobsStore.setState({ jobs: ["a", "b", "c"].map((id) => job(id, "Queued", 5)) });
    store().reorderQueued(["c", "a", "b"]);
    expect(startOrder()).toEqual(["c", "a", "b"]);
  });

  it.each([[["a", "done"]], [["a", "nobody"]], [["a", "a"]]])("changes nothing for %j", (ids) => {
    seed();
    const before = store().jobs;
    store().reorderQueued(ids);
    expect(store().jobs).toBe(before);
  });
});

describe("updateJob", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 9000 });
    useJobsStore.setState({
      jobs: [{ ...job("a", "Queued", 1), speed: "1MiB/s" }, job("b", "Queued", 2)],
    });
  });

  it("lays the patch over the job and removes fields set to nothing", () => {
    const other = store().jobs[1];
    store().updateJob("a", { progress: 40, speed: undefined, title: "Clip" });
    const [a, b] = store().jobs;
    expect(a).toMatchObject({ progress: 40, title: "Clip" });
    expect("speed" in a).toBe(false);
    expect(b).toBe(other);
  });

  it.each([
    [{ status: "Queued", progress: 1 }, 1000],
    [{ status: "Downloading" }, 9000],
    [{ status: "Downloading", statusChangedAt: 4242 }, 4242],
    [{ status: "Downloading", statusChangedAt: undefined }, 9000],
  ] as const)("patch %j stamps %d", (patch, stamp) => {
    store().updateJob("a", patch);
    expect(store().jobs[0].statusChangedAt).toBe(stamp);
  });

  it("changes nothing for an unknown id", () => {
    const before = store().jobs;
    store().updateJob("nobody", { progress: 5 });
    expect(store().jobs).toBe(before);
  });

  it("notifies nobody for a patch that repeats what the job holds", () => {
    const before = store().jobs;
    const listener = vi.fn();
    const stop = useJobsStore.subscribe(listener);
    const same = { status: "Queued", speed: "1MiB/s", eta: undefined } as const;
    store().updateJob("a", same);
    store().updateJobs(new Map([["a", same]]));
    expect(listener).not.toHaveBeenCalled();
    expect(store().jobs).toBe(before);

    store().updateJob("a", { ...same, speed: undefined });
    expect(listener).toHaveBeenCalledTimes(1);
    expect("speed" in store().jobs[0]).toBe(false);
    stop();
  });
});

describe("removeJob", () => {
  it("removes only that job", () => {
    useJobsStore.setState({ jobs: [job("a", "Queued"), job("b", "Done")] });
    store().removeJob("a");
    expect(store().jobs.map((j) => j.id)).toEqual(["b"]);
  });
});

describe("effectiveQueueOrder", () => {
  it("falls back to the creation time", () => {
    expect(effectiveQueueOrder(job("a", "Queued", 7, 3))).toBe(7);
    expect(effectiveQueueOrder(job("a", "Queued", undefined, 3))).toBe(3);
  });
});

describe("restoreStoredJobs", () => {
  it("queues interrupted jobs again and reads preset ids through the renames", () => {
    const stored = [
      { ...job("a", "Downloading", 1), progress: 40, speed: "1MiB/s", eta: "00:10", extra: "kept" },
      { ...job("b", "Post-processing", 2), presetId: "editors-premiere-ae-4k-mp4" },
      { ...job("c", "Paused", 3), progress: 30, presetId: "" },
      "not a job",
    ];
    const jobs = restoreStoredJobs(stored, 5000);
    expect(jobs).toHaveLength(3);
    const [a, b, c] = jobs!;
    expect(a).toMatchObject({
      status: "Queued",
      phase: "Resolving formats",
      statusDetail: "Recovered after restart",
      progress: 0,
      statusChangedAt: 5000,
      extra: "kept",
    });
    expect("speed" in a || "eta" in a).toBe(false);
    expect(b).toMatchObject({ status: "Queued", presetId: "editors-capcut-4k-mp4" });
    expect(c).toMatchObject({
      status: "Paused",
      progress: 30,
      presetId: "default",
      statusChangedAt: 1000,
    });
  });

  it("gives nothing for a value that is no list", () => {
    expect(restoreStoredJobs({ jobs: [] })).toBeUndefined();
  });
});
