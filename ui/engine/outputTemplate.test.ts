import {
  fieldGuardArgs,
  folderWithin,
  LEADING_DOT_GUARD,
  normalizeOutputTemplate,
  templateGuard,
  templateLeavesFolder,
  templateRefusedReason,
  unhiddenTemplate,
} from "./outputTemplate";

describe("where an output template can lead", () => {
  it.each([
    ["climbs with '..' around a field", "../.config/autostart/%(ext)s/../evil.desktop"],
    ["an absolute path", "/home/u/.bashrc"],
    ["the home folder", "~/.bashrc"],
    ["an environment variable", "$HOME/.bashrc"],
    ["a '..' folder at the end", "%(title)s/.."],
    ["a file name of a cut field alone, with '%(ext)s' in a folder", "%(ext)s/%(uploader.:2)s"],
  ])("refuses %s", (_case, template) => {
    expect(templateGuard(template)).toEqual({ leaves: true, cause: { kind: "outside" } });
  });

  // Every form of yt-dlp's template language beyond a plain field: any of them can make a folder
  // name "..", from the template's own text or from a site's value.
  it.each([
    ["a slice from the start", "%(uploader.:2)s/x", "%(uploader.:2)s"],
    ["a slice from the end", "%(uploader.-2:)s/x", "%(uploader.-2:)s"],
    ["a slice with a step", "%(uploader.:2:1)s/x", "%(uploader.:2:1)s"],
    ["a negative index, twice", "%(uploader.-1)s%(uploader.-1)s/x", "%(uploader.-1)s"],
    ["an index", "%(uploader.0)s/x", "%(uploader.0)s"],
    ["a field of a field", "%(formats.0.format_id)s/x", "%(formats.0.format_id)s"],
    ["a set of fields", "%(.{uploader,channel})s/x", "%(.{uploader,channel})s"],
    ["alternatives", "%(uploader,channel)s/x", "%(uploader,channel)s"],
    ["a default", "%(nope|..)s/x", "%(nope|..)s"],
    ["an empty default", ".%(nope|)s./x", "%(nope|)s"],
    ["a replacement", "%(title&..|)s/x", "%(title&..|)s"],
    ["a date format", "%(upload_date>%Y)s/x", "%(upload_date>%Y)s"],
    ["a date format of dots", "%(epoch>..)s/x", "%(epoch>..)s"],
    ["arithmetic", "%(duration-1)d/x", "%(duration-1)d"],
    ["a negated number", "%(-duration)d/x", "%(-duration)d"],
    ["JSON", "%(uploader)j/x", "%(uploader)j"],
    ["a list", "%(uploader)l/x", "%(uploader)l"],
    ["a quoted text", "%(uploader)q/x", "%(uploader)q"],
    ["HTML", "%(uploader)h/x", "%(uploader)h"],
    ["a Unicode normal form", "%(uploader)+U/x", "%(uploader)+U"],
    ["yt-dlp's own cleaning", "%(uploader)S/x", "%(uploader)S"],
    ["a first character", "%(uploader)c/x", "%(uploader)c"],
    ["a decimal suffix", "%(uploader)D/x", "%(uploader)D"],
    ["a Python form", "%(uploader)r/x", "%(uploader)r"],
    ["a padded text", "%(uploader)5s/x", "%(uploader)5s"],
    ["a cut to nothing", "%(title).0s../x", "%(title).0s"],
    ["a byte cut that can drop a whole character", ".%(title).1B./x", "%(title).1B"],
    ["a number in another base", "%(duration)x/x", "%(duration)x"],
  ])("refuses %s in a folder name", (_case, template, piece) => {
    expect(templateGuard(template)).toEqual({ leaves: true, cause: { kind: "folder", piece } });
  });

  it.each([
    ["in the middle", "Music/$HOME/x", "$HOME"],
    ["in braces", "%(title)s ${XDG_CONFIG_HOME}", "${XDG_CONFIG_HOME}"],
    ["inside a field's default", "%(nope|$HOME)s", "$HOME"],
  ])("refuses an environment variable %s", (_case, template, piece) => {
    expect(templateGuard(template)).toEqual({
      leaves: true,
      cause: { kind: "environment", piece },
    });
  });

  it.each([
    ["the default name", "%(title)s [video] [0b7c2c6e-3f1a-4d2b-9c8e-1a2b3c4d5e6f].%(ext)s", []],
    ["a title and its extension", "%(title)s.%(ext)s", []],
    ["a title cut by bytes", "%(title).150B [%(id)s].%(ext)s", []],
    ["dots between fields", "%(title)s..%(ext)s", []],
    ["a number folder", "%(playlist_index)03d/%(title)s.%(ext)s", []],
    ["a hidden folder of its own", ".clips/%(title)s.%(ext)s", []],
    ["three dots", ".../%(title)s.%(ext)s", []],
    ["dots inside a name", "a..b/%(title)s.%(ext)s", []],
    ["a literal percent", "100%%/%(title)s.%(ext)s", []],
    ["a field written as literal text", "%%(uploader.:2)s/%(title)s.%(ext)s", []],
    ["a '$' without a name", "Price $ list/%(title)s.%(ext)s", []],
    ["a folder with text around a field", "by %(uploader)s/%(title)s.%(ext)s", []],
    ["dots around a field cut by bytes", ".%(title).4B./x.%(ext)s", []],
    ["a slice in the file name", "%(uploader)s - %(title.:20)s.%(ext)s", []],
    ["a date in the file name", "%(upload_date>%Y-%m-%d)s %(title)s.%(ext)s", []],
    ["a default in the file name", "%(uploader|Unknown)s - %(title)s.%(ext)s", []],
    ["an uploader folder", "%(uploader)s/%(title)s.%(ext)s", ["uploader"]],
    ["an uploader folder cut to 50 characters", "%(uploader).50s/x.%(ext)s", ["uploader"]],
    ["two fields as one folder", "%(uploader)s%(channel)s/x.%(ext)s", ["uploader", "channel"]],
    ["a field and a dot", "%(title)s./x", ["title"]],
    ["a file name of a date and an extension", "%(upload_date>%Y)s.%(ext)s", ["ext"]],
    ["a title cut by bytes as a folder", "%(title).150B/x.%(ext)s", ["title"]],
  ])("keeps %s inside, guarding the site's values of %j", (_case, template, fields) => {
    expect(templateGuard(template)).toEqual({ leaves: false, guardedFields: fields });
  });
});

describe("the placeholder of a field the page lacks", () => {
  // yt-dlp puts the preset's "--output-na-placeholder" for a missing field: "" makes "%(album)s/x"
  // the absolute "/x", ".." makes it climb. A field yt-dlp always fills, guarded, keeps a name.
  it.each<[string, string, string, true | string[]]>([
    ["an empty one before a folder of a field", "", "%(album)s/%(title)s.%(ext)s", true],
    ["dots before a folder of fields", "..", "%(playlist)s%(album)s/%(title)s.%(ext)s", true],
    ["one dot, with a dot of the template's own", ".", "%(album)s./%(title)s.%(ext)s", true],
    ["an empty one before a number folder", "", "%(playlist_index)03d/%(title)s.%(ext)s", true],
    ["an empty one in a file name", "", "%(album)s.%(ext)s", ["ext"]],
    ["an empty one beside literal text", "", "by %(album)s/%(title)s.%(ext)s", []],
    ["an empty one beside the id", "", "%(id)s%(album)s/x.%(ext)s", ["id", "album"]],
    ["an empty one with fields yt-dlp always fills", "", "%(title)s/%(id)s.%(ext)s", ["title"]],
    ["an empty one for a field with a default", "", "x/%(album|Singles)s.%(ext)s", ["ext"]],
    ["text", "unknown", "%(album)s/%(title)s.%(ext)s", ["album"]],
    ["yt-dlp's own", "NA", "%(album)s/%(title)s.%(ext)s", ["album"]],
  ])("%s", (_case, placeholder, template, fields) => {
    expect(templateGuard(template, placeholder)).toEqual(
      fields === true
        ? { leaves: true, cause: { kind: "placeholder", placeholder } }
        : { leaves: false, guardedFields: fields },
    );
  });
});

describe("a file name that is never hidden", () => {
  // A name begins with a field whose value the guard keeps from beginning with a dot, or with a
  // form that never begins with one; anything else gets "_" first.
  it.each<[string, string, string, string[]]>([
    ["the title", "%(filename_title).150B [video] [x].%(ext)s", "", ["filename_title"]],
    ["a folder, then the title", "%(uploader)s/%(title).50s.%(ext)s", "", ["title"]],
    [
      "the first of several fields",
      "%(uploader,channel)s - x.%(ext)s",
      "",
      ["uploader", "channel"],
    ],
    ["a number", "%(playlist_index)03d - %(title)s.%(ext)s", "", []],
    ["a number in a hidden folder", ".clips/%(autonumber)05d.%(ext)s", "", []],
    ["a date", "%(upload_date>%Y-%m-%d)s %(title)s.%(ext)s", "", []],
    ["text", "Clip %(title)s.%(ext)s", "", []],
    ["text that begins with a dot", ".%(title)s.%(ext)s", "_.%(title)s.%(ext)s", []],
    ["a dot after a hidden folder", ".clips/.%(id)s.%(ext)s", ".clips/_.%(id)s.%(ext)s", []],
    ["the end of a field", "%(title.-5:)s.%(ext)s", "_%(title.-5:)s.%(ext)s", []],
    ["a default", "%(nope|.x)s.%(ext)s", "_%(nope|.x)s.%(ext)s", []],
    ["an empty default", "%(nope|)s.%(ext)s", "_%(nope|)s.%(ext)s", []],
    ["a slash in a field's default", "a/%(nope|x/y)s.%(ext)s", "a/_%(nope|x/y)s.%(ext)s", []],
    ["a date format that begins with a dot", "%(epoch>.%Y)s.%(ext)s", "_%(epoch>.%Y)s.%(ext)s", []],
    ["a time zone, which may be empty", "%(epoch>%Z.x)s.%(ext)s", "_%(epoch>%Z.x)s.%(ext)s", []],
    ["a byte cut that can drop a character", "%(title).1B.%(ext)s", "_%(title).1B.%(ext)s", []],
    ["a conversion", "%(title)j.%(ext)s", "_%(title)j.%(ext)s", []],
  ])("with %s first", (_case, template, marked, fields) => {
    expect(unhiddenTemplate(template)).toEqual({
      template: marked || template,
      guardedFields: fields,
    });
  });
});

describe("normalizeOutputTemplate", () => {
  it.each([
    ["%(uploader)s/%(title)s", "%(uploader)s/%(title)s.%(ext)s"],
    ["  %(title)s.%(EXT)s ", "%(title)s.%(EXT)s"],
    ["   ", ""],
  ])("%j → %j", (input, expected) => {
    expect(normalizeOutputTemplate(input)).toBe(expected);
  });
});

describe("a template from a shared file or a preset", () => {
  it.each([
    ["a slice in a folder", "%(uploader.:2)s/home/.config/autostart/%(title)s", true],
    ["a file name the engine ends with its extension", "%(uploader)s/%(title.:40)s", false],
    ["a file name of dots alone, with its extension in a folder", "%(ext)s/..", true],
  ])("is judged as the engine runs it: %s", (_case, template, leaves) => {
    expect(templateLeavesFolder(template)).toBe(leaves);
  });
});

describe("the failure text of a refused template", () => {
  it.each([
    [
      "one that points outside",
      "../x.%(ext)s",
      { kind: "outside" as const },
      'Refused: the filename template "../x.%(ext)s" points outside the download folder.',
    ],
    [
      "one with a slice in a folder name",
      " %(uploader.:2)s/x.%(ext)s ",
      { kind: "folder" as const, piece: "%(uploader.:2)s" },
      'Refused: the filename template "%(uploader.:2)s/x.%(ext)s" uses "%(uploader.:2)s" in a ' +
        "folder name. A folder name may hold only text and plain fields such as %(uploader)s.",
    ],
    [
      "one that reads the environment",
      "a/$HOME/x",
      { kind: "environment" as const, piece: "$HOME" },
      'Refused: the filename template "a/$HOME/x" uses "$HOME", which yt-dlp fills in from ' +
        "the environment.",
    ],
  ])("names %s", (_case, template, cause, text) => {
    expect(templateRefusedReason(template, cause)).toBe(text);
  });
});

describe("the options that guard a template's fields", () => {
  it("makes each field a text, then puts '_' before a value that could begin with a dot", () => {
    expect(fieldGuardArgs(["uploader", "ext"])).toEqual([
      "--parse-metadata",
      "video:%(uploader|)s:(?s)(?P<uploader>.+)",
      "--parse-metadata",
      "video:%(ext|)s:(?s)(?P<ext>.+)",
      "--replace-in-metadata",
      "video:uploader,ext",
      LEADING_DOT_GUARD,
      "_",
      "--no-write-playlist-metafiles",
    ]);
  });

  it("adds nothing without fields", () => {
    expect(fieldGuardArgs([])).toEqual([]);
  });

  // The same look-ahead in JavaScript: which values get the "_".
  it.each([
    ["..", true],
    [".hidden", true],
    ["\t..", true],
    ["?..", true],
    ["€..", true],
    ["\u2025", true],
    ["\uff0e.", true],
    ["- .x", true],
    ["Ann", false],
    ["Ann.", false],
    ["日本", false],
    ["(Official)", false],
  ])("guards %j: %s", (value, guarded) => {
    expect(new RegExp(LEADING_DOT_GUARD).test(value)).toBe(guarded);
  });
});

describe("folders inside the user's folders", () => {
  const chosen = ["/home/u/Downloads", "/media/disk/Clips/"];
  it.each([
    ["the folder itself", "/home/u/Downloads", "/home/u/Downloads"],
    ["a folder below it", "/home/u/Downloads/Music/", "/home/u/Downloads/Music"],
    ["one that climbs back in", "/home/u/Downloads/x/../y", "/home/u/Downloads/y"],
    ["another chosen folder", "/media/disk/Clips/a", "/media/disk/Clips/a"],
    ["one that climbs out", "/home/u/Downloads/../.config/autostart", undefined],
    ["a folder beside it with the same start", "/home/u/Downloads-old", undefined],
    ["the home folder", "~/Downloads", undefined],
    ["a relative folder", "Downloads/x", undefined],
    ["a folder elsewhere", "/etc", undefined],
    ["an empty text", "", undefined],
  ])("%s", (_case, folder, kept) => {
    expect(folderWithin(folder, chosen)).toBe(kept);
  });
});
