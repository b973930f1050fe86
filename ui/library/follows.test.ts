import { editPatch, isFollowableUrl, newFollow, scheduleLine, DEFAULT_CHOICES } from "./follows";
import type { Watchlist } from "./libraryStore";

describe("links that can be followed", () => {
  it.each([
    ["https://www.youtube.com/@someone", true],
    ["  HTTP://YOUTUBE.COM/channel/UC1 ", true],
    ["youtube.com/@someone", true],
    ["https://youtu.be/abc", true],
    ["https://m.youtube.com/@someone", false],
    ["https://music.youtube.com/playlist?list=PL1", false],
    ["https://www.youtube.com", false],
    ["https://youtube.com.evil.example/@x", false],
    ["https://vimeo.com/channels/x", false],
  ])("%j: %s", (link, accepted) => {
    expect(isFollowableUrl(link)).toBe(accepted);
  });

  it.each([
    ["https://www.youtube.com/watch?v=1&list=PL9", "youtube-playlist", "YouTube playlist"],
    ["https://www.youtube.com/PLAYLIST?x=1", "youtube-playlist", "YouTube playlist"],
    ["https://www.youtube.com/@someone", "youtube-channel", "YouTube channel"],
  ])("follows %j as a %s named %j when no name is given", (link, kind, label) => {
    expect(newFollow("  ", link, DEFAULT_CHOICES)).toMatchObject({ kind, label, url: link });
  });

  it("stores a link typed without a scheme as a web link, with only the chosen options", () => {
    expect(
      newFollow(" Talks ", " youtube.com/@talks ", { ...DEFAULT_CHOICES, presetId: "p" }),
    ).toEqual({
      label: "Talks",
      url: "https://youtube.com/@talks",
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "future-only",
      deliveryMode: "queue",
      presetId: "p",
    });
  });
});

describe("saving an edited follow", () => {
  const stored: Watchlist = {
    id: "w",
    label: "Old",
    url: "https://www.youtube.com/@old",
    kind: "youtube-channel",
    enabled: true,
    intervalHours: 6,
    maxItemsPerCheck: 25,
    firstRunMode: "future-only",
    collectionId: "c",
    initializedAt: 1,
    lastSuccessAt: 2,
  };
  const edited = {
    label: "  ",
    url: " https://www.youtube.com/@old ",
    intervalHours: 12,
    maxItemsPerCheck: 5,
    firstRunMode: "backlog" as const,
    deliveryMode: "start" as const,
  };

  it("keeps the check results when only the choices change", () => {
    const { patch, sourceChanged } = editPatch(stored, edited);
    expect(sourceChanged).toBe(false);
    expect(patch).toEqual({
      label: "YouTube follow",
      url: "https://www.youtube.com/@old",
      kind: "youtube-channel",
      intervalHours: 12,
      maxItemsPerCheck: 5,
      firstRunMode: "backlog",
      deliveryMode: "start",
      collectionId: undefined,
      presetId: undefined,
    });
  });

  it("makes the next check a first check when the link changes", () => {
    const { patch, sourceChanged } = editPatch(stored, {
      ...edited,
      url: "youtube.com/playlist?list=PL2",
    });
    expect(sourceChanged).toBe(true);
    expect(patch).toMatchObject({
      url: "https://youtube.com/playlist?list=PL2",
      kind: "youtube-playlist",
    });
    for (const key of [
      "initializedAt",
      "lastCheckedAt",
      "lastSuccessAt",
      "lastError",
      "lastDiscoveredCount",
      "lastQueuedCount",
    ])
      expect(patch).toHaveProperty(key, undefined);
  });
});

describe("the schedule line", () => {
  const base: Watchlist = {
    id: "w",
    label: "x",
    url: "https://youtube.com/@x",
    kind: "youtube-channel",
    enabled: true,
    intervalHours: 1,
    maxItemsPerCheck: 25,
    firstRunMode: "future-only",
  };
  const at = (ms: number) => new Date(ms).toLocaleString();

  it.each([
    [
      base,
      "Every 1 hour · Queues new uploads · Checked: Not checked yet · Next: After first check",
    ],
    [
      { ...base, intervalHours: 3, deliveryMode: "start" as const, lastSuccessAt: 1_000_000 },
      `Every 3 hours · Starts new uploads · Checked: ${at(1_000_000)} · Next: ${at(1_000_000 + 3 * 3_600_000)}`,
    ],
    [
      { ...base, enabled: false, lastSuccessAt: 5 },
      `Every 1 hour · Queues new uploads · Checked: ${at(5)} · Next: Paused`,
    ],
  ])("%#", (follow, line) => {
    expect(scheduleLine(follow)).toBe(line);
  });
});
