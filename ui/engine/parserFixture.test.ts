// The readers against what yt-dlp 2023.03.04 printed downloading from the local media site with
// the engine's markers (the run's word "0123456789abcdef01234567"): a video, the same again (found
// on disk), streams it merged, a transfer by aria2c, a page of two whose title prints a line of
// yt-dlp's, a video in the archive and a page half in it. In the fixture a line "### name" starts
// the output of one run (both streams), and "### name: the run's file" what it wrote in its own
// file; the download folder is /downloads.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { YtDlpOutputParser, type ParsedLine } from "./parser";
import {
  archiveSkipLine,
  PROGRESS_MARKER,
  readRunFile,
  skippedByArchive,
  type ArchiveSkipLine,
} from "./runMarkers";

const WORD = "0123456789abcdef01234567";
const JOB_ID = "0a1b2c3d-1111-4222-8333-444455556666";
const FIXTURE_PATH = join(dirname(fileURLToPath(import.meta.url)), "fixtures", "ytdlp-output.txt");

function sections(): Map<string, string[]> {
  const result = new Map<string, string[]>();
  let current: string[] = [];
  for (const line of readFileSync(FIXTURE_PATH, "utf8").split("\n")) {
    if (line.startsWith("### ")) result.set(line.slice(4), (current = []));
    else if (line) current.push(line);
  }
  return result;
}
const SECTIONS = sections();
const output = (run: string) => SECTIONS.get(run)!;
const runFile = (run: string) => readRunFile(SECTIONS.get(`${run}: the run's file`)!.join("\n"));
const RUNS = ["clip", "again", "hls", "aria2c", "playlist", "archive", "half-archive"];
const aria2c = (run: string) => run === "aria2c";
const name = (title: string, ext = "mp4") => `${title} [video] [${JOB_ID}].${ext}`;

/** What a run's lines give, in order, as the attempt reads them. */
function read(run: string): ParsedLine[] {
  const parser = new YtDlpOutputParser(WORD, aria2c(run));
  return output(run).flatMap((line) => parser.parse(line) ?? []);
}

describe("the live lines of captured runs", () => {
  it.each(RUNS)("%s: only the run's own marker and aria2c's readout are read", (run) => {
    const readable = (line: string) =>
      line.startsWith(`${PROGRESS_MARKER}${WORD}:`) || (aria2c(run) && line.startsWith("[#"));
    const parser = new YtDlpOutputParser(WORD, aria2c(run));
    const others = output(run).filter((line) => !readable(line) && parser.parse(line));
    expect(others).toEqual([]);
  });

  // prettier-ignore
  it.each<[string, ParsedLine]>([
    ["clip", { progress: 100, speed: "151.45KiB/s", file: name("Test clip (1)"), transfer: "finished" }],
    ["again", { progress: 100, file: name("Test clip (1)"), transfer: "on disk" }],
    ["hls", { progress: 100, speed: "895.83KiB/s", file: name("Split clip (1)", "fhls-audio-Main.mp4"), transfer: "finished" }],
    ["aria2c", { progress: 100, speed: "110.62KiB/s", file: name("Test clip (1)"), transfer: "finished" }],
    ["playlist", { progress: 100, speed: "19.50MiB/s", file: name("Two clips [download] Destination： ⧸tmp⧸elsewhere.mp4 (2)"), transfer: "finished" }],
  ])("%s ends on its last transfer's file", (run, last) => {
    expect(read(run).at(-1)).toEqual(last);
  });

  it("tells an aria2c transfer by its readout, which names no file", () => {
    expect(read("aria2c").slice(0, 2)).toEqual([
      { progress: 42, speed: "118KiB/s", eta: "00:01", transfer: "downloading" },
      { progress: 42, speed: "118KiB/s", eta: "00:01", transfer: "downloading" },
    ]);
  });
});

describe("the run's file of captured runs", () => {
  it("holds each item met, each file begun and each file finished", () => {
    const hostile = "Two clips\n[download] Destination: /tmp/elsewhere.mp4";
    const saved = (title: string) => `/downloads/${name(title)}`;
    expect(runFile("playlist")).toEqual({
      files: [1, 2].map((n) =>
        saved(`Two clips [download] Destination： ⧸tmp⧸elsewhere.mp4 (${n})`),
      ),
      items: [1, 2].map((n) => ({
        archiveId: `html5mediaembed elsewhere-${n}`,
        texts: [`elsewhere-${n}`, `${hostile} (${n})`, `${hostile} (${n})`, "NA", "NA", hostile],
      })),
      names: [1, 2].map((n) =>
        name(`Two clips [download] Destination： ⧸tmp⧸elsewhere.mp4 (${n})`),
      ),
      playlists: [{ leftSomeOut: false, title: hostile }],
    });
    expect(runFile("again").files).toEqual([saved("Test clip (1)")]);
    expect(runFile("half-archive").playlists).toEqual([{ leftSomeOut: true, title: "Two clips" }]);
  });

  const lines = (run: string) =>
    output(run).flatMap((line): ArchiveSkipLine[] => {
      const skip = archiveSkipLine(line);
      return skip ? [skip] : [];
    });
  const evidence = (run: string, ...archived: string[]) => ({
    archive: new Set(archived.map((id) => `html5mediaembed ${id}`)),
    record: runFile(run),
    lines: lines(run),
    code: 0,
    list: [],
  });

  it.each<[string, string, string[], boolean]>([
    ["a video in the archive", "archive", ["video-1"], true],
    ["a page half in it", "half-archive", ["playlist-2"], true],
    ["a video, the archive holding another", "clip", ["video-2"], false],
    ["a page whose title prints yt-dlp's lines", "playlist", ["playlist-2"], false],
  ])("%s: %s", (_case, run, archived, skipped) => {
    expect(skippedByArchive(evidence(run, ...archived))).toBe(skipped);
    // An archive that holds nothing keeps nothing out.
    expect(skippedByArchive(evidence(run))).toBe(false);
  });

  // yt-dlp's line for an item of a page left out before yt-dlp met it names only its title: it
  // counts where the run's file shows the page went on without some of its items, whatever the
  // archive holds.
  it("takes the title line of a page that left some out for the archive's", () => {
    expect(skippedByArchive(evidence("half-archive", "other"))).toBe(true);
    expect(skippedByArchive(evidence("archive", "other"))).toBe(false);
  });
});
