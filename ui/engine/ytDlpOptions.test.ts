import { execFileSync, spawnSync } from "node:child_process";
import { builtInPresets } from "./presets";
import { parseYtDlpArgs } from "./ytDlpOptions";

const PYTHON = "/usr/bin/python3";
// Whether the package is there, found without importing it: an import takes a second of CPU,
// which a loaded machine stretches past any short limit, and a probe that ran out would skip the
// suite instead of failing it.
const FIND_YT_DLP =
  "import importlib.util, sys; sys.exit(importlib.util.find_spec('yt_dlp') is None)";
const ytDlpMissing =
  spawnSync(PYTHON, ["-c", FIND_YT_DLP], { stdio: "ignore" }).status === 0
    ? undefined
    : "skipped: yt-dlp's Python package is not installed";

// One run of yt-dlp's parser: a second of CPU to import it, a minute on a machine at load 100.
const PARSER_RUN_MS = 120_000;

// Runs yt-dlp's own option parser over each list and answers, per list, the options it read
// (each by its first long name) or that it refused the list.
const READ_WITH_YT_DLP = `
import json, optparse, sys
from yt_dlp.options import create_parser
process = optparse.Option.process
answers = []
for args in json.loads(sys.stdin.read()):
    read = []
    def record(option, opt, value, values, parser):
        read.append(option._long_opts[0] if option._long_opts else opt)
        return process(option, opt, value, values, parser)
    optparse.Option.process = record
    try:
        create_parser().parse_args(args)
        answers.append(read)
    except BaseException:
        answers.append(None)
print(json.dumps(answers))
`;

function readWithYtDlp(lists: string[][]): (string[] | null)[] {
  const out = execFileSync(PYTHON, ["-c", READ_WITH_YT_DLP], {
    input: JSON.stringify(lists),
    timeout: PARSER_RUN_MS,
  });
  return JSON.parse(String(out));
}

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
    ...builtInPresets.map((preset) => preset.args),
  ];
  const refused: [string, string[]][] = [
    ["an abbreviation of two options", ["--exe", "y"]],
    ["an option it does not know", ["--plugin-dirs", "/tmp/p"]],
    ["a value given to a flag", ["--embed-subs=yes"]],
    ["a value missing at the end", ["--embed-subs", "-f"]],
    ["an unknown letter in a cluster", ["-xZ"]],
  ];
  const alias = ["--alias", "run", "--ex{0}c {1}", "--run", "e", "touch /tmp/x"];

  // What yt-dlp reads of every list, from one run of its parser, which first imports yt-dlp.
  const theirs = new Map<string[], string[] | null>();
  beforeAll(() => {
    const lists = [...accepted, ...refused.map(([, args]) => args), alias];
    readWithYtDlp(lists).forEach((read, i) => theirs.set(lists[i], read));
  }, PARSER_RUN_MS);

  it("reads every option and its values as yt-dlp 2023.03.04 does", () => {
    for (const args of accepted) {
      const read = ours(args);
      expect(read.every((item) => !item.broken)).toBe(true);
      expect([args, read.flatMap((item) => item.option ?? [])]).toEqual([args, theirs.get(args)]);
    }
  });

  it.each(refused)("finds what yt-dlp refuses: %s", (_case, args) => {
    expect(theirs.get(args)).toBeNull();
    expect(ours(args).some((item) => item.option === undefined || item.broken)).toBe(true);
  });

  it("cannot know what an alias expands to, which may be --exec", () => {
    expect(theirs.get(alias)).toContain("--exec");
    expect(ours(alias).map((item) => item.option)).toEqual([
      "--alias",
      undefined,
      undefined,
      undefined,
    ]);
  });
});
