import {
  builtInPresets,
  findPreset,
  groupPresets,
  presetsFromImport,
  presetsFromStored,
  quickEligiblePresets,
  remapLegacyPresetId,
  resolvePresetSelection,
  sortPresets,
  usePresetsStore,
  userPresetsForSave,
} from "./presets";
import type { Preset } from "./types";
import { parseYtDlpArgs } from "../core/ytDlpOptions";
import { readWithYtDlp, YT_DLP_PARSER_MS, ytDlpMissing } from "../test/ytDlpReader";

const store = () => usePresetsStore.getState();
const names = (presets: readonly Preset[]) => presets.map((p) => p.name);

function user(name: string, extra: Partial<Preset> = {}): Preset {
  return { id: name.toLowerCase(), name, description: "", isBuiltIn: false, args: [], ...extra };
}

beforeEach(() => usePresetsStore.setState({ presets: [...builtInPresets] }));

describe("built-in presets", () => {
  it("hold twenty presets with single-argument format selectors", () => {
    expect(builtInPresets).toHaveLength(20);
    expect(new Set(builtInPresets.map((p) => p.id)).size).toBe(20);
    expect(findPreset(builtInPresets, "whatsapp-optimized")!.args).toEqual([
      "-f",
      "bv[height<=1080][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/bv[height<=1080][vcodec^=avc1]+ba/b[height<=1080][ext=mp4][vcodec^=avc1]/b[height<=1080]",
      "--merge-output-format",
      "mp4",
      "--postprocessor-args",
      "VideoConvertor:-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -crf 23 -preset slow -movflags +faststart",
    ]);
    expect(findPreset(builtInPresets, "editors-capcut-4k-mp4")!.args[1]).toBe(
      "bv[height<=2160][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/bv[height<=2160][vcodec^=avc1]+ba/b[height<=2160][ext=mp4]/b[height<=2160]",
    );
    expect(findPreset(builtInPresets, "subtitles-only")).toMatchObject({
      args: [],
      subtitleMode: "only",
      subtitleOnly: true,
      subtitleLanguages: ["en.*", "en"],
      subtitleFormat: "srt",
    });
  });

  it("group and sort as the app lists them", () => {
    expect(groupPresets(builtInPresets).map((g) => [g.label, names(g.presets)])).toEqual([
      [
        "Recommended",
        [
          "Best Video",
          "Best Video + Subtitles",
          "Best Video (Up to 1080p)",
          "Best Video (Up to 4K)",
        ],
      ],
      ["Share", ["WhatsApp Ready", "Compatible MP4", "WhatsApp Ready + Subtitles"]],
      ["Audio", ["Audio MP3", "Audio ALAC", "Audio FLAC", "Audio WAV", "Source Audio"]],
      ["Subtitles", ["Subtitles Only"]],
      ["Formats", ["Best MP4", "Best WebM", "Video Only"]],
      [
        "Editing",
        [
          "Editing MP4 (1080p)",
          "Editing MP4 (4K)",
          "Editing ProRes (1080p)",
          "Editing ProRes (4K)",
        ],
      ],
    ]);
  });

  it("offer thirteen presets for quick downloads", () => {
    const quick = quickEligiblePresets(builtInPresets);
    expect(quick).toHaveLength(13);
    expect(names(quick)).not.toEqual(expect.arrayContaining(["Audio FLAC"]));
    expect(quick.some((p) => p.group === "editing")).toBe(false);
  });
});

describe.skipIf(ytDlpMissing)(`built-in presets and yt-dlp ${ytDlpMissing ?? ""}`, () => {
  it(
    "read every option and its values as yt-dlp 2023.03.04 does",
    () => {
      const lists = builtInPresets.map((preset) => preset.args);
      const theirs = readWithYtDlp(lists);
      lists.forEach((args, i) => {
        const read = parseYtDlpArgs(args);
        expect(read.every((item) => !item.broken)).toBe(true);
        expect([args, read.flatMap((item) => item.option ?? [])]).toEqual([args, theirs[i]?.read]);
      });
      // yt-dlp's Python parser starts in a process of its own.
    },
    YT_DLP_PARSER_MS,
  );
});

describe("lookups", () => {
  it.each([
    ["editors-premiere-ae-4k-mp4", "editors-capcut-4k-mp4"],
    ["", "default"],
    [undefined, "default"],
    ["mp3", "mp3"],
    ["no-such-preset", "default"],
  ])("findPreset(%j) is %s", (id, expected) => {
    expect(findPreset(builtInPresets, id)?.id).toBe(expected);
  });

  it("finds a user preset stored under a retired id when no current one exists", () => {
    const list = [user("A"), user("Old", { id: "editors-premiere-ae-4k-mp4" })];
    expect(findPreset(list, "editors-premiere-ae-4k-mp4")?.name).toBe("Old");
    expect(findPreset([], "default")).toBeUndefined();
  });

  it.each([
    [builtInPresets, "custom", "x", "custom"],
    [builtInPresets, "nope", "x", "default"],
    [[], "mp3", "fallback", "fallback"],
    [[], "mp3", undefined, "default"],
  ] as const)("resolvePresetSelection over %# gives %s", (presets, id, fallback, expected) => {
    expect(resolvePresetSelection(presets, id, fallback)).toBe(expected);
  });

  it.each([
    ["editors-premiere-ae-1080p-mp4", "editors-capcut-1080p-mp4"],
    ["toString", "toString"],
    [null, "default"],
  ])("remapLegacyPresetId(%j) is %s", (id, expected) => {
    expect(remapLegacyPresetId(id)).toBe(expected);
  });
});

describe("sortPresets", () => {
  it("puts unknown groups first and user presets after the built-ins of their group", () => {
    const list = [
      ...builtInPresets,
      user("Zed", { group: "foo" }),
      user("Aaa", { group: "recommended" }),
    ];
    const sorted = sortPresets(list);
    expect(sorted[0].name).toBe("Zed");
    expect(names(sorted).indexOf("Aaa")).toBe(names(sorted).indexOf("Best Video (Up to 4K)") + 1);
    expect(groupPresets(list).flatMap((g) => names(g.presets))).not.toContain("Zed");
    expect(names(groupPresets([user("Mine")])[0].presets)).toEqual(["Mine"]);
    expect(groupPresets([user("Mine")])[0].label).toBe("My Presets");
  });
});

describe("PresetsStore", () => {
  it("adds a copy under a fresh id in the custom group", () => {
    store().addPreset({ ...user("Mine"), id: "given" });
    const added = store().presets.at(-1)!;
    expect(added).toMatchObject({ name: "Mine", featured: false, group: "custom" });
    expect(added.id).not.toBe("given");
    expect(added.id).toMatch(/^[0-9a-z]+$/);
  });

  it("duplicates a built-in as a user preset of the same group, saved with the user presets", () => {
    store().duplicatePreset("default");
    const copy = store().presets.at(-1)!;
    expect(copy).toMatchObject({
      name: "Best Video (Copy)",
      isBuiltIn: false,
      featured: false,
      group: "recommended",
    });
    expect(copy.id).not.toBe("default");
    copy.args.push("--no-mtime");
    expect(findPreset(builtInPresets, "default")!.args).toEqual(["-f", "bestvideo+bestaudio/best"]);
    const recommended = groupPresets(store().presets)[0];
    expect(names(recommended.presets).at(-1)).toBe("Best Video (Copy)");
    expect(userPresetsForSave(store().presets)).toEqual([copy]);
  });

  it("updates a preset, keeping its group unless the change names one", () => {
    store().setPresets([user("A", { group: "audio" }), user("B")]);
    store().updatePreset("a", { name: "A2" });
    store().updatePreset("b", { description: "d" });
    expect(store().presets).toMatchObject([
      { name: "A2", group: "audio" },
      { name: "B", description: "d", group: "custom" },
    ]);
    const before = store().presets;
    store().updatePreset("nobody", { name: "x" });
    store().duplicatePreset("nobody");
    store().deletePreset("nobody");
    expect(store().presets).toBe(before);
    store().deletePreset("a");
    expect(names(store().presets)).toEqual(["B"]);
  });
});

describe("stored and imported presets", () => {
  it("loads the built-ins followed by the stored user presets, dropping stored built-ins", () => {
    const stored = [
      { ...builtInPresets[0], name: "Edited built-in" },
      { id: "u1", name: "Mine", description: "d", isBuiltIn: false, args: ["-x"], extra: 1 },
      { id: "u2", name: "Grouped", description: "", isBuiltIn: false, args: [], group: "audio" },
    ];
    const presets = presetsFromStored(stored)!;
    expect(presets).toHaveLength(22);
    expect(presets.slice(0, 20)).toEqual(builtInPresets);
    expect(presets.slice(20)).toEqual([
      {
        id: "u1",
        name: "Mine",
        description: "d",
        isBuiltIn: false,
        args: ["-x"],
        extra: 1,
        group: "custom",
      },
      { id: "u2", name: "Grouped", description: "", isBuiltIn: false, args: [], group: "audio" },
    ]);
    expect(presetsFromStored({ presets: [] })).toBeUndefined();
  });

  it.each([
    [
      { id: "x", name: "N", args: ["-f", 5, "best"], isBuiltIn: true },
      { name: "N", description: "", args: ["-f", "best"] },
    ],
    [
      { name: 7, args: "-x" },
      { name: "New Preset", description: "", args: [] },
    ],
    [
      { name: "G", args: [], group: "weird" },
      { name: "G", group: "weird" },
    ],
  ])("imports %j as a user preset", (entry, expected) => {
    const [imported] = presetsFromImport([entry]);
    expect(imported).toMatchObject({ ...expected, isBuiltIn: false });
    expect("id" in imported).toBe(false);
  });

  it("skips import elements that are not objects and ignores a file that is no list", () => {
    expect(presetsFromImport([1, "x", null, [], { name: "ok", args: [] }])).toHaveLength(1);
    expect(presetsFromImport({ name: "x" })).toEqual([]);
  });
});
