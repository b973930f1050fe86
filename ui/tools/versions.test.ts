import { ffmpegVariant, firstLine, parseFfmpegVersion, versionAfterKeyword } from "./versions";

// Printed on this machine by Debian 12's packages and the npm package "deno".
const debianFfmpeg =
  "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n" +
  "built with gcc 12 (Debian 12.2.0-14+deb12u1)\n" +
  "configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --enable-shared\n";
const debianAria2 =
  "aria2 version 1.36.0\nCopyright (C) 2006, 2019 Tatsuhiro Tsujikawa\n\nThis program is free software";
const npmDeno =
  "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 15.0.245.2-rusty\ntypescript 6.0.3\n";

describe("FFmpeg version and build label", () => {
  it.each([
    ["Debian's package", firstLine(debianFfmpeg), "/usr/bin/ffmpeg", false, "5.1.9", "System"],
    [
      "release full build in the bin folder",
      "ffmpeg version 7.1.1-full_build-www.gyan.dev Copyright (c) 2000-2025",
      "/data/bin/ffmpeg",
      true,
      "7.1.1",
      "Bundled (Full)",
    ],
    [
      "release full build on the system",
      "ffmpeg version 7.1.1-full_build-www.gyan.dev Copyright (c) 2000-2025",
      "/opt/ffmpeg/bin/ffmpeg",
      false,
      "7.1.1",
      "Full Build",
    ],
    [
      "dated git build",
      "ffmpeg version 2025-03-31-git-35C091F4B7-essentials_build-www.gyan.dev Copyright",
      "/opt/ffmpeg",
      false,
      "2025-03-31-git-35c091f4b7",
      "Nightly",
    ],
    [
      "numbered git build with its date",
      "ffmpeg version N-118896-g9F0970ee35-20250331 Copyright (c) 2000-2025",
      "/data/bin/ffmpeg",
      true,
      "2025-03-31-git-9f0970ee35",
      "Nightly",
    ],
    [
      "numbered build without a date",
      "ffmpeg version n-118896-gabc Copyright",
      "/x/ffmpeg",
      false,
      "n-118896",
      "Nightly",
    ],
    [
      "essentials release",
      "ffmpeg version 7.1-essentials_build-www.gyan.dev",
      "/x/ffmpeg",
      false,
      "7.1",
      "Essentials",
    ],
    [
      "shared build by its folder",
      "ffmpeg version 6.0 Copyright",
      "/opt/ffmpeg-shared/bin/ffmpeg",
      false,
      "6.0",
      "Shared",
    ],
    [
      "full build by its folder",
      "ffmpeg version 6.0 Copyright",
      "/opt/ffmpeg-full/bin/ffmpeg",
      true,
      "6.0",
      "Bundled (Full)",
    ],
    ["no dotted number", "ffmpeg version custom Copyright", "/x", false, "custom", "System"],
    [
      "no version word",
      "something else entirely",
      "/x",
      true,
      "something else entirely",
      "Bundled",
    ],
    ["nothing printed", "", "/x", false, "Detected", "System"],
  ])("%s", (_case, line, path, isLocal, version, variant) => {
    expect(parseFfmpegVersion(line).version).toBe(version);
    expect(ffmpegVariant(line, path, isLocal)).toBe(variant);
  });
});

describe("version after a keyword", () => {
  it.each([
    ["Debian's aria2", debianAria2, "version", "1.36.0"],
    ["npm's deno", npmDeno, "deno", "2.9.6"],
    ["keyword in another letter case", "Deno 2.1.4", "deno", "2.1.4"],
    ["keyword only inside another word", "denoland 1.0", "deno", "denoland 1.0"],
    ["garbage", "Segmentation fault\ncore dumped", "version", "Segmentation fault"],
    ["nothing printed", "  \n", "version", "Detected"],
    ["leading blank lines", "\n\naria2 version 1.37.0\n", "version", "1.37.0"],
  ])("%s", (_case, stdout, keyword, expected) => {
    expect(versionAfterKeyword(stdout, keyword)).toBe(expected);
  });
});
