import {
  YtDlpOutputParser,
  cleanPath,
  extractTitle,
  splitPostprocessMarkers,
  stripAnsiSimple,
  stripFileUriPrefix,
  type ParsedLine,
} from "./parser";

const parser = new YtDlpOutputParser();
const ESC = "\u001b";

describe("YtDlpOutputParser.parse", () => {
  // Lines as yt-dlp 2023.03.04 prints them with the engine's options (blank padding included).
  it.each<[string, string, ParsedLine | undefined]>([
    [
      "marker with padded pieces",
      "__QUORVEX_PROGRESS__:  45.3%|  2.10MiB/s|00:12",
      { progress: 45.3, speed: "2.10MiB/s", eta: "00:12" },
    ],
    [
      "marker at the start of a real run",
      "__QUORVEX_PROGRESS__:  0.3%|  98.68KiB/s|00:03",
      { progress: 0.3, speed: "98.68KiB/s", eta: "00:03" },
    ],
    [
      "marker whose speed and time left are unknown",
      "__QUORVEX_PROGRESS__:  0.1%| Unknown B/s|Unknown",
      { progress: 0.1 },
    ],
    [
      "final marker line with NA time left",
      "__QUORVEX_PROGRESS__:100.0%|99.87KiB/s|NA",
      { progress: 100, speed: "99.87KiB/s" },
    ],
    ["marker of NA only", "__QUORVEX_PROGRESS__:NA|NA|NA", undefined],
    ["marker of N/A and unknowns", "__QUORVEX_PROGRESS__:N/A|Unknown B/s|Unknown", undefined],
    [
      "marker above 100 is clamped",
      "__QUORVEX_PROGRESS__:150%|1KiB/s|00:01",
      { progress: 100, speed: "1KiB/s", eta: "00:01" },
    ],
    ["marker with missing pieces", "__QUORVEX_PROGRESS__: 12.0%", { progress: 12 }],
    [
      "HLS re-estimate steps back and is passed on as printed",
      "__QUORVEX_PROGRESS__: 48.7%|  1.02MiB/s|00:04",
      { progress: 48.7, speed: "1.02MiB/s", eta: "00:04" },
    ],
    [
      "the ordinary pattern runs later and wins",
      "[download]  12.5% __QUORVEX_PROGRESS__: 30.0%|1KiB/s|00:09",
      { progress: 12.5, speed: "1KiB/s", eta: "00:09" },
    ],
    [
      "ordinary progress with unknown speed",
      "[download]   0.3% of  300.01KiB at  Unknown B/s ETA Unknown",
      { progress: 0.3 },
    ],
    [
      "ordinary progress line",
      "[download]  10.3% of  300.01KiB at   29.16MiB/s ETA 00:00",
      { progress: 10.3, speed: "29.16MiB/s", eta: "00:00" },
    ],
    [
      "ordinary time left keeps only two groups",
      "[download]  50.0% of 1.00GiB at 1.00MiB/s ETA 1:02:03",
      { progress: 50, speed: "1.00MiB/s", eta: "1:02" },
    ],
    [
      "a whole percent does not count as progress",
      "[download] 100% of  300.01KiB in 00:00:00 at 54.33MiB/s",
      { speed: "54.33MiB/s" },
    ],
    [
      "output marker with a real path",
      "__QUORVEX_OUTPUT__:/tmp/out/clip [video] [0a1b2c3d-1111-4222-8333-444455556666].mp4",
      {
        outputPath: "/tmp/out/clip [video] [0a1b2c3d-1111-4222-8333-444455556666].mp4",
        title: "clip [video] [0a1b2c3d-1111-4222-8333-444455556666].mp4",
      },
    ],
    [
      "output marker as a file address",
      "__QUORVEX_OUTPUT__:file:///C:/Users/me/My%20Clip.mp4",
      { outputPath: "C:/Users/me/My Clip.mp4", title: "My Clip.mp4" },
    ],
    [
      "output marker as a localhost file address",
      "__QUORVEX_OUTPUT__:file://localhost/C:/a.mp4",
      { outputPath: "C:/a.mp4", title: "a.mp4" },
    ],
    ["output marker without a path", "__QUORVEX_OUTPUT__:   ", undefined],
    [
      "download destination with backslashes",
      "[download] Destination: C:\\Media\\clip.webm",
      { outputPath: "C:\\Media\\clip.webm", title: "clip.webm" },
    ],
    [
      "download destination on Linux",
      "[download] Destination: /tmp/e2fx/out/a.mp4",
      { outputPath: "/tmp/e2fx/out/a.mp4", title: "a.mp4" },
    ],
    [
      "post-processor destination sets no status",
      "[ExtractAudio] Destination: /tmp/e2fx/out/b.mp3",
      { outputPath: "/tmp/e2fx/out/b.mp3", title: "b.mp3" },
    ],
    [
      "already downloaded",
      "[download] /tmp/e2fx/out/a.mp4 has already been downloaded",
      { outputPath: "/tmp/e2fx/out/a.mp4", title: "a.mp4" },
    ],
    [
      "already downloaded and merged",
      "[download] C:\\Media\\clip.mp4 has already been downloaded and merged into C:\\Media\\clip.mkv",
      { outputPath: "C:\\Media\\clip.mkv", title: "clip.mkv" },
    ],
    [
      "archive skip",
      "[download] clip has already been recorded in the archive",
      { archiveSkipped: true, statusDetail: "Already downloaded before" },
    ],
    [
      "archive skip without the article, any case",
      "[download] abc HAS ALREADY BEEN RECORDED IN ARCHIVE",
      { archiveSkipped: true, statusDetail: "Already downloaded before" },
    ],
    [
      "merger line",
      '[Merger] Merging formats into "C:\\Media\\clip.mkv"',
      { outputPath: "C:\\Media\\clip.mkv", title: "clip.mkv", status: "Post-processing" },
    ],
    [
      "video convertor",
      "[VideoConvertor] Converting video from webm to mp4",
      { status: "Post-processing" },
    ],
    [
      "ffmpeg post-processor",
      "[ffmpeg] Fixing MPEG-TS in MP4 container",
      { status: "Post-processing" },
    ],
    [
      "prefix must open the line",
      "  [VideoConvertor] Converting video from webm to mp4",
      undefined,
    ],
    ["extractor chatter", "[youtube] abc: Downloading webpage", undefined],
    ["generic chatter", "[generic] clip: Downloading webpage", undefined],
    [
      "yt-dlp announcing the marker file quotes the template, which names no file",
      "[info] Writing '__QUORVEX_OUTPUT__:%(filepath)s' to: /home/u/.local/share/x/runs/j.txt",
      undefined,
    ],
    [
      "warning line",
      'WARNING: "-f best" selects the best pre-merged format which is often not the best option.',
      undefined,
    ],
    // aria2c as the external downloader, with "--summary-interval=1": its readout reaches
    // yt-dlp's output once a second, and this yt-dlp prints no progress of its own meanwhile.
    [
      "aria2c readout of a transfer under way",
      "[#c74a81 96KiB/300KiB(31%) CN:1 DL:107KiB ETA:1s]",
      { progress: 31, speed: "107KiB/s", eta: "00:01" },
    ],
    [
      "aria2c readout with minutes left",
      "[#2089b0 1.2MiB/1.5GiB(0%) CN:16 DL:2.3MiB ETA:11m2s]",
      { progress: 0, speed: "2.3MiB/s", eta: "11:02" },
    ],
    [
      "aria2c readout with hours left",
      "[#2089b0 10MiB/40GiB(0%) CN:16 DL:5.0MiB ETA:2h16m5s]",
      { progress: 0, speed: "5.0MiB/s", eta: "2:16:05" },
    ],
    [
      "aria2c readout without a time left",
      "[#03ab3d 208KiB/300KiB(69%) CN:1 DL:100KiB]",
      { progress: 69, speed: "100KiB/s" },
    ],
    ["aria2c readout before the size is known", "[#03ab3d 0B/0B CN:1 DL:0B]", { speed: "0B/s" }],
    [
      "aria2c readout of several downloads tells of parts, not the whole",
      "[DL:59KiB][#1fb5a1 32KiB/86KiB(37%)][#eb273b 32KiB/85KiB(37%)]",
      undefined,
    ],
    ["aria2c summary file line", "FILE: /tmp/out/a.mp4.part", undefined],
    [
      "aria2c summary heading",
      " *** Download Progress Summary as of Mon Dec 14 22:08:44 2026 *** ",
      undefined,
    ],
  ])("%s", (_name, line, expected) => {
    expect(parser.parse(line)).toEqual(expected);
  });

  it("is stateless: a line gives the same result whatever came before", () => {
    const line = "[download]  21.0% of  300.01KiB at   50.34MiB/s ETA 00:00";
    const first = parser.parse(line);
    parser.parse("[download] Destination: /tmp/other.mp4");
    expect(parser.parse(line)).toEqual(first);
  });
});

describe("post-processor markers", () => {
  // yt-dlp prints these without a line end, so the next output runs on after them.
  it.each<[string, string, [string, string][], string]>([
    [
      "an ordinary line",
      "[info] clip: Downloading 1 format(s): 0",
      [],
      "[info] clip: Downloading 1 format(s): 0",
    ],
    [
      "a step running into the merger's line",
      '__QUORVEX_POSTPROCESS__:Merger|started|[Merger] Merging formats into "/d/a.mp4"',
      [["Merger", "started"]],
      '[Merger] Merging formats into "/d/a.mp4"',
    ],
    [
      "several steps and the end of the run",
      "__QUORVEX_POSTPROCESS__:MoveFiles|started|__QUORVEX_POSTPROCESS__:MoveFiles|finished|",
      [
        ["MoveFiles", "started"],
        ["MoveFiles", "finished"],
      ],
      "",
    ],
    [
      "a marker not at the start is ordinary text",
      "[info] __QUORVEX_POSTPROCESS__:Merger|started|",
      [],
      "[info] __QUORVEX_POSTPROCESS__:Merger|started|",
    ],
  ])("%s", (_name, line, steps, rest) => {
    const split = splitPostprocessMarkers(line);
    expect(split.steps.map((step) => [step.postprocessor, step.status])).toEqual(steps);
    expect(split.markers.join("") + split.rest).toBe(line);
    expect(split.rest).toBe(rest);
  });
});

describe("path helpers", () => {
  it.each([
    ["colour codes", `${ESC}[0;32m/tmp/a b.mp4${ESC}[0m`, "/tmp/a b.mp4"],
    ["double quotes", '"/tmp/a b.mp4"', "/tmp/a b.mp4"],
    ["blanks and line ends", "  /tmp/a.mp4\r\n", "/tmp/a.mp4"],
    ["quoted file address", '"file:///tmp/a%20b.mp4"', "/tmp/a b.mp4"],
    ["single quotes stay", "'x.mp4'", "'x.mp4'"],
  ])("cleanPath removes %s", (_name, input, expected) => {
    expect(cleanPath(input)).toBe(expected);
  });

  it.each([
    ["file:///C:/a%20b.mp4", "C:/a b.mp4"],
    ["FILE://localhost/C:/x.mp4", "C:/x.mp4"],
    ["file:/tmp/x.mp4", "/tmp/x.mp4"],
    ["file:///tmp/x.mp4", "/tmp/x.mp4"],
    ["file:///tmp/100%.mp4", "/tmp/100%.mp4"],
    ["/tmp/100%25.mp4", "/tmp/100%25.mp4"],
  ])("stripFileUriPrefix(%s)", (input, expected) => {
    expect(stripFileUriPrefix(input)).toBe(expected);
  });

  it("stripAnsiSimple drops an unterminated sequence to the end", () => {
    expect(stripAnsiSimple(`abc${ESC}[31`)).toBe("abc");
    expect(stripAnsiSimple(`a${ESC}x`)).toBe(`a${ESC}x`);
  });

  it.each([
    ["C:\\Media\\clip.webm", "clip.webm"],
    ["/a/b/c.mp4", "c.mp4"],
    ["/a/b/", "/a/b/"],
    ["", ""],
    ["plain.mp4", "plain.mp4"],
  ])("extractTitle(%j)", (input, expected) => {
    expect(extractTitle(input)).toBe(expected);
  });
});
