import fc from "fast-check";
import {
  defaultSponsorBlockCategories,
  normalizeSettings,
  sponsorBlockCategoryOptions,
} from "./settings";

// The members normalisation sets (or drops); every other member passes through.
const PINNED = [
  "sponsorBlockMode",
  "sponsorBlockCategories",
  "instagramEngine",
  "aria2Enabled",
  "cookiesFilePath",
  "squareAlbumArt",
];

// A stored settings record as a hand edit or an older version may leave it.
const storedRecord = fc.dictionary(
  fc.oneof(fc.constantFrom(...PINNED, "theme"), fc.string({ maxLength: 12 })),
  fc.jsonValue({ maxDepth: 3 }),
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
