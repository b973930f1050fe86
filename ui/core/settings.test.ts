import {
  defaultSettings,
  formatSponsorBlockCategories,
  MAX_SPEED_KIB,
  normalizeSettings,
  normalizeSponsorBlockCategories,
  settingsKeys,
  useSettingsStore,
} from "./settings";

const DEFAULT_CATEGORIES = ["sponsor", "intro", "outro", "selfpromo", "interaction"];

beforeEach(() => useSettingsStore.getState().setSettings({ ...defaultSettings }));

describe("settings record", () => {
  it("has 38 members in their stored order", () => {
    expect(settingsKeys).toHaveLength(38);
    expect(settingsKeys.slice(0, 3)).toEqual(["theme", "accentColor", "notifications"]);
    expect(settingsKeys.slice(-3)).toEqual([
      "cookiesFilePath",
      "historyRetention",
      "watchlistDeliveryMode",
    ]);
  });

  it.each([
    ["a text naming categories", "sponsor,filler", DEFAULT_CATEGORIES],
    [
      "a list with case, blanks, repeats and strangers",
      [" SPONSOR ", "sponsor", "filler", "ads"],
      ["sponsor", "filler"],
    ],
    ["an empty list", [], DEFAULT_CATEGORIES],
    ["a list without any category", ["ads", 7], DEFAULT_CATEGORIES],
    ["nothing", undefined, DEFAULT_CATEGORIES],
  ])("normalises SponsorBlock categories from %s", (_label, value, expected) => {
    expect(normalizeSponsorBlockCategories(value)).toEqual(expected);
  });

  it("formats the default categories for yt-dlp", () => {
    expect(formatSponsorBlockCategories(defaultSettings.sponsorBlockCategories)).toBe(
      "sponsor,intro,outro,selfpromo,interaction",
    );
  });

  it.each([
    ["sponsorBlockMode", "Mark", "off"],
    ["sponsorBlockMode", "remove", "remove"],
    ["sponsorBlockMode", undefined, "off"],
    ["instagramEngine", "YT-DLP", "downloadgram"],
    ["instagramEngine", "yt-dlp", "yt-dlp"],
    ["aria2Enabled", 1, false],
    ["aria2Enabled", "true", false],
    ["aria2Enabled", null, false],
    ["aria2Enabled", true, true],
    ["cookiesFilePath", 42, ""],
    ["cookiesFilePath", "  /home/me/cookies.txt \n", "/home/me/cookies.txt"],
    ["maxSpeed", 1e22, MAX_SPEED_KIB],
    ["maxSpeed", -5, 0],
    ["maxSpeed", 1.6, 2],
    ["historyRetention", 0.5, 0],
    ["historyRetention", 1e-9, 0],
    ["historyRetention", -3, 0],
    ["historyRetention", 150.4, 150],
    ["historyRetention", 250, 250],
    ["historyRetention", 5000, 5000],
    ["historyRetention", 2 ** 53, Number.MAX_SAFE_INTEGER],
    ["historyRetention", 1e308, Number.MAX_SAFE_INTEGER],
    ["maxConcurrency", 0, 1],
    ["maxConcurrency", 11, 10],
    ["maxConcurrency", 2.6, 3],
    ["maxConcurrency", -1, 1],
    ["maxRetries", 7, 5],
    ["maxRetries", 1.2, 1],
    ["maxRetries", -1, 0],
    ["fileCollision", "explode", "rename"],
    ["fileCollision", "skip", "skip"],
    ["theme", "sepia", "system"],
    ["accentColor", "pink", "default"],
    ["accentColor", "teal", "teal"],
    ["downloadsAddMode", "later", "start"],
    ["trayLeftClickAction", "Open-App", "quick-panel"],
    ["trayDoubleClickAction", "quick-panel", "none"],
    ["quickActionBehavior", "now", "ask"],
    ["quickDownloadStartMode", "later", "start"],
    ["quickDownloadDestinationMode", "pick", "default"],
    ["watchlistDeliveryMode", "start", "start"],
    ["watchlistDeliveryMode", "soon", "ask"],
  ])("pins %s = %j to %j", (member, value, expected) => {
    const normalised = normalizeSettings({
      ...defaultSettings,
      [member]: value,
    }) as unknown as Record<string, unknown>;
    expect(normalised[member]).toBe(expected);
  });

  it("drops the retired member, keeps unknown ones and adds missing pinned members at the end", () => {
    const normalised = normalizeSettings({
      theme: "dark",
      squareAlbumArt: true,
      futureOption: "x",
    });
    expect(Object.keys(normalised)).toEqual([
      "theme",
      "futureOption",
      "sponsorBlockMode",
      "sponsorBlockCategories",
      "instagramEngine",
      "aria2Enabled",
      "cookiesFilePath",
    ]);
  });

  it("updates one member and keeps the rest", () => {
    useSettingsStore.getState().setSettings({ ...defaultSettings, maxConcurrency: 5, extra: 1 });
    useSettingsStore.getState().updateSettings({ downloadsAddMode: "queue" });
    expect(useSettingsStore.getState().settings).toEqual({
      ...defaultSettings,
      maxConcurrency: 5,
      extra: 1,
      downloadsAddMode: "queue",
    });
  });
});
