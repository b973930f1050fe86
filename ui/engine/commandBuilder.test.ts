import type { NewLogEntry } from "../core/logs";
import { defaultSettings, useSettingsStore, type Settings } from "../core/settings";
import {
  ARIA2C_DOWNLOADER_ARGS,
  CHAPTER_SPLIT_NEEDS_FFMPEG,
  CHAPTER_TEMPLATE,
  NO_DOWNLOAD_FOLDER,
  SQUARE_ALBUM_ART_ARGS,
  buildYtDlpArgs,
  commandText,
  redactSecrets,
  type BuildDeps,
  type BuildResult,
  type BuildTools,
} from "./commandBuilder";
import { UNDOWNLOADABLE_LINK_MESSAGE } from "./links";
import { progressTemplates, RUN_FILE_TEMPLATES, readRunFile, runTokenOf } from "./runMarkers";
import { FILE_TITLE, FILE_TITLE_ARGS } from "./names";
import {
  fieldGuardArgs,
  FOLDER_WITH_LINE_BREAK,
  LEADING_DOT_GUARD,
  templateRefusedReason,
  type TemplateRefusal,
} from "./outputTemplate";
import { builtInPresets, findPreset } from "./presets";
import { jobSubtitlePreferences } from "./subtitles";
import type { DownloadJob, JobPatch, Preset } from "./types";
import { testJob } from "../test/jobs";

const JOB_ID = "0a1b2c3d-1111-4222-8333-444455556666";
const URL = "https://example.com/watch/1";
const YT = "https://www.youtube.com/watch?v=abc";
const DL = "/home/u/Downloads";
// yt-dlp runs in the job's own folder, with relative templates; the runner moves the finished
// files out of it.
const JOB_DIR = `${DL}/Quorvex download [${JOB_ID}]`;
const ownFolder = () => ["--no-overwrites"];

const managed: BuildTools = {
  ytDlp: { command: "local-yt-dlp", path: "/data/bin/yt-dlp", isLocal: true },
  ffmpeg: { command: "local-ffmpeg", path: "/data/bin/ffmpeg", isLocal: true },
  aria2c: { command: "local-aria2c", path: "/data/bin/aria2c", isLocal: true },
};
const system: BuildTools = {
  ytDlp: { command: "yt-dlp", path: "yt-dlp", isLocal: false },
  ffmpeg: { command: "ffmpeg", path: "ffmpeg", isLocal: false },
  aria2c: null,
};
const systemAria2c: BuildTools = {
  ...system,
  aria2c: { command: "aria2c", path: "/usr/bin/aria2c", isLocal: false },
};

const FFMPEG = ["--ffmpeg-location", "/data/bin"];
const ARIA = [
  "--external-downloader",
  "/data/bin/aria2c",
  "--external-downloader",
  "dash,m3u8:native",
  "--external-downloader-args",
  ARIA2C_DOWNLOADER_ARGS,
];
const CACHE = ["--cache-dir", "/data/cache/yt-dlp"];
// Each run's word is random; here it is this one.
const WORD = "5f1c0e9a2b7d4c3e8a6f0b1d";
vi.mock("./runMarkers", async (original) => ({
  ...(await original<typeof import("./runMarkers")>()),
  newRunToken: () => WORD,
}));
const FIXED = [
  "--ignore-config",
  "--newline",
  "--no-colors",
  "--no-playlist",
  ...RUN_FILE_TEMPLATES.flatMap((template) => [
    "--print-to-file",
    template,
    `/data/cache/runs/${JOB_ID}.txt`,
  ]),
  ...progressTemplates(WORD).flatMap((template) => ["--progress-template", template]),
];
// A name that begins with the title never begins with a dot.
const TITLE_GUARD = fieldGuardArgs(["filename_title"]);
const videoOut = () => [
  ...FILE_TITLE_ARGS,
  "-o",
  `${FILE_TITLE} [video] [${JOB_ID}].%(ext)s`,
  ...TITLE_GUARD,
];
const audioOut = [
  ...FILE_TITLE_ARGS,
  "-o",
  `${FILE_TITLE} [audio] [${JOB_ID}].%(ext)s`,
  ...TITLE_GUARD,
];

function makeJob(patch: Partial<DownloadJob> = {}): DownloadJob {
  return testJob({
    id: JOB_ID,
    url: URL,
    status: "Downloading",
    statusDetail: "Preparing download",
    ...patch,
  });
}

function makeSettings(patch: Partial<Settings> = {}): Settings {
  return { ...defaultSettings, defaultDownloadDir: DL, ...patch };
}

interface Harness {
  deps: BuildDeps;
  logs: NewLogEntry[];
  patches: JobPatch[];
}

function harness(overrides: Partial<BuildDeps> = {}): Harness {
  const logs: NewLogEntry[] = [];
  const patches: JobPatch[] = [];
  const deps: BuildDeps = {
    addLog: (entry) => logs.push(entry),
    updateJob: (_id, patch) => patches.push(patch),
    probeMediaMetadata: async () => ({
      hasManualSubtitles: false,
      hasAutoSubtitles: false,
      availableSubtitleLanguages: [],
    }),
    getAppPaths: async () => ({ ytdlpCacheDir: "/data/cache/yt-dlp" }),
    downloadsFolder: async () => "",
    ytDlpArchivePath: async () => "/data/download-archive/yt-dlp.txt",
    watchlistArchivePath: async (id) => `/data/download-archive/watchlist-${id}.txt`,
    outputMarkerFile: async (id) => `/data/cache/runs/${id}.txt`,
    ...overrides,
  };
  return { deps, logs, patches };
}

const presetById = (id: string): Preset => findPreset(builtInPresets, id)!;

async function build(
  options: {
    job?: Partial<DownloadJob>;
    preset?: Preset;
    settings?: Partial<Settings>;
    tools?: BuildTools;
  } = {},
  h = harness(),
): Promise<BuildResult> {
  const job = makeJob(options.job);
  const preset = options.preset ?? presetById(job.presetId);
  const presets = options.preset ? [options.preset] : builtInPresets;
  return buildYtDlpArgs(
    job,
    preset,
    jobSubtitlePreferences(job, presets),
    makeSettings(options.settings),
    options.tools ?? managed,
    h.deps,
  );
}

const customPreset = (patch: Partial<Preset>): Preset => ({
  id: "mine",
  name: "Mine",
  description: "",
  isBuiltIn: false,
  args: ["-f", "bestaudio"],
  ...patch,
});

afterEach(() => {
  useSettingsStore.getState().updateSettings({ cookiesFilePath: "" });
});

describe("buildYtDlpArgs argument lists", () => {
  // prettier-ignore
  it.each<[string, Parameters<typeof build>[0], string[]]>([
    [
      "default preset, default settings, managed tools: aria2c waits for the user's choice",
      {},
      ["-f", "bestvideo+bestaudio/best", ...FFMPEG, ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "managed aria2c switched on",
      { settings: { aria2Enabled: true } },
      ["-f", "bestvideo+bestaudio/best", ...FFMPEG, ...ARIA, ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "tools only on the system PATH: aria2c switched on, by its full path",
      { tools: systemAria2c, settings: { aria2Enabled: true } },
      [
        "-f", "bestvideo+bestaudio/best",
        "--external-downloader", "/usr/bin/aria2c", "--external-downloader", "dash,m3u8:native",
        "--external-downloader-args", "aria2c:-x 16 -s 16 -k 1M --summary-interval=1",
        ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "the system's aria2c switched off",
      { tools: systemAria2c, settings: { aria2Enabled: false } },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "no aria2c anywhere",
      { tools: system },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "audio preset gets the audio template",
      { job: { presetId: "audio-only" } },
      ["-f", "bestaudio", ...FFMPEG, ...audioOut, ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "a format with '+' is not audio for the template",
      { preset: customPreset({ args: ["-f", "bestaudio+bestvideo"] }) },
      ["-f", "bestaudio+bestvideo", ...FFMPEG, ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "mp3 override on the audio-only preset",
      { job: { presetId: "audio-only", overrides: { format: "mp3" } } },
      [
        "-f", "bestaudio", "-x", "--audio-format", "mp3", "--audio-quality", "0",
        ...FFMPEG, ...audioOut, ...ownFolder(), ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "mkv override drops the format selection",
      { job: { overrides: { format: "mkv" } } },
      ["--merge-output-format", "mkv", ...FFMPEG, ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "skip policy",
      { settings: { fileCollision: "skip" } },
      [
        "-f", "bestvideo+bestaudio/best", ...FFMPEG,
        ...FILE_TITLE_ARGS, "-o", `${FILE_TITLE}.%(ext)s`, ...TITLE_GUARD, ...ownFolder(), ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "overwrite policy",
      { settings: { fileCollision: "overwrite" }, tools: system },
      ["-f", "bestvideo+bestaudio/best", ...FILE_TITLE_ARGS, "-o", `${FILE_TITLE}.%(ext)s`, ...TITLE_GUARD, ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "preset template gets an extension; job folder wins",
      {
        preset: customPreset({ args: [], filenameTemplate: " %(uploader)s/%(title)s " }),
        job: { overrides: { downloadDir: "/mnt/media" } },
        tools: system,
      },
      [
        ...FILE_TITLE_ARGS, "-o", `%(uploader)s/${FILE_TITLE}.%(ext)s`,
        "--parse-metadata", "video:%(uploader|)s:(?s)(?P<uploader>.+)",
        "--parse-metadata", "video:%(filename_title|)s:(?s)(?P<filename_title>.+)",
        "--replace-in-metadata", "video:uploader,filename_title", LEADING_DOT_GUARD, "_",
        "--no-write-playlist-metafiles",
        ...ownFolder(), ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "job template wins over the preset's and keeps '%(EXT)s'",
      {
        preset: customPreset({ args: [], filenameTemplate: "%(id)s" }),
        job: { overrides: { filenameTemplate: "%(title)s.%(EXT)s" } },
        tools: system,
      },
      [...FILE_TITLE_ARGS, "-o", `${FILE_TITLE}.%(EXT)s`, ...TITLE_GUARD, ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "restart, clip range, metadata files and a speed limit",
      {
        job: { resumeBehavior: "restart", overrides: { clipStartTime: "0:30", clipEndTime: "2:15" } },
        settings: { saveMetadataFiles: true, maxSpeed: 2048 },
        tools: system,
      },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--no-continue", "--download-sections", "*0:30-2:15", "--no-embed-chapters", ...CACHE, ...FIXED,
        "--write-info-json", "--write-description", "--write-thumbnail", "--embed-metadata", "--embed-thumbnail",
        "--limit-rate", "2048K", URL,
      ],
    ],
    [
      "an invalid clip range and a zero speed limit add nothing",
      { job: { overrides: { clipStartTime: "2:00", clipEndTime: "1:00" } }, settings: { maxSpeed: 0 }, tools: system },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "downloaded-before archive comes after the markers",
      { settings: { skipDownloadedBefore: true }, tools: system },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED,
        "--download-archive", "/data/download-archive/yt-dlp.txt", URL,
      ],
    ],
    [
      "a follow's job passes only the follow archive",
      { job: { sourceRef: { watchlistId: "w1" } }, settings: { skipDownloadedBefore: true }, tools: system },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--download-archive", "/data/download-archive/watchlist-w1.txt", ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "chapters kept on media with chapters",
      { job: { hasChapters: true, overrides: { chapterMode: "preserve" } }, tools: system },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), "--embed-chapters", ...CACHE, ...FIXED, URL],
    ],
    [
      "chapters split with the managed FFmpeg",
      { job: { hasChapters: true, overrides: { chapterMode: "split" } }, settings: { aria2Enabled: false } },
      [
        "-f", "bestvideo+bestaudio/best", ...FFMPEG, ...videoOut(), ...ownFolder(),
        "--split-chapters", "-o", `chapter:${CHAPTER_TEMPLATE}`, ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "chapters split from a template that does not begin with the title",
      {
        preset: customPreset({ args: [], filenameTemplate: "%(id)s" }),
        job: { hasChapters: true, overrides: { chapterMode: "split" } },
        settings: { aria2Enabled: false },
      },
      [
        ...FFMPEG, ...FILE_TITLE_ARGS, "-o", `%(id)s.%(ext)s`, ...fieldGuardArgs(["id"]), ...ownFolder(),
        "--split-chapters", "-o", `chapter:${CHAPTER_TEMPLATE}`, ...TITLE_GUARD, ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "a template whose file name could begin with a dot begins it with '_'",
      { preset: customPreset({ args: [], filenameTemplate: ".%(title)s" }), tools: system },
      [...FILE_TITLE_ARGS, "-o", `_.${FILE_TITLE}.%(ext)s`, ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "a clip of media with chapters leaves them out, split or kept",
      {
        job: { hasChapters: true, overrides: { chapterMode: "split", clipStartTime: "0:05", clipEndTime: "0:12" } },
        tools: system,
      },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--download-sections", "*0:05-0:12", "--no-embed-chapters", ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "one entry of a page of several videos",
      { job: { overrides: { playlistItem: 3 } }, tools: system },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--playlist-items", "3", ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "chapter mode on media without chapters adds nothing",
      { job: { overrides: { chapterMode: "preserve" } }, tools: system },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "SponsorBlock marking on a YouTube link",
      { job: { url: YT }, settings: { sponsorBlockMode: "mark" }, tools: system },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--sponsorblock-mark", "sponsor,intro,outro,selfpromo,interaction", ...CACHE, ...FIXED, YT,
      ],
    ],
    [
      "SponsorBlock removal on a music link with chosen categories",
      {
        job: { url: "https://music.youtube.com/watch?v=x" },
        settings: { sponsorBlockMode: "remove", sponsorBlockCategories: ["filler", "sponsor"] },
        tools: system,
      },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(),
        "--sponsorblock-remove", "filler,sponsor", ...CACHE, ...FIXED, "https://music.youtube.com/watch?v=x",
      ],
    ],
    [
      "SponsorBlock on another site adds nothing",
      { job: { url: "https://notyoutube.com.example.org/v" }, settings: { sponsorBlockMode: "remove" }, tools: system },
      [
        "-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED,
        "https://notyoutube.com.example.org/v",
      ],
    ],
    [
      "square album art on an audio preset, thumbnail embedded once",
      {
        preset: customPreset({ group: "audio", squareAlbumArt: true }),
        settings: { saveMetadataFiles: true },
        tools: system,
      },
      [
        "-f", "bestaudio", ...audioOut, ...ownFolder(), ...CACHE, ...FIXED,
        "--write-info-json", "--write-description", "--write-thumbnail", "--embed-metadata", "--embed-thumbnail",
        "--convert-thumbnails", "jpg", "--postprocessor-args", SQUARE_ALBUM_ART_ARGS, URL,
      ],
    ],
    [
      "square album art is ignored for video",
      { preset: customPreset({ args: ["-f", "best"], squareAlbumArt: true }), tools: system },
      ["-f", "best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
    [
      "subtitles known to exist are added without probing",
      {
        job: {
          presetId: "default-subs",
          subtitleStatus: "available",
          hasManualSubtitles: true,
          availableSubtitleLanguages: ["en"],
        },
        settings: { preferredSubtitleLanguages: "de, en.*" },
        tools: system,
      },
      [
        "-f", "bestvideo+bestaudio/best", "--write-subs", "--sub-langs", "de,en.*", "--convert-subs", "srt",
        ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL,
      ],
    ],
    [
      "a link with blanks around it is passed trimmed",
      { job: { url: `  ${URL}\n` }, tools: system },
      ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...CACHE, ...FIXED, URL],
    ],
  ])("%s", async (_name, options, expected) => {
    expect(await build(options)).toMatchObject({ kind: "args", args: expected });
  });

  it("square album art postprocessor text carries two backslashes before each comma", () => {
    expect(SQUARE_ALBUM_ART_ARGS).toBe(
      "ThumbnailsConvertor+ffmpeg_o:-c:v mjpeg -vf crop=min(iw" +
        "\\\\" +
        ",ih):min(iw" +
        "\\\\" +
        ",ih)",
    );
  });

  // prettier-ignore
  it("doubles a per cent sign in the marker file's path, which yt-dlp reads as a template", async () => {
    const h = harness({ outputMarkerFile: async () => "/home/50% off/runs/job.txt" });
    const result = await build({ tools: system }, h);
    const args = result.kind === "args" ? result.args : [];
    expect(args.slice(args.indexOf("--print-to-file"), args.indexOf("--print-to-file") + 3)).toEqual([
      "--print-to-file",
      RUN_FILE_TEMPLATES[0],
      "/home/50%% off/runs/job.txt",
    ]);
  });

  it("takes the cookies file from the settings store at build time", async () => {
    useSettingsStore
      .getState()
      .updateSettings({ cookiesFilePath: "  /home/u/My Files/cookies.txt " });
    const h = harness();
    const result = await build({ tools: system, settings: { cookiesFilePath: "/stale.txt" } }, h);
    expect(result).toMatchObject({
      kind: "args",
      args: [
        "-f",
        "bestvideo+bestaudio/best",
        ...videoOut(),
        ...ownFolder(),
        ...CACHE,
        ...FIXED,
        "--cookies",
        "/home/u/My Files/cookies.txt",
        URL,
      ],
    });
    expect(h.logs.map((entry) => entry.message)).toContain(
      "Cookies file attached for this download",
    );
  });

  it("adds no cookies option for a path of blanks", async () => {
    useSettingsStore.getState().updateSettings({ cookiesFilePath: "   " });
    const result = await build({ tools: system });
    expect(result.kind === "args" && result.args.includes("--cookies")).toBe(false);
  });

  it("goes on without the cache folder when the folders cannot be had", async () => {
    const h = harness({ getAppPaths: () => Promise.reject("Failed to resolve folders") });
    expect(await build({ tools: system }, h)).toMatchObject({
      kind: "args",
      args: ["-f", "bestvideo+bestaudio/best", ...videoOut(), ...ownFolder(), ...FIXED, URL],
    });
  });

  it("fails as a whole when an archive path cannot be had", async () => {
    const h = harness({ ytDlpArchivePath: () => Promise.reject("Failed to resolve folders") });
    await expect(build({ settings: { skipDownloadedBefore: true } }, h)).rejects.toBe(
      "Failed to resolve folders",
    );
  });
});

describe("buildYtDlpArgs early ends", () => {
  it.each([
    ["file:///etc/passwd"],
    ["-o/tmp/evil"],
    ["--exec=rm -rf ~"],
    ["ftp://example.com/a.mp4"],
    ["javascript:alert(1)"],
    ["/home/u/video.mp4"],
    [""],
  ])("refuses the link %j before anything runs", async (url) => {
    const probe = vi.fn();
    const h = harness({ probeMediaMetadata: probe });
    const result = await build({ job: { url, presetId: "subtitles-only" } }, h);
    expect(result).toEqual({ kind: "fail", reason: UNDOWNLOADABLE_LINK_MESSAGE });
    expect(probe).not.toHaveBeenCalled();
    expect(h.patches).toEqual([]);
  });

  const outside: TemplateRefusal = { kind: "outside" };
  it.each<[string, string, TemplateRefusal, Parameters<typeof build>[0]]>([
    [
      "the job's own template",
      "../.config/autostart/%(ext)s/../evil.desktop",
      outside,
      { job: { overrides: { filenameTemplate: "../.config/autostart/%(ext)s/../evil.desktop" } } },
    ],
    [
      "the preset's template",
      "%(nope|..)s/%(nope|..)s/x.%(ext)s",
      { kind: "folder", piece: "%(nope|..)s" },
      { preset: customPreset({ filenameTemplate: "%(nope|..)s/%(nope|..)s/x" }) },
    ],
    [
      "an absolute template from a rule",
      "/home/u/.bashrc.%(ext)s",
      outside,
      { job: { overrides: { filenameTemplate: "/home/u/.bashrc", appliedRuleId: "r1" } } },
    ],
    [
      "a typed template whose folder is a slice of a field",
      "%(uploader.:2)s/home/.config/autostart/%(title)s.%(ext)s",
      { kind: "folder", piece: "%(uploader.:2)s" },
      {
        job: {
          overrides: {
            filenameTemplate: "%(uploader.:2)s/home/.config/autostart/%(title)s.%(ext)s",
          },
        },
      },
    ],
    [
      "a typed preset template that reads the environment",
      "Music/$XDG_CONFIG_HOME/autostart/%(title)s.%(ext)s",
      { kind: "environment", piece: "$XDG_CONFIG_HOME" },
      {
        preset: customPreset({
          filenameTemplate: "Music/$XDG_CONFIG_HOME/autostart/%(title)s.%(ext)s",
        }),
      },
    ],
  ])("refuses %s when it can lead out of the folder", async (_case, template, cause, options) => {
    expect(await build(options)).toEqual({
      kind: "fail",
      reason: templateRefusedReason(template, cause),
    });
  });

  const PUT_ELSEWHERE = "Choose the folder in Settings or in the download's options instead.";
  const UNCHECKED = "Put those options in the preset itself instead.";
  it.each<[string, string[], string | undefined, string]>([
    [
      "a thumbnail template that climbs",
      ["--write-thumbnail", "-o", "thumbnail:../../%(title)s.%(ext)s"],
      undefined,
      templateRefusedReason("thumbnail:../../%(title)s.%(ext)s"),
    ],
    [
      "a template of several types, written in capitals",
      ["--output=Subtitle,INFOJSON:/tmp/%(title)s"],
      undefined,
      templateRefusedReason("Subtitle,INFOJSON:/tmp/%(title)s"),
    ],
    [
      "a path that climbs",
      ["-P", "../.."],
      undefined,
      `Refused: the preset's "-P ../.." points outside the download folder. ${PUT_ELSEWHERE}`,
    ],
    [
      "a temporary path elsewhere",
      ["--paths", "temp:/tmp/work"],
      undefined,
      `Refused: the preset's "--paths temp:/tmp/work" points outside the download folder. ${PUT_ELSEWHERE}`,
    ],
    [
      "a path in the home folder, in a cluster",
      ["-xP~/Music"],
      undefined,
      `Refused: the preset's "-P ~/Music" points outside the download folder. ${PUT_ELSEWHERE}`,
    ],
    [
      "a path from the environment",
      ["-P", "thumbnail:$XDG_PICTURES_DIR"],
      undefined,
      `Refused: the preset's "-P thumbnail:$XDG_PICTURES_DIR" points outside the download folder. ${PUT_ELSEWHERE}`,
    ],
    [
      "an empty placeholder before a folder named by a field",
      ["--output-na-placeholder", ""],
      "%(album)s/%(title)s",
      templateRefusedReason("%(album)s/%(title)s.%(ext)s", {
        kind: "placeholder",
        placeholder: "",
      }),
    ],
    [
      "a climbing placeholder in a typed template",
      ["--output-na-placeholder", "..", "-o", "subtitle:%(playlist)s/%(title)s"],
      undefined,
      templateRefusedReason("subtitle:%(playlist)s/%(title)s", {
        kind: "placeholder",
        placeholder: "..",
      }),
    ],
    [
      "options read from a file",
      ["--config-locations", "/home/u/yt-dlp.conf"],
      undefined,
      `Refused: the preset reads more options from a file ("--config-locations /home/u/yt-dlp.conf"), where the app cannot check where yt-dlp saves files. ${UNCHECKED}`,
    ],
    [
      "an alias that names where files go",
      ["--alias", "-Q", "-o thumbnail:{0}", "-Q", "../x"],
      undefined,
      `Refused: the preset's alias "-Q" sets where yt-dlp saves files ("-o thumbnail:{0}"), which the app cannot check. ${UNCHECKED}`,
    ],
  ])("refuses a preset with %s", async (_case, args, filenameTemplate, reason) => {
    expect(await build({ preset: customPreset({ args, filenameTemplate }) })).toEqual({
      kind: "fail",
      reason,
    });
  });

  it.each<[string, string[], string | undefined]>([
    ["a thumbnail template inside", ["-o", "thumbnail:covers/%(title)s.%(ext)s"], undefined],
    [
      "a default template, which the run's own replaces",
      ["-o", "/home/u/%(title)s.%(ext)s"],
      undefined,
    ],
    ["a path inside", ["-P", "temp:work", "-P", "clips"], undefined],
    [
      "an empty placeholder with literal text in each name",
      ["--output-na-placeholder", ""],
      "by %(album)s/%(title)s",
    ],
    ["a placeholder of text", ["--output-na-placeholder", "unknown"], "%(album)s/%(title)s"],
    [
      "files the user names on purpose",
      [
        "--download-archive",
        "/home/u/seen.txt",
        "--print-to-file",
        "%(title)s",
        "/home/u/titles.txt",
      ],
      undefined,
    ],
  ])("runs a preset with %s", async (_case, args, filenameTemplate) => {
    const result = await build({ preset: customPreset({ args, filenameTemplate }) });
    expect(result).toMatchObject({ kind: "args" });
  });

  it("guards the fields a typed template's folder is named by", async () => {
    const result = await build({
      preset: customPreset({ args: ["-o", "thumbnail:%(uploader)s/%(title)s.%(ext)s"] }),
    });
    expect(result.kind === "args" && result.args.join("\n")).toContain(
      fieldGuardArgs(["filename_title", "uploader"]).join("\n"),
    );
  });

  it.each<[string, Parameters<typeof build>[0]]>([
    ["the settings' folder", { settings: { defaultDownloadDir: "/home/u/Clips\nnew" } }],
    ["the job's own folder", { job: { overrides: { downloadDir: "/home/u/Own\rfolder" } } }],
  ])("refuses %s when its path holds a line break", async (_case, options) => {
    expect(await build(options)).toEqual({ kind: "fail", reason: FOLDER_WITH_LINE_BREAK });
  });

  it("fails chapter splitting without the managed FFmpeg", async () => {
    const result = await build({
      job: { hasChapters: true, overrides: { chapterMode: "split" } },
      tools: system,
    });
    expect(result).toEqual({ kind: "fail", reason: CHAPTER_SPLIT_NEEDS_FFMPEG });
  });

  it.each<[string, Parameters<typeof build>[0], string]>([
    ["the settings' folder", {}, JOB_DIR],
    [
      "the job's own folder choice",
      { job: { overrides: { downloadDir: "/mnt/media/" } } },
      `/mnt/media/Quorvex download [${JOB_ID}]`,
    ],
    ["the root folder", { settings: { defaultDownloadDir: "/" } }, `/Quorvex download [${JOB_ID}]`],
    [
      "the folder the job's first run kept, whatever the settings say now",
      { job: { jobFolder: `/old/Quorvex download [${JOB_ID}]` } },
      `/old/Quorvex download [${JOB_ID}]`,
    ],
  ])("runs in a folder of the job's own inside %s", async (_case, options, jobFolder) => {
    const result = await build(options);
    expect(result).toMatchObject({ kind: "args", jobFolder });
  });

  // yt-dlp reads every folder in "-o" and "-P" as a template: the job's folder, whatever its
  // name, reaches it only as the working folder the runner starts it in.
  it.each([
    "%(uploader)s",
    "50%% off",
    "$HOME",
    "~",
    "Clips: work",
    "a#b",
    "'q\"",
    "dot.",
    "space ",
  ])("hands yt-dlp no folder named %s", async (name) => {
    const result = await build({ settings: { defaultDownloadDir: `/home/u/${name}` } });
    const args = result.kind === "args" ? result.args : [];
    expect(args.some((arg) => arg.includes("/home/u"))).toBe(false);
    expect(args).not.toContain("-P");
  });

  it("downloads into the user's Downloads folder until the settings name one", async () => {
    const h = harness({ downloadsFolder: async () => "/home/u/Fetched" });
    expect(await build({ settings: { defaultDownloadDir: "" } }, h)).toMatchObject({
      kind: "args",
      jobFolder: `/home/u/Fetched/Quorvex download [${JOB_ID}]`,
    });
  });

  it("fails a run that has no download folder to put its files in", async () => {
    expect(await build({ settings: { defaultDownloadDir: " " } })).toEqual({
      kind: "fail",
      reason: NO_DOWNLOAD_FOLDER,
    });
  });

  const EDIT = "Edit the preset's arguments in Presets, then retry.";
  const takesNext = (option: string) =>
    `Refused: "${option}" lacks its value, so yt-dlp would take the app's own next option for it. ${EDIT}`;
  const aLink = (arg: string) =>
    `Refused: "${arg}" is no option, and yt-dlp would read it as a link. ${EDIT}`;
  it.each<[string, string[], Parameters<typeof build>[0], string]>([
    [
      "a last option without its value",
      ["-f", "best", "--sub-langs"],
      {},
      takesNext("--sub-langs"),
    ],
    [
      "a last option without its value under a format override",
      ["--sub-langs"],
      { job: { overrides: { format: "mp3" } } },
      takesNext("--sub-langs"),
    ],
    ["a cluster whose last letter takes a value", ["-xf"], {}, takesNext("-xf")],
    [
      "an option of three values with one",
      ["--replace-in-metadata", "title"],
      {},
      `Refused: "--replace-in-metadata" lacks 2 values, so yt-dlp would take the app's own next options for them. ${EDIT}`,
    ],
    [
      "an alias whose options end without a value",
      ["--alias", "subs", "--sub-langs", "--subs"],
      {},
      takesNext("--subs"),
    ],
    [
      "an alias named as an option of yt-dlp's own",
      ["--alias", "newline", "--sub-langs {0}"],
      {},
      `Refused: "newline" is already yt-dlp's option "--newline", and an alias of that name would change what the app's own options do. ${EDIT}`,
    ],
    [
      "an alias that ends the options",
      ["--alias", "rest", "--sub-langs en --", "--rest"],
      {},
      `Refused: "rest" is an alias that holds "--", which makes yt-dlp read every argument after it as a link, the app's own options too. ${EDIT}`,
    ],
    [
      "an end of the options",
      ["-f", "best", "--"],
      {},
      `Refused: "--" makes yt-dlp read every argument after it as a link, the app's own options too. ${EDIT}`,
    ],
    ["an empty piece of a list edited by hand", ["-f", "best", ""], {}, aLink("")],
    [
      "a password an earlier editor split at its blank, named hidden",
      ["--video-password", '"correct', 'hunter1"'],
      {},
      aLink("(REDACTED)"),
    ],
    [
      "a value's pieces after it",
      ["--replace-in-metadata", "title", "_", "a", "b"],
      {},
      aLink("b"),
    ],
    [
      "a value for an option that takes none",
      ["--no-playlist=yes"],
      {},
      `Refused: "--no-playlist=yes" gives a value to an option that takes none. ${EDIT}`,
    ],
  ])("refuses a preset with %s", async (_case, args, options, reason) => {
    const result = await build({ ...options, preset: customPreset({ args }) });
    expect(result).toEqual({ kind: "fail", reason });
  });

  it("leaves a preset's value that looks like an option to it under a format override", async () => {
    const args = ["--replace-in-metadata", "title", "-f", "x"];
    const result = await build({
      preset: customPreset({ args }),
      job: { overrides: { format: "best" } },
    });
    expect(result.kind === "args" && result.args.slice(0, 6)).toEqual([
      ...args,
      "-f",
      "bestvideo+bestaudio/best",
    ]);
  });

  it("ends a subtitle-only run on media without subtitles, marking the job failed", async () => {
    const h = harness();
    const result = await build({ job: { presetId: "subtitles-only" } }, h);
    expect(result).toEqual({ kind: "ended", reason: "No subtitles available" });
    expect(h.patches.at(-1)).toEqual({
      status: "Failed",
      phase: "Resolving formats",
      statusDetail: "No subtitles available",
      resolvedSubtitleSource: "none",
    });
  });
});

describe("buildYtDlpArgs log lines", () => {
  it("keeps the cookies path out of a failed subtitle probe's log line", async () => {
    useSettingsStore.getState().updateSettings({ cookiesFilePath: "/home/u/c.txt" });
    const h = harness({
      probeMediaMetadata: () =>
        Promise.reject("FileNotFoundError: [Errno 2] No such file or directory: '/home/u/c.txt'"),
    });
    await build({ job: { presetId: "default-subs" }, tools: system }, h);
    expect(h.logs[1]).toEqual({
      level: "warn",
      message:
        "Subtitle availability probe failed: FileNotFoundError: [Errno 2] No such file or directory: '(path redacted)'",
      jobId: JOB_ID,
    });
  });

  it("explains each choice with the job's id", async () => {
    const h = harness();
    await build(
      {
        job: {
          overrides: {
            format: "mp4",
            clipStartTime: "1:00",
            chapterMode: "preserve",
            playlistItem: 2,
          },
          resumeBehavior: "restart",
        },
        settings: { skipDownloadedBefore: true, aria2Enabled: true },
      },
      h,
    );
    expect(h.logs.every((entry) => entry.jobId === JOB_ID)).toBe(true);
    expect(h.logs.map((entry) => [entry.level, entry.message])).toEqual([
      ["info", "Format override applied: bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best"],
      ["info", "Using local aria2c: /data/bin/aria2c"],
      ["info", "File collision policy: rename (unique filename per job)"],
      ["info", "Restarting paused job from the beginning"],
      ["info", "Clip range applied: 1:00-inf"],
      ["info", "Playlist item 2 of the page"],
      ["info", "Chapters of the whole media are left out of the clip"],
      ["info", "Download archive enabled"],
    ]);
  });

  it.each<[Partial<Settings>, BuildTools, string]>([
    [{}, managed, "aria2c is installed but disabled in Tools — using yt-dlp native downloader"],
    [{ aria2Enabled: true }, managed, "Using local aria2c: /data/bin/aria2c"],
    [{ aria2Enabled: true }, systemAria2c, "Using system aria2c: /usr/bin/aria2c"],
    [
      { aria2Enabled: false },
      systemAria2c,
      "aria2c is installed but disabled in Tools — using yt-dlp native downloader",
    ],
    [{}, system, "Aria2c not found in local bin — using yt-dlp native downloader"],
  ])("reports the downloader choice", async (settings, tools, message) => {
    const h = harness();
    await build({ settings, tools }, h);
    expect(h.logs.map((entry) => entry.message)).toContain(message);
  });
});

describe("command text and redaction", () => {
  it.each<[string, string[], string]>([
    [
      "plain path unquoted",
      ["-o", "/media/%(title)s.%(ext)s"],
      "/bin/yt-dlp -o /media/%(title)s.%(ext)s",
    ],
    [
      "path with a blank quoted",
      ["-o", "/my media/%(title)s.%(ext)s"],
      '/bin/yt-dlp -o "/my media/%(title)s.%(ext)s"',
    ],
    [
      "cookies path with blanks",
      ["--cookies", "/home/u/My Files/cookies.txt", URL],
      `/bin/yt-dlp --cookies (path redacted) ${URL}`,
    ],
    [
      "cookies path with a quote",
      ["--cookies", '/tmp/a"b c.txt', URL],
      `/bin/yt-dlp --cookies (path redacted) ${URL}`,
    ],
    [
      "browser cookies",
      ["--cookies-from-browser", "firefox"],
      "/bin/yt-dlp --cookies-from-browser (path redacted)",
    ],
    [
      "sign-in secrets in every form yt-dlp reads",
      [
        "--username",
        "me",
        "--password",
        "two words",
        "-u",
        "me",
        "-p",
        "pw",
        "--video-password=v p",
        "-phunter2",
        "--ap-username",
        "m",
        "--ap-password",
        "a",
        "--twofactor",
        "123456",
        "-2",
        "654321",
        "--passw=abbrev",
        "--twofac",
        "1",
        URL,
      ],
      "/bin/yt-dlp --username (REDACTED) --password (REDACTED) -u (REDACTED) -p (REDACTED) " +
        "--video-password=(REDACTED) -p(REDACTED) --ap-username (REDACTED) --ap-password (REDACTED) " +
        `--twofactor (REDACTED) -2 (REDACTED) --passw=(REDACTED) --twofac (REDACTED) ${URL}`,
    ],
    [
      "short options in clusters, the client certificate's password and signing-in headers",
      [
        "-vp",
        "pw1",
        "-vppw2",
        "-ixp",
        "pw3",
        "--client-certificate-password",
        "cc",
        "--add-headers",
        "Cookie: session=abc",
        URL,
      ],
      "/bin/yt-dlp -vp (REDACTED) -vp(REDACTED) -ixp (REDACTED) --client-certificate-password " +
        `(REDACTED) --add-headers (REDACTED) ${URL}`,
    ],
    [
      "a value yt-dlp takes for another option is no secret",
      ["-fp", "best", "-o", "-p", URL],
      `/bin/yt-dlp -fp best -o -p ${URL}`,
    ],
    [
      "options that merely look alike keep their values",
      ["--user-agent", "UA 1", "-P", "/media", "--paths", "x", "--part", "--", URL],
      `/bin/yt-dlp --user-agent "UA 1" -P /media --paths x --part -- ${URL}`,
    ],
  ])("%s", (_name, args, expected) => {
    expect(commandText("/bin/yt-dlp", args)).toBe(expected);
  });

  it("leaves the options of an ffmpeg command that begin like yt-dlp's alone", () => {
    const args = ["-i", "a.mp4", "-pix_fmt", "yuv420p", "-preset", "slow", "out.mp4"];
    expect(commandText("/usr/bin/ffmpeg", args)).toBe(
      "/usr/bin/ffmpeg -i a.mp4 -pix_fmt yuv420p -preset slow out.mp4",
    );
  });

  it.each([
    ['yt-dlp --password "a b" -u me URL', "yt-dlp --password (REDACTED) -u (REDACTED) URL"],
    [
      "yt-dlp -p secret --video-password=s2 y",
      "yt-dlp -p (REDACTED) --video-password=(REDACTED) y",
    ],
    [
      "ffmpeg -pix_fmt yuv420p -preset slow -pass 1",
      "ffmpeg -pix_fmt yuv420p -preset slow -pass 1",
    ],
    [
      "yt-dlp --ap-password\tp --twofactor 1",
      "yt-dlp --ap-password\t(REDACTED) --twofactor (REDACTED)",
    ],
    ["yt-dlp --user-agent UA -P /x --passwordless", "yt-dlp --user-agent UA -P /x --passwordless"],
    // A message or a title is no command line: its words stay.
    ["x -p secret --video-password=s2 y", "x -p secret --video-password=s2 y"],
  ])("redactSecrets(%j) hides sign-in values in a command line", (input, expected) => {
    expect(redactSecrets(input, "")).toBe(expected);
  });

  it("removes the cookies path from yt-dlp's own traceback lines", () => {
    const line =
      "FileNotFoundError: [Errno 2] No such file or directory: '/tmp/no such/cookies.txt'";
    expect(redactSecrets(line, " /tmp/no such/cookies.txt ")).toBe(
      "FileNotFoundError: [Errno 2] No such file or directory: '(path redacted)'",
    );
    expect(redactSecrets("C:\\\\Users\\\\me\\\\c.txt", "C:\\Users\\me\\c.txt")).toBe(
      "(path redacted)",
    );
    expect(redactSecrets(line, "")).toBe(line);
  });
});

// The real yt-dlp of this machine against a clip served from 127.0.0.1: the list must be
// accepted as built, progress markers and yt-dlp's own lines must arrive, the final file must be
// written to the marker file, and the follow's archive must be the one yt-dlp writes.
describe("with the real yt-dlp", () => {
  let root = "";
  let server: import("node:http").Server;
  let clipUrl = "";

  beforeAll(async () => {
    const { mkdtempSync, mkdirSync, readFileSync } = await import("node:fs");
    const { tmpdir } = await import("node:os");
    const { join } = await import("node:path");
    const { execFileSync } = await import("node:child_process");
    const { createServer } = await import("node:http");
    root = mkdtempSync(join(tmpdir(), "quorvex-builder-"));
    for (const dir of ["home", "out", "cache", "archive", "runs"]) mkdirSync(join(root, dir));
    const clip = join(root, "clip.mp4");
    // prettier-ignore
    execFileSync("ffmpeg", [
      "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-shortest", "-movflags", "+faststart", clip,
    ]);
    const body = readFileSync(clip);
    // A page whose structured data names the clip with two chapters, for the generic extractor.
    const chapterPage = () =>
      `<html><head><title>Chaptered</title><script type="application/ld+json">${JSON.stringify({
        "@context": "https://schema.org",
        "@type": "VideoObject",
        name: "Chaptered clip",
        contentUrl: clipUrl,
        duration: "PT4S",
        hasPart: [
          { "@type": "Clip", name: "Intro", startOffset: 0, endOffset: 2 },
          { "@type": "Clip", name: "Main", startOffset: 2, endOffset: 4 },
        ],
      })}</script></head><body></body></html>`;
    server = createServer((request, response) => {
      if (request.url === "/clip.mp4") {
        response.writeHead(200, { "Content-Type": "video/mp4", "Content-Length": body.length });
        response.end(body);
      } else if (request.url === "/chapters.html") {
        response.writeHead(200, { "Content-Type": "text/html" }).end(chapterPage());
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address() as import("node:net").AddressInfo;
    clipUrl = `http://127.0.0.1:${address.port}/clip.mp4`;
  }, 60000);

  afterAll(async () => {
    await new Promise((resolve) => server?.close(resolve));
    const { rmSync } = await import("node:fs");
    if (root) rmSync(root, { recursive: true, force: true });
  });

  /** Runs yt-dlp as the runner does: in the job's own folder, which the runner makes. */
  async function runYtDlp({
    args,
    jobFolder,
  }: {
    args: string[];
    jobFolder: string;
  }): Promise<{ code: number | null; stdout: string[]; stderr: string }> {
    const { spawn } = await import("node:child_process");
    const { join } = await import("node:path");
    const { mkdirSync } = await import("node:fs");
    mkdirSync(jobFolder, { recursive: true });
    return new Promise((resolve, reject) => {
      const child = spawn("yt-dlp", args, {
        cwd: jobFolder,
        env: { ...process.env, HOME: join(root, "home"), LANG: "C.UTF-8", LC_ALL: "C.UTF-8" },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let out = "";
      let err = "";
      child.stdout.on("data", (chunk) => (out += chunk));
      child.stderr.on("data", (chunk) => (err += chunk));
      child.on("error", reject);
      child.on("close", (code) =>
        resolve({ code, stdout: out.split("\n").filter(Boolean), stderr: err }),
      );
    });
  }

  async function realBuild(
    job: Partial<DownloadJob>,
    settings: Partial<Settings>,
    tools: BuildTools = system,
  ): Promise<{ args: string[]; jobFolder: string }> {
    const { join } = await import("node:path");
    const h = harness({
      getAppPaths: async () => ({ ytdlpCacheDir: join(root, "cache") }),
      ytDlpArchivePath: async () => join(root, "archive", "yt-dlp.txt"),
      watchlistArchivePath: async (id) => join(root, "archive", `watchlist-${id}.txt`),
      outputMarkerFile: async (id) => join(root, "runs", `${id}.txt`),
    });
    const result = await build(
      {
        job: { url: clipUrl, ...job },
        settings: { defaultDownloadDir: join(root, "out"), ...settings },
        tools,
      },
      h,
    );
    if (result.kind !== "args") throw new Error(`build ended: ${result.reason}`);
    return result;
  }

  it("downloads with live progress markers into the follow's archive", async () => {
    const { existsSync, readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const { splitPostprocessMarkers, YtDlpOutputParser } = await import("./parser");
    const built = await realBuild(
      { sourceRef: { watchlistId: "w1" } },
      { skipDownloadedBefore: true, maxSpeed: 400 },
    );
    const run = await runYtDlp(built);
    expect(run.code).toBe(0);
    const token = runTokenOf(built.args);
    const parser = new YtDlpOutputParser(token);
    const parsed = run.stdout.map((line) => parser.parse(line));
    const progress = parsed.flatMap((line) =>
      line?.progress === undefined ? [] : [line.progress],
    );
    expect(progress.length).toBeGreaterThan(1);
    expect(progress.at(-1)).toBe(100);
    const file = join(root, "out", `Quorvex download [${JOB_ID}]`, `clip [video] [${JOB_ID}].mp4`);
    // yt-dlp stays talkative: its own destination line reaches the output, after the markers of
    // the post-processors that ran before it, as the engine reads them.
    const lines = run.stdout.map((line) => splitPostprocessMarkers(line, token).rest);
    expect(lines).toContain(`[download] Destination: clip [video] [${JOB_ID}].mp4`);
    const marker = readFileSync(join(root, "runs", `${JOB_ID}.txt`), "utf8");
    expect(readRunFile(marker).files).toEqual([file]);
    expect(existsSync(file)).toBe(true);
    expect(readFileSync(join(root, "archive", "watchlist-w1.txt"), "utf8")).toMatch(
      /^generic clip$/m,
    );
    expect(existsSync(join(root, "archive", "yt-dlp.txt"))).toBe(false);
  }, 60000);

  it("accepts a fallback format placed after the link", async () => {
    const { formatFallbackCandidates } = await import("./formats");
    const { classifyFailureText } = await import("./classifier");
    const built = await realBuild({ id: "other-job", overrides: { format: "bestaudio" } }, {});
    const failed = await runYtDlp(built);
    expect(failed.code).toBe(1);
    expect(classifyFailureText(failed.stderr)).toMatch(/^No compatible format for this preset/);
    const candidates = formatFallbackCandidates(built.args);
    expect(candidates.map((candidate) => candidate.format)).toEqual(["bestaudio", "best"]);
    const retried = await runYtDlp({ ...built, args: candidates[1].args });
    expect(retried.code).toBe(0);
    const { readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const { files } = readRunFile(readFileSync(join(root, "runs", "other-job.txt"), "utf8"));
    expect(files).toEqual([expect.stringMatching(/\[other-job\]\.mp4$/)]);
  }, 60000);

  it("writes split chapters into the job's own folder and nowhere else", async () => {
    const { readdirSync } = await import("node:fs");
    const { join } = await import("node:path");
    const { execFileSync } = await import("node:child_process");
    const ffmpegPath = execFileSync("which", ["ffmpeg"]).toString().trim();
    const tools: BuildTools = {
      ...system,
      ffmpeg: { command: "local-ffmpeg", path: ffmpegPath, isLocal: true },
    };
    const built = await realBuild(
      {
        id: "chapter-job",
        url: clipUrl.replace("clip.mp4", "chapters.html"),
        hasChapters: true,
        overrides: { chapterMode: "split", downloadDir: join(root, "chapters") },
      },
      {},
      tools,
    );
    const run = await runYtDlp(built);
    expect(run.code).toBe(0);
    expect(readdirSync(join(root, "chapters"))).toEqual(["Quorvex download [chapter-job]"]);
    expect(readdirSync(join(root, "chapters", "Quorvex download [chapter-job]")).sort()).toEqual([
      "Chaptered clip - 001 Intro [chapters].mp4",
      "Chaptered clip - 002 Main [chapters].mp4",
      "Chaptered clip [video] [chapter-job].mp4",
    ]);
    expect(readdirSync(root).filter((name) => name.endsWith(".mp4"))).toEqual(["clip.mp4"]);
  }, 60000);
});
