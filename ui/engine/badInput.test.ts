// Hostile and broken input at the engine's two edges: the links and preset arguments that go into
// yt-dlp's argument list, and the output lines that come back from it.

import { defaultSettings, type Settings } from "../core/settings";
import { buildYtDlpArgs, type BuildDeps, type BuildTools } from "./commandBuilder";
import { UNDOWNLOADABLE_LINK_MESSAGE } from "./links";
import { normaliseSubtitlePreferences } from "./subtitles";
import { YtDlpOutputParser, type ParsedLine } from "./parser";
import type { DownloadJob, Preset } from "./types";

const tools: BuildTools = {
  ytDlp: { command: "yt-dlp", path: "yt-dlp", isLocal: false },
  ffmpeg: { command: "ffmpeg", path: "ffmpeg", isLocal: false },
  aria2c: { command: "aria2c", path: "aria2c", isLocal: false },
};
const deps: BuildDeps = {
  addLog: () => {},
  updateJob: () => {},
  probeMediaMetadata: async () => ({
    hasManualSubtitles: false,
    hasAutoSubtitles: false,
    availableSubtitleLanguages: [],
  }),
  getAppPaths: async () => ({ ytdlpCacheDir: "/data/cache" }),
  downloadsFolder: async () => "/home/u/Downloads",
  ytDlpArchivePath: async () => "/data/archive/yt-dlp.txt",
  watchlistArchivePath: async (id) => `/data/archive/watchlist-${id}.txt`,
  outputMarkerFile: async (id) => `/data/cache/runs/${id}.txt`,
};
const settings: Settings = { ...defaultSettings, defaultDownloadDir: "/home/u/Downloads" };
const preset = (args: string[]): Preset => ({
  id: "mine",
  name: "Mine",
  description: "",
  isBuiltIn: false,
  args,
});

function job(url: string): DownloadJob {
  return {
    id: "job-1",
    url,
    thumbnailStatus: "pending",
    status: "Downloading",
    phase: "Resolving formats",
    statusDetail: "",
    progress: 0,
    presetId: "mine",
    createdAt: 1,
    statusChangedAt: 1,
    queueOrder: 1,
    subtitleStatus: "idle",
    fallbackUsed: false,
    resumeBehavior: "continue",
  };
}

const build = (url: string, args: string[] = ["-f", "best"]) =>
  buildYtDlpArgs(job(url), preset(args), normaliseSubtitlePreferences(), settings, tools, deps);

describe("links that must never reach yt-dlp", () => {
  it.each([
    ["option", "--exec=touch /tmp/x"],
    ["option before a link", "-o/tmp/x https://example.com/v"],
    ["dash then link", "-https://example.com/v"],
    ["local file", "file:///etc/passwd"],
    ["ftp", "ftp://example.com/v.mp4"],
    ["script", "javascript:alert(1)"],
    ["data", "data:text/html,<video>"],
    ["no scheme", "example.com/v"],
    ["empty", "   "],
    ["NUL before the link", "\u0000https://example.com/v"],
    ["control character before the link", "\u0001https://example.com/v"],
    ["escape inside", "https://example.com/\u001b[31mv"],
    ["tab inside", "https://exa\tmple.com/v"],
    ["line break inside", "https://example.com/v\n--exec=id"],
    ["DEL inside", "https://example.com/v\u007f"],
  ])("%s fails before yt-dlp starts", async (_name, url) => {
    expect(await build(url)).toEqual({ kind: "fail", reason: UNDOWNLOADABLE_LINK_MESSAGE });
  });

  it.each([
    ["blanks around", "  https://example.com/v  ", "https://example.com/v"],
    ["line end around", "https://example.com/v\r\n", "https://example.com/v"],
    ["blank inside the path", "https://example.com/a b", "https://example.com/a b"],
    ["unicode host", "https://bücher.example/v", "https://bücher.example/v"],
    ["punycode host", "https://xn--bcher-kva.example/v", "https://xn--bcher-kva.example/v"],
    ["dashes in the path", "https://example.com/--exec", "https://example.com/--exec"],
    ["upper-case scheme", "HTTP://EXAMPLE.COM/v", "HTTP://EXAMPLE.COM/v"],
  ])("%s stands last, as one argument", async (_name, url, expected) => {
    const result = await build(url);
    if (result.kind !== "args") throw new Error(`build ended: ${result.reason}`);
    expect(result.args.at(-1)).toBe(expected);
    expect(result.args.filter((arg) => arg === expected)).toHaveLength(1);
  });
});

describe("a stored entry position", () => {
  // The position comes back from downloads.json or an import, where anything can stand.
  it.each<[string, unknown, string[]]>([
    ["a position", 4, ["--playlist-items", "4"]],
    ["an option in its place", "--exec=id", []],
    ["a range", "1-6", []],
    ["zero", 0, []],
    ["a fraction", 1.5, []],
    ["a negative number", -2, []],
  ])("%s", async (_name, playlistItem, expected) => {
    const hostile = { ...job("https://example.com/v"), overrides: { playlistItem } };
    const result = await buildYtDlpArgs(
      hostile as DownloadJob,
      preset(["-f", "best"]),
      normaliseSubtitlePreferences(),
      settings,
      tools,
      deps,
    );
    if (result.kind !== "args") throw new Error(`build ended: ${result.reason}`);
    const at = result.args.indexOf("--playlist-items");
    expect(at < 0 ? [] : result.args.slice(at, at + 2)).toEqual(expected);
  });
});

describe("preset arguments", () => {
  // Nothing is quoted or split: each element reaches yt-dlp as it is, quotes included, so a quote
  // cannot join two elements or split one.
  it.each<[string, string[]]>([
    ["quoted value", ["-f", '"bestvideo+bestaudio"']],
    ["single quotes and blanks", ["-o", "'%(title)s by %(uploader)s.%(ext)s'"]],
    ["a quote left open", ["--postprocessor-args", '"ffmpeg:-ss 0']],
    ["empty and blank values in place", ["-f", "", "--output-na-placeholder", " "]],
    ["shell text", ["--exec", "echo $(id) `id` ; rm -rf ~ && true"]],
  ])("%s pass through unchanged, before the link", async (_name, args) => {
    const result = await build("https://example.com/v", args);
    if (result.kind !== "args") throw new Error(`build ended: ${result.reason}`);
    expect(result.args.slice(0, args.length)).toEqual(args);
    expect(result.args.at(-1)).toBe("https://example.com/v");
  });
});

describe("output lines that are huge, binary or cut", () => {
  const WORD = "5f1c0e9a2b7d4c3e8a6f0b1d";
  const parser = new YtDlpOutputParser(WORD, true);
  const MARKER = `__QUORVEX_PROGRESS__:${WORD}:`;
  const MB = 1 << 20;
  const long = "a".repeat(MB);

  // Each row must finish well inside the test timeout: the patterns must not try every split of
  // a long run of characters.
  it.each<[string, string, ParsedLine | undefined]>([
    ["a megabyte of download tags", "[download] ".repeat(MB / 11), undefined],
    ["a megabyte long destination", `[download] Destination: /d/${long}.mp4`, undefined],
    [
      "a megabyte long file in the marker",
      `${MARKER}${JSON.stringify(["downloading", "1.0%", "NA", "NA", 1, `${long}.mp4`])}`,
      { progress: 1, file: `${long}.mp4`, transfer: "downloading" },
    ],
    ["a marker cut short", `${MARKER}["downloading","1.0%","${long}`, undefined],
    ["a megabyte of brackets in the marker", `${MARKER}${"[".repeat(MB)}`, undefined],
    [
      "a percent beyond any number",
      `${MARKER}${JSON.stringify(["downloading", `${"9".repeat(400)}%`, "1KiB/s", "00:01"])}`,
      { speed: "1KiB/s", eta: "00:01", transfer: "downloading" },
    ],
    ["a megabyte of aria2c's fields", `[#1 1KiB/2KiB${" CN:1".repeat(MB / 5)}`, undefined],
  ])("%s", (_name, line, expected) => {
    expect(parser.parse(line)).toEqual(expected);
  });

  it("reads random bytes without throwing", () => {
    let seed = 12345;
    const bytes = new Uint8Array(MB);
    for (let i = 0; i < bytes.length; i += 1) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    const text = new TextDecoder().decode(bytes);
    expect(text).toContain("\ufffd");
    for (const line of text.split("\n")) {
      const result = parser.parse(`${MARKER}${line}`) ?? parser.parse(line);
      expect(result === undefined || typeof result === "object").toBe(true);
    }
  });

  it.each([
    ["a lone surrogate", "/d/\ud83d.mp4"],
    ["a NUL", "/d/a\u0000b.mp4"],
    ["a replacement character", "/d/Caf\ufffd"],
  ])("keeps a file name with %s as text", (_name, file) => {
    const line = `${MARKER}${JSON.stringify(["finished", "100.0%", "NA", "NA", 1, file])}`;
    expect(parser.parse(line)).toEqual({ progress: 100, file, transfer: "finished" });
  });
});
