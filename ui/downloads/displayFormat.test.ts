import {
  formatFileSize,
  formatMediaDuration,
  formatLocalDateTime,
  formatTimeAgo,
  normalizeUrlForCompare,
} from "./displayFormat";

describe("normalizeUrlForCompare", () => {
  it.each([
    [
      "scheme and host in capitals with a fragment",
      "HTTPS://WWW.YouTube.com/watch?v=A#t=3",
      "https://www.youtube.com/watch?v=A",
    ],
    [
      "the same link in lower case",
      "https://www.youtube.com/watch?v=A",
      "https://www.youtube.com/watch?v=A",
    ],
    ["path and query keep their case", "https://x.org/Path?Q=V", "https://x.org/Path?Q=V"],
    ["blanks around", "  https://x.org/a  ", "https://x.org/a"],
    ["an empty path becomes /", "https://X.org", "https://x.org/"],
    ["credentials stay, host lowered", "https://u:p@X.org/a#f", "https://u:p@x.org/a"],
    ["an unknown scheme's host lowered too", "foo://Host.Example/A#x", "foo://host.example/A"],
    ["text that is not a URL", "  not a link  ", "not a link"],
    ["nothing", "   ", ""],
  ])("%s", (_case, input, key) => {
    expect(normalizeUrlForCompare(input)).toBe(key);
  });
});

describe("size, length and age texts", () => {
  it.each([
    [0, ""],
    [undefined, ""],
    [-5, ""],
    [600, "1 KB"],
    [400, "0 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.00 GB"],
  ])("formatFileSize(%s) = %j", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    [3725, "1h 02m"],
    [59.6, "1:00"],
    [65, "1:05"],
    [0, ""],
    [-1, ""],
    [Number.NaN, ""],
    [undefined, ""],
  ])("formatMediaDuration(%s) = %j", (seconds, text) => {
    expect(formatMediaDuration(seconds)).toBe(text);
  });

  it("tells ages in minutes, hours and days, then the date", () => {
    const now = Date.UTC(2024, 5, 15, 12);
    const minute = 60_000;
    expect(formatTimeAgo(now - 59_000, now)).toBe("just now");
    expect(formatTimeAgo(now + minute, now)).toBe("just now");
    expect(formatTimeAgo(now - 59 * minute, now)).toBe("59m ago");
    expect(formatTimeAgo(now - 60 * minute, now)).toBe("1h ago");
    expect(formatTimeAgo(now - 6 * 24 * 60 * minute, now)).toBe("6d ago");
    const weekAgo = now - 7 * 24 * 60 * minute;
    expect(formatTimeAgo(weekAgo, now)).toBe(new Date(weekAgo).toLocaleDateString());
  });

  it.each([0, Date.UTC(2024, 0, 1), Date.UTC(2024, 6, 15, 23, 59, 59), Date.UTC(1999, 11, 31, 12)])(
    "formatLocalDateTime(%d) reads as toLocaleString",
    (epochMs) => {
      expect(formatLocalDateTime(epochMs)).toBe(new Date(epochMs).toLocaleString());
    },
  );
});
