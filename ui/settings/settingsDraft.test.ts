import { defaultSettings, MAX_SPEED_KIB, type Settings } from "../core/settings";
import { activeSectionFor } from "./SettingsFrame";
import {
  committedRecord,
  defaultsWithFolder,
  draftOf,
  isDraftDirty,
  isOutOfDefaults,
  pendingForGroupReset,
  pendingForResetAll,
  resetGroups,
  restoredSettingLabels,
  settingValuesEqual,
  storedSettingsView,
  withDraftChange,
} from "./settingsDraft";
import { displayedSpeed, speedBadge, speedUnits, storedSpeed } from "./speedLimit";

const defaults = { ...defaultSettings } as Settings;
const withDownloads = defaultsWithFolder("/home/me/Downloads");
const group = (id: string) => resetGroups.find((entry) => entry.id === id)!;
const [KB, MB, GB, BYTES] = speedUnits;

describe("setting values", () => {
  it.each([
    ["the same text", "dark", "dark", true],
    ["numbers", 2, 2, true],
    ["a number and its text", 2, "2", false],
    [
      "lists with the same members in the same order",
      ["sponsor", "intro"],
      ["sponsor", "intro"],
      true,
    ],
    [
      "lists with the same members in another order",
      ["sponsor", "intro"],
      ["intro", "sponsor"],
      false,
    ],
    ["lists of different lengths", ["sponsor"], ["sponsor", "intro"], false],
  ])("compares %s", (_case, a, b, equal) => {
    expect(settingValuesEqual(a, b)).toBe(equal);
  });

  it("reads a stored record over the defaults, keeping a default for a missing key", () => {
    const { theme: _theme, ...withoutTheme } = defaults;
    const view = storedSettingsView({ ...withoutTheme, maxConcurrency: 4, futureKey: 1 });
    expect(view.theme).toBe("system");
    expect(view.maxConcurrency).toBe(4);
    expect(view).not.toHaveProperty("futureKey");
  });
});

describe("draft", () => {
  it("is clean again when a value is changed and changed back", () => {
    const view = storedSettingsView(defaults);
    let pending = withDraftChange({}, view, "theme", "dark");
    expect(isDraftDirty(view, pending)).toBe(true);
    pending = withDraftChange(pending, view, "theme", "system");
    expect(pending).toEqual({});
    expect(isDraftDirty(view, pending)).toBe(false);
  });

  it("counts the default categories in their order as no change, another order as one", () => {
    const view = storedSettingsView(defaults);
    const same = withDraftChange({}, view, "sponsorBlockCategories", [
      ...defaults.sponsorBlockCategories,
    ]);
    expect(same).toEqual({});
    const reordered = withDraftChange(
      {},
      view,
      "sponsorBlockCategories",
      [...defaults.sponsorBlockCategories].reverse(),
    );
    expect(isDraftDirty(view, reordered)).toBe(true);
  });

  it("keeps keys beyond the 38 when committing, and takes the 38 from the values", () => {
    const stored = { ...defaults, futureKey: "kept" };
    const record = committedRecord(stored, { ...defaults, theme: "dark" });
    expect(record.futureKey).toBe("kept");
    expect(record.theme).toBe("dark");
    expect(Object.keys(record)).toHaveLength(39);
  });
});

describe("out of defaults", () => {
  it.each([
    ["equal to the defaults", withDownloads, withDownloads, false],
    [
      "equal to the defaults but for an extra key",
      { ...withDownloads, extra: 1 },
      withDownloads,
      true,
    ],
    ["a changed value", { ...withDownloads, maxRetries: 5 }, withDownloads, true],
    ["a changed value while the folder is unknown", { ...defaults, maxRetries: 5 }, null, false],
    ["an extra key while the folder is unknown", { ...defaults, extra: 1 }, null, true],
  ])("a stored record %s", (_case, stored, known, expected) => {
    expect(isOutOfDefaults(stored, known)).toBe(expected);
  });
});

describe("resets", () => {
  const stored = {
    ...defaults,
    theme: "dark",
    maxSpeed: 512,
    cookiesFilePath: "/home/me/cookies.txt",
    defaultDownloadDir: "/data/videos",
  } as Settings;
  const view = storedSettingsView(stored);

  it("'Reset all' pends exactly the keys whose default differs, the cookies file included", () => {
    expect(pendingForResetAll(view, withDownloads)).toEqual({
      theme: "system",
      maxSpeed: 0,
      cookiesFilePath: "",
      defaultDownloadDir: "/home/me/Downloads",
    });
    expect(pendingForResetAll(storedSettingsView(withDownloads), withDownloads)).toEqual({});
  });

  it("'Reset download engine' leaves the cookies file and other groups' edits alone", () => {
    const edited = withDraftChange({}, view, "notifications", false);
    expect(pendingForGroupReset(view, edited, group("downloadEngine"), defaults)).toEqual({
      notifications: false,
      maxSpeed: 0,
    });
  });

  it("'Reset storage' takes the Downloads folder it was given, not the empty default", () => {
    expect(pendingForGroupReset(view, {}, group("storage"), withDownloads)).toEqual({
      defaultDownloadDir: "/home/me/Downloads",
    });
  });

  it("a group reset drops that group's own pending edits that match the stored view", () => {
    const edited = withDraftChange({}, view, "accentColor", "teal");
    const draft = draftOf(view, pendingForGroupReset(view, edited, group("appearance"), defaults));
    expect(draft.accentColor).toBe("default");
    expect(draft.theme).toBe("system");
  });

  it("labels what 'Restore Defaults' changes in the record's order", () => {
    expect(restoredSettingLabels({ ...stored, maxConcurrency: 5 }, withDownloads)).toEqual([
      "Theme",
      "Max Concurrency",
      "Max Speed",
      "Default Download Dir",
      "Cookies File Path",
    ]);
    expect(restoredSettingLabels({ ...withDownloads, extra: 1 }, withDownloads)).toEqual([]);
  });
});

describe("speed limit", () => {
  it.each([
    ["1.5 MB/s", "1.5", MB, 1536],
    ["1000 Bytes/s", "1000", BYTES, 1],
    ["300 Bytes/s, which rounds to no limit", "300", BYTES, 0],
    ["an empty field", "", KB, 0],
    ["a negative number, which means no limit", "-5", KB, 0],
    ["2 GB/s", "2", GB, 2097152],
    ["1024 GB/s, the most there is", "1024", GB, MAX_SPEED_KIB],
    ["2048 GB/s", "2048", GB, MAX_SPEED_KIB],
    ["22 nines", "9".repeat(22), KB, MAX_SPEED_KIB],
    ["1e21", "1e21", KB, MAX_SPEED_KIB],
    ["a number too large for a double", "9".repeat(400), KB, MAX_SPEED_KIB],
  ])("stores %s as whole KB/s", (_case, typed, unit, stored) => {
    expect(storedSpeed(typed, unit)).toBe(stored);
  });

  it.each([
    [1536, MB, 1.5, "1.5 MB/s"],
    [1536, KB, 1536, "1536 KB/s"],
    [1, BYTES, 1024, "1024 Bytes/s"],
    [1000, MB, 0.98, "0.98 MB/s"],
    [0, MB, 0, "Unlimited"],
  ])("shows %d KB/s in %o as %d", (stored, unit, shown, badge) => {
    expect(displayedSpeed(stored, unit)).toBe(shown);
    expect(speedBadge(stored, unit)).toBe(badge);
  });
});

describe("section navigation", () => {
  const tops = (behavior: number) => [
    { id: "appearance" as const, top: behavior - 900 },
    { id: "storage" as const, top: behavior - 500 },
    { id: "behavior" as const, top: behavior },
    { id: "engine" as const, top: behavior + 1400 },
  ];

  it.each([
    [100, "behavior"],
    [120, "behavior"],
    [130, "storage"],
    [1000, "appearance"],
  ])("with Behavior's top %d px down, %s is current", (behaviorTop, expected) => {
    expect(activeSectionFor(tops(behaviorTop))).toBe(expected);
  });
});
