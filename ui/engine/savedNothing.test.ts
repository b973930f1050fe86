import { nothingSavedReason, notSavedReader } from "./savedNothing";
import type { PlacementRecord } from "./types";

const CHECK = "Check the preset's options, then retry.";

describe("yt-dlp's reason for saving nothing", () => {
  // The options of a run that can leave a video out, and the subtitle languages it asks for.
  const LIST = [
    ...["--max-filesize", "1k", "--min-filesize", "100M", "--min-views", "10"],
    ...["--age-limit", "0", "--skip-download", "--sub-langs", "de,fr", "https://example.com/v"],
  ];

  // Lines as yt-dlp 2023.03.04 prints them (YoutubeDL._match_entry, HttpFD, _write_subtitles).
  it.each<[string, string, string | undefined]>([
    [
      "a file over the size limit",
      "[download] File is larger than max-filesize (307212 bytes > 1024 bytes). Aborting.",
      `File is larger than max-filesize (307212 bytes > 1024 bytes). ${CHECK}`,
    ],
    [
      "a file under the size limit",
      "[download] File is smaller than min-filesize (307212 bytes < 104857600 bytes). Aborting.",
      `File is smaller than min-filesize (307212 bytes < 104857600 bytes). ${CHECK}`,
    ],
    [
      "too few views",
      "[download] Skipping Clip, because it has not reached minimum view count (3/10)",
      `Skipping Clip, because it has not reached minimum view count (3/10). ${CHECK}`,
    ],
    [
      "an age limit",
      '[download] Skipping "Clip" because it is age restricted',
      `Skipping "Clip" because it is age restricted. ${CHECK}`,
    ],
    [
      "subtitles missing in the asked languages",
      "[info] There's no subtitles for the requested languages",
      "there are no subtitles in the requested languages (de, fr). Choose other subtitle languages, then retry.",
    ],
    ["a destination", "[download] Destination: Clip does not pass filter (x).mp4", undefined],
    ["a reason quoted inside another line", "WARNING: File is larger than max-filesize", undefined],
    // A title prints any line with a line break in it: a reason counts only where the run has
    // an option that gives it.
    [
      "a filter's line in a run without a filter",
      "[download] Clip does not pass filter (duration>100), skipping ..",
      undefined,
    ],
    [
      "a rejected title's line in a run that rejects none",
      '[download] "Clip" title matched reject pattern "Clip"',
      undefined,
    ],
  ])("%s", (_case, line, reason) => {
    expect(notSavedReader(LIST)(line)).toBe(reason);
  });

  it("reads no missing subtitles in a run that downloads media", () => {
    const line = "[info] There's no subtitles for the requested languages";
    expect(notSavedReader(["--sub-langs", "de", "https://example.com/v"])(line)).toBeUndefined();
  });
});

describe("a run that saved nothing", () => {
  const EMPTY: PlacementRecord = { moves: [], foundInPlace: false };
  const PLACED: PlacementRecord = {
    moves: [{ from: "/d/j/a.mp4", to: "/d/a.mp4", main: true }],
    foundInPlace: false,
  };

  it.each<[string, string[], PlacementRecord, string[], string | undefined, string | undefined]>([
    ["a reported file", ["/d/j/a.mp4"], PLACED, [], "a reason", undefined],
    ["files to place, no reason", [], PLACED, [], undefined, undefined],
    ["the user's file kept in place", [], { ...EMPTY, main: "/d/a.mp4" }, [], undefined, undefined],
    ["a reason outweighs the details saved", [], PLACED, [], "why.", "Nothing was saved: why."],
    [
      "a short option that simulates",
      [],
      EMPTY,
      ["-sf", "best"],
      undefined,
      "Nothing to save: the preset's --simulate asks for no download.",
    ],
    [
      "printing with the download asked back",
      [],
      EMPTY,
      ["-O", "title", "--no-simulate"],
      undefined,
      "Nothing was saved, and no reason was given. Open Logs for this job for full details.",
    ],
  ])("%s", (_case, reported, plan, presetArgs, reason, expected) => {
    expect(nothingSavedReason(reported, plan, reason, presetArgs)).toBe(expected);
  });
});
