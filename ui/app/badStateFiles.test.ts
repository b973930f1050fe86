// @vitest-environment jsdom (the theme classes land on the page's root element)
import fs from "node:fs";
import { toast } from "sonner";
import type { FakeHost } from "../test/fakeHost";
import { setUpLoaderTest, startLoader, tearDownLoaderTest } from "../test/loaderHarness";
import { applyThemeClasses } from "../core/theme";
import { isPersistenceLoaded } from "./loader";
import { useLogsStore, type LogEntry } from "../core/logs";
import { defaultSettings, settingsKeys, useSettingsStore, type Settings } from "../core/settings";
import {
  getAddModeDefaultMigrated,
  getLastAppMode,
  getLastNotifiedAppUpdateVersion,
  getLastNotifiedToolUpdateVersions,
  readRuntimeFlags,
  setLastAppMode,
} from "../core/runtimeFlags";
import { useJobsStore } from "../engine/jobs";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { useAiProfilesStore } from "../core/aiProfiles";
import { testHistoryEntry } from "../test/jobs";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let host: FakeHost;

function copiesOf(name: string): string[] {
  return host.stateFileNames().filter((file) => file.startsWith(`${name}.unreadable-`));
}

function readState(name: string): Buffer {
  return fs.readFileSync(`${host.stateDir}/${name}`);
}

function readCopy(name: string): Buffer {
  return readState(copiesOf(name)[0]);
}

/** The user was told that `name` could not be read, and where its one copy is. */
function expectTold(name: string): void {
  const [copy] = copiesOf(name);
  expect(toast.error).toHaveBeenCalledWith(`Could not read ${name}`, {
    id: `unreadable-${name}`,
    duration: Infinity,
    description: `Its content is kept as ${host.stateDir}/${copy}. What the app saves from now on starts a new ${name}.`,
  });
}

function messages(level?: string): string[] {
  return useLogsStore
    .getState()
    .logs.filter((entry) => !level || entry.level === level)
    .map((entry) => entry.message);
}

/**
 * Every copy aside fails, written or moved there, as on a full disk or a folder the user may not
 * change; other writes go through. Answers a function that lets copies through again.
 */
function failCopies(): () => void {
  const write = host.handlers.get("write_text_file")!;
  const rename = host.handlers.get("rename_file")!;
  host.on("write_text_file", (args) => {
    if (String(args.path).includes(".unreadable-")) throw "Failed to write file: disk full";
    return write(args);
  });
  host.on("rename_file", (args) => {
    if (String(args.to).includes(".unreadable-"))
      throw "Rename failed: Permission denied (os error 13)";
    return rename(args);
  });
  return () => {
    host.on("write_text_file", write);
    host.on("rename_file", rename);
  };
}

beforeEach(() => {
  host = setUpLoaderTest();
});

afterEach(() => tearDownLoaderTest(host));

describe("state files holding the wrong kind of value", () => {
  // Each a value another version or program may write, in a layout of its own, with what one
  // parse and one serialisation would lose: a repeated key, a number past double precision.
  it.each<[string, string, string]>([
    ["settings.json", '[ {"theme": "dark"} ]\n', "record"],
    ["settings.json", '"dark"', "record"],
    ["settings.json", "7", "record"],
    ["presets.json", '{"presets": [], "presets": 1}', "list"],
    ["downloads.json", "42", "list"],
    ["history.json", '{"entries":[{"id":"h1","fileSize":12345678901234567890}]}', "list"],
    ["watchlists.json", '"daily"', "list"],
    ["collections.json", "true", "list"],
    ["source-rules.json", '{\n\t"rules": []\n}', "list"],
    ["ai-profiles.json", "{}", "list"],
    ["tools.json", '{"yt-dlp": {"version": "1"}, "yt-dlp": null}', "list"],
    ["runtime-flags.json", '["FULL",\n 12345678901234567890]', "record"],
  ])(
    "%s holding %s is set aside byte for byte with a warning, named to the user, the load going on",
    async (name, text, shape) => {
      host.writeState(name, text);
      await startLoader();

      expectTold(name);
      expect(isPersistenceLoaded()).toBe(true);
      expect(messages()).toContain("Backups found: none");
      const warnings = messages("warn");
      expect(warnings).toHaveLength(1);
      expect(warnings[0]).toMatch(
        new RegExp(`^Ignored ${name}: it does not hold a ${shape}; a copy was kept as ${name}\\.`),
      );
      expect(copiesOf(name)).toHaveLength(1);
      expect(readCopy(name)).toEqual(Buffer.from(text));
      expect(useSettingsStore.getState().settings.theme).toBe("system");
      expect(useSettingsStore.getState().settings).not.toHaveProperty("0");
    },
  );

  it.each([
    [true, '[\n  {\n    "id": "h0"'],
    [false, '{"entries":[]}'],
  ])(
    "with a copy kept (%s) the saver may replace such a file, without one it never does",
    async (copyWorks, savedStart) => {
      host.writeState("history.json", '{"entries":[]}');
      if (!copyWorks) failCopies();
      await startLoader();
      if (!copyWorks) expect(messages("warn")[0]).toMatch(/; it will not be saved$/);
      // The History screen then says the file could not be read, not that there is no history.
      expect(useHistoryStore.getState().stored.state).toBe(copyWorks ? "unreadable" : "unread");
      useHistoryStore.getState().addEntry(testHistoryEntry(0));
      await vi.advanceTimersByTimeAsync(1000);
      expect(host.readState("history.json").startsWith(savedStart)).toBe(true);
    },
  );

  it("loads a record with wrong member types without failing, keeping unknown members", async () => {
    const root = document.documentElement;
    root.className = "";
    const stopTheme = applyThemeClasses();
    try {
      host.writeState(
        "settings.json",
        JSON.stringify({
          theme: "dark mode",
          accentColor: "neon pink",
          sponsorBlockMode: 1,
          sponsorBlockCategories: "sponsor",
          instagramEngine: null,
          aria2Enabled: "no",
          cookiesFilePath: 7,
          downloadsSelectedPreset: 5,
          quickDefaultPreset: [],
          defaultDownloadDir: null,
          launchAtLogin: "yes",
          future: { nested: [1] },
        }).replace("{", '{"__proto__":{"polluted":true},'),
      );
      await startLoader();

      expect(toast.error).not.toHaveBeenCalled();
      expect(messages()).toContain("Settings loaded");
      // A theme or accent outside the choices reads as the default, as the Settings screen shows.
      expect(useSettingsStore.getState().settings).toMatchObject({
        theme: "system",
        accentColor: "default",
        sponsorBlockMode: "off",
        sponsorBlockCategories: [...defaultSettings.sponsorBlockCategories],
        instagramEngine: "downloadgram",
        aria2Enabled: false,
        cookiesFilePath: "",
        downloadsSelectedPreset: "default",
        quickDefaultPreset: "default",
        defaultDownloadDir: "/home/me/Downloads",
        launchAtLogin: false,
        future: { nested: [1] },
      });
      expect([...root.classList]).toEqual(["light"]);
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();

      useSettingsStore.getState().updateSettings({ theme: "dark", accentColor: "teal" });
      expect([...root.classList].sort()).toEqual(["accent-teal", "dark"]);
      await vi.advanceTimersByTimeAsync(500);
      const saved = JSON.parse(host.readState("settings.json"));
      expect(saved.future).toEqual({ nested: [1] });
      expect(Object.getOwnPropertyDescriptor(saved, "__proto__")?.value).toEqual({
        polluted: true,
      });
    } finally {
      stopTheme();
    }
  });
});

describe("settings members of the wrong type", () => {
  /** A value of another type than the member's default. */
  function mistyped(value: unknown): unknown {
    if (Array.isArray(value)) return "sponsor";
    if (typeof value === "string") return 7;
    if (typeof value === "number") return "3";
    return "yes";
  }

  it("loads every mistyped member as its default, warns for each, keeps a copy and repairs the file", async () => {
    const stored: Record<string, unknown> = { future: "kept" };
    for (const key of settingsKeys) stored[key] = mistyped(defaultSettings[key]);
    host.writeState("settings.json", JSON.stringify(stored));
    await startLoader();

    const expected = { ...defaultSettings, defaultDownloadDir: "/home/me/Downloads" };
    expect(useSettingsStore.getState().settings).toEqual({ ...expected, future: "kept" });
    const warnings = messages("warn");
    expect(warnings).toHaveLength(settingsKeys.length);
    expect(warnings[0]).toMatch(
      /^Ignored theme in settings\.json: it does not hold a text; a copy was kept as settings\.json\.unreadable-/,
    );
    expect(warnings).toContainEqual(
      expect.stringMatching(/^Ignored maxSpeed in settings\.json: it does not hold a number;/),
    );
    expect(JSON.parse(readCopy("settings.json").toString("utf8"))).toEqual(stored);
    await vi.advanceTimersByTimeAsync(500);
    expect(JSON.parse(host.readState("settings.json"))).toEqual({ ...expected, future: "kept" });
  });

  it.each<[string, unknown]>([
    ["a list", ["en", "de"]],
    ["a number", 5],
    ["null", null],
  ])("preferredSubtitleLanguages stored as %s loads as the default", async (_label, value) => {
    host.writeState(
      "settings.json",
      JSON.stringify({ preferredSubtitleLanguages: value, theme: "dark" }),
    );
    await startLoader();
    expect(useSettingsStore.getState().settings).toMatchObject({
      preferredSubtitleLanguages: defaultSettings.preferredSubtitleLanguages,
      theme: "dark",
    });
    expect(messages("warn")).toEqual([
      expect.stringMatching(
        /^Ignored preferredSubtitleLanguages in settings\.json: it does not hold a text; a copy was kept as /,
      ),
    ]);
    expect(copiesOf("settings.json")).toHaveLength(1);
  });

  it("never repairs the file when its copy cannot be kept", async () => {
    const text = JSON.stringify({ preferredSubtitleLanguages: ["en"] });
    host.writeState("settings.json", text);
    failCopies();
    await startLoader();
    expect(messages("warn")[0]).toMatch(/; it will not be saved$/);
    useSettingsStore.getState().updateSettings({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.readState("settings.json")).toBe(text);
  });
});

describe("runtime flags of the wrong kind", () => {
  it.each<[string, unknown, unknown[]]>([
    ["a list", [1, 2], []],
    ["a text", "FULL", []],
    ["a lower-case edition", { lastAppMode: "full" }, []],
    ["a numeric edition", { lastAppMode: 2 }, []],
    ["a real switch", { lastAppMode: "FULL" }, [["yt-dlp", "ffmpeg", "aria2", "deno"]]],
  ])("%s removes managed tools only on a real edition switch", async (_label, flags, cleanups) => {
    host.writeState("runtime-flags.json", JSON.stringify(flags));
    await startLoader();
    expect(host.callsOf("cleanup_bin_tools").map((args) => args.tools)).toEqual(cleanups);
    expect(await readRuntimeFlags()).toMatchObject({ lastAppMode: "LITE" });
    if (!Array.isArray(flags) && typeof flags !== "string") return;
    expect(JSON.parse(readCopy("runtime-flags.json").toString("utf8"))).toEqual(flags);
  });

  it("keeps one copy when several readers find the file misshapen at once", async () => {
    host.writeState("runtime-flags.json", '["FULL"]');
    await Promise.all([readRuntimeFlags(), getLastAppMode(), getLastNotifiedAppUpdateVersion()]);
    await readRuntimeFlags();
    const copies = host
      .callsOf("rename_file")
      .filter((args) => String(args.to).includes("runtime-flags.json.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(JSON.parse(readCopy("runtime-flags.json").toString("utf8"))).toEqual(["FULL"]);
  });

  it("answers the defaults for members of the wrong type and keeps them until replaced", async () => {
    host.writeState(
      "runtime-flags.json",
      JSON.stringify({
        lastAppMode: "LITE ",
        lastNotifiedAppUpdateVersion: 3,
        lastNotifiedToolUpdateVersions: "yt-dlp",
        other: [true],
      }),
    );
    expect(await getLastAppMode()).toBeNull();
    expect(await getLastNotifiedAppUpdateVersion()).toBeNull();
    expect(await getLastNotifiedToolUpdateVersions()).toEqual({});
    await setLastAppMode("FULL");
    expect(await readRuntimeFlags()).toEqual({
      lastAppMode: "FULL",
      lastNotifiedAppUpdateVersion: 3,
      lastNotifiedToolUpdateVersions: "yt-dlp",
      other: [true],
    });
  });
});

describe("runtime flags that are lost", () => {
  it.each([
    [
      "cut short",
      '{"addModeDefaultMigrated": tr',
      /^Could not read runtime-flags\.json; its content was kept as /,
    ],
    [
      "of the wrong shape",
      '["FULL"]',
      /^Ignored runtime-flags\.json: it does not hold a record; a copy was kept as /,
    ],
  ])(
    "%s are told like any other file, and change no setting the user chose",
    async (_label, text, warning) => {
      host.writeState("runtime-flags.json", text);
      host.writeState("settings.json", JSON.stringify({ downloadsAddMode: "queue" }));
      await startLoader();

      expectTold("runtime-flags.json");
      expect(messages("warn")).toEqual([expect.stringMatching(warning)]);
      expect(readCopy("runtime-flags.json")).toEqual(Buffer.from(text));
      expect(useSettingsStore.getState().settings.downloadsAddMode).toBe("queue");
      // Nor at the next start, which finds the new flags file.
      expect(await getAddModeDefaultMigrated()).toBe(true);
      useSettingsStore.getState().updateSettings({ theme: "dark" });
      await vi.advanceTimersByTimeAsync(1000);
      expect(JSON.parse(host.readState("settings.json")).downloadsAddMode).toBe("queue");
    },
  );

  it("found by several readers at once are told once", async () => {
    host.writeState("runtime-flags.json", '{"lastAppMode": "FU');
    await Promise.all([readRuntimeFlags(), getLastAppMode(), getLastNotifiedAppUpdateVersion()]);
    await readRuntimeFlags();
    expect(copiesOf("runtime-flags.json")).toHaveLength(1);
    expect(messages("warn")).toHaveLength(1);
    expectTold("runtime-flags.json");
  });
});

describe("a damaged file that nothing replaces", () => {
  /** A new start of the app on the same files: fresh stores, storage and loader. */
  async function restart(): Promise<void> {
    const files = host.stateFileNames().map((name) => [name, readState(name)] as const);
    tearDownLoaderTest(host);
    host = setUpLoaderTest();
    for (const [name, bytes] of files) host.writeState(name, bytes);
    await startLoader();
  }

  it("is kept and told once, however often the app starts", async () => {
    const text = '{"theme": "dark",\n  oops\n';
    host.writeState("settings.json", text);
    await startLoader();
    expectTold("settings.json");
    await restart();
    await restart();
    expect(copiesOf("settings.json")).toHaveLength(1);
    expect(readCopy("settings.json")).toEqual(Buffer.from(text));
    expect(toast.error).not.toHaveBeenCalled();
    // Only the first start's line, as the log file keeps it.
    expect(messages("warn")).toEqual([
      expect.stringMatching(/^Could not read settings\.json; its content was kept as /),
    ]);
  });
});

describe("huge lists", () => {
  it("keeps the newest 1000 of 50,000 stored log lines, dropping elements that are no entry", async () => {
    const stored: unknown[] = Array.from({ length: 50_000 }, (_, i) => ({
      id: `l${i}`,
      timestamp: "2025-01-01T00:00:00.000Z",
      level: "info",
      message: `line ${i}`,
    }));
    stored.splice(49_500, 0, null, 5, "text", [1]);
    host.writeState("logs.json", JSON.stringify(stored));
    await useLogsStore.getState().loadLogs();
    const logs = useLogsStore.getState().logs;
    expect(logs).toHaveLength(1000);
    expect(logs.every((entry) => typeof entry === "object" && entry !== null)).toBe(true);
    expect(logs.at(-1)?.id).toBe("l49999");
    expect(logs[0].id).toBe(`l${50_000 - 1000}`);
  });

  it("drops list elements that are no record, so lookups over the list keep working", async () => {
    host.writeState("history.json", JSON.stringify([null, 7, "x", testHistoryEntry(1), []]));
    await startLoader();
    const entries = useHistoryStore.getState().entries;
    expect(entries.map((entry) => entry.id)).toEqual(["h1"]);
    expect(useHistoryStore.getState().findByUrl(testHistoryEntry(1).url)).toHaveLength(1);
  });

  it("loads and saves 20,000 history entries whole when there is no retention", async () => {
    host.writeState(
      "history.json",
      JSON.stringify(Array.from({ length: 20_000 }, (_, i) => testHistoryEntry(i))),
    );
    await startLoader();
    expect(messages()).toContain("History loaded (20000)");
    useHistoryStore.getState().addEntry(testHistoryEntry(-1));
    await vi.advanceTimersByTimeAsync(500);
    const saved = JSON.parse(host.readState("history.json")) as HistoryEntry[];
    expect(saved).toHaveLength(20_001);
    expect(saved[0].id).toBe("h-1");
  });
});

describe("files that cannot be read or parsed", () => {
  it.each(["settings.json", "logs.json", "history.json"])(
    "%s with bytes that are not UTF-8 is moved aside intact, reported, and the load goes on",
    async (name) => {
      const bytes = Buffer.from([0x5b, 0x22, 0xc3, 0x28, 0x22, 0x5d]);
      host.writeState(name, bytes);
      await startLoader();
      expectTold(name);
      expect(messages()).toContain("Backups found: none");
      expect(messages("warn")).toEqual([
        `Could not read ${name}; its content was kept as ${copiesOf(name)[0]}`,
      ]);
      expect(readCopy(name)).toEqual(bytes);
      // The file's place now holds nothing of the old bytes; a new log holds the warning.
      if (name === "logs.json") expect(host.readState(name)).toContain("Could not read logs.json");
      else expect(host.stateFileNames()).not.toContain(name);
    },
  );

  const damaged = {
    "cut in half": (whole: string) => whole.slice(0, Math.floor(whole.length / 2)),
    "nested 100,000 deep": () =>
      '[{"id":"x","chapters":' + "[".repeat(1e5) + "]".repeat(1e5) + "}]",
  };
  // Each file, what it held, a change of the run, and what its next save holds of that change.
  const files: [string, unknown, () => void, (saved: unknown) => unknown, unknown][] = [
    [
      "history.json",
      [testHistoryEntry(1), testHistoryEntry(2)],
      () => useHistoryStore.getState().addEntry(testHistoryEntry(7)),
      (saved) => (saved as HistoryEntry[]).map((entry) => entry.id),
      ["h7"],
    ],
    [
      "downloads.json",
      [{ id: "0f8fad5b-d9cb-469f-a165-70867728950e", url: "u" }],
      () => void useJobsStore.getState().addJob("https://example.com/v", "default"),
      (saved) => (saved as { url: string }[]).map((job) => job.url),
      ["https://example.com/v"],
    ],
    [
      "settings.json",
      { theme: "light", maxConcurrency: 4 },
      () => useSettingsStore.getState().updateSettings({ theme: "dark" }),
      (saved) => (saved as Settings).theme,
      "dark",
    ],
    [
      "ai-profiles.json",
      [{ id: "p1", provider: "openai", label: "Mine", createdAt: 1, hasSecureKey: true }],
      () => void useAiProfilesStore.getState().add("gemini", "New"),
      (saved) => (saved as { label: string }[]).map((profile) => profile.label),
      ["New"],
    ],
  ];

  it.each(
    files.flatMap((file) => Object.keys(damaged).map((how) => [file[0], how, file] as const)),
  )(
    "a %s %s is kept beside it, the user is told where, the load goes on and the run's changes are saved",
    async (name, how, [, value, change, savedPart, saved]) => {
      const text = damaged[how as keyof typeof damaged](JSON.stringify(value));
      host.writeState(name, text);
      const history = [testHistoryEntry(1), testHistoryEntry(2), testHistoryEntry(3)];
      if (name !== "history.json") host.writeState("history.json", JSON.stringify(history));
      await startLoader();

      const [copy] = copiesOf(name);
      expect(readCopy(name).toString("utf8")).toBe(text);
      expectTold(name);
      expect(messages("warn")).toEqual([`Could not read ${name}; its content was kept as ${copy}`]);
      expect(messages()).toContain("Backups found: none");
      expect(useHistoryStore.getState().stored).toEqual(
        name === "history.json"
          ? { state: "unreadable", copy: `${host.stateDir}/${copy}` }
          : { state: "read" },
      );
      if (name !== "history.json") expect(useHistoryStore.getState().entries).toEqual(history);

      change();
      await vi.advanceTimersByTimeAsync(2000);
      expect(savedPart(JSON.parse(host.readState(name)))).toEqual(saved);
      expect(copiesOf(name)).toEqual([copy]);
    },
  );

  it("keeps a stored log list with odd elements through the job-id migration", async () => {
    host.writeState(
      "downloads.json",
      JSON.stringify([{ id: "legacy-1", url: "u", status: "Done" }]),
    );
    host.writeState(
      "logs.json",
      JSON.stringify([null, { id: "l1", level: "info", message: "m", jobId: "legacy-1" }, 5]),
    );
    await startLoader();
    expect(messages("warn")).toEqual([]);
    const newId = useJobsStore.getState().jobs[0].id;
    const stored = JSON.parse(host.readState("logs.json")) as (LogEntry | null | number)[];
    expect(stored).toEqual([null, expect.objectContaining({ jobId: newId }), 5]);
    const inMemory = useLogsStore.getState().logs;
    expect(inMemory.every((entry) => typeof entry === "object" && entry !== null)).toBe(true);
    expect(inMemory.find((entry) => entry.id === "l1")?.jobId).toBe(newId);
  });

  it("keeps a copy of a log file that holds no list before the next entry replaces it", async () => {
    host.writeState("logs.json", '{"lines":["a"]}');
    await startLoader();
    expect(useLogsStore.getState().loadStatus).toBe("ready");
    expect(messages()).toContain("Backups found: none");
    useLogsStore.getState().addLog({ level: "info", message: "after" });
    await vi.advanceTimersByTimeAsync(500);
    expect(Array.isArray(JSON.parse(host.readState("logs.json")))).toBe(true);
    expect(JSON.parse(readCopy("logs.json").toString("utf8"))).toEqual({ lines: ["a"] });
  });
});

describe("bad files whose copy cannot be kept", () => {
  it.each([
    ["logs.json", '[{"id":"l1","level":"info","message":"m"'],
    ["logs.json", '{"lines":["a"]}'],
    ["runtime-flags.json", '{"lastAppMode":"FU'],
    ["runtime-flags.json", '["FULL"]'],
  ])("%s holding %s is never overwritten, at start or later", async (name, text) => {
    host.writeState(name, text);
    failCopies();
    await startLoader();
    useLogsStore.getState().addLog({ level: "info", message: "after" });
    await vi.advanceTimersByTimeAsync(2000);
    await setLastAppMode("FULL").catch(() => undefined);
    await vi.advanceTimersByTimeAsync(2000);

    expect(host.readState(name)).toBe(text);
    expect(copiesOf(name)).toEqual([]);
    // No failing save that logs its failure, which would schedule the next failing save.
    expect(messages("error").filter((message) => message.startsWith("Failed to save"))).toEqual([]);
  });

  it("replaces such a file once a later read could keep its copy", async () => {
    host.writeState("runtime-flags.json", '["FULL"]');
    const letCopiesThrough = failCopies();
    await expect(setLastAppMode("FULL")).rejects.toThrow(
      "runtime-flags.json was left as it is: a copy of its unreadable content could not be kept",
    );
    letCopiesThrough();
    await setLastAppMode("FULL");
    expect(JSON.parse(host.readState("runtime-flags.json"))).toEqual({ lastAppMode: "FULL" });
    expect(JSON.parse(readCopy("runtime-flags.json").toString("utf8"))).toEqual(["FULL"]);
  });
});

describe("warnings about files kept aside", () => {
  it.each([
    [
      `${JSON.stringify({ logJournal: 2, after: "l0" })}\n{}\n`,
      "Ignored logs.journal: it is not a log journal this version can read; a copy was kept as logs.journal.unreadable-",
    ],
    [
      `${JSON.stringify({ logJournal: 1, after: "l9" })}\n{"id":"l10"}\n`,
      "Ignored logs.journal: it does not continue the logs.json beside it; a copy was kept as logs.journal.unreadable-",
    ],
    [
      // Its other lines are in the log: only the line that could not be read is missing.
      `${JSON.stringify({ logJournal: 1, after: "l0" })}\nnot json\n`,
      "Skipped 1 line of logs.journal that could not be read; the file as it was is kept as logs.journal.unreadable-",
    ],
  ])("name the log's journal when it is kept aside: %j", async (journal, warning) => {
    host.writeState(
      "logs.json",
      JSON.stringify([{ id: "l0", timestamp: "t", level: "info", message: "old" }]),
    );
    host.writeState("logs.journal", journal);
    await startLoader();
    expect(messages("warn")).toEqual([expect.stringContaining(warning)]);
    expect(readCopy("logs.journal").toString("utf8")).toBe(journal);
  });

  it("follow the stored log lines, and are saved at once", async () => {
    const stored = [
      { id: "l0", timestamp: "2026-01-01T00:00:00.000Z", level: "info", message: "old" },
    ];
    host.writeState("logs.json", JSON.stringify(stored));
    host.writeState("settings.json", Buffer.from([0x7b, 0xff, 0x7d]));
    host.writeState("history.json", '{"entries":[]}');
    await startLoader();

    const warnings = [
      expect.stringMatching(
        /^Could not read settings\.json; its content was kept as settings\.json\.unreadable-/,
      ),
      expect.stringMatching(/^Ignored history\.json: it does not hold a list; a copy was kept as /),
    ];
    expect(messages("warn")).toEqual(warnings);
    expect(messages()[0]).toBe("old");
    const saved = host.storedLog() as LogEntry[];
    expect(saved.filter((entry) => entry.level === "warn").map((entry) => entry.message)).toEqual(
      warnings,
    );
    expect(saved[0].id).toBe("l0");
  });
});
