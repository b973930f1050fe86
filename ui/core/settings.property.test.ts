import fc from "fast-check";
import {
  accentColorOptions,
  defaultSponsorBlockCategories,
  MAX_SPEED_KIB,
  normalizeSettings,
  sponsorBlockCategoryOptions,
} from "./settings";

// Members that hold one of a few texts, and members that count things, with their ranges.
const CHOICES: Record<string, readonly string[]> = {
  theme: ["light", "dark", "system"],
  accentColor: accentColorOptions.map((option) => option.id),
  fileCollision: ["overwrite", "rename", "skip"],
  downloadsAddMode: ["start", "queue"],
  trayLeftClickAction: ["quick-panel", "open-app", "none"],
  trayDoubleClickAction: ["none", "open-app"],
  quickActionBehavior: ["ask", "instant"],
  quickDownloadStartMode: ["start", "queue"],
  quickDownloadDestinationMode: ["default", "ask"],
  watchlistDeliveryMode: ["ask", "queue", "start"],
};
const RANGES: Record<string, readonly [number, number]> = {
  maxConcurrency: [1, 10],
  maxRetries: [0, 5],
  maxSpeed: [0, MAX_SPEED_KIB],
  historyRetention: [0, Number.MAX_SAFE_INTEGER],
};

// The members normalisation sets (or drops); every other member passes through.
const PINNED = [
  "sponsorBlockMode",
  "sponsorBlockCategories",
  "instagramEngine",
  "aria2Enabled",
  "cookiesFilePath",
  "squareAlbumArt",
  ...Object.keys(CHOICES),
  ...Object.keys(RANGES),
];

// A stored settings record as a hand edit or an older version may leave it.
const storedRecord = fc.dictionary(
  fc.oneof(fc.constantFrom(...PINNED), fc.string({ maxLength: 12 })),
  fc.oneof(
    fc.jsonValue({ maxDepth: 3 }),
    fc.double({ noNaN: true, noDefaultInfinity: true, min: -20, max: 20_000 }),
  ),
);

describe("settings normalisation, on any stored record", () => {
  it("pins the members that steer command lines to allowed values", () => {
    const categories = new Set(sponsorBlockCategoryOptions.map((option) => option.id));
    fc.assert(
      fc.property(storedRecord, (record) => {
        const settings = normalizeSettings(record);
        expect(["off", "mark", "remove"]).toContain(settings.sponsorBlockMode);
        expect(["yt-dlp", "downloadgram"]).toContain(settings.instagramEngine);
        expect(typeof settings.aria2Enabled).toBe("boolean");
        expect(settings.cookiesFilePath).toBe(settings.cookiesFilePath.trim());
        expect(settings.sponsorBlockCategories.length).toBeGreaterThan(0);
        for (const id of settings.sponsorBlockCategories) expect(categories.has(id)).toBe(true);
        expect("squareAlbumArt" in settings).toBe(false);
      }),
    );
  });

  it("keeps every member with a set of values in its set, and every count whole and in range", () => {
    fc.assert(
      fc.property(storedRecord, (record) => {
        const settings = normalizeSettings(record) as unknown as Record<string, unknown>;
        for (const [key, values] of Object.entries(CHOICES)) {
          if (key in record) expect(values).toContain(settings[key]);
        }
        for (const [key, [min, max]] of Object.entries(RANGES)) {
          if (!(key in record)) continue;
          const value = settings[key] as number;
          expect(Number.isInteger(value)).toBe(true);
          expect(value).toBeGreaterThanOrEqual(min);
          expect(value).toBeLessThanOrEqual(max);
        }
      }),
    );
  });

  it("is idempotent and keeps members it does not know", () => {
    fc.assert(
      fc.property(storedRecord, (record) => {
        const once = normalizeSettings(record) as unknown as Record<string, unknown>;
        expect(normalizeSettings({ ...once })).toEqual(once);
        for (const [key, value] of Object.entries(record)) {
          if (!PINNED.includes(key)) expect(once[key]).toEqual(value);
        }
      }),
    );
  });

  it("falls back to the default categories when none stored is known", () => {
    fc.assert(
      fc.property(fc.array(fc.string({ maxLength: 6 })), (stored) => {
        const known = new Set(sponsorBlockCategoryOptions.map((option) => option.id));
        fc.pre(stored.every((id) => !known.has(id.trim().toLowerCase())));
        expect(
          normalizeSettings({ sponsorBlockCategories: stored }).sponsorBlockCategories,
        ).toEqual([...defaultSponsorBlockCategories]);
      }),
    );
  });
});
