// The follow checker against a stand-in host: yt-dlp's listing and baseline runs are answered
// from a table of items, the follow's archive is a real file, and the jobs store, the library
// and the log are the real ones.

import fs from "node:fs";
import path from "node:path";
import { useAppRuntimeStore } from "../core/appRuntime";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { resetAppStores } from "../test/stores";
import {
  BASELINE_FAILED_TEXT,
  checkWatchlist,
  isFollowDue,
  resetFollowCheckerForTest,
  runDueWatchlistChecks,
} from "./followChecker";
import { useLibraryStore, type SourceRule, type Watchlist } from "./libraryStore";

const CHANNEL = "https://www.youtube.com/@someone/videos";
const video = (n: number) => `https://www.youtube.com/watch?v=v${n}`;

let host: FakeHost;
/** Items the channel lists, newest first. */
let uploads: number[];
let listingFailure: string | undefined;
let baselineAnswer: { code: number; stderr: string } | undefined;
let runs: string[][];

function archiveFile(id: string): string {
  return path.join(host.root, "download-archive", `watchlist-${id}.txt`);
}

beforeEach(() => {
  host = installFakeHost();
  resetAppPathsForTest();
  resetAppStores();
  resetSchedulerForTest();
  resetFollowCheckerForTest();
  uploads = [];
  listingFailure = undefined;
  baselineAnswer = undefined;
  runs = [];
  host.on("resolve_app_bin_tool", () => "/managed/yt-dlp");
  host.on("run_app_bin_tool", (args) => {
    const list = args.args as string[];
    runs.push(list);
    if (list.includes("--force-write-archive")) {
      if (baselineAnswer) return { ...baselineAnswer, stdout: "" };
      const file = list[list.indexOf("--download-archive") + 1];
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, uploads.map((n) => `youtube v${n}\n`).join(""));
      return { code: 0, stdout: "", stderr: "" };
    }
    if (listingFailure) return { code: 1, stdout: "", stderr: listingFailure };
    const lines = uploads.map((n, i) =>
      JSON.stringify([i + 1, `v${n}`, `Video ${n}`, video(n), n * 10]),
    );
    return { code: 0, stdout: lines.join("\n"), stderr: "" };
  });
});

afterEach(() => host.dispose());

function follow(fields: Partial<Watchlist> = {}): Watchlist {
  const id = useLibraryStore.getState().addWatchlist({
    label: "Someone",
    url: CHANNEL,
    kind: "youtube-channel",
    enabled: true,
    intervalHours: 6,
    maxItemsPerCheck: 25,
    firstRunMode: "future-only",
    ...fields,
  });
  return current(id);
}

const current = (id: string) => useLibraryStore.getState().watchlists.find((w) => w.id === id)!;
const jobs = () => useJobsStore.getState().jobs;
const activity = () => useLibraryStore.getState().activity.map((line) => line.detail);
const logs = () => useLogsStore.getState().logs.map((entry) => `${entry.level}: ${entry.message}`);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => to - i);

describe("follow checks", () => {
  it("records a baseline on the first future-only check and later queues only new uploads", async () => {
    uploads = range(1, 30);
    const first = follow();
    expect(await checkWatchlist(first, true)).toBe(0);
    expect(runs[1]).toEqual([
      "--flat-playlist",
      "--skip-download",
      "--force-write-archive",
      "--download-archive",
      archiveFile(first.id),
      CHANNEL,
    ]);
    expect(jobs()).toEqual([]);
    expect(current(first.id)).toMatchObject({
      initializedAt: expect.any(Number),
      lastDiscoveredCount: 30,
      lastQueuedCount: 0,
    });
    expect(activity()[0]).toBe("Baseline recorded: 30 items discovered");

    uploads = range(1, 32);
    expect(await checkWatchlist(current(first.id))).toBe(2);
    expect(jobs().map((job) => job.url)).toEqual([video(31), video(32)]);
    expect(activity()[0]).toBe("2 new items queued");
    expect(logs()).toContain("info: Watchlist Someone: found 2 new items.");
    expect(runs).toHaveLength(3);

    // Nothing new the next time: the two items are jobs now.
    expect(await checkWatchlist(current(first.id))).toBe(0);
    expect(activity()[0]).toBe("Checked 32 items; nothing new");
  });

  it("queues a backlog follow's first items with the follow's folder, preset and id", async () => {
    uploads = range(1, 8);
    useLibraryStore.getState().setCollections([
      {
        id: "col",
        name: "Talks",
        tags: [],
        createdAt: 1,
        folder: "/media/talks",
        presetId: "p-col",
      },
    ]);
    const watch = follow({ firstRunMode: "backlog", maxItemsPerCheck: 5, collectionId: "col" });
    expect(await checkWatchlist(watch, true)).toBe(5);
    expect(jobs().map((job) => job.url)).toEqual([4, 5, 6, 7, 8].map(video));
    const newest = jobs()[4];
    expect(newest).toMatchObject({
      url: video(8),
      title: "Video 8",
      mediaDurationSeconds: 80,
      presetId: "p-col",
      status: "Queued",
      sourceRef: { watchlistId: watch.id },
      collectionId: "col",
      overrides: { sourceRef: { watchlistId: watch.id }, collectionId: "col", origin: "app" },
    });
    // The folder's path is used only through a rule.
    expect(newest.overrides).not.toHaveProperty("downloadDir");
    expect(current(watch.id).initializedAt).toEqual(expect.any(Number));
    expect(runs.some((list) => list.includes("--force-write-archive"))).toBe(false);
  });

  it("applies the best source rule over the follow's own choices", async () => {
    uploads = [1];
    const watch = follow({ firstRunMode: "backlog", presetId: "p-follow", chapterMode: "split" });
    const rules: SourceRule[] = [
      {
        id: "r-domain",
        name: "d",
        enabled: true,
        priority: 0,
        match: { type: "domain", value: "youtube.com" },
        presetId: "p-domain",
      },
      {
        id: "r-follow",
        name: "w",
        enabled: true,
        priority: 9,
        match: { type: "watchlist", value: watch.id },
        presetId: "p-rule",
        collectionId: "c-rule",
        downloadDir: "/rules/dir",
        filenameTemplate: "%(id)s.%(ext)s",
      },
    ];
    useLibraryStore.getState().setRules(rules);
    await checkWatchlist(watch, true);
    expect(jobs()[0]).toMatchObject({
      presetId: "p-rule",
      collectionId: "c-rule",
      appliedRuleId: "r-follow",
      overrides: {
        downloadDir: "/rules/dir",
        filenameTemplate: "%(id)s.%(ext)s",
        chapterMode: "split",
        collectionId: "c-rule",
        appliedRuleId: "r-follow",
      },
    });
  });

  it("skips items that are jobs by exact link, whatever their status, and archived ones", async () => {
    uploads = [1, 2, 3, 4];
    const watch = follow({ firstRunMode: "backlog" });
    fs.mkdirSync(path.dirname(archiveFile(watch.id)), { recursive: true });
    fs.writeFileSync(archiveFile(watch.id), "youtube v4\r\n\n  youtube   v3  \n");
    const store = useJobsStore.getState();
    const failed = store.addJob(video(1), "default");
    store.updateJob(failed, { status: "Failed" });
    store.addJob(`${video(2)}&feature=share`, "default");
    expect(await checkWatchlist(watch, true)).toBe(1);
    expect(jobs()[0].url).toBe(video(2));

    // Once the failed job is gone, its item is new again.
    store.removeJob(failed);
    expect(await checkWatchlist(current(watch.id), true)).toBe(1);
    expect(jobs()[0].url).toBe(video(1));
  });

  it.each([
    ["starts the queue", [], 1],
    ["leaves the queue alone while a job is paused", ["Paused"], 0],
  ])("with delivery start, %s", async (_label, otherStatuses, started) => {
    const running: string[] = [];
    setSchedulerRuntime({
      ensureYtDlpReady: async () => true,
      runJob: async (id) => void running.push(id),
    });
    for (const status of otherStatuses) {
      const id = useJobsStore.getState().addJob("https://example.com/other", "default");
      useJobsStore.getState().updateJob(id, { status: status as "Paused" });
    }
    uploads = [1];
    await checkWatchlist(follow({ firstRunMode: "backlog", deliveryMode: "start" }), true);
    await vi.waitFor(() => expect(running).toHaveLength(started));
    expect(jobs().find((job) => job.url === video(1))?.status).toBe(
      started ? "Downloading" : "Queued",
    );
  });

  it("uses the delivery setting when the follow has none", async () => {
    useSettingsStore.getState().updateSettings({ watchlistDeliveryMode: "start" });
    useAppRuntimeStore.getState().setQueuePaused(false);
    setSchedulerRuntime({ ensureYtDlpReady: async () => true, runJob: async () => undefined });
    uploads = [1];
    await checkWatchlist(follow({ firstRunMode: "backlog" }), true);
    expect(jobs()[0].status).toBe("Downloading");
  });
});

describe("follow check failures", () => {
  it("stores the first 280 characters of a failure and logs all of it", async () => {
    // The listing cuts yt-dlp's text to 400 characters; the baseline run passes all of it on.
    const text = `ERROR: ${"x".repeat(493)}`;
    uploads = [1];
    baselineAnswer = { code: 1, stderr: text };
    const watch = follow();
    expect(await checkWatchlist(watch, true)).toBe(0);
    const stored = current(watch.id);
    expect(stored.lastError).toBe(text.slice(0, 280));
    expect(stored.initializedAt).toBeUndefined();
    expect(stored.lastCheckedAt).toEqual(expect.any(Number));
    expect(useLibraryStore.getState().activity[0]).toMatchObject({
      kind: "error",
      detail: text.slice(0, 280),
    });
    expect(logs()).toContain(`warn: Watchlist Someone failed: ${text}`);
    expect(jobs()).toEqual([]);
  });

  it("cuts a stored failure between characters, never inside one", async () => {
    // 279 letters, then an emoji that takes two UTF-16 units: the 280th character.
    const text = `${"x".repeat(279)}\u{1F600} and more`;
    uploads = [1];
    baselineAnswer = { code: 1, stderr: text };
    const watch = follow();
    await checkWatchlist(watch, true);
    expect(current(watch.id).lastError).toBe(`${"x".repeat(279)}\u{1F600}`);
    expect(activity()[0]).toBe(`${"x".repeat(279)}\u{1F600}`);
  });

  it("records a listing that fails and queues nothing", async () => {
    listingFailure = "ERROR: [youtube:tab] This channel does not exist.";
    const watch = follow({ firstRunMode: "backlog" });
    expect(await checkWatchlist(watch, true)).toBe(0);
    expect(current(watch.id).lastError).toBe(listingFailure);
    expect(activity()[0]).toBe(listingFailure);
    expect(jobs()).toEqual([]);
  });

  it.each([
    ["an empty error output", "", BASELINE_FAILED_TEXT],
    ["its error output", "  ERROR: private playlist \n", "ERROR: private playlist"],
  ])(
    "fails a baseline that exits non-zero with %s and tries again next time",
    async (_l, stderr, shown) => {
      uploads = [1, 2];
      baselineAnswer = { code: 1, stderr };
      const watch = follow();
      await checkWatchlist(watch, true);
      expect(current(watch.id)).toMatchObject({ lastError: shown });
      expect(current(watch.id).initializedAt).toBeUndefined();

      baselineAnswer = undefined;
      await checkWatchlist(current(watch.id), true);
      expect(current(watch.id)).not.toHaveProperty("lastError");
      expect(current(watch.id).initializedAt).toEqual(expect.any(Number));
      expect(jobs()).toEqual([]);
    },
  );

  it("passes the cookies file to the baseline and keeps its path out of what it records", async () => {
    useSettingsStore.getState().updateSettings({ cookiesFilePath: "/home/me/secret/cookies.txt" });
    uploads = [1];
    baselineAnswer = { code: 1, stderr: "ERROR: cannot read /home/me/secret/cookies.txt" };
    const watch = follow();
    await checkWatchlist(watch, true);
    const baseline = runs.find((list) => list.includes("--force-write-archive"))!;
    expect(baseline.slice(-3)).toEqual(["--cookies", "/home/me/secret/cookies.txt", CHANNEL]);
    expect(current(watch.id).lastError).toBe("ERROR: cannot read (path redacted)");
    expect(logs().join("\n")).not.toContain("secret");
  });

  it("answers 0 for a follow whose link is not a web link, without running yt-dlp", async () => {
    const watch = follow({ url: "file:///etc/passwd", firstRunMode: "backlog" });
    expect(await checkWatchlist(watch, true)).toBe(0);
    expect(current(watch.id).lastError).toBe("Only http and https links can be downloaded");
    expect(runs).toEqual([]);
  });
});

describe("the scheduler pass", () => {
  const HOUR = 3_600_000;

  it.each([
    ["never checked", { lastCheckedAt: undefined }, true],
    ["checked 5 h ago, every 6 h", { lastCheckedAt: -5 * HOUR }, false],
    ["checked 6 h ago, every 6 h", { lastCheckedAt: -6 * HOUR }, true],
    ["an interval of 0 counts as 6 h", { intervalHours: 0, lastCheckedAt: -5.9 * HOUR }, false],
    ["no interval counts as 6 h", { intervalHours: undefined, lastCheckedAt: -6 * HOUR }, true],
    ["half an hour counts as 1 h", { intervalHours: 0.5, lastCheckedAt: -0.9 * HOUR }, false],
    ["half an hour, 1 h later", { intervalHours: 0.5, lastCheckedAt: -HOUR }, true],
    ["a paused follow", { enabled: false }, false],
    ["a follow that asks first", { firstRunMode: "ask" }, false],
    ["a last check in the future (the clock was put back)", { lastCheckedAt: HOUR }, true],
    ["a last check a minute in the future", { lastCheckedAt: 60_000 }, true],
  ] as const)("%s: due %s", (_label, fields, due) => {
    const now = 100 * HOUR;
    const watch = {
      id: "w",
      label: "w",
      url: CHANNEL,
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "future-only",
      ...fields,
      ...("lastCheckedAt" in fields && fields.lastCheckedAt !== undefined
        ? { lastCheckedAt: now + fields.lastCheckedAt }
        : {}),
    } as Watchlist;
    expect(isFollowDue(watch, now)).toBe(due);
  });

  it("checks due follows one after another and skips the others", async () => {
    uploads = [1];
    const due = follow({ label: "Due", firstRunMode: "backlog" });
    const paused = follow({ label: "Paused", enabled: false, firstRunMode: "backlog" });
    const asks = follow({ label: "Asks", firstRunMode: "ask" });
    await runDueWatchlistChecks();
    expect(current(due.id).lastSuccessAt).toEqual(expect.any(Number));
    expect(current(paused.id)).not.toHaveProperty("lastCheckedAt");
    expect(current(asks.id)).not.toHaveProperty("lastCheckedAt");
    // "Check now" still checks a paused follow.
    expect(await checkWatchlist(current(paused.id), true)).toBe(0);
    expect(current(paused.id).lastSuccessAt).toEqual(expect.any(Number));
  });

  it("skips a scheduled check while another runs, but not a manual one", async () => {
    uploads = [1];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const listing = host.handlers.get("run_app_bin_tool")!;
    host.on("run_app_bin_tool", async (args) => {
      await gate;
      return listing(args);
    });
    const first = follow({ label: "First", firstRunMode: "backlog" });
    const second = follow({ label: "Second", firstRunMode: "backlog" });
    const running = checkWatchlist(first);
    expect(await checkWatchlist(second)).toBe(0);
    expect(current(second.id)).not.toHaveProperty("lastCheckedAt");
    const manual = checkWatchlist(second, true);
    release();
    expect(await Promise.all([running, manual])).toEqual([1, 0]);
    // The manual check ran; the item was queued once, by the first check.
    expect(current(second.id).lastSuccessAt).toEqual(expect.any(Number));
    expect(jobs()).toHaveLength(1);
  });
});
