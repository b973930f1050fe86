import { anchoredPresetArgs } from "./presetArgs";

const DL = "/home/u/Downloads";

describe("files of yt-dlp's own that a preset names by a relative path", () => {
  // yt-dlp reads them against its working folder, the download's own folder, which goes at the
  // download's end and whose files are placed as downloads: they are read in the download folder.
  it.each<[string, string[], string[]]>([
    [
      "an archive",
      ["--download-archive", "rel-archive.txt"],
      ["--download-archive", `${DL}/rel-archive.txt`],
    ],
    ["an archive, joined", ["--download-archive=a/b.txt"], ["--download-archive", `${DL}/a/b.txt`]],
    [
      "an archive, abbreviated",
      ["--download-arch", "./a.txt"],
      ["--download-archive", `${DL}/a.txt`],
    ],
    ["a list of links", ["-a", "links.txt"], ["--batch-file", `${DL}/links.txt`]],
    [
      "a list of links in a cluster",
      ["-ia", "links.txt"],
      ["-i", "--batch-file", `${DL}/links.txt`],
    ],
    ["a list of links, glued", ["-alinks.txt"], ["--batch-file", `${DL}/links.txt`]],
    [
      "a saved description",
      ["--load-info-json", "x.info.json"],
      ["--load-info-json", `${DL}/x.info.json`],
    ],
    ["cookies, which yt-dlp rewrites", ["--cookies", "c.txt"], ["--cookies", `${DL}/c.txt`]],
    ["a cache folder", ["--cache-dir", "cache"], ["--cache-dir", `${DL}/cache`]],
    ["an FFmpeg", ["--ffmpeg-location", "bin"], ["--ffmpeg-location", `${DL}/bin`]],
    ["a netrc", ["--netrc-location", "n"], ["--netrc-location", `${DL}/n`]],
    ["a certificate", ["--client-certificate", "c.pem"], ["--client-certificate", `${DL}/c.pem`]],
    [
      "a certificate's key",
      ["--client-certificate-key", "k.pem"],
      ["--client-certificate-key", `${DL}/k.pem`],
    ],
    ["a sponskrub", ["--sponskrub-location", "s"], ["--sponskrub-location", `${DL}/s`]],
    [
      "a file of printed lines, an output template",
      ["--print-to-file", "%(title)s", "titles.txt"],
      ["--print-to-file", "%(title)s", `${DL}/titles.txt`],
    ],
  ])("%s is read in the download folder", (_name, args, anchored) => {
    expect(anchoredPresetArgs(args, DL)).toEqual({ ok: true, args: anchored });
  });

  it("doubles a % of the download folder in the file of printed lines, which yt-dlp reads as a template", () => {
    expect(anchoredPresetArgs(["--print-to-file", "%(id)s", "%(id)s.txt"], "/d/100%")).toEqual({
      ok: true,
      args: ["--print-to-file", "%(id)s", "/d/100%%/%(id)s.txt"],
    });
  });

  it.each<[string, string[]]>([
    ["an absolute archive", ["--download-archive", "/var/a.txt"]],
    ["an archive in the home", ["--download-archive", "~/a.txt"]],
    ["links from standard input", ["--batch-file", "-"]],
    // Where the downloads go: below the download's folder, and placed from there.
    ["a file name template with a folder", ["-o", "sub/%(title)s.%(ext)s"]],
    ["a folder of the downloads", ["-P", "sub"]],
    ["a command run in the download's folder", ["--exec", "ls -l x.txt"]],
    ["a browser's profile", ["--cookies-from-browser", "firefox:profile"]],
    ["options of other kinds", ["-f", "best", "--embed-metadata", "--paths", "temp:tmp"]],
  ])("leaves %s as it is", (_name, args) => {
    expect(anchoredPresetArgs(args, DL)).toEqual({ ok: true, args });
  });

  it("refuses an alias that names such a file by a relative path, known only as yt-dlp runs", () => {
    const alias = (expansion: string) =>
      anchoredPresetArgs(["--alias", "arch", expansion, "--arch", "a.txt"], DL);
    expect(alias("--download-archive {0}")).toEqual({
      ok: false,
      reason: `Refused: the preset's alias "arch" names a file of yt-dlp's own by a relative path ("--download-archive {0}"), which yt-dlp would read in the download's own folder. Give the option in the preset itself, or the file's full path, then retry.`,
    });
    expect(alias("--download-archive /var/{0}").ok).toBe(true);
  });
});
