import type { HistoryEntry } from "./historyStore";
import {
  activeFilterCount,
  checkEntryPresence,
  DEFAULT_FILTERS,
  fileOwners,
  formatRelativeTime,
  groupBySource,
  historyCacheSteps,
  idsOf,
  locateMovedOutput,
  looksIncompleteOutputPath,
  PresenceTracker,
  rowKeysOf,
  rowSizeText,
  WARM_SLICE,
  shownEntries,
  storedProperties,
  visibleEntries,
  withRepairedPaths,
  countByStatus,
  type HistoryFilters,
  type PresenceFiles,
} from "./historyView";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
// A Wednesday noon, local time, so "today" and "this week" differ from the 24 h and 7 d spans.
const NOW = new Date(2024, 4, 15, 12, 0, 0).getTime();

function entry(id: string, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    url: `https://example.com/${id}`,
    title: `Title ${id}`,
    downloadedAt: NOW - HOUR,
    domain: "example.com",
    status: "completed",
    ...fields,
  };
}

const TAG = "0b7c2c6e-3f1a-4d2b-9c8e-1a2b3c4d5e6f";
const OTHER_TAG = "9f8e7d6c-5b4a-4c3d-8e2f-0a1b2c3d4e5f";

const ids = (list: readonly HistoryEntry[]) => list.map((item) => item.id);
const filters = (fields: Partial<HistoryFilters>): HistoryFilters => ({
  ...DEFAULT_FILTERS,
  ...fields,
});

describe("the visible list", () => {
  const archive = [
    entry("new-fail", { status: "failed", downloadedAt: NOW - 2 * HOUR, title: "Broken Talk" }),
    entry("yesterday", { downloadedAt: NOW - 20 * HOUR, fileSize: 10 }),
    entry("old-fail", {
      status: "failed",
      downloadedAt: NOW - 8 * DAY,
      url: "https://talks.example/x",
    }),
    entry("month", { downloadedAt: NOW - 29 * DAY, fileSize: 300 }),
    entry("ancient", { downloadedAt: NOW - 400 * DAY, outputPath: "/gone.mp4", fileSize: 20 }),
    entry("no-date", {
      downloadedAt: undefined as unknown as number,
      title: 42 as unknown as string,
    }),
  ];
  const presence = new Map([["ancient", false]]);

  it.each([
    [
      "everything, newest first",
      {},
      ["new-fail", "yesterday", "old-fail", "month", "ancient", "no-date"],
    ],
    ["search in titles and links, any case", { search: "TALK" }, ["new-fail", "old-fail"]],
    ["failures of the last 7 days", { status: "failed", date: "week" }, ["new-fail"]],
    ["the last 24 h", { date: "24h" }, ["new-fail", "yesterday"]],
    ["since local midnight", { date: "today" }, ["new-fail"]],
    ["the last 30 days", { date: "month" }, ["new-fail", "yesterday", "old-fail", "month"]],
    [
      "without files known to be gone",
      { hideMissing: true },
      ["new-fail", "yesterday", "old-fail", "month", "no-date"],
    ],
    [
      "oldest first, a missing date first of all",
      { order: "oldest" },
      ["no-date", "ancient", "month", "old-fail", "yesterday", "new-fail"],
    ],
    [
      "largest first, no size last in store order",
      { order: "largest" },
      ["month", "ancient", "yesterday", "new-fail", "old-fail", "no-date"],
    ],
  ] as const)("%s", (_label, fields, expected) => {
    expect(
      ids(visibleEntries(archive, filters(fields as Partial<HistoryFilters>), presence, NOW)),
    ).toEqual(expected);
  });

  it("lower-cases a title and its link each on its own, a final sigma included", () => {
    const greek = [entry("greek", { title: "ΟΔΟΣ", url: "ΣΑ" })];
    const found = (search: string) =>
      ids(visibleEntries(greek, filters({ search }), new Map(), NOW));
    expect(found("οδος\nσα")).toEqual(["greek"]);
    expect(found("οδοσ")).toEqual([]);
  });

  it("finds a search text only within one entry, never across two neighbours", () => {
    const pair = [
      entry("first", { title: "x", url: "ab" }),
      entry("second", { title: "c", url: "ab\nc" }),
    ];
    const found = (search: string) =>
      ids(visibleEntries(pair, filters({ search }), new Map(), NOW));
    // "ab" ending the first and "c" opening the second read "ab\nc" together; only the second
    // holds it on its own.
    expect(found("AB\nC")).toEqual(["second"]);
    expect(found("ab\nc\nab")).toEqual([]);
    expect(found("x\nab")).toEqual(["first"]);
    expect(found("x\nab\n")).toEqual([]);
  });

  it("shows a kept list only for the same archive and choice, and a timed one always afresh", () => {
    const first = shownEntries(archive, filters({ search: "talk" }), presence, NOW);
    expect(shownEntries(archive, filters({ search: "talk" }), presence, NOW)).toBe(first);
    expect(ids(shownEntries(archive, filters({ search: "broken" }), presence, NOW))).toEqual([
      "new-fail",
    ]);
    const grown = [entry("talk-2", { title: "Second talk" }), ...archive];
    expect(ids(shownEntries(grown, filters({ search: "talk" }), presence, NOW))).toEqual([
      "talk-2",
      "new-fail",
      "old-fail",
    ]);
    const lastDay = filters({ date: "24h" });
    expect(ids(shownEntries(archive, lastDay, presence, NOW))).toEqual(["new-fail", "yesterday"]);
    expect(ids(shownEntries(archive, lastDay, presence, NOW + 5 * HOUR))).toEqual(["new-fail"]);
    const hiding = filters({ hideMissing: true });
    expect(ids(shownEntries(archive, hiding, new Map(), NOW))).toContain("ancient");
    expect(ids(shownEntries(archive, hiding, presence, NOW))).not.toContain("ancient");
  });

  it("counts the active filters, the grouping included", () => {
    expect(activeFilterCount(DEFAULT_FILTERS, false)).toBe(0);
    expect(
      activeFilterCount(
        filters({
          status: "failed",
          date: "today",
          order: "oldest",
          hideMissing: true,
          search: "x",
        }),
        true,
      ),
    ).toBe(5);
  });

  it("groups by domain, sorted by name, with a blank domain as Unknown", () => {
    const groups = groupBySource([
      entry("a", { domain: "zeta.org" }),
      entry("b", { domain: "" }),
      entry("c", { domain: "alpha.net" }),
      entry("d", { domain: "zeta.org" }),
    ]);
    expect(groups.map((group) => [group.domain, ids(group.entries)])).toEqual([
      ["alpha.net", ["c"]],
      ["Unknown", ["b"]],
      ["zeta.org", ["a", "d"]],
    ]);
  });
});

describe("row texts", () => {
  it.each([
    [NOW - 59_000, "just now"],
    [NOW - 59 * 60_000, "59m ago"],
    [NOW - 23 * HOUR, "23h ago"],
    [NOW - 6 * DAY, "6d ago"],
    [NOW - 34 * DAY, "4w ago"],
    [NOW - 35 * DAY, "1mo ago"],
    [NOW - 359 * DAY, "11mo ago"],
    [NOW - 360 * DAY, "1y ago"],
    [NOW - 800 * DAY, "2y ago"],
    [NOW + 5 * HOUR, "just now"],
  ])("%s is %s", (time, text) => {
    expect(formatRelativeTime(time, NOW)).toBe(text);
  });

  it.each([
    [undefined, ""],
    [0, ""],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [3.5 * 1024 ** 3, "3.50 GB"],
  ])("size %s is %j", (bytes, text) => {
    expect(rowSizeText(bytes)).toBe(text);
  });

  it.each<[string, Partial<HistoryEntry>, number | undefined]>([
    ["its own media length", { duration: 90_000, mediaDurationSeconds: 12 }, 12],
    ["its duration in seconds when it has no media length", { duration: 90_000 }, 90],
    ["nothing for a duration of 0", { duration: 0 }, undefined],
    ["nothing without either", {}, undefined],
  ])("gives the Properties dialog of an entry %s", (_label, fields, seconds) => {
    expect(storedProperties(entry("a", fields)).mediaDurationSeconds).toBe(seconds);
  });
});

/** A folder tree in memory: path → nothing; folders are the paths' parents. */
/** Files at `paths`, each of 1000 bytes unless `sizes` says otherwise. */
function memoryFiles(
  paths: string[],
  sizes: Record<string, number> = {},
): PresenceFiles & { tests: string[] } {
  const tests: string[] = [];
  return {
    tests,
    exists: async (path) => {
      tests.push(path);
      return paths.includes(path);
    },
    size: async (path) => {
      if (!paths.includes(path)) throw `Failed to read metadata: ${path} (os error 2)`;
      return sizes[path] ?? 1000;
    },
    listNames: async (folder) =>
      paths
        .filter((path) => path.startsWith(`${folder}/`))
        .map((path) => path.slice(folder.length + 1)),
  };
}

describe("finding an entry's file", () => {
  it.each([
    [
      "a .part whose merged file exists",
      { outputPath: "/v/video.f137.mp4.part" },
      ["/v/video.f137.mp4"],
      "/v/video.f137.mp4",
    ],
    [
      "a conversion in progress",
      { outputPath: "/v/clip.converting.mkv" },
      ["/v/clip.mkv"],
      "/v/clip.mkv",
    ],
    [
      "the format's extension",
      { outputPath: "/v/song.webm", format: "mp3" },
      ["/v/song.mp3"],
      "/v/song.mp3",
    ],
    [
      "the same name with another extension, which is another file",
      { outputPath: "/v/talk.mp4" },
      ["/v/talk.mp4.part", "/v/talk.mkv"],
      undefined,
    ],
    [
      "the user's notes beside a video moved away",
      { outputPath: "/v/Nice clip.mp4", format: "mp4", fileSize: 1000 },
      ["/v/Nice clip.txt"],
      undefined,
    ],
    [
      "a file of the job under a new name, of another size",
      { outputPath: `/v/Old [video] [${TAG}].mp4`, fileSize: 999 },
      [`/v/New [video] [${TAG}].mp4`],
      undefined,
    ],
    [
      "a file of the job under a new name, of the size it had",
      { outputPath: `/v/Old [video] [${TAG}].mp4`, fileSize: 1000 },
      [`/v/New [video] [${TAG}].mp4`],
      `/v/New [video] [${TAG}].mp4`,
    ],
    [
      "a merged file whose size counts the subtitles beside it too",
      {
        outputPath: "/v/talk.f137.mp4.part",
        fileSize: 1500,
        outputPaths: ["/v/talk.f137.mp4.part", "/v/talk.en.vtt"],
      },
      ["/v/talk.f137.mp4"],
      "/v/talk.f137.mp4",
    ],
    [
      "a finished part of another size",
      { outputPath: "/v/talk.f137.mp4.part", fileSize: 5 },
      ["/v/talk.f137.mp4"],
      undefined,
    ],
    [
      "only the thumbnail beside a deleted video",
      { outputPath: "/v/talk.mp4" },
      ["/v/talk.jpg", "/v/talk.description"],
      undefined,
    ],
    [
      "a file of the same job under a new name, past its sidecars",
      { outputPath: `/v/Old [video] [${TAG}].f137.mp4` },
      [`/v/New [video] [${TAG}].info.json`, `/v/New [video] [${TAG}].mp4`],
      `/v/New [video] [${TAG}].mp4`,
    ],
    [
      "another episode whose name begins the same",
      { outputPath: "/v/Episode 1.mp4" },
      ["/v/Episode 10.mp4", "/v/Episode 1 (live).mp4"],
      undefined,
    ],
    [
      "a file of another job",
      { outputPath: `/v/Clip [video] [${TAG}].mp4` },
      [`/v/Clip [video] [${OTHER_TAG}].mp4`],
      undefined,
    ],
    ["nothing left but a part", { outputPath: "/v/talk.mp4" }, ["/v/talk.mp4.part"], undefined],
    [
      "a quoted file: address",
      { outputPath: '"file:///v/a%20b.mp4.part"' },
      ["/v/a b.mp4"],
      "/v/a b.mp4",
    ],
  ])("%s", async (_label, fields, onDisk, found) => {
    expect(await locateMovedOutput(entry("e", fields), memoryFiles(onDisk))).toBe(found);
  });

  it("never takes a file another entry owns", async () => {
    const song = entry("song", { outputPath: "/v/song.webm", format: "mp3" });
    const talk = entry("talk", { outputPath: "/v/talk.mp4" });
    const archive = [
      song,
      talk,
      entry("other", { outputPath: "/v/elsewhere.mp3", outputPaths: ["/v/song.mp3"] }),
      entry("live", { outputPath: "/v/talk.mkv" }),
    ];
    const files = memoryFiles(["/v/song.mp3", "/v/talk.mkv"]);
    const owners = fileOwners(archive);
    expect(await checkEntryPresence(song, files, owners)).toEqual({ id: "song", present: false });
    expect(await checkEntryPresence(talk, files, owners)).toEqual({ id: "talk", present: false });
    // The owner itself is found where it is.
    expect(await checkEntryPresence(archive[3], files, owners)).toEqual({
      id: "live",
      present: true,
    });
  });

  it.each([
    ["/v/a.mp4.part", undefined, true],
    ["/v/a.converting.mp4", undefined, true],
    ["/v/a.webm", "mp4", true],
    ["/v/a.MP4", "mp4", false],
    ["/v/a.mp4", undefined, false],
  ])("%s with format %s looks unfinished: %s", (outputPath, format, expected) => {
    expect(looksIncompleteOutputPath(entry("e", { outputPath, format }))).toBe(expected);
  });

  it("answers a present file, a repaired path, and treats failing file services as absent", async () => {
    const files = memoryFiles(["/v/a.mp4", "/v/b.mp4"]);
    expect(await checkEntryPresence(entry("a", { outputPath: "/v/a.mp4" }), files)).toEqual({
      id: "a",
      present: true,
    });
    expect(await checkEntryPresence(entry("b", { outputPath: " '/v/b.mp4' " }), files)).toEqual({
      id: "b",
      present: true,
      repairedPath: "/v/b.mp4",
    });
    const broken: PresenceFiles = {
      exists: async () => {
        throw "not allowed";
      },
      size: async () => {
        throw "not allowed";
      },
      listNames: async () => {
        throw "not allowed";
      },
    };
    expect(await checkEntryPresence(entry("c", { outputPath: "/v/c.mp4" }), broken)).toEqual({
      id: "c",
      present: false,
    });
  });
});

describe("presence rounds", () => {
  it("marks a file removed only after the third failed round", () => {
    const tracker = new PresenceTracker();
    const archive = [entry("gone", { outputPath: "/v/gone.mp4" })];
    for (const round of [1, 2]) {
      expect(ids(tracker.plan(archive))).toEqual(["gone"]);
      expect(tracker.record([{ id: "gone", present: false }])).toBe(true);
      expect(tracker.presence.has("gone")).toBe(false);
      void round;
    }
    expect(tracker.record([{ id: "gone", present: false }])).toBe(false);
    expect(tracker.presence.get("gone")).toBe(false);
    expect(tracker.plan(archive)).toEqual([]);
  });

  it("checks only the first 120 finished entries with a path, and not those on disk", () => {
    const tracker = new PresenceTracker();
    const archive = [
      entry("failed", { status: "failed", outputPath: "/v/f.mp4" }),
      entry("no-path"),
      ...Array.from({ length: 130 }, (_, i) => entry(`e${i}`, { outputPath: `/v/${i}.mp4` })),
    ];
    const first = tracker.plan(archive);
    expect(first).toHaveLength(120);
    expect(first[0].id).toBe("e0");
    expect(first.at(-1)!.id).toBe("e119");
    tracker.record([{ id: "e0", present: true }]);
    expect(tracker.plan(archive)[0].id).toBe("e1");
  });

  it("checks a removed entry again when its unfinished path changes, and forgets gone entries", () => {
    const tracker = new PresenceTracker();
    let archive = [entry("a", { outputPath: "/v/a.mp4" })];
    for (let i = 0; i < 3; i += 1) {
      tracker.plan(archive);
      tracker.record([{ id: "a", present: false }]);
    }
    expect(tracker.presence.get("a")).toBe(false);
    archive = [entry("a", { outputPath: "/v/a.mp4.part" })];
    expect(ids(tracker.plan(archive))).toEqual(["a"]);
    expect(tracker.presence.has("a")).toBe(false);
    for (let i = 0; i < 3; i += 1) tracker.record([{ id: "a", present: false }]);
    // The same unfinished path is not put back a second time.
    expect(tracker.plan(archive)).toEqual([]);
    expect(tracker.plan([])).toEqual([]);
    expect(tracker.presence.size).toBe(0);
  });

  it("forgets an answer for an entry the archive no longer holds, even when the list is the same", () => {
    const tracker = new PresenceTracker();
    const archive = [entry("a", { outputPath: "/v/a.mp4" })];
    tracker.plan(archive);
    tracker.record([
      { id: "a", present: true },
      { id: "stray", present: true },
    ]);
    tracker.plan(archive);
    expect([...tracker.presence.keys()]).toEqual(["a"]);
  });

  it("writes repaired paths into a new list and leaves it alone without repairs", () => {
    const archive = [entry("a", { outputPath: "/v/a.mp4.part" }), entry("b")];
    expect(withRepairedPaths(archive, [{ id: "a", present: true }])).toBeUndefined();
    const repaired = withRepairedPaths(archive, [
      { id: "a", present: true, repairedPath: "/v/a.mp4" },
    ])!;
    expect(repaired[0].outputPath).toBe("/v/a.mp4");
    expect(repaired[1]).toBe(archive[1]);
    expect(archive[0].outputPath).toBe("/v/a.mp4.part");
  });
});

describe("the caches of a long archive", () => {
  // Entries that note each read, so a step's share of the archive can be counted.
  const read = new Set<HistoryEntry>();
  const counted = (target: HistoryEntry): HistoryEntry => {
    const proxy: HistoryEntry = new Proxy(target, {
      get: (object, key, receiver) => {
        read.add(proxy);
        return Reflect.get(object, key, receiver) as unknown;
      },
    });
    return proxy;
  };
  // Each test counts from nothing, whatever an earlier one read.
  beforeEach(() => read.clear());
  const longArchive = () =>
    Array.from({ length: 2 * WARM_SLICE + 7 }, (_, i) =>
      counted(entry(`e${i}`, { outputPath: `/media/e${i}.mp4` })),
    );

  it("are made in steps of a bounded number of entries, after which opening walks none", () => {
    const archive = longArchive();
    const perStep: number[] = [];
    for (const _ of historyCacheSteps(archive)) {
      perStep.push(read.size);
      read.clear();
    }
    expect(Math.max(...perStep)).toBeLessThanOrEqual(WARM_SLICE);
    expect(perStep.reduce((sum, count) => sum + count, 0)).toBeGreaterThanOrEqual(archive.length);

    read.clear();
    const shown = shownEntries(archive, DEFAULT_FILTERS, new Map(), NOW);
    expect(shown).toHaveLength(archive.length);
    expect(rowKeysOf(shown)[3]).toBe("e3");
    expect(idsOf(archive).has("e9")).toBe(true);
    expect(fileOwners(archive).get("/media/e9.mp4")).toBe("e9");
    expect(countByStatus(archive).completed).toBe(archive.length);
    expect(read.size).toBe(0);
  });

  it("of a list with one entry added in front are made from the last list's, reading that entry", () => {
    const archive = longArchive();
    for (const _ of historyCacheSteps(archive)) continue;
    const added = counted(entry("new", { outputPath: "/media/e9.mp4", status: "failed" }));
    const grown = [added, ...archive];
    read.clear();
    expect(countByStatus(grown)).toEqual({ completed: archive.length, failed: 1 });
    // The entry in front names the file first, so it owns it.
    expect(fileOwners(grown).get("/media/e9.mp4")).toBe("new");
    expect(fileOwners(grown).get("/media/e8.mp4")).toBe("e8");
    expect(idsOf(grown).has("new") && idsOf(grown).has("e0")).toBe(true);
    expect(rowKeysOf(grown).slice(0, 2)).toEqual(["new", "e0"]);
    expect(ids(shownEntries(grown, filters({ search: "title e7" }), new Map(), NOW))).toContain(
      "e7",
    );
    expect([...read].filter((item) => item !== added && !item.title.includes("e7"))).toEqual([]);
  });
});
