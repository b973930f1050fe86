import {
  YtDlpOutputParser,
  splitPostprocessMarkers,
  stripAnsiSimple,
  stripFileUriPrefix,
  type ParsedLine,
} from "./parser";

const WORD = "5f1c0e9a2b7d4c3e8a6f0b1d";
const parser = new YtDlpOutputParser(WORD);
const withAria2c = new YtDlpOutputParser(WORD, true);
const ESC = "\u001b";
/** A transfer marker as yt-dlp writes it for the run of the word: its fields in JSON. */
const marker = (...fields: unknown[]) => `__QUORVEX_PROGRESS__:${WORD}:${JSON.stringify(fields)}`;
const FILE = "Clip (1) [video] [0a1b2c3d].mp4";

describe("YtDlpOutputParser.parse", () => {
  // Fields as yt-dlp 2023.03.04 writes them with the engine's template (blank padding included):
  // state, percent, speed, time left, seconds taken, file.
  it.each<[string, string, ParsedLine | undefined]>([
    [
      "a transfer under way, its pieces padded",
      marker("downloading", "  45.3%", "  2.10MiB/s", "00:12", 0.5, FILE),
      { progress: 45.3, speed: "2.10MiB/s", eta: "00:12", file: FILE, transfer: "downloading" },
    ],
    [
      "speed and time left unknown",
      marker("downloading", "  0.1%", " Unknown B/s", "Unknown", 0.01, FILE),
      { progress: 0.1, file: FILE, transfer: "downloading" },
    ],
    [
      "a finished transfer, without a time left",
      marker("finished", "100.0%", "99.87KiB/s", "NA", 3.1, FILE),
      { progress: 100, speed: "99.87KiB/s", file: FILE, transfer: "finished" },
    ],
    [
      "a file found finished on disk took no time",
      marker("finished", "100.0%", "Unknown B/s", "NA", "NA", FILE),
      { progress: 100, file: FILE, transfer: "on disk" },
    ],
    [
      "a file name with a line break and other characters, as JSON keeps them",
      marker("downloading", " 5.0%", "1KiB/s", "00:09", 0.2, 'A\n"B"|é.mp4'),
      { progress: 5, speed: "1KiB/s", eta: "00:09", file: 'A\n"B"|é.mp4', transfer: "downloading" },
    ],
    ["fields of NA only", marker("NA", "NA", "NA", "NA", "NA", "NA"), undefined],
    [
      "a percent above 100 is clamped",
      marker("downloading", "150%", "1KiB/s", "00:01", 1, FILE),
      { progress: 100, speed: "1KiB/s", eta: "00:01", file: FILE, transfer: "downloading" },
    ],
    ["missing fields", marker("downloading", " 12.0%"), { progress: 12, transfer: "downloading" }],
    ["fields of another kind", marker(1, ["2"], { a: 3 }), undefined],
    ["a marker that is not JSON", `__QUORVEX_PROGRESS__:${WORD}: 45.3%|1KiB/s|00:01`, undefined],
    // A page prints any line it likes with a line break in its title: without the run's word, the
    // app's own marker is as any other line of the page's.
    ["the marker without the run's word", "__QUORVEX_PROGRESS__:100.0%|9.99MiB/s|00:00", undefined],
    [
      "the marker of another run's word",
      marker("finished", "100.0%", "9.99MiB/s", "NA", 1, FILE).replace(WORD, "0".repeat(24)),
      undefined,
    ],
    [
      "the marker after other text",
      `[download] x ${marker("finished", "100.0%", "9.99MiB/s", "NA", 1, FILE)}`,
      undefined,
    ],
    // yt-dlp's own lines, whose words a page can print too, are read for nothing.
    [
      "yt-dlp's progress line",
      "[download]  10.3% of  300.01KiB at   29.16MiB/s ETA 00:00",
      undefined,
    ],
    ["yt-dlp's destination", "[download] Destination: /tmp/e2fx/out/a.mp4", undefined],
    ["yt-dlp's file on disk", "[download] /tmp/out/a.mp4 has already been downloaded", undefined],
    [
      "yt-dlp's archive skip",
      "[download] clip has already been recorded in the archive",
      undefined,
    ],
    ["yt-dlp's merger", '[Merger] Merging formats into "/tmp/clip.mkv"', undefined],
    ["a post-processor", "[ExtractAudio] Destination: /tmp/e2fx/out/b.mp3", undefined],
    [
      "the output marker, which belongs in the run's file",
      "__QUORVEX_OUTPUT__:/tmp/a.mp4",
      undefined,
    ],
    [
      "aria2c's readout while aria2c downloads for another run",
      "[#c74a81 96KiB/300KiB(31%) CN:1 DL:107KiB ETA:1s]",
      undefined,
    ],
  ])("%s", (_name, line, expected) => {
    expect(parser.parse(line)).toEqual(expected);
  });

  // aria2c as the external downloader, with "--summary-interval=1": its readout reaches
  // yt-dlp's output once a second, and this yt-dlp prints no progress of its own meanwhile.
  it.each<[string, string, ParsedLine | undefined]>([
    [
      "a transfer under way",
      "[#c74a81 96KiB/300KiB(31%) CN:1 DL:107KiB ETA:1s]",
      { progress: 31, speed: "107KiB/s", eta: "00:01", transfer: "downloading" },
    ],
    [
      "minutes left",
      "[#2089b0 1.2MiB/1.5GiB(0%) CN:16 DL:2.3MiB ETA:11m2s]",
      { progress: 0, speed: "2.3MiB/s", eta: "11:02", transfer: "downloading" },
    ],
    [
      "hours left",
      "[#2089b0 10MiB/40GiB(0%) CN:16 DL:5.0MiB ETA:2h16m5s]",
      { progress: 0, speed: "5.0MiB/s", eta: "2:16:05", transfer: "downloading" },
    ],
    [
      "no time left",
      "[#03ab3d 208KiB/300KiB(69%) CN:1 DL:100KiB]",
      { progress: 69, speed: "100KiB/s", transfer: "downloading" },
    ],
    [
      "the size not yet known",
      "[#03ab3d 0B/0B CN:1 DL:0B]",
      { speed: "0B/s", transfer: "downloading" },
    ],
    [
      "several downloads, which tell of parts, not the whole",
      "[DL:59KiB][#1fb5a1 32KiB/86KiB(37%)][#eb273b 32KiB/85KiB(37%)]",
      undefined,
    ],
    ["a summary file line", "FILE: /tmp/out/a.mp4.part", undefined],
    [
      "a summary heading",
      " *** Download Progress Summary as of Mon Dec 14 22:08:44 2026 *** ",
      undefined,
    ],
  ])("aria2c's readout while aria2c downloads for the run: %s", (_name, line, expected) => {
    expect(withAria2c.parse(line)).toEqual(expected);
  });

  it("reads no marker in a run without a word", () => {
    const line = marker("downloading", " 5.0%", "1KiB/s", "00:01", 1, FILE);
    expect(new YtDlpOutputParser(undefined).parse(line)).toBeUndefined();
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
      `__QUORVEX_POSTPROCESS__:${WORD}:Merger|started|[Merger] Merging formats into "/d/a.mp4"`,
      [["Merger", "started"]],
      '[Merger] Merging formats into "/d/a.mp4"',
    ],
    [
      "several steps and the end of the run",
      `__QUORVEX_POSTPROCESS__:${WORD}:MoveFiles|started|__QUORVEX_POSTPROCESS__:${WORD}:MoveFiles|finished|`,
      [
        ["MoveFiles", "started"],
        ["MoveFiles", "finished"],
      ],
      "",
    ],
    [
      "a marker not at the start is ordinary text",
      `[info] __QUORVEX_POSTPROCESS__:${WORD}:Merger|started|`,
      [],
      `[info] __QUORVEX_POSTPROCESS__:${WORD}:Merger|started|`,
    ],
    [
      "a marker without the run's word is ordinary text",
      "__QUORVEX_POSTPROCESS__:Merger|started|",
      [],
      "__QUORVEX_POSTPROCESS__:Merger|started|",
    ],
    // A page's title printed at the start of a line can carry a marker of its own, with any word
    // but the run's, which the page cannot know.
    ...[
      ["another run's word", "0123456789abcdef01234567"],
      ["the beginning of the run's word", WORD.slice(0, 8)],
      ["the run's word and more", `${WORD}0`],
      ["an empty word", ""],
    ].map(([name, word]): [string, string, [string, string][], string] => [
      `a marker with ${name} is ordinary text`,
      `__QUORVEX_POSTPROCESS__:${word}:Merger|started|Title`,
      [],
      `__QUORVEX_POSTPROCESS__:${word}:Merger|started|Title`,
    ]),
    [
      "a marker cut short is ordinary text",
      `__QUORVEX_POSTPROCESS__:${WORD}:Merger|started`,
      [],
      `__QUORVEX_POSTPROCESS__:${WORD}:Merger|started`,
    ],
  ])("%s", (_name, line, steps, rest) => {
    const split = splitPostprocessMarkers(line, WORD);
    expect(split.steps.map((step) => [step.postprocessor, step.status])).toEqual(steps);
    expect(split.markers.join("") + split.rest).toBe(line);
    expect(split.rest).toBe(rest);
  });
});

describe("path helpers", () => {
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
});
