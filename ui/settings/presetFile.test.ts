import { builtInPresets } from "../engine/presets";
import type { Preset } from "../engine/types";
import {
  editorFields,
  editorStartValues,
  importablePresets,
  newPresetFrom,
  presetsFileText,
  riskyOptions,
  splitArgs,
} from "./presetFile";

const form = (changes: Partial<ReturnType<typeof editorStartValues>> = {}) => ({
  ...editorStartValues(),
  ...changes,
});

describe("preset editor", () => {
  it.each([
    ["two blanks between two arguments", "-f  best", ["-f", "best"]],
    ["a quoted argument with a blank", '-o "a b"', ["-o", '"a', 'b"']],
    ["a tab inside a piece", "-x\t-k", ["-x\t-k"]],
    ["blanks only", "   ", []],
    ["a piece of only a line break", "-x \n -k", ["-x", "-k"]],
  ])("splits %s", (_case, text, args) => {
    expect(splitArgs(text)).toEqual(args);
  });

  it("hands back the fields as typed, the template trimmed and the languages split", () => {
    const fields = editorFields(
      form({
        name: " Audio ",
        filenameTemplate: "  %(title)s ",
        subtitleLanguages: "en.*,, de  fr",
        subtitleMode: "only",
      }),
    );
    expect(fields).toMatchObject({
      name: " Audio ",
      filenameTemplate: "%(title)s",
      subtitleLanguages: ["en.*", "de", "fr"],
      subtitleMode: "only",
      subtitleOnly: true,
    });
    expect(editorFields(form({ filenameTemplate: "  " })).filenameTemplate).toBeUndefined();
  });

  it("names a new preset without a name 'New Preset', but keeps an edited one's empty name", () => {
    const fields = editorFields(form());
    expect(newPresetFrom(fields)).toMatchObject({
      name: "New Preset",
      args: [],
      group: "custom",
      quickEligible: true,
      isBuiltIn: false,
    });
    expect(fields.name).toBe("");
  });

  it("starts from a preset, taking Mode 'only' from subtitleOnly and defaults for the rest", () => {
    const preset: Preset = {
      id: "p",
      name: "Subs",
      description: "",
      isBuiltIn: false,
      args: ["-f", "best"],
      subtitleMode: "on",
      subtitleOnly: true,
    };
    expect(editorStartValues(preset)).toMatchObject({
      group: "custom",
      args: "-f best",
      quickEligible: true,
      squareAlbumArt: false,
      subtitleMode: "only",
      subtitleSourcePolicy: "manual-then-auto",
      subtitleFormat: "srt",
      subtitleLanguages: "en.*, en",
    });
  });
});

describe("preset file", () => {
  it("exports an empty list as an empty JSON array", () => {
    expect(presetsFileText([])).toBe("[]");
  });

  it("imports objects as user presets without their ids and drops empty argument pieces", () => {
    const imported = importablePresets([
      { id: "keep-me-not", name: "A", isBuiltIn: true, args: ["-f", "", "  ", "best"] },
      "not a preset",
      null,
      { description: "no name, no args" },
    ]);
    expect(imported).toEqual([
      expect.objectContaining({ name: "A", isBuiltIn: false, args: ["-f", "best"] }),
      expect.objectContaining({ name: "New Preset", args: [] }),
    ]);
    expect(imported[0]).not.toHaveProperty("id");
  });

  it("round-trips a duplicated built-in through export and import", () => {
    const copy = { ...builtInPresets[0], id: "x1", isBuiltIn: false, name: "Mine" };
    const [back] = importablePresets(JSON.parse(presetsFileText([copy])));
    expect(back).toMatchObject({ name: "Mine", args: copy.args, group: "recommended" });
  });
});

describe("options that run commands or read other configuration", () => {
  it.each([
    ["--exec with its command", ["--exec", "rm -rf ~"], ["--exec"]],
    ["--exec given with '='", ["--exec=touch x"], ["--exec"]],
    [
      "the deprecated pre-download hook",
      ["--exec-before-download", "x"],
      ["--exec-before-download"],
    ],
    ["an abbreviation yt-dlp accepts", ["--exec-b", "x"], ["--exec-b"]],
    [
      "--config-location (short for --config-locations)",
      ["--config-location", "/x"],
      ["--config-location"],
    ],
    ["--config-locations", ["--config-locations=/x"], ["--config-locations"]],
    ["a batch file", ["--batch-file", "links.txt"], ["--batch-file"]],
    ["-a", ["-a", "links.txt"], ["-a"]],
    ["-a with its value glued on", ["-alinks.txt"], ["-a"]],
    ["-a at the end of a cluster of flags", ["-xka", "links.txt"], ["-a"]],
    ["--netrc-cmd", ["--netrc-cmd", "pass show"], ["--netrc-cmd"]],
    [
      "an external downloader given as a path",
      ["--downloader", "/tmp/evil"],
      ["--downloader /tmp/evil"],
    ],
    [
      "the old downloader option with a path",
      ["--external-downloader=./x"],
      ["--external-downloader ./x"],
    ],
    [
      "an aria2c hook in the downloader's arguments",
      ["--downloader-args", "aria2c:--on-download-complete=/tmp/x.sh"],
      ["--downloader-args aria2c:--on-download-complete=/tmp/x.sh"],
    ],
    [
      "another aria2c configuration through the old spelling",
      ["--external-downloader-args=aria2c:--conf-path=/tmp/c"],
      ["--external-downloader-args aria2c:--conf-path=/tmp/c"],
    ],
    [
      "yt-dlp's Exec post-processor",
      ["--use-postprocessor", "Exec:exec_cmd=sh x;when=after_move"],
      ["--use-postprocessor Exec:exec_cmd=sh x;when=after_move"],
    ],
  ])("finds %s", (_case, args, expected) => {
    expect(riskyOptions(args)).toEqual(expected);
  });

  it.each([
    ["an ordinary format choice", ["-f", "bestaudio", "-x", "--audio-format", "mp3"]],
    ["a downloader named, not given as a path", ["--downloader", "aria2c"]],
    ["the downloader's own arguments", ["--downloader-args", "aria2c:-x 16"]],
    ["another post-processor", ["--use-postprocessor", "FFmpegMetadata"]],
    ["a value option whose value starts with a", ["-fa"]],
    ["--no-exec", ["--no-exec"]],
    ["options after the end marker", ["--", "--exec"]],
    ["cookies", ["--cookies", "/home/me/cookies.txt"]],
  ])("leaves alone %s", (_case, args) => {
    expect(riskyOptions(args)).toEqual([]);
  });
});
