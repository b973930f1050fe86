import fs from "node:fs";
import path from "node:path";
import { controlFileEnd, partialWriterOf, startOverReason, START_OVER } from "./partials";

const ARIA2C = "http=aria2c m3u8=aria2c dash=aria2c";
const NATIVE = "http=native m3u8=native dash=native";

describe("the downloaders a list writes partial files with", () => {
  it.each<[string, string[], string]>([
    ["no downloader option", ["-f", "best"], NATIVE],
    ["aria2c for every protocol", ["--external-downloader", "/bin/aria2c"], ARIA2C],
    [
      "aria2c with its fragments left to yt-dlp",
      ["--downloader", "aria2c", "--downloader", "dash,m3u8:native"],
      "http=aria2c m3u8=native dash=native",
    ],
    [
      "aria2c for http, by any spelling",
      ["--downloader=HTTP,ftp:/usr/local/bin/aria2c"],
      "http=aria2c m3u8=native dash=native",
    ],
    [
      "aria2c, then yt-dlp's own for http",
      ["--downloader", "aria2c", "--downloader", "http:native"],
      "http=native m3u8=aria2c dash=aria2c",
    ],
    ["aria2c for HLS only", ["--downloader", "m3u8:aria2c"], "http=native m3u8=aria2c dash=native"],
    ["a program whose name holds aria2c's", ["--downloader", "/opt/my-aria2c.AppImage"], ARIA2C],
    ["another program", ["--downloader", "/usr/bin/curl"], "http=curl m3u8=curl dash=curl"],
    ["the app's aria2c switched off by the preset", ["--downloader", "native"], NATIVE],
    ["files under their final names", ["--no-part"], `${NATIVE} no-part`],
    ["files under their final names, taken back", ["--no-part", "--part"], NATIVE],
  ])("reads %s", (_case, args, writer) => {
    expect(partialWriterOf([...args, "https://example.com/v"])).toBe(writer);
  });
});

describe("whether an attempt continues the partial files it finds", () => {
  const FILE = ["v.mp4.part", "v.mp4.part.aria2"];
  const FRAGMENTS = [
    "v.mp4.part-Frag0",
    "v.mp4.part-Frag0.aria2",
    "v.mp4.part-Frag1",
    "v.mp4.part-Frag1.aria2",
    "v.mp4.part.frag.urls",
  ];
  it.each<[string, unknown, string, string[], string | undefined]>([
    ["aria2c resuming its own partial file", ARIA2C, ARIA2C, FILE, undefined],
    ["aria2c resuming its own fragments", ARIA2C, ARIA2C, FRAGMENTS, undefined],
    [
      "aria2c's file without its control file",
      ARIA2C,
      ARIA2C,
      ["v.mp4.part"],
      START_OVER.controlMissing,
    ],
    [
      "aria2c's fragment without its control file",
      ARIA2C,
      ARIA2C,
      FRAGMENTS.filter((name) => name !== "v.mp4.part-Frag1.aria2"),
      START_OVER.controlMissing,
    ],
    [
      "a control file without its file",
      ARIA2C,
      ARIA2C,
      ["v.mp4.part.aria2"],
      START_OVER.partialMissing,
    ],
    ["aria2c's file continued by yt-dlp", ARIA2C, NATIVE, FILE, START_OVER.writtenBy("aria2c")],
    [
      "aria2c's file without its control file continued by yt-dlp",
      ARIA2C,
      NATIVE,
      ["v.mp4.part"],
      START_OVER.writtenBy("aria2c"),
    ],
    [
      "aria2c's control file where yt-dlp wrote",
      NATIVE,
      NATIVE,
      FILE,
      START_OVER.writtenBy("aria2c"),
    ],
    ["yt-dlp's own file continued by aria2c", NATIVE, ARIA2C, ["v.mp4.part"], undefined],
    [
      "yt-dlp's own fragments",
      NATIVE,
      NATIVE,
      ["v.mp4.part", "v.mp4.ytdl", "v.mp4.part-Frag3"],
      undefined,
    ],
    [
      "yt-dlp's own file continued by curl",
      NATIVE,
      "http=curl m3u8=curl dash=curl",
      ["v.mp4.part"],
      START_OVER.writtenBy("native"),
    ],
    [
      "curl's file continued by yt-dlp",
      "http=curl m3u8=curl dash=curl",
      NATIVE,
      ["v.mp4.part"],
      START_OVER.writtenBy("curl"),
    ],
    [
      "a file of a record that names no writer",
      undefined,
      NATIVE,
      ["v.mp4.part"],
      START_OVER.unknown,
    ],
    ["a record's writer of another type", 42, ARIA2C, ["v.mp4.part"], START_OVER.unknown],
    ["a record's writer it cannot read", "aria2c", ARIA2C, ["v.mp4.part"], START_OVER.unknown],
    // A record without a writer where aria2c's control files tell whose every file is.
    ["aria2c's files in a record that names no writer", undefined, ARIA2C, FILE, undefined],
    ["the same continued by yt-dlp", undefined, NATIVE, FILE, START_OVER.writtenBy("aria2c")],
    ["files under their final names", `${NATIVE} no-part`, NATIVE, ["v.mp4"], START_OVER.noPart],
    [
      "aria2c's under their final names",
      `${ARIA2C} no-part`,
      ARIA2C,
      ["v.mp4", "v.mp4.aria2"],
      START_OVER.noPart,
    ],
    ["no partial file", ARIA2C, NATIVE, ["v.f1.mp4", "v.en.vtt"], undefined],
    [
      "an empty folder after files under their final names",
      `${NATIVE} no-part`,
      NATIVE,
      [],
      undefined,
    ],
    [
      "the partial file of a subfolder",
      ARIA2C,
      ARIA2C,
      ["sub/v.mp4.part"],
      START_OVER.controlMissing,
    ],
  ])("%s", (_case, kept, next, names, reason) => {
    expect(startOverReason(kept, next, names)).toBe(reason);
  });
});

describe("how far aria2c's control file says its partial file reaches", () => {
  /** A control file of version 0 or 1: whole pieces by number, and pieces under way with their blocks. */
  function control(version: 0 | 1, whole: number[], underWay: [number, number][] = []): Uint8Array {
    const pieceLength = 1024 * 1024;
    const total = 8_000_000;
    const bitfield = new Uint8Array(Math.ceil(Math.ceil(total / pieceLength) / 8));
    for (const piece of whole) bitfield[piece >> 3] |= 0x80 >> (piece & 7);
    const le = version === 0;
    const bytes: number[] = [0, version];
    const u32 = (n: number) => {
      const b = new Uint8Array(4);
      new DataView(b.buffer).setUint32(0, n, le);
      bytes.push(...b);
    };
    const u64 = (n: number) => {
      const b = new Uint8Array(8);
      new DataView(b.buffer).setBigUint64(0, BigInt(n), le);
      bytes.push(...b);
    };
    u32(0);
    u32(3);
    bytes.push(1, 2, 3);
    u32(pieceLength);
    u64(total);
    u64(0);
    u32(bitfield.length);
    bytes.push(...bitfield);
    u32(underWay.length);
    for (const [index, blocks] of underWay) {
      u32(index);
      u32(pieceLength);
      const field = new Uint8Array(8);
      for (let i = 0; i < blocks; i += 1) field[i >> 3] |= 0x80 >> (i & 7);
      u32(field.length);
      bytes.push(...field);
    }
    return Uint8Array.from(bytes);
  }

  it.each<[string, Uint8Array, number | undefined]>([
    ["nothing saved", control(1, []), 0],
    ["the first piece, big-endian", control(1, [0]), 1024 * 1024],
    ["the first piece, in the machine's order", control(0, [0]), 1024 * 1024],
    ["pieces with a hole", control(1, [0, 3]), 4 * 1024 * 1024],
    ["the last piece, shorter than the others", control(1, [7]), 8_000_000],
    ["a piece under way", control(1, [0], [[2, 3]]), 2 * 1024 * 1024 + 3 * 16 * 1024],
    [
      "aria2c's own, stopped with a piece under way",
      fs.readFileSync(path.join(__dirname, "fixtures", "aria2-control-v1.aria2")),
      1024 * 1024 + 24 * 16 * 1024,
    ],
    ["a file cut short", control(1, [0]).subarray(0, 20), undefined],
    ["another version", Uint8Array.from([0, 2, ...control(1, [0]).subarray(2)]), undefined],
  ])("%s", (_name, bytes, end) => {
    expect(controlFileEnd(bytes)).toBe(end);
  });
});
