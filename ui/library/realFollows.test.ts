// The follow checker with the real host, the real yt-dlp and the local media site: a followed
// playlist page that grows between two checks.

import fs from "node:fs";
import path from "node:path";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest } from "../engine/scheduler";
import { realHostMissing, useRealHostAndSite } from "../test/realHost";
import { resetAppStores } from "../test/stores";
import { checkWatchlist, resetFollowCheckerForTest } from "./followChecker";
import { useLibraryStore } from "./libraryStore";

describe.skipIf(realHostMissing)(`follows on the real yt-dlp ${realHostMissing ?? ""}`, () => {
  const real = useRealHostAndSite();
  beforeEach(() => {
    resetAppStores();
    resetSchedulerForTest();
    resetFollowCheckerForTest();
    useSettingsStore.getState().updateSettings({ defaultDownloadDir: real.host.downloadDir });
  });

  const watchlist = (id: string) =>
    useLibraryStore.getState().watchlists.find((item) => item.id === id)!;
  const jobs = () => useJobsStore.getState().jobs;

  it("queues only the items a growing playlist gained, exactly once", async () => {
    const playlist = await real.site.setPlaylist("followed", 3);
    const id = useLibraryStore.getState().addWatchlist({
      label: "Local uploads",
      url: playlist,
      kind: "youtube-playlist",
      enabled: true,
      intervalHours: 1,
      maxItemsPerCheck: 10,
      firstRunMode: "future-only",
      deliveryMode: "queue",
    });

    expect(await checkWatchlist(watchlist(id), true)).toBe(0);
    expect(watchlist(id)).toMatchObject({ lastDiscoveredCount: 3, lastQueuedCount: 0 });
    expect(watchlist(id)).not.toHaveProperty("lastError");
    const archive = path.join(real.host.dataDir, "download-archive", `watchlist-${id}.txt`);
    // yt-dlp's own archive lines: its extractor's key, then the item's id.
    const lines = fs.readFileSync(archive, "utf8").trim().split("\n");
    expect(lines.map((line) => line.split(" ")[1])).toEqual([
      "followed-1",
      "followed-2",
      "followed-3",
    ]);
    expect(jobs()).toEqual([]);

    await real.site.grow("followed", 2);
    expect(await checkWatchlist(watchlist(id), true)).toBe(2);
    expect(jobs().map((job) => [job.title, job.status, job.sourceRef])).toEqual([
      ["Playlist followed (5)", "Queued", { watchlistId: id }],
      ["Playlist followed (4)", "Queued", { watchlistId: id }],
    ]);

    expect(await checkWatchlist(watchlist(id), true)).toBe(0);
    expect(jobs()).toHaveLength(2);
    expect(useLibraryStore.getState().activity.map((line) => line.detail)).toEqual([
      "Checked 5 items; nothing new",
      "Manual check started",
      "2 new items queued",
      "Manual check started",
      "Baseline recorded: 3 items discovered",
      "Manual check started",
    ]);
  }, 120_000);

  it("records a follow whose page has no media", async () => {
    const id = useLibraryStore.getState().addWatchlist({
      label: "Nothing",
      url: real.site.url("/pages/nomedia.html"),
      kind: "youtube-playlist",
      enabled: true,
      intervalHours: 1,
      maxItemsPerCheck: 10,
      firstRunMode: "backlog",
    });
    expect(await checkWatchlist(watchlist(id), true)).toBe(0);
    expect(watchlist(id).lastError).toMatch(/Unsupported URL/);
    expect(jobs()).toEqual([]);
  }, 120_000);
});
