import { readWithYtDlp, ytDlpMissing } from "../test/ytDlpReader";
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

  it("reads every option and its values as yt-dlp 2023.03.04 does", () => {
    const theirs = readWithYtDlp(accepted);
    accepted.forEach((args, i) => {
      const read = ours(args);
      expect(read.every((item) => !item.broken)).toBe(true);
      expect([args, read.flatMap((item) => item.option ?? [])]).toEqual([args, theirs[i]?.read]);
    });
  });

  it.each<[string, string[]]>([
    ["an abbreviation of two options", ["--exe", "y"]],
    ["an option it does not know", ["--plugin-dirs", "/tmp/p"]],
    ["a value given to a flag", ["--embed-subs=yes"]],
    ["a value missing at the end", ["--embed-subs", "-f"]],
    ["an unknown letter in a cluster", ["-xZ"]],
  ])("finds what yt-dlp refuses: %s", (_case, args) => {
    expect(readWithYtDlp([args])).toEqual([null]);
    expect(ours(args).some((item) => item.option === undefined || item.broken)).toBe(true);
  });

  it("cannot know what an alias expands to, which may be --exec", () => {
    const args = ["--alias", "run", "--ex{0}c {1}", "--run", "e", "touch /tmp/x"];
    expect(readWithYtDlp([args])[0]?.read).toContain("--exec");
    expect(ours(args).map((item) => item.option)).toEqual([
      "--alias",
      undefined,
      undefined,
      undefined,
    ]);
  });
});
