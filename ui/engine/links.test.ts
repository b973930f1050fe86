import {
  classifyUrlHost,
  entryDownloads,
  extractSupportedUrl,
  hostKey,
  isDownloadableUrl,
  isImageUrl,
  isPlaylistUrl,
  isYouTubeVideoInPlaylist,
  linkCheckArgs,
  parsePlaylistLine,
  playlistListingArgs,
  playlistListingFromRun,
  singleVideoUrl,
  urlSupportFromRun,
} from "./links";

const WATCH_ABC = "https://www.youtube.com/watch?v=abc";

describe("extractSupportedUrl", () => {
  it.each([
    ["see (https://www.youtube.com/watch?v=abc).", WATCH_ABC],
    ["HTTPS://WWW.YOUTUBE.COM", "https://www.youtube.com/"],
    ["  https://music.youtube.com/watch?v=x  ", "https://music.youtube.com/watch?v=x"],
    ["https://vimeo.com/123];,", "https://vimeo.com/123"],
    ["a https://x.com/u/status/1 and https://youtu.be/b", "https://x.com/u/status/1"],
    ["youtube.com/watch?v=abc", undefined],
    ["https://notyoutube.com/watch?v=abc", undefined],
    ["https://example.com/video", undefined],
    ["ftp://youtube.com/watch?v=abc", undefined],
    ["", undefined],
  ])("%j gives %j", (text, expected) => {
    expect(extractSupportedUrl(text)).toBe(expected);
  });
});

describe("classifyUrlHost", () => {
  it.each([
    ["https://www.youtube.com/watch?v=abc", "supported"],
    ["https://music.youtube.com/", "supported"],
    ["http://fb.watch/x", "supported"],
    ["https://notyoutube.com/watch?v=abc", "unknown"],
    ["https://example.com/video", "unknown"],
    ["ftp://youtube.com/watch?v=abc", "unsupported"],
    ["just words", "unsupported"],
  ])("%j is %s", (url, expected) => {
    expect(classifyUrlHost(url)).toBe(expected);
  });
});

describe("isDownloadableUrl and hostKey", () => {
  it.each([
    ["https://example.com/a", true, "example.com"],
    ["http://WWW.Example.com/a", true, "example.com"],
    ["file:///etc/passwd", false, undefined],
    ["--exec=touch /tmp/x", false, undefined],
    ["-o/tmp/x https://a.b", false, undefined],
    ["javascript:alert(1)", false, undefined],
    ["example.com/video", false, undefined],
  ])("%j downloadable %s, host key %j", (text, downloadable, key) => {
    expect(isDownloadableUrl(text)).toBe(downloadable);
    expect(hostKey(text)).toBe(key);
  });
});

describe("isImageUrl", () => {
  it.each([
    ["https://cdn.example.com/a/b.JPG?size=2", true],
    ["https://cdn.example.com/a.webp#x", true],
    ["https://cdn.example.com/a.png.html", false],
    ["https://cdn.example.com/a.jpeg", true],
    ["/local/a.png", false],
  ])("%j is an image link: %s", (url, expected) => {
    expect(isImageUrl(url)).toBe(expected);
  });
});

describe("playlist links", () => {
  it.each([
    // text, playlist, video in playlist, single video link
    ["https://www.youtube.com/watch?v=abc&list=PL123", true, true, WATCH_ABC],
    ["https://www.youtube.com/watch?v=abc&list=LL", false, false, undefined],
    ["https://www.youtube.com/watch?v=abc&list=ULxyz", false, false, undefined],
    ["https://youtu.be/abc?list=PL123", true, true, WATCH_ABC],
    ["https://m.youtube.com/playlist?list=PL123", true, false, undefined],
    ["https://www.youtube.com/watch?v=%20&list=PL1", true, false, undefined],
    ["https://soundcloud.com/artist/sets/album", true, false, undefined],
    ["https://vimeo.com/showcase/99", true, false, undefined],
    ["https://www.dailymotion.com/playlist/x6", true, false, undefined],
    ["https://example.com/u/playlists", true, false, undefined],
    ["https://example.com/u/setsail", false, false, undefined],
    ["https://example.com/watch?v=1", false, false, undefined],
    ["not a url list=5", true, false, undefined],
    ["   ", false, false, undefined],
  ])("%j", (text, playlist, videoInPlaylist, single) => {
    expect(isPlaylistUrl(text)).toBe(playlist);
    expect(isYouTubeVideoInPlaylist(text)).toBe(videoInPlaylist);
    expect(singleVideoUrl(text)).toBe(single);
  });

  it("encodes the video id of a watch link", () => {
    expect(singleVideoUrl("https://youtu.be/a&b?list=PL1")).toBe(
      "https://www.youtube.com/watch?v=a%26b",
    );
  });
});

/** A line of the listing as yt-dlp prints it: its fields as JSON. */
const listed = (...fields: unknown[]) => JSON.stringify(fields);

describe("parsePlaylistLine", () => {
  const ytList = "https://www.youtube.com/playlist?list=PL1";
  const other = "https://example.com/list/7";
  it.each([
    [
      listed(3, "abc", "My title", "NA", 61.5),
      ytList,
      1,
      {
        key: "abc:3",
        id: "abc",
        index: 3,
        title: "My title",
        url: WATCH_ABC,
        durationSeconds: 61.5,
      },
    ],
    [
      listed("NA", "abc", "NA", "NA", "NA"),
      ytList,
      5,
      { key: "abc:5", id: "abc", index: 5, title: "Item 5", url: WATCH_ABC },
    ],
    [
      listed(2.9, "v1", "None", "https://example.com/v1", 0),
      other,
      1,
      { key: "v1:2", id: "v1", index: 2, title: "Item 2", url: "https://example.com/v1" },
    ],
    [
      listed("0x10", "v2", "T", "not-a-link", "12abc"),
      other,
      4,
      { key: "v2:4", id: "v2", index: 4, title: "T", url: other },
    ],
    [
      listed(7, "", "", "", ""),
      other,
      2,
      { key: "7:7", id: "7", index: 7, title: "Item 2", url: other },
    ],
    // A title that hides what it says loses its invisible characters.
    [
      listed(4, "v4", "clip\u202egpj.exe\u200b", "", ""),
      other,
      4,
      { key: "v4:4", id: "v4", index: 4, title: "clipgpj.exe", url: other },
    ],
    [
      listed(5, "v5", "\u2066\u2069", "", ""),
      other,
      5,
      { key: "v5:5", id: "v5", index: 5, title: "Item 5", url: other },
    ],
    // A link that only looks like one would fail when the entry is added as a job.
    [
      listed(1, "v3", "T", "https://", ""),
      other,
      1,
      { key: "v3:1", id: "v3", index: 1, title: "T", url: other },
    ],
    [
      listed("", "", "", "", ""),
      other,
      2,
      { key: "item-2:2", id: "item-2", index: 2, title: "Item 2", url: other },
    ],
    // A tab or a line break in a title stays in it, as JSON keeps it.
    [
      listed(6, "v6", "A\tB\n9\tfake\thttps://example.com/fake", "https://example.com/v6", 1),
      other,
      6,
      {
        key: "v6:6",
        id: "v6",
        index: 6,
        title: "A\tB\n9\tfake\thttps://example.com/fake",
        url: "https://example.com/v6",
        durationSeconds: 1,
      },
    ],
  ])("%j", (line, url, position, expected) => {
    expect(parsePlaylistLine(line, url, position)).toEqual(expected);
  });

  it.each([
    [listed("NA", "NA", "NA", "NA", "NA")],
    [listed(1, "abc")],
    [""],
    ["1\tabc\tMy title\tNA\t61.5"],
    ['{"id": "abc"}'],
  ])("%j gives nothing", (line) => {
    expect(parsePlaylistLine(line, ytList, 1)).toBeUndefined();
  });
});

describe("playlistListingFromRun", () => {
  const url = "https://www.youtube.com/playlist?list=PL1";
  const line = (i: number, id = `v${i}`) => listed(i, id, `Title ${i}`, "NA", 10);

  it("keeps the first of two lines with the same id and index and marks the listing truncated", () => {
    const stdout = [line(1), line(1), line(2)].join("\r\n") + "\n\n";
    const result = playlistListingFromRun({ code: 0, stdout, stderr: "" }, url);
    expect(result).toEqual({
      ok: true,
      value: {
        entries: [
          expect.objectContaining({ key: "v1:1", url: "https://www.youtube.com/watch?v=v1" }),
          expect.objectContaining({ key: "v2:2" }),
        ],
        count: 2,
        truncated: true,
      },
    });
  });

  it("stops at 400 entries", () => {
    const stdout = Array.from({ length: 450 }, (_, i) => line(i + 1)).join("\n");
    const result = playlistListingFromRun({ code: 0, stdout, stderr: "" }, url);
    if (!result.ok) throw new Error(result.error);
    expect(result.value.count).toBe(400);
    expect(result.value.entries[399].key).toBe("v400:400");
    expect(result.value.truncated).toBe(true);
  });

  it("is not truncated when every line became an entry", () => {
    const result = playlistListingFromRun(
      { code: 0, stdout: `${line(1)}\n${line(2)}\n`, stderr: "" },
      url,
    );
    expect(result.ok && result.value.truncated).toBe(false);
  });

  it.each([
    [{ code: 1, stdout: "out", stderr: "  ERROR: private  " }, "ERROR: private"],
    [{ code: 2, stdout: " partial ", stderr: "" }, "partial"],
    [{ code: null, stdout: "", stderr: "" }, "yt-dlp exited with code null"],
    [{ code: 1, stdout: "", stderr: "x".repeat(500) }, "x".repeat(400)],
    [
      { code: 0, stdout: `${listed("NA", "NA", "NA", "NA", "NA")}\n`, stderr: "" },
      "No playlist items found. The list may be private (try cookies.txt) or empty.",
    ],
  ])("fails with the run's text: %j", (run, error) => {
    expect(playlistListingFromRun(run, url)).toEqual({ ok: false, error });
  });
});

describe("entryDownloads", () => {
  const PAGE = "http://127.0.0.1:8000/pages/playlist-six.html";
  const entry = (index: number, url: string) => ({ index, url });
  it.each<[string, { index: number; url: string }[], { url: string; playlistItem?: number }[]]>([
    [
      "entries with links of their own download those",
      [
        entry(1, "https://www.youtube.com/watch?v=a"),
        entry(2, "https://www.youtube.com/watch?v=b"),
      ],
      [{ url: "https://www.youtube.com/watch?v=a" }, { url: "https://www.youtube.com/watch?v=b" }],
    ],
    [
      "entries carrying the page's own link download the page limited to their position",
      [entry(1, PAGE), entry(2, `${PAGE}#top`), entry(5, PAGE)],
      [
        { url: PAGE, playlistItem: 1 },
        { url: `${PAGE}#top`, playlistItem: 2 },
        { url: PAGE, playlistItem: 5 },
      ],
    ],
    [
      "entries sharing another link (the page after a redirect) do the same",
      [entry(1, "https://example.com/moved"), entry(2, "https://example.com/moved")],
      [
        { url: "https://example.com/moved", playlistItem: 1 },
        { url: "https://example.com/moved", playlistItem: 2 },
      ],
    ],
  ])("%s", (_name, entries, expected) => {
    expect(entryDownloads(entries, PAGE)).toEqual(expected);
  });
});

describe("tool argument lists", () => {
  it("puts the cache folder first and the cookies after the link", () => {
    expect(playlistListingArgs("https://a.b/p", ["--cookies", "/c.txt"], "/cache/yt-dlp")).toEqual([
      "--cache-dir",
      "/cache/yt-dlp",
      "--flat-playlist",
      "--skip-download",
      "--ignore-config",
      "--no-warnings",
      "--print",
      "[%(playlist_index)j,%(id)j,%(title)j,%(webpage_url)j,%(duration)j]",
      "https://a.b/p",
      "--cookies",
      "/c.txt",
    ]);
    expect(linkCheckArgs("https://a.b/v", [])).toEqual([
      "--skip-download",
      "--no-playlist",
      "--flat-playlist",
      "--print",
      "%(id)s",
      "https://a.b/v",
    ]);
  });

  it.each([["--exec=id"], ["/home/me/file.mp4"], ["file:///etc/passwd"]])("refuses %j", (url) => {
    expect(playlistListingArgs(url, [])).toBeUndefined();
    expect(linkCheckArgs(url, [])).toBeUndefined();
  });
});

describe("urlSupportFromRun", () => {
  it.each([
    [{ code: 0, stdout: "abc\n", stderr: "" }, "supported"],
    [{ code: 0, stdout: "  \n", stderr: "" }, "unknown"],
    [{ code: 1, stdout: "", stderr: "ERROR: Unsupported URL: https://x" }, "unsupported"],
    [{ code: 1, stdout: "", stderr: "ERROR: No suitable extractor" }, "unsupported"],
    [{ code: 1, stdout: "", stderr: "ERROR: Unable to extract title" }, "unsupported"],
    [{ code: 1, stdout: "", stderr: "ERROR: HTTP Error 403" }, "unknown"],
  ])("%j is %s", (run, expected) => {
    expect(urlSupportFromRun(run)).toBe(expected);
  });
});
