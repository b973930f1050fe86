import {
  readWithYtDlp,
  YT_DLP_PARSER_MS,
  ytDlpMissing,
  type YtDlpReading,
} from "../test/ytDlpReader";
import { parseYtDlpArgs } from "./ytDlpOptions";

const ours = (args: string[]) => parseYtDlpArgs(args);

describe.skipIf(ytDlpMissing)(`reading arguments as yt-dlp does ${ytDlpMissing ?? ""}`, () => {
  // prettier-ignore
  const accepted: string[][] = [
    ["--print-to-file", "%(title)s", "/home/u/.bashrc", "-f", "best"],
    ["--print-to", "x", "/tmp/y"],
    ["-xP/tmp", "--audio-format", "mp3"],
    ["--paths=home:/tmp", "-k"],
    ["--ffmpeg-loc", "/tmp/bin", "--ppa", "ffmpeg:-y /tmp/x"],
    ["--load-info", "x.json", "-a", "links.txt", "--batch-file=l2"],
    ["--exec-b", "sh x", "--config-location", "/tmp/c"],
    ["--downloader", "aria2c", "--external-downloader-args", "aria2c:-x 4"],
    ["-fbest", "--format=bv+ba", "-S", "res,ext", "--merge-output", "mkv", "-xkf", "bestaudio"],
    ["-o", "infojson:/tmp/x", "--sponsorblock-remove", "sponsor", "-r", "1M", "-R", "3"],
    ["--embed-sub", "--write-auto", "--no-embed-metadata", "--", "--exec", "x"],
  ];

  const refused: [string, string[]][] = [
    ["an abbreviation of two options", ["--exe", "y"]],
    ["an option it does not know", ["--plugin-dirs", "/tmp/p"]],
    ["a value given to a flag", ["--embed-subs=yes"]],
    ["a value missing at the end", ["--embed-subs", "-f"]],
    ["an unknown letter in a cluster", ["-xZ"]],
  ];
  const alias = ["--alias", "run", "--ex{0}c {1}", "--run", "e", "touch /tmp/x"];
  // An expansion that lacks its option's value takes the argument after the alias.
  const takesNext = ["--alias", "-S,signin", "--password", "-xS", "hunter2", "-f", "best"];

  // What yt-dlp reads of every list, from one run of its parser: each run first imports yt-dlp,
  // a second of CPU that a loaded machine stretches to most of a minute.
  const theirs = new Map<string[], YtDlpReading | null>();
  beforeAll(() => {
    const lists = [...accepted, ...refused.map(([, args]) => args), alias, takesNext];
    readWithYtDlp(lists).forEach((reading, i) => theirs.set(lists[i], reading));
  }, YT_DLP_PARSER_MS);

  it("reads every option and its values as yt-dlp 2023.03.04 does", () => {
    for (const args of accepted) {
      const read = ours(args);
      expect(read.every((item) => !item.broken)).toBe(true);
      expect([args, read.flatMap((item) => item.option ?? [])]).toEqual([
        args,
        theirs.get(args)?.read,
      ]);
    }
  });

  it.each(refused)("finds what yt-dlp refuses: %s", (_case, args) => {
    expect(theirs.get(args)).toBeNull();
    expect(ours(args).some((item) => item.option === undefined || item.broken)).toBe(true);
  });

  it("reads an alias's use with every argument it takes, though not what it expands to", () => {
    expect(theirs.get(alias)?.read).toEqual(["--alias", "--run", "--exec"]);
    const readOf = (args: string[]) => ours(args).map((item) => [item.option, item.values]);
    expect(readOf(alias)).toEqual([
      ["--alias", ["run", "--ex{0}c {1}"]],
      ["--run", ["e", "touch /tmp/x"]],
    ]);
    expect(theirs.get(takesNext)).toMatchObject({
      read: ["--alias", "--extract-audio", "--signin", "--password", "--format"],
      secrets: ["hunter2"],
    });
    expect(readOf(takesNext)).toEqual([
      ["--alias", ["-S,signin", "--password"]],
      ["--extract-audio", undefined],
      ["--signin", ["hunter2"]],
      ["--format", ["best"]],
    ]);
  });
});
