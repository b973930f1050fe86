import {
  chapterRange,
  clipOutputPath,
  ffmpegTime,
  mediaLengthOf,
  rangeTime,
  sanitizeClipName,
  usableChapters,
} from "./clips";
import {
  formatBitrate,
  formatClock,
  formatSize,
  mediaInfoFromReport,
  mediaRows,
  planRename,
} from "../engine/mediaInfo";

describe("media facts from an ffprobe report", () => {
  it.each<[string, string | undefined, string]>([
    ["an .mp4 file", "/media/Talk.mp4", "mp4"],
    ["an extension in capitals", "C:\\Media\\Talk.MP4", "mp4"],
    ["a Matroska file", "/media/Talk.mkv", "mkv"],
    ["a file without an extension", "/media/Talk", "mov"],
    ["a hidden file without an extension", "/media/.talk", "mov"],
    ["no path", undefined, "mov"],
  ])("names the container of %s by its extension, else by ffprobe", (_case, file, container) => {
    const info = mediaInfoFromReport({ format: { format_name: "mov,mp4,m4a" } }, undefined, file);
    expect(info?.container).toBe(container);
  });

  it("takes the first video and audio streams, numbers as texts, and the first container name", () => {
    const info = mediaInfoFromReport({
      streams: [
        { codec_type: "audio", codec_name: "aac", bit_rate: "128000" },
        {
          codec_type: "video",
          codec_name: "h264",
          width: 1920,
          height: "1080",
          avg_frame_rate: "30000/1001",
          bit_rate: 2500000,
        },
        { codec_type: "video", codec_name: "mjpeg", width: 10 },
      ],
      format: { format_name: " mov,mp4,m4a ", duration: "3725.6", size: "999" },
    });
    expect(info).toEqual({
      width: 1920,
      height: 1080,
      fps: 30000 / 1001,
      videoCodec: "h264",
      audioCodec: "aac",
      videoBitrate: 2500000,
      audioBitrate: 128000,
      durationSeconds: 3725.6,
      container: "mov",
      sizeBytes: 999,
    });
    expect(mediaRows({}, info).map(([label, value]) => `${label}: ${value}`)).toEqual([
      "Resolution: 1920×1080",
      "Frame rate: 29.97 fps",
      "Video codec: h264",
      "Audio codec: aac",
      "Video bitrate: 2.50 Mbps",
      "Audio bitrate: 128 kbps",
      "Duration: 1:02:06",
      "Container: mov",
      "File size: 999 B",
    ]);
  });

  it.each([
    [{ avg_frame_rate: "0/0", r_frame_rate: "25/1" }, 25],
    [{ avg_frame_rate: "", r_frame_rate: "24" }, 24],
    [{ avg_frame_rate: "1/0", r_frame_rate: "0/0" }, undefined],
  ])("frame rate of %j", (stream, fps) => {
    expect(mediaInfoFromReport({ streams: [{ codec_type: "video", ...stream }] })?.fps).toBe(fps);
  });

  it("knows nothing of a report without facts, and prefers the file system's size", () => {
    expect(mediaInfoFromReport({ streams: [], format: { size: "0" } })).toBeUndefined();
    expect(mediaInfoFromReport("nonsense")).toBeUndefined();
    expect(mediaInfoFromReport({ format: { size: "10" } }, 2048)?.sizeBytes).toBe(2048);
    expect(mediaInfoFromReport({ format: { size: "10" } }, 0)?.sizeBytes).toBe(10);
  });

  it.each([
    [formatBitrate, 900.4, "900 bps"],
    [formatBitrate, 0, ""],
    [formatClock, 59.6, "1:00"],
    [formatClock, 3600, "1:00:00"],
    [formatSize, 1023, "1023 B"],
    [formatSize, 1536, "1.5 KB"],
    [formatSize, 5 * 1048576, "5.0 MB"],
    [formatSize, 1073741824 * 1.5, "1.50 GB"],
  ])("%o of %d", (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it("falls back to the stored length, format and size, and leaves out empty rows", () => {
    const rows = mediaRows(
      {
        title: " ",
        url: "https://e.com/a",
        mediaDurationSeconds: 65,
        format: "webm",
        fileSize: 2048,
        createdAt: 0,
      },
      undefined,
    );
    expect(rows.map(([label]) => label)).toEqual([
      "URL",
      "Duration",
      "Container",
      "File size",
      "Date",
    ]);
    expect(rows[1][1]).toBe("1:05");
  });
});

describe("renaming in the dialog", () => {
  it.each([
    ["/home/u/a.mkv", " b.mkv ", { kind: "rename", to: "/home/u/b.mkv" }],
    ["/home/u/a.mkv", "a.mkv", { kind: "same" }],
    ["/home/u/a.mkv", "   ", { kind: "nothing" }],
    [undefined, "b.mkv", { kind: "nothing" }],
    ["/home/u/a.mkv", "../b.mkv", { kind: "refused" }],
    ["/home/u/a.mkv", "sub\\b.mkv", { kind: "refused" }],
    // A backslash is part of a name here: the folder "My\Clips" and the file "x\a.mkv" stay whole.
    ["/home/u/My\\Clips/a.mkv", "b.mkv", { kind: "rename", to: "/home/u/My\\Clips/b.mkv" }],
    ["/home/u/x\\a.mkv", "b.mkv", { kind: "rename", to: "/home/u/b.mkv" }],
    ["/home/u/a.mkv", "..", { kind: "refused" }],
    ["/home/u/a.mkv", ".", { kind: "refused" }],
  ])("%s to %j", (stored, name, plan) => {
    expect(planRename(stored, name)).toEqual(plan);
  });
});

describe("clip names, paths and times", () => {
  it.each([
    ["??**::", "Quorvex clip"],
    ["a\u0001b<c>d|e", "ab c d e"],
    ["  Intro...  . ", "Intro"],
    // A name that begins with a dot would be hidden in the folder.
    [".hidden - clip", "_.hidden - clip"],
    ["  ... - Intro", "_... - Intro"],
    ["x".repeat(200), "x".repeat(120)],
    // 119 letters then an emoji: the cut keeps the emoji whole instead of half of it.
    ["y".repeat(119) + "😀😀", "y".repeat(119) + "😀"],
  ])("%j is cleaned to %j", (name, cleaned) => {
    expect(sanitizeClipName(name)).toBe(cleaned);
  });

  it.each([
    ["/home/u/My\\Clips/a.mkv", "Intro", true, "/home/u/My\\Clips/Intro.m4a"],
    ["/home/u/x\\a.mkv", "Intro", false, "/home/u/Intro.mp4"],
    ["/m/a.mkv", "A/B", false, "/m/A B.mp4"],
    ["a.mkv", "x", false, "x.mp4"],
  ])("%s with %s", (input, name, audio, expected) => {
    expect(clipOutputPath(input, name, audio)).toBe(expected);
  });

  it("writes times for ffmpeg and for the range", () => {
    expect(ffmpegTime(3725.6)).toBe("01:02:05");
    expect(ffmpegTime(5)).toBe("00:00:05");
    expect(rangeTime(3725.6)).toBe("1:02:05");
    expect(rangeTime(125)).toBe("2:05");
  });

  it("uses the media length, never the time a download took", () => {
    expect(mediaLengthOf({ mediaDurationSeconds: 45 }, 99)).toBe(45);
    expect(mediaLengthOf({}, 600)).toBe(600);
    expect(mediaLengthOf({ mediaDurationSeconds: 0 }, undefined)).toBe(0);
  });

  it("selects a chapter to its end, the next chapter or the media end", () => {
    const chapters = usableChapters([
      { title: "A", startTime: 0 },
      { title: "bad", startTime: 50, endTime: 40 },
      { title: "B", startTime: 90 },
      { title: "C", startTime: 200 },
    ]);
    expect(chapters.map((c) => c.title)).toEqual(["A", "B", "C"]);
    expect(chapterRange(chapters, 1, 300)).toEqual({ start: 90, end: 200 });
    expect(chapterRange(chapters, 2, 300)).toEqual({ start: 200, end: 300 });
  });
});
