import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { builtInPresets } from "../engine/presets";
import { resetSchedulerForTest, setSchedulerRuntime, fillQueueSlots } from "../engine/scheduler";
import type { PlaylistEntry } from "../engine/types";
import type { Collection, SourceRule } from "../library/libraryStore";
import { resetStores } from "../test/stores";
import { carryOutAdd, planAdd, type AddContext, type AddEffects, type AddPlan } from "./addFlow";
import { initialComposeState, type ComposeState, type LinkPreview } from "./composeState";
import { buildQueueMeta } from "./queueView";

const presets = builtInPresets;
const PLAYLIST = "https://www.youtube.com/playlist?list=PL123";
const VIDEO_IN_LIST = "https://www.youtube.com/watch?v=abc&list=PL123";

function entries(n: number): PlaylistEntry[] {
  return Array.from({ length: n }, (_, i) => ({
    key: `v${i + 1}:${i + 1}`,
    id: `v${i + 1}`,
    index: i + 1,
    title: `Item ${i + 1}`,
    url: `https://www.youtube.com/watch?v=v${i + 1}`,
    durationSeconds: 60 + i,
  }));
}

function listed(n: number, selected = n): Partial<ComposeState> {
  const list = entries(n);
  return {
    url: PLAYLIST,
    playlistStatus: "ready",
    playlistEntries: list,
    playlistSelectedKeys: new Set(list.slice(0, selected).map((e) => e.key)),
  };
}

function context(state: Partial<ComposeState>, selectedPreset = "default"): AddContext {
  return {
    state: { ...initialComposeState, ...state },
    selectedPreset,
    presets,
    instagramEngine: "downloadgram",
  };
}

function plan(state: Partial<ComposeState>, selectedPreset = "default"): AddPlan {
  const decision = planAdd(context(state, selectedPreset));
  if (decision.kind !== "add") throw new Error(`expected a plan, got ${JSON.stringify(decision)}`);
  return decision.plan;
}

describe("planAdd refusals", () => {
  it.each<[string, Partial<ComposeState>, string, string | undefined]>([
    [
      "a link of another scheme",
      { url: "ftp://example.com/a.mp4" },
      "Only http and https links can be downloaded",
      "Paste a full http or https media URL.",
    ],
    [
      "text that only looks like a playlist",
      { url: "not a url list=5" },
      "Only http and https links can be downloaded",
      "Paste a full http or https media URL.",
    ],
    [
      "a link with a line break inside",
      { url: "https://a.com/1\nhttps://a.com/2" },
      "Only http and https links can be downloaded",
      "Paste a full http or https media URL.",
    ],
    [
      "a link with a NUL inside",
      { url: "https://a.com/\u0000--exec=x" },
      "Only http and https links can be downloaded",
      "Paste a full http or https media URL.",
    ],
    [
      "a listing still running",
      { url: PLAYLIST, playlistStatus: "loading" },
      "Still scanning playlist",
      "Wait for the entry list to finish, then add selected items.",
    ],
    [
      "a failed listing",
      { url: PLAYLIST, playlistStatus: "error", playlistError: "HTTP Error 403" },
      "Playlist could not be loaded",
      "HTTP Error 403",
    ],
    [
      "a listing without entries",
      { url: PLAYLIST, playlistStatus: "ready" },
      "Playlist could not be loaded",
      "Private lists need a cookies.txt file in Settings → Download Engine.",
    ],
    ["nothing picked", listed(400, 0), "Pick at least one playlist item", undefined],
    [
      "a clip range backwards",
      { url: "https://x.org/v", clipStartTime: "2:00", clipEndTime: "1:00" },
      "Clip times need a valid range",
      "Use seconds, mm:ss, or hh:mm:ss, and make sure the end is after the start.",
    ],
    [
      "a clip of an Instagram post on the web path",
      { url: "https://www.instagram.com/p/x/", clipEndTime: "5" },
      "Clip download is not available for Instagram yet",
      "Leave start and end blank for Instagram downloads, or switch Instagram Engine to yt-dlp in Settings.",
    ],
    [
      "a clip of an image",
      { url: "https://x.org/a.png", clipStartTime: "1" },
      "Clip download is only for timed media",
      "Images do not have a timeline, so leave start and end blank.",
    ],
    [
      "a clip over two playlist items",
      { ...listed(3, 2), clipStartTime: "0:10" },
      "Clip range applies to one video at a time",
      "Select a single playlist item, or clear clip start/end for batch add.",
    ],
  ])("refuses %s", (_case, state, title, description) => {
    expect(planAdd(context(state))).toEqual({
      kind: "refused",
      refusal: description === undefined ? { title } : { title, description },
    });
  });

  it("does nothing for an empty box or while an add runs", () => {
    expect(planAdd(context({ url: "   " }))).toEqual({ kind: "nothing" });
    expect(planAdd(context({ url: "https://x.org/v", isAdding: true }))).toEqual({
      kind: "nothing",
    });
  });
});

describe("planAdd overrides and preset", () => {
  it.each<[string, Partial<ComposeState>, string, object | undefined]>([
    ["a preset with the panel closed and nothing changed", {}, "default", undefined],
    [
      "the panel open and untouched",
      { showOutputConfig: true },
      "default",
      { filenameTemplate: "%(title)s [%(id)s].%(ext)s", chapterMode: "preserve" },
    ],
    [
      "a blank file name",
      { showOutputConfig: true, filenameBase: "  " },
      "default",
      { filenameTemplate: "%(title)s.%(ext)s", chapterMode: "preserve" },
    ],
    [
      "a custom folder with the panel closed",
      { customDownloadDir: " /media/usb " },
      "default",
      { downloadDir: "/media/usb" },
    ],
    [
      "the custom configuration",
      { outputFormat: "mkv" },
      "custom",
      { filenameTemplate: "%(title)s [%(id)s].%(ext)s", format: "mkv" },
    ],
    [
      "a clip with only an end",
      { clipEndTime: " 2:15 " },
      "default",
      { clipEndTime: "2:15", chapterMode: "preserve" },
    ],
    [
      "subtitles switched on",
      { subtitleMode: "on" },
      "default",
      {
        subtitleMode: "on",
        subtitleSourcePolicy: "manual-then-auto",
        subtitleLanguageMode: "preferred",
        subtitleFormat: "srt",
        subtitleOnly: false,
        origin: "app",
      },
    ],
    [
      "custom subtitle languages",
      { subtitleLanguageMode: "custom", subtitleLanguagesText: "de,  fr" },
      "default",
      {
        subtitleMode: "off",
        subtitleSourcePolicy: "manual-then-auto",
        subtitleLanguageMode: "custom",
        subtitleFormat: "srt",
        subtitleLanguages: ["de", "fr"],
        subtitleOnly: false,
        origin: "app",
      },
    ],
    [
      "subtitles only",
      { subtitleMode: "only" },
      "default",
      {
        subtitleMode: "only",
        subtitleSourcePolicy: "manual-then-auto",
        subtitleLanguageMode: "preferred",
        subtitleFormat: "srt",
        subtitleOnly: true,
        origin: "app",
      },
    ],
  ])("%s", (_case, state, selectedPreset, overrides) => {
    const result = plan({ url: "https://x.org/v", ...state }, selectedPreset);
    expect(result.overrides).toEqual(overrides);
    expect(result.presetId).toBe(selectedPreset === "custom" ? "default" : selectedPreset);
  });

  it("keeps a preset's own subtitle wishes as no change", () => {
    const subtitled = presets.find((p) => p.subtitleMode === "on" || p.subtitleOnly === true)!;
    const fields =
      subtitled.subtitleOnly === true
        ? { subtitleMode: "only" as const }
        : { subtitleMode: "on" as const };
    expect(
      plan(
        {
          url: "https://x.org/v",
          ...fields,
          subtitleSourcePolicy: subtitled.subtitleSourcePolicy ?? "manual-then-auto",
          subtitleLanguageMode: subtitled.subtitleLanguageMode ?? "preferred",
          subtitleFormat: subtitled.subtitleFormat ?? "srt",
        },
        subtitled.id,
      ).overrides,
    ).toBeUndefined();
  });

  it("gives a direct image link the default preset and only folder and file name", () => {
    const result = plan(
      { url: "https://x.org/b.JPG?size=2", customDownloadDir: "/pics", subtitleMode: "on" },
      "custom",
    );
    expect(result).toMatchObject({
      presetId: "default",
      overrides: { downloadDir: "/pics", filenameTemplate: "%(title)s [%(id)s].%(ext)s" },
    });
    expect(Object.keys(result.overrides!)).toHaveLength(2);
  });

  it("drops every override of an image-only post but folder and file name", () => {
    const summary = {
      kind: "single",
      itemCount: 1,
      imageCount: 1,
      videoCount: 0,
      hasImage: true,
      hasVideo: false,
      isImageOnly: true,
      isVideoOnly: false,
      isMixedCarousel: false,
    };
    const result = plan(
      {
        url: "https://www.instagram.com/p/x/",
        instagramMediaSummary: summary,
        showOutputConfig: true,
        subtitleMode: "on",
      },
      "audio-mp3",
    );
    // With the post image-only the panel is not in force, so no file name either.
    expect(result).toEqual({
      items: [{ url: "https://www.instagram.com/p/x/" }],
      presetId: "default",
    });
  });

  it("takes the picked playlist entries in list order, or the open video alone", () => {
    const items = plan(listed(3)).items;
    expect(items.map((i) => [i.url, i.title, i.mediaDurationSeconds])).toEqual([
      ["https://www.youtube.com/watch?v=v1", "Item 1", 60],
      ["https://www.youtube.com/watch?v=v2", "Item 2", 61],
      ["https://www.youtube.com/watch?v=v3", "Item 3", 62],
    ]);
    const single = plan({ ...listed(3), url: VIDEO_IN_LIST, preferSingleVideo: true }).items;
    expect(single).toEqual([{ url: "https://www.youtube.com/watch?v=abc" }]);
  });

  it("limits each picked entry of a page of several videos to that entry, with its own title", () => {
    const page = "http://127.0.0.1:8000/pages/playlist-six.html";
    const list: PlaylistEntry[] = Array.from({ length: 6 }, (_, i) => ({
      key: `playlist-six-${i + 1}:${i + 1}`,
      id: `playlist-six-${i + 1}`,
      index: i + 1,
      title: `Six clips (${i + 1})`,
      url: page,
    }));
    const picked = new Set([list[0], list[2], list[3], list[5]].map((entry) => entry.key));
    const items = plan({
      url: page,
      playlistStatus: "ready",
      playlistEntries: list,
      playlistSelectedKeys: picked,
    }).items;
    expect(items).toEqual(
      [1, 3, 4, 6].map((n) => ({ url: page, playlistItem: n, title: `Six clips (${n})` })),
    );
  });

  it("accepts a clip on a single picked playlist item", () => {
    const result = plan({ ...listed(3, 1), clipStartTime: "0:10", clipEndTime: "0:20" });
    expect(result.items).toHaveLength(1);
    expect(result.overrides).toMatchObject({ clipStartTime: "0:10", clipEndTime: "0:20" });
  });
});

// ---- carrying out --------------------------------------------------------------------------

const preview: LinkPreview = {
  title: "Talk",
  thumbnailUrl: "HTTPS://img.example/t.jpg",
  uploader: "Ann",
  uploaderId: "UC_ann",
  mediaDurationSeconds: 95,
  hasManualSubtitles: false,
  hasAutoSubtitles: true,
  availableSubtitleLanguages: ["en"],
  chapters: [{ title: "Intro", startTime: 0 }],
};

interface Recorded {
  toasts: string[];
  metadata: string[];
}

function storeEffects(extra: Partial<AddEffects> = {}): AddEffects & Recorded {
  const recorded: Recorded = { toasts: [], metadata: [] };
  const jobs = useJobsStore.getState();
  return Object.assign(recorded, {
    addJobs: jobs.addJobs,
    updateJobs: jobs.updateJobs,
    findJob: (id: string) => useJobsStore.getState().jobs.find((j) => j.id === id),
    fillQueueSlots: (ids: string[], options: { ignoreQueuePaused: boolean }) =>
      fillQueueSlots(ids, options),
    fetchJobMetadata: (id: string) => void recorded.metadata.push(id),
    rules: [] as SourceRule[],
    collections: [] as Collection[],
    success: (title: string, description?: string) =>
      void recorded.toasts.push(`success: ${title} / ${description}`),
    error: (title: string, description?: string) =>
      void recorded.toasts.push(`error: ${title} / ${description}`),
    ...extra,
  });
}

describe("carryOutAdd", () => {
  const started: string[] = [];
  beforeEach(() => {
    resetStores(useJobsStore, useSettingsStore);
    resetSchedulerForTest();
    started.length = 0;
    setSchedulerRuntime({
      ensureYtDlpReady: async () => true,
      runJob: (id) => {
        started.push(id);
        useJobsStore.getState().updateJob(id, { status: "Downloading" });
        return new Promise(() => {});
      },
    });
  });

  const jobs = () => useJobsStore.getState().jobs;

  it("queues three playlist items in list order, starts none and says so once", async () => {
    const effects = storeEffects();
    const ids = carryOutAdd(plan(listed(3)), "queue", effects);
    await Promise.resolve();
    expect(started).toEqual([]);
    expect(
      ids
        .map((id) => jobs().find((j) => j.id === id))
        .map((j) => [j!.url, j!.title, j!.statusDetail, j!.mediaDurationSeconds]),
    ).toEqual([
      ["https://www.youtube.com/watch?v=v1", "Item 1", "Queued", 60],
      ["https://www.youtube.com/watch?v=v2", "Item 2", "Queued", 61],
      ["https://www.youtube.com/watch?v=v3", "Item 3", "Queued", 62],
    ]);
    expect(effects.metadata).toEqual(ids);
    expect(effects.toasts).toEqual(["success: Added 3 playlist items / Queued for later."]);
  });

  it("queues playlist items that Move Up and Move Down take one place at a time", () => {
    const ids = carryOutAdd(plan(listed(3)), "queue", storeEffects());
    const places = () => {
      const meta = buildQueueMeta(jobs());
      return ids.map((id) => meta.get(id)?.position);
    };
    // As if added one after another: the last item is first in the queue.
    expect(places()).toEqual([3, 2, 1]);
    useJobsStore.getState().moveJob(ids[0], "up");
    expect(places()).toEqual([2, 3, 1]);
    useJobsStore.getState().moveJob(ids[2], "down");
    expect(places()).toEqual([1, 3, 2]);
  });

  it("starts what one free slot allows, even with the queue paused, and tells the rest to wait", async () => {
    useSettingsStore.getState().updateSettings({ maxConcurrency: 1 });
    const { useAppRuntimeStore } = await import("../core/appRuntime");
    useAppRuntimeStore.getState().setQueuePaused(true);
    const effects = storeEffects();
    const ids = carryOutAdd(plan(listed(2)), "start", effects);
    await vi.waitFor(() => expect(started).toHaveLength(1));
    const waiting = ids.filter((id) => !started.includes(id));
    expect(waiting).toHaveLength(1);
    expect(jobs().find((j) => j.id === waiting[0])).toMatchObject({
      status: "Queued",
      statusDetail: "Waiting for an open slot",
    });
    expect(effects.toasts).toEqual([
      "success: Added 2 playlist items / Downloads will start as slots open.",
    ]);
    useAppRuntimeStore.getState().setQueuePaused(false);
  });

  it("fills a single job from its preview and raises no toast", () => {
    const effects = storeEffects();
    const [id] = carryOutAdd(
      plan({ url: "https://x.org/v", urlPreview: preview, urlPreviewStatus: "ready" }),
      "queue",
      effects,
    );
    expect(jobs().find((j) => j.id === id)).toMatchObject({
      title: "Talk",
      thumbnail: "HTTPS://img.example/t.jpg",
      thumbnailStatus: "ready",
      mediaDurationSeconds: 95,
      subtitleStatus: "available",
      hasManualSubtitles: false,
      hasAutoSubtitles: true,
      availableSubtitleLanguages: ["en"],
      hasChapters: true,
      sourceRef: { creator: "Ann", creatorId: "UC_ann" },
    });
    expect(effects.toasts).toEqual([]);
  });

  it("gives a clip's job the clip's length and the chapters within it", () => {
    const chaptered: LinkPreview = {
      ...preview,
      mediaDurationSeconds: 20,
      chapters: [
        { title: "Intro", startTime: 0, endTime: 8 },
        { title: "Main", startTime: 8, endTime: 20 },
      ],
    };
    const [id] = carryOutAdd(
      plan({
        url: "https://x.org/v",
        urlPreview: chaptered,
        urlPreviewStatus: "ready",
        clipStartTime: "0:05",
        clipEndTime: "0:12",
      }),
      "queue",
      storeEffects(),
    );
    expect(jobs().find((j) => j.id === id)).toMatchObject({
      mediaDurationSeconds: 7,
      hasChapters: true,
      chapters: [
        { title: "Intro", startTime: 0, endTime: 3 },
        { title: "Main", startTime: 3, endTime: 7 },
      ],
    });
  });

  it("gives each picked entry of a page of several videos its own limited job", () => {
    const page = "http://127.0.0.1:8000/pages/playlist-six.html";
    const list = [1, 2].map((n) => ({
      key: `p-${n}:${n}`,
      id: `p-${n}`,
      index: n,
      title: `Six clips (${n})`,
      url: page,
    }));
    const state = {
      url: page,
      playlistStatus: "ready" as const,
      playlistEntries: list,
      playlistSelectedKeys: new Set(list.map((entry) => entry.key)),
    };
    const ids = carryOutAdd(plan(state), "queue", storeEffects());
    expect(
      ids.map((id) => jobs().find((j) => j.id === id)).map((j) => [j!.url, j!.title, j!.overrides]),
    ).toEqual([
      [page, "Six clips (1)", { playlistItem: 1 }],
      [page, "Six clips (2)", { playlistItem: 2 }],
    ]);
  });

  it("leaves a preview thumbnail that is no web address out", () => {
    const [id] = carryOutAdd(
      plan({
        url: "https://x.org/v",
        urlPreview: { ...preview, thumbnailUrl: "NA" },
        urlPreviewStatus: "ready",
      }),
      "queue",
      storeEffects(),
    );
    expect(jobs().find((j) => j.id === id)).toMatchObject({ thumbnailStatus: "pending" });
    expect(jobs().find((j) => j.id === id)!.thumbnail).toBeUndefined();
  });

  const domainRule: SourceRule = {
    id: "r1",
    name: "Example",
    enabled: true,
    priority: 0,
    match: { type: "domain", value: "X.ORG" },
    presetId: "audio-mp3",
    collectionId: "c1",
  };
  const folder: Collection = {
    id: "c1",
    name: "Talks",
    tags: [],
    createdAt: 1,
    folder: "/srv/talks",
  };

  it.each([
    ["without a folder of the user's", {}, "/srv/talks"],
    ["with the user's own folder", { customDownloadDir: "/mine" }, "/mine"],
  ])("applies a matching domain rule's preset and folder %s", (_case, state, downloadDir) => {
    const effects = storeEffects({ rules: [domainRule], collections: [folder] });
    const [id] = carryOutAdd(
      plan({ url: "https://www.x.org/v", ...state }, "default"),
      "queue",
      effects,
    );
    expect(jobs().find((j) => j.id === id)).toMatchObject({
      presetId: "audio-mp3",
      overrides: { downloadDir },
      appliedRuleId: "r1",
      collectionId: "c1",
    });
  });

  it("skips an item the jobs store refuses and reports a batch of nothing", () => {
    const effects = storeEffects();
    const bad: AddPlan = {
      items: [{ url: "javascript:alert(1)" }, { url: "https://x.org/ok" }],
      presetId: "default",
    };
    expect(carryOutAdd(bad, "queue", effects)).toHaveLength(1);
    expect(jobs().map((j) => j.url)).toEqual(["https://x.org/ok"]);
    const none = storeEffects();
    expect(
      carryOutAdd({ items: [{ url: "file:///etc/passwd" }], presetId: "default" }, "queue", none),
    ).toEqual([]);
    expect(none.toasts).toEqual(["error: Only http and https links can be downloaded / undefined"]);
  });
});
