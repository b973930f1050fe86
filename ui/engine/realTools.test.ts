// The front end's tool runs against the real host (headless bridge), the real yt-dlp and the
// local media site: a copy on PATH through the shell's process service, a managed copy through
// the host's tool commands.

import { realHostMissing, useRealHostAndSite } from "../test/realHost";
import { checkUrlSupport, listPlaylist } from "./linkCheck";
import { resolveTool, runTool, streamTool, ytDlpChildEnv } from "./toolInvocation";

describe.skipIf(realHostMissing)(`tool runs through the real host ${realHostMissing ?? ""}`, () => {
  const real = useRealHostAndSite();

  it("checks links and lists a playlist that grows between two listings", async () => {
    const [video, nomedia, missing] = await Promise.all([
      checkUrlSupport(real.site.url("/pages/video.html")),
      checkUrlSupport(real.site.url("/pages/nomedia.html")),
      checkUrlSupport(real.site.url("/pages/missing.html")),
    ]);
    expect([video, nomedia, missing]).toEqual(["supported", "unsupported", "unknown"]);

    const playlist = await real.site.setPlaylist("uploads", 2);
    expect((await listPlaylist(playlist)).entries.map((entry) => entry.key)).toEqual([
      "uploads-1:1",
      "uploads-2:2",
    ]);
    await real.site.grow("uploads");
    const grown = await listPlaylist(playlist);
    expect(grown.count).toBe(3);
    expect(grown.entries[2]).toMatchObject({ id: "uploads-3", index: 3, url: playlist });
    await expect(listPlaylist(real.site.url("/pages/missing.html"))).rejects.toThrow(/404/);
  }, 60_000);

  it("lists a page whose title holds tabs and line breaks as the entries it has", async () => {
    // A line break and tabs in a title make a line of any entry the page chooses, with a link
    // of its own, where the listing's fields are not written as JSON.
    const title = "Two\tclips\n9\tfake\tFake\thttp://example.com/fake\t1";
    const page = real.site.url(`/pages/playlist.html?${new URLSearchParams({ title })}`);
    const listing = await listPlaylist(page);
    expect(listing.entries.map(({ index, title: shown, url }) => ({ index, shown, url }))).toEqual(
      [1, 2].map((index) => ({ index, shown: `${title} (${index})`, url: page })),
    );
  }, 60_000);

  it("streams the managed copy's lines and ends a killed run with code 1", async () => {
    real.host.placeTool("yt-dlp", '#!/bin/sh\nexec /usr/bin/yt-dlp "$@"\n');
    const ytDlp = await resolveTool("yt-dlp");
    expect(ytDlp).toEqual({
      command: "local-yt-dlp",
      path: `${real.host.binDir}/yt-dlp`,
      isLocal: true,
    });
    const version = await runTool(ytDlp, "yt-dlp", ["--version"], { env: ytDlpChildEnv() });
    expect(version).toEqual({
      code: 0,
      stdout: expect.stringMatching(/^\d{4}\.\d\d\.\d\d\n$/),
      stderr: "",
    });

    const lines: string[] = [];
    const done = await streamTool(
      ytDlp,
      "yt-dlp",
      [
        "--ignore-config",
        "--flat-playlist",
        "--print",
        "%(id)s",
        real.site.url("/pages/playlist.html"),
      ],
      {
        onStdoutLine: (line) => lines.push(line),
      },
      { env: ytDlpChildEnv() },
    );
    expect(await done.wait()).toBe(0);
    expect(lines).toEqual(["playlist-1", "playlist-2"]);

    const slow = await streamTool(ytDlp, "yt-dlp", [
      "--ignore-config",
      "-o",
      `${real.host.downloadDir}/%(title)s.%(ext)s`,
      real.site.url("/media/clip.mp4", "rate=20000"),
    ]);
    await slow.kill();
    expect(await slow.wait()).toBe(1);
  }, 60_000);

  it("runs a copy on PATH with raw chunks and a time limit", async () => {
    const ytDlp = await resolveTool("yt-dlp");
    expect(ytDlp.isLocal).toBe(false);
    const chunks: Uint8Array[] = [];
    const handle = await streamTool(
      ytDlp,
      "yt-dlp",
      ["--ignore-config", "--print", "%(title)s", real.site.url("/pages/video.html")],
      { onStdoutChunk: (chunk) => chunks.push(chunk as Uint8Array) },
      { env: ytDlpChildEnv(), encoding: "raw" },
    );
    expect(await handle.wait()).toBe(0);
    expect(Buffer.concat(chunks).toString()).toBe("Test clip (1)\n");

    await expect(
      runTool(ytDlp, "yt-dlp", ["--ignore-config", real.site.url("/pages/video.html", "hang")], {
        timeoutMs: 1500,
      }),
    ).rejects.toThrow("Timed out after 1500ms");
  }, 60_000);
});
