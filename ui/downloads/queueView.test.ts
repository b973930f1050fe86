import type { DownloadJob, JobStatus } from "../engine/types";
import { testJob } from "../test/jobs";
import {
  buildQueueMeta,
  buildSections,
  countJobs,
  formatFailureSummary,
  formatRelativeTime,
  jobLinks,
  jobOutputFiles,
  mediaItemLabel,
  mediaItemSummary,
  sortJobs,
  type SortMode,
  type StatusFilter,
} from "./queueView";

let serial = 0;
function job(status: JobStatus, changedAt: number, fields: Partial<DownloadJob> = {}) {
  serial += 1;
  return testJob({
    id: fields.id ?? `${status}-${serial}`,
    status,
    statusChangedAt: changedAt,
    createdAt: changedAt,
    queueOrder: changedAt,
    ...fields,
  });
}

const ids = (jobs: readonly DownloadJob[]) => jobs.map((j) => j.id);

describe("sort", () => {
  const jobs = [
    job("Done", 50, { id: "done" }),
    job("Queued", 10, { id: "q5", queueOrder: 5 }),
    job("Failed", 60, { id: "failed" }),
    job("Queued", 20, { id: "q9", queueOrder: 9 }),
    job("Downloading", 5, { id: "run" }),
    job("Stopped", 99, { id: "stopped" }),
    job("Paused", 1, { id: "paused" }),
    job("Queued", 20, { id: "q9-later-in-store", queueOrder: 9 }),
  ];

  it.each<[SortMode, string[]]>([
    ["newest", ["stopped", "failed", "done", "q9", "q9-later-in-store", "q5", "run", "paused"]],
    // Queue key decides among waiting jobs (9 before 5); equal keys keep the store order.
    ["status", ["run", "q9", "q9-later-in-store", "q5", "paused", "stopped", "failed", "done"]],
  ])("%s", (mode, expected) => {
    expect(ids(sortJobs(jobs, mode))).toEqual(expected);
  });

  it("reads a missing change time as the creation time, then 0", () => {
    const noChange = testJob({ id: "a", statusChangedAt: undefined as never, createdAt: 30 });
    const nothing = testJob({
      id: "b",
      statusChangedAt: undefined as never,
      createdAt: undefined as never,
    });
    expect(ids(sortJobs([nothing, job("Done", 20, { id: "c" }), noChange], "newest"))).toEqual([
      "a",
      "c",
      "b",
    ]);
  });
});

describe("sections and counts", () => {
  // The waiting jobs changed status in another order than the one they start in.
  const queue = [
    job("Downloading", 50, { id: "run" }),
    job("Queued", 40, { id: "q10", queueOrder: 10 }),
    job("Paused", 30, { id: "paused30", queueOrder: 30 }),
    job("Done", 25, { id: "done" }),
    job("Queued", 20, { id: "q20", queueOrder: 20 }),
  ];
  it.each<[SortMode, string[]]>([
    // The places the change time gives the waiting jobs, filled in the order they start in.
    ["newest", ["run", "paused30", "q20", "q10"]],
    ["status", ["run", "q20", "q10", "paused30"]],
  ])("lists the queue under %s with the waiting jobs in the order they start", (mode, expected) => {
    expect(ids(buildSections(queue, mode, "all").liveJobs)).toEqual(expected);
    expect(ids(buildSections(queue, mode, "queued").liveJobs)).toEqual(
      expected.filter((id) => id !== "run"),
    );
  });

  it("shows the five most recently changed finished jobs and counts the rest", () => {
    const done = Array.from({ length: 7 }, (_, i) => job("Done", i, { id: `d${i}` }));
    const sections = buildSections(done, "newest", "all");
    expect(ids(sections.recentJobs)).toEqual(["d6", "d5", "d4", "d3", "d2"]);
    expect(sections.overflowCount).toBe(2);
    expect(sections.liveJobs).toEqual([]);
  });

  it("gives out the five places before filtering, so older failures stay in History", () => {
    const jobs = [
      ...Array.from({ length: 5 }, (_, i) => job("Done", 100 + i)),
      job("Failed", 1),
      job("Failed", 2),
    ];
    const sections = buildSections(jobs, "newest", "failed");
    expect(sections.recentJobs).toEqual([]);
    expect(sections.liveJobs).toEqual([]);
    expect(sections.overflowCount).toBe(2);
    expect(countJobs(jobs)).toEqual({ queued: 0, active: 0, failed: 2, done: 5 });
  });

  it.each<[StatusFilter, string[], string[]]>([
    ["all", ["run", "post", "q", "p", "s"], ["f", "d"]],
    ["active", ["run", "post"], []],
    ["queued", ["q", "p", "s"], []],
    ["failed", [], ["f"]],
    ["done", [], ["d"]],
  ])("filter %s", (filter, live, recent) => {
    const jobs = [
      job("Downloading", 9, { id: "run" }),
      job("Post-processing", 8, { id: "post" }),
      job("Queued", 7, { id: "q" }),
      job("Paused", 6, { id: "p" }),
      job("Stopped", 5, { id: "s" }),
      job("Failed", 4, { id: "f" }),
      job("Done", 3, { id: "d" }),
    ];
    const sections = buildSections(jobs, "newest", filter);
    expect(ids(sections.liveJobs)).toEqual(live);
    expect(ids(sections.recentJobs)).toEqual(recent);
    expect(countJobs(jobs)).toEqual({ queued: 3, active: 2, failed: 1, done: 1 });
  });
});

describe("job links", () => {
  it("keeps the same list while no job comes or goes, and a new one when one does", () => {
    const jobs = Array.from({ length: 10_000 }, (_, i) =>
      job("Queued", i, { url: `https://example.com/${i}` }),
    );
    const links = jobLinks(jobs, undefined);
    expect(links).toHaveLength(10_000);
    expect(links[7]).toBe("https://example.com/7");
    const ticked = jobs.map((j, i) => (i === 3 ? { ...j, progress: 40 } : j));
    expect(jobLinks(ticked, links)).toBe(links);
    const added = [job("Queued", 1, { url: "https://example.com/new" }), ...jobs];
    expect(jobLinks(added, links)).toEqual(["https://example.com/new", ...links]);
    const relinked = jobs.map((j, i) => (i === 9_999 ? { ...j, url: "https://example.com/x" } : j));
    expect(jobLinks(relinked, links).at(-1)).toBe("https://example.com/x");
  });
});

describe("queue meta", () => {
  it("numbers waiting jobs by queue key and says they wait while something runs", () => {
    const jobs = [
      job("Downloading", 1, { id: "run" }),
      job("Queued", 1, { id: "low", queueOrder: 5 }),
      job("Paused", 1, { id: "high", queueOrder: 9 }),
      job("Queued", 1, { id: "mid", queueOrder: 7 }),
    ];
    const meta = buildQueueMeta(jobs);
    expect(meta.get("run")).toBeUndefined();
    expect(meta.get("high")).toMatchObject({ position: 1, canMoveUp: false, canMoveDown: true });
    expect(meta.get("low")).toEqual({
      position: 3,
      canMoveUp: true,
      canMoveDown: false,
      statusLabel: "Waiting",
      detail: "Starts automatically when a slot opens • #3 in queue",
    });
  });

  it.each([
    [
      "a single queued job with nothing running",
      [job("Queued", 1, { id: "x" })],
      "Queued",
      "Start queue to begin",
    ],
    [
      "a single job while another runs",
      [job("Queued", 1, { id: "x" }), job("Downloading", 1)],
      "Waiting",
      "Starts automatically when a slot opens",
    ],
  ])("%s", (_name, jobs, label, detail) => {
    expect(buildQueueMeta(jobs).get("x")).toEqual({
      position: 1,
      canMoveUp: false,
      canMoveDown: false,
      statusLabel: label,
      detail,
    });
  });
});

describe("card texts", () => {
  it.each([
    [0, "just now"],
    [9_999, "just now"],
    [45_000, "45s ago"],
    [5 * 60_000, "5m ago"],
    [3 * 3_600_000, "3h ago"],
    [2 * 86_400_000, "2d ago"],
    [-60_000, "just now"],
  ])("relative time %i ms before the clock", (before, text) => {
    expect(formatRelativeTime(1_000_000_000_000 - before, 1_000_000_000_000)).toBe(text);
  });

  it("counts images and videos of the output files, ignoring queries and repeats", () => {
    const files = {
      outputPaths: [" /d/a.JPG ", "/d/b.jpeg?x=1", "/d/c.mp4#t", "/d/a.JPG", "/d/notes.txt", ""],
    };
    expect(jobOutputFiles(files)).toEqual([
      "/d/a.JPG",
      "/d/b.jpeg?x=1",
      "/d/c.mp4#t",
      "/d/notes.txt",
    ]);
    const summary = mediaItemSummary(files);
    expect(summary).toEqual({ totalItems: 3, imageCount: 2, videoCount: 1, kind: "carousel" });
    expect(mediaItemLabel(summary)).toBe("1 video, 2 images");
    expect(mediaItemSummary({ outputPath: "/d/a.txt" })).toBeUndefined();
  });

  it("builds the failure summary with at most eight log hints and no repeated reason", () => {
    const hints = Array.from({ length: 10 }, (_, i) => (i === 4 ? "   " : `line ${i}`));
    expect(
      formatFailureSummary({
        title: "T",
        url: "U",
        statusDetail: "E",
        failReason: "E",
        logHints: hints,
      }),
    ).toBe(
      [
        "Title: T",
        "URL: U",
        "Error: E",
        "",
        "Recent log lines:",
        ...["1", "2", "3", "5", "6", "7", "8", "9"].map((n) => `- line ${n}`),
      ].join("\n"),
    );
    expect(formatFailureSummary({ failReason: "disk full", statusDetail: "Failed" })).toBe(
      "Error: Failed\nReason: disk full",
    );
  });
});
