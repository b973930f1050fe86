import type { Preset } from "../engine/types";
import {
  CLIP_RANGE_HINT,
  clipChipLabel,
  clipValidationMessage,
  composeSummary,
  inferPresetOutputFormat,
  presetSubtitleFields,
  sponsorBlockAvailability,
} from "./composeState";

const preset = (id: string, args: string[], extra: Partial<Preset> = {}): Preset => ({
  id,
  name: id,
  description: "",
  isBuiltIn: false,
  args,
  ...extra,
});

describe("inferPresetOutputFormat", () => {
  const presets = [
    preset("audio", ["-x", "--audio-format", "flac", "--merge-output-format", "mkv"]),
    preset("odd-audio", ["--audio-format", "opus", "--merge-output-format", "webm"]),
    preset("merge", ["--merge-output-format", "mkv"]),
    preset("selector-mp4", ["-f", "bv*[ext=mp4]+ba"]),
    preset("selector-webm", ["-f", "bv*[ext=webm]+ba"]),
    preset("plain", ["-f", "bv*+ba/b"]),
  ];
  it.each([
    ["audio", "flac"],
    ["odd-audio", "webm"],
    ["merge", "mkv"],
    ["selector-mp4", "mp4"],
    ["selector-webm", "webm"],
    ["plain", "best"],
    ["missing", "best"],
  ])("%s gives %s", (id, format) => {
    expect(inferPresetOutputFormat(presets, id)).toBe(format);
  });
});

describe("presetSubtitleFields", () => {
  it("takes preferred languages from the setting and a preset's own for custom languages", () => {
    const presets = [
      preset("subs", [], {
        subtitleMode: "on",
        subtitleLanguageMode: "custom",
        subtitleLanguages: ["de", "fr"],
        subtitleFormat: "vtt",
      }),
      preset("only", [], { subtitleOnly: true }),
    ];
    expect(presetSubtitleFields(presets, "subs", "en")).toEqual({
      subtitleMode: "on",
      subtitleSourcePolicy: "manual-then-auto",
      subtitleLanguageMode: "custom",
      subtitleFormat: "vtt",
      subtitleLanguagesText: "de, fr",
    });
    expect(presetSubtitleFields(presets, "only", "ur,  ar")).toMatchObject({
      subtitleMode: "only",
      subtitleLanguagesText: "ur, ar",
    });
    expect(presetSubtitleFields(presets, "gone", "en.*, en")).toMatchObject({
      subtitleMode: "off",
      subtitleLanguagesText: "en.*, en",
    });
  });
});

describe("clipChipLabel", () => {
  it.each([
    ["seconds and mm:ss", "2", "0:04", "Clip 0:02–0:04"],
    ["an open end", "1:00:00", "", "Clip 1:00:00–end"],
    ["an open start", "", " 45 ", "Clip 0:00–0:45"],
    ["a fraction stays as typed", "1.5", "3", "Clip 1.5–0:03"],
    ["a range the add refuses stays as typed", "5", "x", "Clip 0:05–x"],
    ["no range", " ", "", undefined],
  ])("%s", (_case, start, end, expected) => {
    expect(clipChipLabel(start, end)).toBe(expected);
  });
});

describe("derived texts", () => {
  it.each([
    ["", "", undefined],
    ["0:30", "2:15", undefined],
    ["", "90", undefined],
    ["2:15", "0:30", CLIP_RANGE_HINT],
    ["soon", "", CLIP_RANGE_HINT],
  ])("clip %j to %j", (start, end, message) => {
    expect(clipValidationMessage(start, end)).toBe(message);
  });

  it.each([
    ["", { disabled: false }],
    ["https://music.youtube.com/watch?v=a", { disabled: false }],
    [
      "https://www.instagram.com/p/x/",
      {
        disabled: true,
        reason: "Instagram downloads do not use yt-dlp, so SponsorBlock cannot apply.",
      },
    ],
    ["https://vimeo.com/1", { disabled: true, reason: "SponsorBlock only works on YouTube URLs." }],
  ])("SponsorBlock for %j", (url, expected) => {
    expect(sponsorBlockAvailability(url)).toEqual(expected);
  });

  it("sums up preset and folder", () => {
    const presets = [preset("p", [], { name: "Best MP4" })];
    expect(composeSummary(presets, "p", "  ", "/home/u/Downloads")).toBe(
      "Best MP4 • /home/u/Downloads",
    );
    expect(composeSummary(presets, "custom", " /x ", "")).toBe("Custom • /x");
    expect(composeSummary([], "default", "", "")).toBe("Default • Default folder");
  });
});
