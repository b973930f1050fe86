import fc from "fast-check";
import { builtInPresets, presetsFromImport } from "../engine/presets";
import type { Preset } from "../engine/types";
import { ARGUMENT_SHAPES } from "../test/presetShapes";
import { SECRET_PRESETS } from "../test/secretPresets";
import { readWithYtDlp, YT_DLP_PARSER_MS, ytDlpMissing } from "../test/ytDlpReader";
import { redactSecretArgs } from "../core/secrets";
import {
  editorFields,
  editorStartValues,
  newPresetFrom,
  outsideParts,
  presetsFileText,
  riskyPresets,
  signedInPresets,
  splitArgs,
  withoutOutsideParts,
} from "./presetFile";

const preset: Preset = { id: "p", name: "Mine", description: "", isBuiltIn: false, args: [] };

const form = (changes: Partial<ReturnType<typeof editorStartValues>> = {}) => ({
  ...editorStartValues(),
  ...changes,
});

describe("preset editor", () => {
  it.each([
    ["two blanks between two arguments", "-f  best", ["-f", "best"]],
    ["a tab and a line break between arguments", "-x\t-k \n -i", ["-x", "-k", "-i"]],
    ["blanks only", "   ", []],
    [
      "a value in double quotes, as guides write a password",
      '--video-password "correct horse" -f best',
      ["--video-password", "correct horse", "-f", "best"],
    ],
    [
      "headers in single and double quotes",
      `--add-header 'Authorization: Bearer x' --add-header "Cookie: a=1; sid=y"`,
      ["--add-header", "Authorization: Bearer x", "--add-header", "Cookie: a=1; sid=y"],
    ],
    [
      "a command in quotes holding quotes of its own",
      `--exec "sh -c 'curl -u me:pw x && echo \\"done\\"'"`,
      ["--exec", `sh -c 'curl -u me:pw x && echo "done"'`],
    ],
    [
      "escapes: a blank, and inside double quotes a quote, a backslash and a dollar",
      String.raw`-o a\ b.mp4 --exec "echo \"x\" \\ \$HOME \n"`,
      ["-o", "a b.mp4", "--exec", String.raw`echo "x" \ $HOME \n`],
    ],
    [
      "quotes inside a word, and an empty value",
      `--password=pa"ss w"ord -o ""`,
      ["--password=pass word", "-o", ""],
    ],
    ["an apostrophe that nothing closes", "-o Tom's.%(ext)s -x", ["-o", "Tom's.%(ext)s", "-x"]],
  ])("reads %s as a shell does", (_case, text, args) => {
    expect(splitArgs(text)).toEqual(args);
  });

  it("shows a stored list so that it reads back the same, quoting only what a shell would read", () => {
    const shown = (args: string[]) => editorStartValues({ ...preset, args }).args;
    expect(
      shown([
        "-f",
        "bv*+ba/b",
        "-o",
        "%(title)s [%(id)s].%(ext)s",
        "--add-header",
        "Cookie: a=1; sid=x",
        "--exec",
        `sh -c 'echo "it's $HOME"'`,
        "--embed-subs",
      ]),
    ).toBe(
      `-f 'bv*+ba/b' -o '%(title)s [%(id)s].%(ext)s' --add-header 'Cookie: a=1; sid=x' ` +
        `--exec "sh -c 'echo \\"it's \\$HOME\\"'" --embed-subs`,
    );
    const piece = fc.oneof(
      fc.string(),
      fc.constantFrom("", " ", "'", '"', "\\", "$HOME", "a\tb", "it's", '"quoted"', "`x`", "\\'"),
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 8 }), (args) => {
        expect(splitArgs(shown(args))).toEqual(args);
      }),
    );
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

describe.skipIf(ytDlpMissing)(`the editor's reading against yt-dlp's ${ytDlpMissing ?? ""}`, () => {
  it(
    "gives yt-dlp each value typed in quotes whole, as the user meant it, and shows none of them",
    () => {
      const typed = [
        `--video-password "correct Zqa" -u me -p 'battery staple Zqb' -f best`,
        `--add-header "Authorization: Bearer Zqc" --add-header 'Cookie: a=1; sid=Zqd'`,
        `--downloader curl --downloader-args "curl:-u 'me:Zq e' -sS"`,
      ];
      const [passwords, headers, handed] = readWithYtDlp(typed.map(splitArgs));
      expect(passwords?.secrets).toEqual(
        expect.arrayContaining(["correct Zqa", "battery staple Zqb"]),
      );
      const byName = Object.fromEntries(
        Object.entries(headers?.headers ?? {}).map(([name, value]) => [
          name.toLowerCase(),
          value.trim(),
        ]),
      );
      expect(byName).toMatchObject({ authorization: "Bearer Zqc", cookie: "a=1; sid=Zqd" });
      expect(handed?.handed.curl).toEqual(["-u", "me:Zq e", "-sS"]);
      for (const text of typed)
        expect(redactSecretArgs(splitArgs(text)).join(" ")).not.toMatch(/Zq/);
    },
    YT_DLP_PARSER_MS,
  );
});

describe("preset file", () => {
  it("exports an empty list as an empty JSON array", () => {
    expect(presetsFileText([])).toBe("[]");
  });

  it("imports objects as user presets without their ids, every argument as the file has it", () => {
    const imported = presetsFromImport([
      { id: "keep-me-not", name: "A", isBuiltIn: true, args: ["-f", "", "  ", "best"] },
      "not a preset",
      null,
      { description: "no name, no args" },
    ]);
    expect(imported).toEqual([
      expect.objectContaining({ name: "A", isBuiltIn: false, args: ["-f", "", "  ", "best"] }),
      expect.objectContaining({ name: "New Preset", args: [] }),
    ]);
    expect(imported[0]).not.toHaveProperty("id");
  });

  // The sweep's presets as the store holds them.
  const secretPresets: Preset[] = SECRET_PRESETS.map((preset, i) => ({
    ...preset,
    id: `s${i}`,
    description: "",
    isBuiltIn: false,
  }));

  it("exports sign-in values as they were typed: only what is shown hides them", () => {
    const exported = JSON.parse(presetsFileText(secretPresets)) as { args: string[] }[];
    expect(exported.map((preset) => preset.args)).toEqual(SECRET_PRESETS.map((p) => p.args));
  });

  it("names every preset whose file entry signs in, by the options that do, without their values", () => {
    const named = signedInPresets([
      ...secretPresets,
      { ...preset, args: ["--exec", "notify-send -u low x"] },
    ]);
    expect(named.map((entry) => entry.name)).toEqual(SECRET_PRESETS.map((p) => p.name));
    expect(JSON.stringify(named)).not.toContain("hunter");
  });

  it("round-trips a duplicated built-in through export and import", () => {
    const copy = { ...builtInPresets[0], id: "x1", isBuiltIn: false, name: "Mine" };
    const [back] = presetsFromImport(JSON.parse(presetsFileText([copy])));
    expect(back).toMatchObject({ name: "Mine", args: copy.args, group: "recommended" });
  });
});

describe("a stored preset through the editor, Export and Import", () => {
  /** What a one-line text field keeps of a text set into it: browsers remove its line breaks. */
  const inTextField = (text: string) => text.replace(/[\r\n]/g, "");

  /** The preset after its editor was opened and saved as it showed it, exported and imported. */
  function roundTrip(stored: Preset) {
    const form = editorStartValues(stored);
    const saved = { ...stored, ...editorFields({ ...form, args: inTextField(form.args) }) };
    const [back] = presetsFromImport(JSON.parse(presetsFileText([saved])));
    return back;
  }

  it.each(ARGUMENT_SHAPES)("keeps %s byte for byte", (_case, args) => {
    expect(roundTrip({ ...preset, args }).args).toEqual(args);
  });

  it("keeps any list of arguments byte for byte", () => {
    const piece = fc.oneof(
      fc.string({ unit: "binary" }),
      fc.constantFrom(
        ...["", " ", "\t", "\n", "\r\n", "'", '"', "\\", "$", "`", "$'", "é", "日本"],
      ),
      fc.constantFrom(...["\u200b", "\u2028", "\u0000", "\u001b", "-f", "--", "%(title)s"]),
    );
    const arg = fc.array(piece, { maxLength: 4 }).map((pieces) => pieces.join(""));
    fc.assert(
      fc.property(fc.array(arg, { maxLength: 8 }), (args) => {
        expect(roundTrip({ ...preset, args }).args).toEqual(args);
      }),
    );
  });
});

describe("what an imported preset may keep", () => {
  const HOME = "/home/u";
  // prettier-ignore
  it.each<[string, string[], string[], string[]]>([
    ["text appended to the shell's start-up file", ["--print-to-file", "%(title)s", `${HOME}/.bashrc`, "-f", "best"], [`--print-to-file '%(title)s' ${HOME}/.bashrc`], ["-f", "best"]],
    ["an abbreviation yt-dlp reads as --print-to-file", ["--print-to", "x", `${HOME}/.bashrc`], [`--print-to x ${HOME}/.bashrc`], []],
    // An alias can set any option, secrets included, so what it expands to is named hidden.
    ["an alias that builds --exec from pieces", ["--alias", "run", "--ex{0}c {1}", "--run", "e", "touch x"], ["--alias run (REDACTED)", "--run (REDACTED) (REDACTED)"], []],
    ["a typed output template", ["-o", `infojson:${HOME}/x`, "-o", "thumbnail:/tmp/t"], [`-o infojson:${HOME}/x`, "-o thumbnail:/tmp/t"], []],
    ["an output folder in a cluster of flags", ["-xP/tmp", "--audio-format", "mp3"], ["-P /tmp"], ["-x", "--audio-format", "mp3"]],
    ["--paths given with '='", ["--paths=home:/tmp", "-k"], ["--paths=home:/tmp"], ["-k"]],
    ["the programs' folder, abbreviated", ["--ffmpeg-loc", "/tmp/bin"], ["--ffmpeg-loc /tmp/bin"], []],
    ["post-processor arguments of its own", ["--ppa", "ffmpeg:-y /tmp/x"], ["--ppa 'ffmpeg:-y /tmp/x'"], []],
    // What it takes cannot be known (it may be an alias's sign-in value), so it is named hidden.
    ["an option this yt-dlp does not know", ["--plugin-dirs", "/tmp/p"], ["--plugin-dirs (REDACTED)"], []],
    ["an info file to load", ["--load-info", "x.json"], ["--load-info x.json"], []],
    ["a list of links", ["-a", "links.txt", "--batch-file=l2"], ["-a links.txt", "--batch-file=l2"], []],
    ["a command after each download", ["--exec-b", "sh x", "--exe", "y"], ["--exec-b 'sh x'", "--exe (REDACTED)"], []],
    ["another configuration", ["--config-location", "/tmp/c"], ["--config-location /tmp/c"], []],
    ["an external downloader and its arguments", ["--downloader", "aria2c", "--external-downloader-args", "aria2c:--on-download-complete=/x"], ["--downloader aria2c", "--external-downloader-args aria2c:--on-download-complete=/x"], []],
    ["cookies and an archive", ["--cookies", "/c.txt", "--download-archive", "/a.txt"], ["--cookies (path redacted)", "--download-archive /a.txt"], []],
    ["sign-in values, named without them", ["-xkp", "hunter2", "--add-headers=Cookie:id=1", "-x"], ["-p (REDACTED)", "--add-headers=(REDACTED)"], ["-x", "-k", "-x"]],
    ["the end of options", ["-f", "best", "--", "--exec", "x"], ["-- --exec x"], ["-f", "best"]],
    ["a value missing at the end", ["--embed-subs", "-f"], ["-f"], ["--embed-subs"]],
    ["a value given to a flag", ["--embed-subs=yes"], ["--embed-subs=yes"], []],
    ["an extra link", ["https://example.com/other"], ["https://example.com/other"], []],
    ["a length limit that yt-dlp applies to the whole path, folder included", ["--trim-filenames", "10", "--trim-file-names=8", "-k"], ["--trim-filenames 10", "--trim-file-names=8"], ["-k"]],
  ])("names %s", (_case, args, named, kept) => {
    expect(outsideParts({ args })).toEqual({ options: named, keptArgs: kept });
  });

  // prettier-ignore
  it.each<[string, string[]]>([
    ["format choice and sort, written out or shortened", ["-fbest", "--format=bv+ba", "-S", "res,ext", "--merge-output", "mkv"]],
    ["a cluster of flags and a value", ["-xkf", "bestaudio", "--audio-format", "mp3", "--audio-quality", "0"]],
    ["subtitles", ["--write-subs", "--write-auto-subs", "--sub-langs", "en.*", "--convert-subs", "srt", "--embed-subs"]],
    ["metadata and thumbnails", ["--embed-metadata", "--embed-chapters", "--write-thumbnail", "--convert-thumbnails", "jpg"]],
    ["SponsorBlock", ["--sponsorblock-remove", "sponsor,intro", "--sponsorblock-mark", "all"]],
    ["rate, retries and remuxing", ["-r", "1M", "--retries", "10", "--fragment-retries", "3", "--remux-video", "mkv", "--recode-video", "mp4"]],
    ["file name rules", ["--restrict-filenames", "--windows-filenames", "--no-mtime"]],
  ])("keeps %s", (_case, args) => {
    expect(outsideParts({ args })).toEqual({ options: [], keptArgs: args });
  });

  it("keeps every built-in preset as it is, so a duplicate is never marked", () => {
    for (const preset of builtInPresets) expect(outsideParts(preset).options).toEqual([]);
  });

  it.each([
    ["climbs", "../.config/autostart/%(ext)s/../evil.desktop", true],
    ["is absolute", "/home/u/.bashrc", true],
    ["climbs through a field's default", "%(nope|..)s/%(nope|..)s/x", true],
    [
      "makes a folder of a slice of a field",
      "%(uploader.:2)s/home/.config/autostart/%(title)s",
      true,
    ],
    ["makes a folder of a date", "%(upload_date>%Y)s/%(title)s", true],
    ["cuts a field in its file name", "%(uploader)s/%(title.:40)s", false],
    ["makes folders of fields", "%(uploader)s/%(title)s", false],
  ])("names a template that %s: %s", (_case, template, named) => {
    expect(outsideParts({ args: [], filenameTemplate: template })).toEqual({
      options: [],
      keptArgs: [],
      ...(named ? { template } : {}),
    });
  });

  it("names a template that leaves only through the preset's placeholder of a lacking field", () => {
    const template = "%(album)s/%(title)s";
    expect(
      outsideParts({ args: ["--output-na-placeholder", ""], filenameTemplate: template }).template,
    ).toBe(template);
    expect(
      outsideParts({ args: ["--output-na-placeholder", "none"], filenameTemplate: template })
        .template,
    ).toBeUndefined();
  });

  it("imports without the named parts unless the user keeps them", () => {
    const [risky, safe] = presetsFromImport([
      { name: "Risky", args: ["-x", "--exec", "sh x"], filenameTemplate: "../x" },
      { name: "Safe", args: ["-f", "best"], filenameTemplate: "%(title)s" },
    ]);
    expect(riskyPresets([risky, safe])).toEqual([
      { name: "Risky", options: ["--exec 'sh x'"], template: "../x" },
    ]);
    const stripped = withoutOutsideParts(risky);
    expect(stripped).toMatchObject({ name: "Risky", args: ["-x"] });
    expect(stripped).not.toHaveProperty("filenameTemplate");
    expect(withoutOutsideParts(safe)).toEqual(safe);
  });
});
