import {
  historyDomain,
  restoreHistoryEntries,
  useHistoryStore,
  type HistoryEntry,
} from "./historyStore";
import { MAX_ACTIVITY, useLibraryStore, type SourceRule } from "./libraryStore";
import { applySourceRuleOverrides, matchSourceRule } from "./sourceRules";
import { useAiProfilesStore } from "../core/aiProfiles";

function entry(id: string, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    url: `https://example.com/${id}`,
    title: id,
    downloadedAt: 1,
    domain: "example.com",
    status: "completed",
    ...fields,
  };
}

function rule(
  id: string,
  type: string,
  value: string,
  fields: Partial<SourceRule> = {},
): SourceRule {
  return { id, name: id, enabled: true, priority: 0, match: { type, value }, ...fields };
}

describe("history store", () => {
  beforeEach(() => useHistoryStore.setState({ entries: [] }));

  it("trims to the newest entries only for a positive count below the length", () => {
    const store = useHistoryStore.getState();
    store.setEntries(["a", "b", "c", "d", "e"].map((id) => entry(id)));
    const before = useHistoryStore.getState().entries;
    store.trimToRetention(0);
    store.trimToRetention(-2);
    store.trimToRetention(5);
    expect(useHistoryStore.getState().entries).toBe(before);
    store.trimToRetention(3);
    expect(useHistoryStore.getState().entries.map((e) => e.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["a fraction of one entry", 0.5, ["a", "b", "c", "d", "e"]],
    ["a tiny fraction", 1e-9, ["a", "b", "c", "d", "e"]],
    ["a count that is not a number", Number.NaN, ["a", "b", "c", "d", "e"]],
    ["a fractional count, as whole entries", 2.5, ["a", "b"]],
  ])("never empties the history for %s", (_case, count, kept) => {
    const store = useHistoryStore.getState();
    store.setEntries(["a", "b", "c", "d", "e"].map((id) => entry(id)));
    store.trimToRetention(count);
    expect(useHistoryStore.getState().entries.map((e) => e.id)).toEqual(kept);
  });

  it("finds every entry of a link exactly, newest first", () => {
    const store = useHistoryStore.getState();
    store.addEntry(entry("old", { url: "https://example.com/v" }));
    store.addEntry(entry("new", { url: "https://example.com/v" }));
    store.addEntry(entry("other", { url: "https://example.com/v/" }));
    expect(store.findByUrl("https://example.com/v").map((e) => e.id)).toEqual(["new", "old"]);
    expect(store.findByUrl("https://EXAMPLE.com/V")).toEqual([]);
  });

  it("edits tags, favourites and notes of one entry", () => {
    const store = useHistoryStore.getState();
    store.setEntries([entry("a", { tags: ["x", "y", "x"] }), entry("b")]);
    store.removeTag("a", "x");
    store.addTag("b", "tag");
    store.toggleFavorite("b");
    store.updateNote("a", "note");
    const [a, b] = useHistoryStore.getState().entries;
    expect(a).toMatchObject({ tags: ["y"], notes: "note" });
    expect(b).toMatchObject({ tags: ["tag"], isFavorite: true });
  });

  it("gives a loaded entry without a usable id, or with a repeated one, an id of its own", () => {
    const stored = [
      entry("a"),
      entry("a", { title: "same id" }),
      entry("", { title: "empty id" }),
      { ...entry("x"), id: 7 as unknown as string },
      entry("b"),
    ];
    const restored = restoreHistoryEntries(stored);
    expect(restored[0]).toBe(stored[0]);
    expect(restored[4]).toBe(stored[4]);
    expect(new Set(restored.map((e) => e.id)).size).toBe(5);
    expect(restored.map((e) => e.title)).toEqual(["a", "same id", "empty id", "x", "b"]);
    useHistoryStore.getState().setEntries(restored);
    useHistoryStore.getState().removeEntry("a");
    expect(useHistoryStore.getState().entries.map((e) => e.title)).toEqual([
      "same id",
      "empty id",
      "x",
      "b",
    ]);
  });

  it.each([
    ["https://www.youtube.com/watch?v=1", "youtube.com"],
    ["https://www.www.example.com/", "www.example.com"],
    ["https://m.youtube.com/", "m.youtube.com"],
    ["not a link", "unknown"],
  ])("takes the domain of %j as %j", (url, domain) => {
    expect(historyDomain(url)).toBe(domain);
  });
});

describe("library store", () => {
  beforeEach(() => useLibraryStore.setState(useLibraryStore.getInitialState(), true));

  it("numbers new rules after the highest priority", () => {
    const store = useLibraryStore.getState();
    store.addRule({ name: "first", enabled: true, match: { type: "domain", value: "a" } });
    expect(useLibraryStore.getState().rules[0].priority).toBe(1);
    store.setRules([
      rule("r1", "domain", "a", { priority: 3 }),
      rule("r2", "domain", "b", { priority: 7 }),
    ]);
    store.addRule({ name: "next", enabled: true, match: { type: "domain", value: "c" } });
    expect(useLibraryStore.getState().rules[2].priority).toBe(8);
    store.setRules([rule("r1", "domain", "a", { priority: -4 })]);
    store.addRule({ name: "after negative", enabled: true, match: { type: "domain", value: "c" } });
    expect(useLibraryStore.getState().rules[1].priority).toBe(1);
  });

  it("keeps the newest activity lines and clears a follow field set to nothing", () => {
    const store = useLibraryStore.getState();
    for (let i = 0; i <= MAX_ACTIVITY; i++)
      store.addActivity({ watchlistId: "w", kind: "checked", detail: `${i}` });
    const activity = useLibraryStore.getState().activity;
    expect(activity).toHaveLength(120);
    expect(activity[0].detail).toBe("120");
    expect(activity.at(-1)?.detail).toBe("1");

    const id = store.addWatchlist({
      label: "Channel",
      url: "https://www.youtube.com/@x",
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 10,
      firstRunMode: "future-only",
      initializedAt: 5,
    });
    store.updateWatchlist(id, { initializedAt: undefined });
    expect(useLibraryStore.getState().watchlists[0]).not.toHaveProperty("initializedAt");
  });
});

describe("source rules", () => {
  const url = "https://www.youtube.com/watch?v=1";
  const source = {
    creator: "Some Creator",
    creatorId: "UC123",
    playlist: "Mix",
    watchlistId: "W1",
  };

  it.each([
    [
      "a creator rule beats a domain rule of lower priority",
      [
        rule("d", "domain", "youtube.com", { priority: -5 }),
        rule("c", "creator", "uc123", { priority: 9 }),
      ],
      "c",
    ],
    [
      "the lower priority wins between equal rules",
      [
        rule("five", "domain", "youtube.com", { priority: 5 }),
        rule("two", "domain", "youtube.com", { priority: 2 }),
      ],
      "two",
    ],
    [
      "the earlier rule wins a tie",
      [rule("first", "domain", "youtube.com"), rule("second", "domain", "youtube.com")],
      "first",
    ],
    [
      "a disabled rule never matches",
      [rule("off", "creator", "uc123", { enabled: false }), rule("d", "domain", "YOUTUBE.COM")],
      "d",
    ],
    [
      "the creator id is compared, not the name",
      [rule("name", "creator", "Some Creator")],
      undefined,
    ],
    [
      "a follow is matched exactly",
      [rule("w", "watchlist", "w1"), rule("W", "watchlist", "W1")],
      "W",
    ],
    [
      "a domain rule matches the host without its www label",
      [rule("d", "domain", "youtube.com")],
      "d",
    ],
  ])("%s", (_label, rules, expected) => {
    expect(matchSourceRule(url, source, rules)?.id).toBe(expected);
  });

  it("does not match a mobile host or an unparsable link by domain", () => {
    expect(
      matchSourceRule("https://m.youtube.com/watch?v=1", undefined, [
        rule("d", "domain", "youtube.com"),
      ]),
    ).toBeUndefined();
    expect(matchSourceRule("nope", undefined, [rule("d", "domain", "")])?.id).toBe("d");
  });

  it("matches an empty creator or playlist value when the source names neither", () => {
    expect(matchSourceRule(url, { watchlistId: "W1" }, [rule("p", "playlist", "")])?.id).toBe("p");
    expect(matchSourceRule(url, source, [rule("p", "playlist", "")])).toBeUndefined();
  });

  it("merges a rule under the caller's own options", () => {
    const folder = { id: "f", name: "F", tags: [], createdAt: 1, folder: "/media/f" };
    expect(applySourceRuleOverrides({ format: "mp4" }, undefined, folder)).toEqual({
      format: "mp4",
    });
    expect(
      applySourceRuleOverrides(undefined, rule("r", "domain", "x", { downloadDir: "" }), folder),
    ).toEqual({
      downloadDir: "/media/f",
    });
    expect(
      applySourceRuleOverrides(
        { filenameTemplate: "%(id)s.%(ext)s" },
        rule("r", "domain", "x", {
          downloadDir: "/rule",
          filenameTemplate: "%(title)s.%(ext)s",
          chapterMode: "split",
        }),
        folder,
      ),
    ).toEqual({ downloadDir: "/rule", filenameTemplate: "%(id)s.%(ext)s", chapterMode: "split" });
  });
});

describe("AI profiles", () => {
  it("labels a nameless profile with its provider and marks only that profile saved", () => {
    const store = useAiProfilesStore.getState();
    const id = store.add("xai", "   ");
    const other = store.add("openai", " Work ");
    store.markSaved(id, true);
    store.markSaved("missing", true);
    expect(useAiProfilesStore.getState().profiles.map((p) => [p.label, p.hasSecureKey])).toEqual([
      ["Grok", true],
      ["Work", false],
    ]);
    store.remove(other);
    expect(useAiProfilesStore.getState().profiles).toHaveLength(1);
    expect(() => store.add("nobody", "x")).toThrow();
  });
});
