// @vitest-environment jsdom (the demo mode comes from the page's address; the theme lands on the page)
import { toast } from "sonner";
import type { FakeHost } from "../test/fakeHost";
import {
  registerSavers,
  setUpLoaderTest,
  startLoader,
  tearDownLoaderTest,
} from "../test/loaderHarness";
import { testHistoryEntry, testJob, testWatchlist } from "../test/jobs";
import { useAiProfilesStore } from "../core/aiProfiles";
import { useAppRuntimeStore } from "../core/appRuntime";
import { isPersistenceLoaded, jobsSaved, loadPersistedState, whenDeferredLoadDone } from "./loader";
import { endProcess } from "../core/exitHooks";
import { fillQueueSlots, setSchedulerRuntime } from "../engine/scheduler";
import { addLog, useLogsStore } from "../core/logs";
import { defaultSettings, useSettingsStore } from "../core/settings";
import { serializeState } from "../core/stateText";
import { applyThemeClasses } from "../core/theme";
import { useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import type { DownloadJob, JobPatch } from "../engine/types";
import { useHistoryStore } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { useToolsStore } from "../tools/toolsStore";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const UUID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
const UUID_B = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

let host: FakeHost;
let started: string[];

function job(id: string, fields: Partial<DownloadJob> = {}): DownloadJob {
  return testJob({
    id,
    url: `https://www.youtube.com/watch?v=${id}`,
    thumbnailStatus: "ready",
    status: "Done",
    statusDetail: "Completed",
    progress: 100,
    ...fields,
  });
}

function writes(name: string): string[] {
  return host
    .callsOf("write_text_file")
    .filter((args) => String(args.path) === host.file(name))
    .map((args) => String(args.contents));
}

function logMessages(): string[] {
  return useLogsStore.getState().logs.map((entry) => entry.message);
}

/** The long text of a file is lost between the host and the page; the file itself is fine. */
function loseTextOf(name: string): void {
  const read = host.handlers.get("read_text_file")!;
  host.on("read_text_file", (args) => {
    if (String(args.path) !== host.file(name)) return read(args);
    throw `Could not take the text of ${host.file(name)} from the host: Load failed`;
  });
}

beforeEach(() => {
  started = [];
  host = setUpLoaderTest(async (id) => {
    started.push(id);
  });
});

afterEach(() => tearDownLoaderTest(host));

describe("critical phase", () => {
  it("queues interrupted jobs again and starts them only after the deferred phase", async () => {
    host.writeState(
      "downloads.json",
      JSON.stringify([
        job(UUID_A, {
          status: "Downloading",
          progress: 42,
          speed: "1MiB/s",
          eta: "00:10",
          phase: "Merging streams",
        }),
        job(UUID_B),
      ]),
    );
    registerSavers();
    await loadPersistedState();
    const [recovered, other] = useJobsStore.getState().jobs;
    expect(recovered).toMatchObject({
      id: UUID_A,
      status: "Queued",
      phase: "Resolving formats",
      statusDetail: "Recovered after restart",
      progress: 0,
    });
    expect(recovered).not.toHaveProperty("speed");
    expect(recovered).not.toHaveProperty("eta");
    expect(other.id).toBe(UUID_B);
    expect(useAppRuntimeStore.getState().persistenceReady).toBe(true);
    expect(started).toEqual([]);

    await vi.advanceTimersByTimeAsync(0);
    await whenDeferredLoadDone();
    expect(started).toEqual([UUID_A]);
    expect(isPersistenceLoaded()).toBe(true);
  });

  it("gives every job a new id when one stored id is not a UUID, and relinks the logs", async () => {
    host.writeState(
      "downloads.json",
      JSON.stringify([job("legacy-1", { thumbnail: "x.jpg", thumbnailError: "no" }), job(UUID_A)]),
    );
    host.writeState(
      "logs.json",
      JSON.stringify([
        { id: "l1", timestamp: "t", level: "info", message: "a", jobId: "legacy-1" },
        { id: "l2", timestamp: "t", level: "info", message: "b", jobId: UUID_A },
      ]),
    );
    // The lines logged since logs.json was written whole follow it in its journal.
    host.writeState(
      "logs.journal",
      `${JSON.stringify({ logJournal: 1, after: "l2" })}\n` +
        `${JSON.stringify({ id: "l3", timestamp: "t", level: "info", message: "c" })}\n` +
        `${JSON.stringify({ id: "l4", timestamp: "t", level: "info", message: "d", jobId: "legacy-1" })}\n`,
    );
    useLogsStore.setState({ activeJobId: "legacy-1" });
    await loadPersistedState();

    const jobs = useJobsStore.getState().jobs;
    expect(jobs.map((j) => j.id)).not.toContain("legacy-1");
    expect(jobs.map((j) => j.id)).not.toContain(UUID_A);
    for (const migrated of jobs) {
      expect(migrated.id).toMatch(/^[0-9a-f-]{36}$/);
      expect(migrated.thumbnailStatus).toBe("pending");
      expect(migrated).not.toHaveProperty("thumbnail");
      expect(migrated).not.toHaveProperty("thumbnailError");
    }
    expect(useLogsStore.getState().activeJobId).toBe(jobs[0].id);
    expect(JSON.parse(host.readState("downloads.json")).map((j: DownloadJob) => j.id)).toEqual(
      jobs.map((j) => j.id),
    );
    expect((host.storedLog() as { jobId?: string }[]).map((e) => e.jobId)).toEqual([
      jobs[0].id,
      jobs[1].id,
      undefined,
      jobs[0].id,
    ]);
  });

  it("merges stored settings over the defaults and maps retired preset ids", async () => {
    const { historyRetention: _dropped, ...stored } = { ...defaultSettings, theme: "dark" };
    host.writeState(
      "settings.json",
      JSON.stringify({
        ...stored,
        downloadsSelectedPreset: "editors-premiere-ae-1080p-mp4",
        extra: true,
      }),
    );
    await loadPersistedState();
    expect(useSettingsStore.getState().settings).toMatchObject({
      theme: "dark",
      historyRetention: 0,
      downloadsSelectedPreset: "editors-capcut-1080p-mp4",
      extra: true,
    });
    expect(logMessages()).toContain("Settings loaded");
  });

  it("keeps the built-in presets first and files ungrouped user presets under custom", async () => {
    host.writeState(
      "presets.json",
      JSON.stringify([
        { id: "default", name: "Hijacked", isBuiltIn: true, args: [] },
        { id: "mine", name: "Mine", description: "", isBuiltIn: false, args: ["-x"] },
      ]),
    );
    const builtIns = usePresetsStore.getState().presets.length;
    await loadPersistedState();
    const presets = usePresetsStore.getState().presets;
    expect(presets).toHaveLength(builtIns + 1);
    expect(presets.at(-1)).toMatchObject({ id: "mine", group: "custom" });
    expect(presets.find((p) => p.id === "default")?.name).not.toBe("Hijacked");
    expect(logMessages()).toContain(`Presets loaded (${builtIns + 1})`);
  });

  it("after a settings text lost on its way keeps the defaults, says why and never saves", async () => {
    host.writeState("settings.json", JSON.stringify({ theme: "dark" }));
    host.writeState("history.json", "[]");
    loseTextOf("settings.json");
    registerSavers();
    await loadPersistedState();
    await vi.advanceTimersByTimeAsync(5000);

    const failure = `Could not take the text of ${host.file("settings.json")} from the host: Load failed`;
    expect(toast.error).toHaveBeenCalledWith("Failed to load settings", { description: failure });
    expect(logMessages()).toContain(`Failed to load persistence: ${failure}`);
    expect(useAppRuntimeStore.getState().persistenceReady).toBe(true);
    expect(useSettingsStore.getState().settings).toEqual(defaultSettings);
    expect(useHistoryStore.getState().stored).toEqual({ state: "unread" });
    expect(host.callsOf("list_tool_backups")).toEqual([]);

    useSettingsStore.getState().updateSettings({ theme: "light" });
    useHistoryStore.getState().setEntries([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.callsOf("write_text_file")).toEqual([]);
  });
});

describe("deferred phase", () => {
  it("fills the Downloads folder but writes nothing until a setting changes", async () => {
    await startLoader();
    expect(useSettingsStore.getState().settings.defaultDownloadDir).toBe("/home/me/Downloads");
    expect(host.callsOf("plugin:path|resolve_directory")).toEqual([{ directory: "download" }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.stateFileNames()).toEqual(["runtime-flags.json"]);

    useSettingsStore.getState().updateSettings({ maxConcurrency: 4 });
    await vi.advanceTimersByTimeAsync(500);
    expect(host.readState("settings.json")).toBe(
      serializeState(useSettingsStore.getState().settings),
    );
    expect(JSON.parse(host.readState("settings.json")).defaultDownloadDir).toBe(
      "/home/me/Downloads",
    );
  });

  it.each([
    [undefined, "start", true],
    [true, "queue", true],
  ])(
    "with the add-mode flag %j a stored queue mode becomes %j",
    async (flag, expected, flagAfter) => {
      host.writeState(
        "settings.json",
        JSON.stringify({ ...defaultSettings, downloadsAddMode: "queue" }),
      );
      if (flag !== undefined)
        host.writeState("runtime-flags.json", JSON.stringify({ addModeDefaultMigrated: flag }));
      await startLoader();
      expect(useSettingsStore.getState().settings.downloadsAddMode).toBe(expected);
      expect(JSON.parse(host.readState("runtime-flags.json")).addModeDefaultMigrated).toBe(
        flagAfter,
      );
    },
  );

  it("adopts the host's launch-at-sign-in state without syncing it back", async () => {
    host.on("is_autostart_enabled", () => true);
    await startLoader();
    expect(useSettingsStore.getState().settings.launchAtLogin).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.callsOf("set_autostart_enabled")).toEqual([]);
    useSettingsStore.getState().updateSettings({ launchAtLogin: false });
    await vi.advanceTimersByTimeAsync(200);
    expect(host.callsOf("set_autostart_enabled")).toEqual([{ enabled: false }]);
  });

  it("never sends launch-at-sign-in changes made before loading ended, and a burst's latest value once", async () => {
    registerSavers();
    await loadPersistedState();
    useSettingsStore.getState().updateSettings({ launchAtLogin: true });
    await vi.advanceTimersByTimeAsync(0);
    await whenDeferredLoadDone();
    expect(useSettingsStore.getState().settings.launchAtLogin).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.callsOf("set_autostart_enabled")).toEqual([]);
    useSettingsStore.getState().updateSettings({ launchAtLogin: true });
    await vi.advanceTimersByTimeAsync(150);
    useSettingsStore.getState().updateSettings({ launchAtLogin: false });
    await vi.advanceTimersByTimeAsync(49);
    expect(host.callsOf("set_autostart_enabled")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.callsOf("set_autostart_enabled")).toEqual([{ enabled: false }]);
  });

  it.each([
    ["FULL", [["yt-dlp", "ffmpeg", "aria2", "deno"]]],
    ["LITE", []],
    [undefined, []],
  ])("after the edition %j removes managed tools only on a switch", async (last, cleanups) => {
    if (last) host.writeState("runtime-flags.json", JSON.stringify({ lastAppMode: last }));
    await startLoader();
    expect(host.callsOf("cleanup_bin_tools").map((args) => args.tools)).toEqual(cleanups);
    expect(JSON.parse(host.readState("runtime-flags.json")).lastAppMode).toBe("LITE");
  });

  it("merges stored tool records into the known ones and marks backups", async () => {
    host.writeState(
      "tools.json",
      JSON.stringify([
        {
          id: "ffmpeg",
          status: "Checking",
          version: "7.1",
          latestVersion: "9.9",
          mode: "Manual",
          path: "/x/ffmpeg",
        },
        { id: "yt-dlp", status: "Detected", version: "2024.03.10", hasBackup: false },
        { id: "stranger", status: "Detected" },
      ]),
    );
    host.on("list_tool_backups", () => ["yt-dlp"]);
    await startLoader();
    const [ytDlp, ffmpeg, aria2] = useToolsStore.getState().tools;
    expect(useToolsStore.getState().tools.map((t) => t.id)).toEqual([
      "yt-dlp",
      "ffmpeg",
      "aria2",
      "deno",
    ]);
    expect(ytDlp).toMatchObject({
      status: "Detected",
      version: "2024.03.10",
      hasBackup: true,
      required: true,
    });
    expect(ffmpeg).toMatchObject({
      status: "Missing",
      version: "7.1",
      mode: "Manual",
      path: "/x/ffmpeg",
      hasBackup: false,
    });
    expect(ffmpeg).not.toHaveProperty("latestVersion");
    expect(aria2.hasBackup).toBe(false);
    expect(logMessages()).toEqual(
      expect.arrayContaining(["Tools loaded (4)", "Backups found: yt-dlp"]),
    );
  });

  it("keeps a detection that finished before the stored records were read", async () => {
    host.writeState(
      "tools.json",
      JSON.stringify([
        {
          id: "yt-dlp",
          status: "Detected",
          version: "2023.03.04",
          variant: "System",
          mode: "Manual",
        },
        { id: "ffmpeg", status: "Detected", version: "5.1.9", variant: "System" },
      ]),
    );
    useToolsStore.getState().updateTool("yt-dlp", {
      status: "Detected",
      version: "2024.08.06",
      variant: "Bundled",
      path: "/data/bin/yt-dlp",
    });
    await startLoader();
    const [ytDlp, ffmpeg] = useToolsStore.getState().tools;
    expect(ytDlp).toMatchObject({ version: "2024.08.06", variant: "Bundled", mode: "Manual" });
    expect(ytDlp).not.toHaveProperty("systemPath");
    expect(ffmpeg).toMatchObject({ status: "Detected", version: "5.1.9", variant: "System" });
  });

  it("stops where the history's text is lost on its way, starts nothing, and saves no file it did not read", async () => {
    host.writeState("downloads.json", JSON.stringify([job(UUID_A, { status: "Queued" })]));
    host.writeState("history.json", JSON.stringify([testHistoryEntry(1)]));
    host.writeState("watchlists.json", JSON.stringify([{ id: "w1", label: "Kept" }]));
    host.writeState("tools.json", "[]");
    loseTextOf("history.json");
    await startLoader();

    expect(logMessages()).toContain(
      `Deferred persistence load failed: Could not take the text of ${host.file("history.json")} from the host: Load failed`,
    );
    expect(useHistoryStore.getState().stored).toEqual({ state: "unread" });
    expect(useLibraryStore.getState().watchlists).toEqual([]);
    expect(host.callsOf("list_tool_backups")).toEqual([]);
    expect(started).toEqual([]);
    expect(isPersistenceLoaded()).toBe(true);

    useHistoryStore.getState().addEntry(testHistoryEntry(2));
    useLibraryStore.getState().setWatchlists([]);
    useToolsStore.getState().updateTool("deno", { version: "2.0" });
    useSettingsStore.getState().updateSettings({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.readState("history.json")).toBe(JSON.stringify([testHistoryEntry(1)]));
    expect(host.readState("watchlists.json")).toBe(JSON.stringify([{ id: "w1", label: "Kept" }]));
    expect(host.readState("tools.json")).toBe("[]");
    expect(JSON.parse(host.readState("settings.json")).theme).toBe("dark");
    expect(host.stateFileNames().filter((n) => n.includes(".unreadable-"))).toEqual([]);
  });
});

/**
 * Holds the host's read of a state file until the test lets it go, as a long file's read takes
 * seconds; `reached` settles once the loader has asked for it.
 */
function holdRead(name: string): { reached: Promise<void>; release: () => void } {
  const read = host.handlers.get("read_text_file")!;
  let release!: () => void;
  let reachedNow!: () => void;
  const reached = new Promise<void>((resolve) => (reachedNow = resolve));
  const gate = new Promise<void>((resolve) => (release = resolve));
  host.on("read_text_file", async (args) => {
    if (String(args.path) === host.file(name)) {
      reachedNow();
      await gate;
    }
    return read(args);
  });
  return { reached, release };
}

/** Starts the loader with the savers and runs it until the held read is asked for. */
async function startUntil(held: { reached: Promise<void> }): Promise<void> {
  registerSavers();
  await loadPersistedState();
  await vi.advanceTimersByTimeAsync(0);
  await held.reached;
}

describe("what the run changes while the deferred phase still reads", () => {
  /** The ids of the jobs downloads.json holds now. */
  const jobIdsOnDisk = () =>
    (JSON.parse(host.readState("downloads.json")) as DownloadJob[]).map((j) => j.id);

  // The page may start a job before its loader and savers have begun; a launch link's job
  // arrives while the jobs are read; one the user adds, while the long history is. Each runs only
  // once the jobs file holds it beside the stored jobs.
  it.each([
    ["before the loader and the savers begin", undefined],
    ["while downloads.json is read", "downloads.json"],
    ["while history.json is read", "history.json"],
  ])("runs a job started %s only once it is on disk beside the stored jobs", async (_, name) => {
    host.writeState("downloads.json", serializeState([job(UUID_A)]));
    host.writeState("history.json", serializeState([1, 2, 3].map(testHistoryEntry)));
    const onDisk: string[][] = [];
    setSchedulerRuntime({ runJob: async () => void onDisk.push(jobIdsOnDisk()) });
    const held = name ? holdRead(name) : undefined;
    let added = "";
    const start = () => {
      added = useJobsStore.getState().addJob("https://example.com/meanwhile", "default");
      fillQueueSlots([added], { ignoreQueuePaused: true });
    };
    if (!held) {
      start();
      // The job's start goes as far as it can before the savers and the loader begin.
      await vi.advanceTimersByTimeAsync(1000);
    }
    registerSavers();
    const loading = loadPersistedState();
    await vi.advanceTimersByTimeAsync(0);
    if (held) {
      await held.reached;
      start();
    }
    await vi.advanceTimersByTimeAsync(1000);
    held?.release();
    await loading;
    await vi.advanceTimersByTimeAsync(0);
    await whenDeferredLoadDone();
    expect(onDisk).toEqual([[added, UUID_A]]);
  });

  it("keeps a job added while the history is read when the app ends before the read does", async () => {
    host.writeState("downloads.json", serializeState([job(UUID_A)]));
    host.writeState("history.json", serializeState([1, 2, 3].map(testHistoryEntry)));
    const held = holdRead("history.json");
    await startUntil(held);
    const added = useJobsStore.getState().addJob("https://example.com/meanwhile", "default");
    const end = vi.fn(async () => undefined);
    await endProcess(end);
    expect(end).toHaveBeenCalledOnce();
    expect(isPersistenceLoaded()).toBe(false);
    expect(jobIdsOnDisk()).toEqual([added, UUID_A]);
    held.release();
    await whenDeferredLoadDone();
  });

  it("keeps a finished download's entry, and removals and changes, over a long history's read", async () => {
    host.writeState("history.json", serializeState([1, 2, 3].map(testHistoryEntry)));
    host.writeState("settings.json", JSON.stringify({ historyRetention: 100 }));
    const held = holdRead("history.json");
    await startUntil(held);
    const history = useHistoryStore.getState();
    history.addEntry(testHistoryEntry(10));
    history.addEntry(testHistoryEntry(11));
    history.addEntry(testHistoryEntry(12));
    history.removeEntry("h10");
    history.toggleFavorite("h11");
    held.release();
    await whenDeferredLoadDone();

    const ids = () => useHistoryStore.getState().entries.map((entry) => entry.id);
    expect(ids()).toEqual(["h12", "h11", "h1", "h2", "h3"]);
    expect(useHistoryStore.getState().entries[1].isFavorite).toBe(true);
    expect(logMessages()).toContain("History loaded (3)");
    await vi.advanceTimersByTimeAsync(500);
    const saved = JSON.parse(host.readState("history.json")) as { id: string }[];
    expect(saved.map((entry) => entry.id)).toEqual(ids());

    // The retention keeps the newest, so the run's own entries stay.
    useSettingsStore.getState().updateSettings({ historyRetention: 3 });
    useHistoryStore.getState().updateNote("h12", "kept");
    await vi.advanceTimersByTimeAsync(500);
    expect(ids()).toEqual(["h12", "h11", "h1"]);
    expect(
      (JSON.parse(host.readState("history.json")) as { id: string }[]).map((e) => e.id),
    ).toEqual(["h12", "h11", "h1"]);
  });

  it("clears what history.json holds too when the archive is cleared while it is read", async () => {
    host.writeState("history.json", serializeState([1, 2, 3].map(testHistoryEntry)));
    const held = holdRead("history.json");
    await startUntil(held);
    const history = useHistoryStore.getState();
    history.addEntry(testHistoryEntry(10));
    history.clearHistory();
    history.addEntry(testHistoryEntry(11));
    held.release();
    await whenDeferredLoadDone();

    expect(useHistoryStore.getState().entries.map((entry) => entry.id)).toEqual(["h11"]);
    await vi.advanceTimersByTimeAsync(500);
    const saved = JSON.parse(host.readState("history.json")) as { id: string }[];
    expect(saved.map((entry) => entry.id)).toEqual(["h11"]);
  });

  it.each<[string, unknown[], () => void, () => { id: string }[], string[]]>([
    [
      "watchlists.json",
      [testWatchlist({ id: "w-stored" })],
      () => void useLibraryStore.getState().addWatchlist(testWatchlist({ label: "New follow" })),
      () => useLibraryStore.getState().watchlists,
      ["w-stored", "new"],
    ],
    [
      "collections.json",
      [{ id: "c-stored", name: "Old", tags: [], createdAt: 1 }],
      () => void useLibraryStore.getState().addCollection({ name: "New folder", tags: [] }),
      () => useLibraryStore.getState().collections,
      ["c-stored", "new"],
    ],
    [
      "source-rules.json",
      [
        {
          id: "r-stored",
          name: "Old",
          enabled: true,
          priority: 1,
          match: { type: "domain", value: "a.test" },
        },
      ],
      () =>
        void useLibraryStore
          .getState()
          .addRule({ name: "New rule", enabled: true, match: { type: "domain", value: "b.test" } }),
      () => useLibraryStore.getState().rules,
      ["r-stored", "new"],
    ],
    [
      "ai-profiles.json",
      [{ id: "p-stored", provider: "openai", label: "Old", createdAt: 1, hasSecureKey: true }],
      () => void useAiProfilesStore.getState().add("gemini", "New"),
      () => useAiProfilesStore.getState().profiles,
      ["p-stored", "new"],
    ],
    [
      "logs.json",
      [{ id: "l-stored", timestamp: "2026-01-01T00:00:00.000Z", level: "info", message: "old" }],
      () => addLog({ level: "command", message: "yt-dlp started", command: "yt-dlp" }),
      () => useLogsStore.getState().logs.filter((entry) => entry.message !== "Storage initialized"),
      ["l-stored", "new"],
    ],
  ])(
    "keeps what the user added before %s was read, beside what it holds",
    async (name, stored, add, list, expected) => {
      host.writeState(name, serializeState(stored));
      // The history is read before the library and the profiles: holding it leaves the user time.
      const held = holdRead(name === "logs.json" ? name : "history.json");
      await startUntil(held);
      const before = new Set(list().map((item) => item.id));
      add();
      const added = list().find((item) => !before.has(item.id))!.id;
      held.release();
      await whenDeferredLoadDone();

      const named = (items: { id: string }[]) =>
        items
          .map((item) => (item.id === added ? "new" : item.id))
          .filter((id) => expected.includes(id));
      expect(named(list())).toEqual(expected);
      addLog({ level: "info", message: "a later line" });
      await vi.advanceTimersByTimeAsync(1000);
      const saved = name === "logs.json" ? host.storedLog() : JSON.parse(host.readState(name));
      expect(named(saved as { id: string }[])).toEqual(expected);
    },
  );
});

// A kill between the moment a finished job is on disk and the moment its History entry is.
describe("a finished job whose History entry never reached the disk", () => {
  const ENTRY = "5a2e6a43-3f7c-4b2e-8f0a-6b7a6d7c8e90";
  const finished = (fields: Partial<DownloadJob> = {}) =>
    job(UUID_A, {
      title: "A clip",
      presetId: "best-video",
      createdAt: 1_000,
      statusChangedAt: 61_000,
      outputPath: "/home/me/Videos/A clip.mp4",
      fileSize: 4096,
      ...fields,
    });
  const entryIds = () => useHistoryStore.getState().entries.map((entry) => entry.id);
  const storedJob = () => (JSON.parse(host.readState("downloads.json")) as DownloadJob[])[0];

  async function restart(): Promise<void> {
    const files = ["downloads.json", "history.json"].map((name) => [name, host.readState(name)]);
    tearDownLoaderTest(host);
    host = setUpLoaderTest();
    for (const [name, text] of files) host.writeState(name, text);
    await startLoader();
    await vi.advanceTimersByTimeAsync(1000);
  }

  it("is recorded at the next start, once, and the job no longer waits for it", async () => {
    host.writeState("downloads.json", serializeState([finished({ pendingHistoryEntryId: ENTRY })]));
    host.writeState("history.json", serializeState([testHistoryEntry(1)]));
    await startLoader();
    await vi.advanceTimersByTimeAsync(1000);

    expect(entryIds()).toEqual([ENTRY, "h1"]);
    expect(useHistoryStore.getState().entries[0]).toMatchObject({
      url: finished().url,
      title: "A clip",
      status: "completed",
      outputPath: "/home/me/Videos/A clip.mp4",
      outputPaths: ["/home/me/Videos/A clip.mp4"],
      fileSize: 4096,
      presetId: "best-video",
      downloadedAt: 61_000,
      duration: 60_000,
    });
    expect(JSON.parse(host.readState("history.json"))[0].id).toBe(ENTRY);
    expect(storedJob()).not.toHaveProperty("pendingHistoryEntryId");

    await restart();
    expect(entryIds()).toEqual([ENTRY, "h1"]);
  });

  it.each<[string, Partial<DownloadJob>, unknown[]]>([
    [
      "whose entry History holds",
      { pendingHistoryEntryId: "h1" },
      [testHistoryEntry(1), testHistoryEntry(2)],
    ],
    // The user deleted it from History, or the retention dropped it, long ago.
    ["that waits for no entry", {}, [testHistoryEntry(2)]],
  ])("is not recorded again when it is one %s", async (_, fields, history) => {
    host.writeState("downloads.json", serializeState([finished(fields)]));
    host.writeState("history.json", serializeState(history));
    await startLoader();
    await vi.advanceTimersByTimeAsync(1000);
    expect(entryIds()).toEqual((history as { id: string }[]).map((entry) => entry.id));
    expect(storedJob()).not.toHaveProperty("pendingHistoryEntryId");
  });
});

describe("savers", () => {
  // A running download changes the jobs several times a second, and a busy run the log: a wait
  // for a quiet moment would never end while they run.
  it.each<[string, number, (n: number) => void]>([
    [
      "settings.json",
      500,
      (n) => useSettingsStore.getState().updateSettings({ maxRetries: n % 6 }),
    ],
    [
      "downloads.json",
      1000,
      (n) => useJobsStore.getState().addJob(`https://example.com/${n}`, "default"),
    ],
    // Every save of the log writes its journal once: a line added, or the journal anew.
    ["logs.journal", 500, (n) => addLog({ level: "info", message: `line ${n}` })],
  ])(
    "write %s its delay after the first change, however often changes come",
    async (file, delay, change) => {
      await startLoader();
      const before = writes(file).length;
      for (let n = 0; n < 30; n++) {
        change(n);
        await vi.advanceTimersByTimeAsync(100);
        // A change never waits more than the delay for the disk.
        expect(writes(file).length - before).toBe(Math.floor(((n + 1) * 100) / delay));
      }
      await vi.advanceTimersByTimeAsync(delay);
      expect(writes(file).at(-1)).toContain(file === "settings.json" ? '"maxRetries": 5' : "29");
    },
  );

  it("write what is pending at once when the app ends, then hold still unless the end fails", async () => {
    await startLoader();
    const added = useJobsStore.getState().addJob("https://example.com/last", "default");
    useSettingsStore.getState().updateSettings({ maxRetries: 4 });
    const end = vi.fn(async () => undefined);
    await endProcess(end);
    expect(end).toHaveBeenCalledOnce();
    expect(JSON.parse(host.readState("downloads.json"))[0].id).toBe(added);
    expect(JSON.parse(host.readState("settings.json")).maxRetries).toBe(4);

    // The tools ended on the way out turn running jobs into failed ones: not on disk.
    useJobsStore.getState().updateJob(added, { status: "Failed" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(JSON.parse(host.readState("downloads.json"))[0].status).not.toBe("Failed");

    // A restart that failed leaves the app running: the savers go back to work.
    await expect(endProcess(() => Promise.reject(new Error("no restart")))).rejects.toThrow();
    useJobsStore.getState().updateJob(added, { status: "Paused" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(JSON.parse(host.readState("downloads.json"))[0].status).toBe("Paused");
  });

  it("put a started job on disk before its run begins", async () => {
    await startLoader();
    const onDisk: string[][] = [];
    setSchedulerRuntime({
      runJob: async () => {
        onDisk.push(
          (JSON.parse(host.readState("downloads.json")) as DownloadJob[]).map((j) => j.id),
        );
      },
    });
    const id = useJobsStore.getState().addJob("https://example.com/v", "default");
    fillQueueSlots([id]);
    await vi.advanceTimersByTimeAsync(0);
    expect(onDisk).toEqual([[id]]);
  });

  it("save a job a second after it is added, not before, and of the presets only the user's", async () => {
    await startLoader();
    useJobsStore.getState().addJob("https://example.com/v", "default");
    usePresetsStore
      .getState()
      .addPreset({ name: "Mine", description: "", isBuiltIn: false, args: [] });
    await vi.advanceTimersByTimeAsync(999);
    expect(writes("downloads.json")).toHaveLength(0);
    expect(JSON.parse(host.readState("presets.json")).map((p: { name: string }) => p.name)).toEqual(
      ["Mine"],
    );
    await vi.advanceTimersByTimeAsync(1);
    expect(JSON.parse(host.readState("downloads.json"))).toHaveLength(1);
  });

  const PLACEMENT = {
    moves: [{ from: "/v/Quorvex download [j]/v.mp4", to: "/v/v.mp4", main: true }],
    main: "/v/v.mp4",
    foundInPlace: false,
  };

  // The run waits for the jobs list on disk before its tools start and before it moves a file.
  it("put what a running job is about to do on disk at once when its run waits, but not its progress", async () => {
    const id = await runningJob();
    const before = writes("downloads.json").length;
    useJobsStore.getState().updateJob(id, { progress: 40, speed: "2.0MiB/s" });
    await jobsSaved();
    expect(writes("downloads.json").length).toBe(before);
    useJobsStore.getState().updateJob(id, { placement: PLACEMENT, progress: 100 });
    await jobsSaved();
    expect(writes("downloads.json").length).toBe(before + 1);
    expect(JSON.parse(host.readState("downloads.json"))[0].placement).toEqual(PLACEMENT);
  });

  // The run moves nothing until its plan is on disk: a quit in that moment would otherwise leave
  // a list that brings the download back at the next start, beside the files already placed.
  it("wait for the plan on disk while the app's end holds them, and write it if the end fails", async () => {
    const id = await runningJob();
    let endFailed: (error: Error) => void = () => undefined;
    const ending = endProcess(() => new Promise((_, reject) => (endFailed = reject)));
    await vi.advanceTimersByTimeAsync(0);
    useJobsStore.getState().updateJob(id, { placement: PLACEMENT });
    let settled = false;
    const saved = jobsSaved().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(settled).toBe(false);
    expect(JSON.parse(host.readState("downloads.json"))[0].placement).toBeUndefined();

    endFailed(new Error("no restart"));
    await expect(ending).rejects.toThrow("no restart");
    await saved;
    expect(JSON.parse(host.readState("downloads.json"))[0].placement).toEqual(PLACEMENT);
  });

  it("fail the wait for the list on disk when the write fails, and write again at the next", async () => {
    const id = await runningJob();
    const write = host.handlers.get("write_text_file")!;
    host.on("write_text_file", () => {
      throw "Failed to write file: No space left on device (os error 28)";
    });
    useJobsStore.getState().updateJob(id, { placement: PLACEMENT });
    await expect(jobsSaved()).rejects.toBe(
      "Failed to write file: No space left on device (os error 28)",
    );
    expect(logMessages()).toContain(
      "Failed to save downloads: Failed to write file: No space left on device (os error 28)",
    );
    host.on("write_text_file", write);
    await jobsSaved();
    expect(JSON.parse(host.readState("downloads.json"))[0].placement).toEqual(PLACEMENT);
  });

  /** Starts a job whose run lasts until the test ends, and waits until it is on disk. */
  async function runningJob(): Promise<string> {
    setSchedulerRuntime({ runJob: () => new Promise<void>(() => undefined) });
    await startLoader();
    const id = useJobsStore.getState().addJob("https://example.com/running", "default");
    fillQueueSlots([id], { ignoreQueuePaused: true });
    await vi.advanceTimersByTimeAsync(1000);
    return id;
  }

  // The next start puts a running job back in the queue as it was before it ran, so what the run
  // shows as it goes is lost by a crash whether it was saved or not: writing a long jobs list for
  // it every second would cost the disk megabytes for nothing.
  it.each<[string, JobPatch]>([
    ["progress, speed and time left", { progress: 42, speed: "1.0MiB/s", eta: "00:10" }],
    ["phase and detail", { phase: "Merging streams", statusDetail: "Merging audio and video" }],
    ["move to post-processing", { status: "Post-processing", phase: "Converting with FFmpeg" }],
  ])("never write a running job's %s alone", async (_, patch) => {
    const id = await runningJob();
    const before = writes("downloads.json").length;
    for (let n = 1; n <= 120; n++) {
      const tick = n % 2 === 0 ? patch : { progress: n / 2, speed: `${n}KiB/s` };
      useJobsStore.getState().updateJob(id, tick);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(writes("downloads.json").length).toBe(before);
  });

  // What the next start keeps of a job, the job's end and what the user chose, is on disk within
  // the saver's second, however often its progress changes meanwhile.
  it.each<[string, JobPatch]>([
    ["end", { status: "Done", progress: 100, outputPath: "/home/me/Videos/v.mp4" }],
    ["pause", { status: "Paused", statusDetail: "Paused. Resume to continue." }],
    ["title", { title: "A clip" }],
    ["new preset", { presetId: "audio-mp3" }],
    ["own folder", { jobFolder: "/home/me/Videos/Quorvex download [job-1]" }],
    ["placement", { placement: PLACEMENT }],
  ])("write a running job's %s within a second, and not its progress before", async (_, patch) => {
    const id = await runningJob();
    const before = writes("downloads.json").length;
    for (let n = 1; n <= 8; n++) {
      useJobsStore.getState().updateJob(id, { progress: n, speed: `${n}KiB/s` });
      await vi.advanceTimersByTimeAsync(250);
    }
    useJobsStore.getState().updateJob(id, patch);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes("downloads.json").length).toBe(before + 1);
    expect(JSON.parse(host.readState("downloads.json"))[0]).toMatchObject(patch);
  });

  it.each([
    ["while the stored jobs were still being read", false],
    ["before the savers began", true],
  ])("keep and save a job added %s", async (_, beforeSavers) => {
    host.writeState("downloads.json", serializeState([job(UUID_A)]));
    const add = () => useJobsStore.getState().addJob("https://example.com/early", "default");
    const first = beforeSavers ? add() : undefined;
    registerSavers();
    const loading = loadPersistedState();
    const early = first ?? add();
    await loading;
    await vi.advanceTimersByTimeAsync(0);
    await whenDeferredLoadDone();
    expect(useJobsStore.getState().jobs.map((j) => j.id)).toEqual([early, UUID_A]);
    await vi.advanceTimersByTimeAsync(1000);
    const saved = JSON.parse(host.readState("downloads.json")) as DownloadJob[];
    expect(saved.map((j) => j.url)).toEqual(["https://example.com/early", job(UUID_A).url]);
  });

  it("trim the history to the retention before saving, then save the trimmed list again", async () => {
    const entries = Array.from({ length: 150 }, (_, i) => testHistoryEntry(i));
    host.writeState("history.json", JSON.stringify(entries));
    host.writeState("settings.json", JSON.stringify({ ...defaultSettings, historyRetention: 100 }));
    await startLoader();
    expect(useHistoryStore.getState().entries).toHaveLength(150);
    useHistoryStore.getState().updateNote("h0", "first");
    await vi.advanceTimersByTimeAsync(500);
    expect(writes("history.json")).toHaveLength(1);
    expect(JSON.parse(host.readState("history.json")!)).toHaveLength(100);
    await vi.advanceTimersByTimeAsync(500);
    // The second write sends only what changed since the first: the file still holds 100.
    expect(writes("history.json")).toHaveLength(2);
    expect(JSON.parse(host.readState("history.json")!)).toHaveLength(100);
    expect(useHistoryStore.getState().entries).toHaveLength(100);
  });

  it("never empty the history for a retention under one entry, and say what the settings use", async () => {
    const entries = Array.from({ length: 5 }, (_, i) => testHistoryEntry(i));
    host.writeState("history.json", JSON.stringify(entries));
    host.writeState(
      "settings.json",
      JSON.stringify({ ...defaultSettings, historyRetention: 0.5, fileCollision: "explode" }),
    );
    await startLoader();
    expect(useSettingsStore.getState().settings).toMatchObject({
      historyRetention: 0,
      fileCollision: "rename",
    });
    expect(logMessages()).toEqual(
      expect.arrayContaining([
        "Adjusted historyRetention in settings.json: 0.5 is not one of its values; using 0",
        'Adjusted fileCollision in settings.json: "explode" is not one of its values; using "rename"',
      ]),
    );
    useHistoryStore.getState().removeEntry("h0");
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(host.readState("history.json")!)).toHaveLength(4);
  });

  it("log a failed save", async () => {
    await startLoader();
    host.on("write_text_file", () => {
      throw "Failed to write file: Permission denied (os error 13)";
    });
    useSettingsStore.getState().updateSettings({ theme: "light" });
    await vi.advanceTimersByTimeAsync(500);
    expect(logMessages()).toContain(
      "Failed to save settings: Failed to write file: Permission denied (os error 13)",
    );
  });
});

describe("demo presentation", () => {
  it("seeds sample data without reading or writing any file", async () => {
    window.history.replaceState(null, "", "/?demo=marketing");
    try {
      await startLoader();
      expect(useJobsStore.getState().jobs.length).toBeGreaterThan(0);
      expect(isPersistenceLoaded()).toBe(true);
      useSettingsStore.getState().updateSettings({ theme: "dark" });
      await vi.advanceTimersByTimeAsync(2000);
      expect(host.calls).toEqual([]);
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});

describe("theme classes", () => {
  it("follows the platform preference for the system theme and swaps accent classes", () => {
    const listeners = new Set<() => void>();
    const media = {
      matches: true,
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    };
    vi.stubGlobal("matchMedia", () => media);
    const root = document.documentElement;
    const stop = applyThemeClasses();
    try {
      expect(root.classList.contains("dark")).toBe(true);
      media.matches = false;
      listeners.forEach((listener) => listener());
      expect(root.classList.contains("light")).toBe(true);
      expect(root.classList.contains("dark")).toBe(false);

      useSettingsStore.getState().updateSettings({ theme: "dark", accentColor: "teal" });
      expect(listeners.size).toBe(0);
      expect([...root.classList].sort()).toEqual(["accent-teal", "dark"]);
      useSettingsStore.getState().updateSettings({ accentColor: "default" });
      expect([...root.classList]).toEqual(["dark"]);
    } finally {
      stop();
      vi.unstubAllGlobals();
    }
  });
});
