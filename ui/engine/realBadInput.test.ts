// @vitest-environment jsdom (the Instagram row reads the service's answer with DOMParser)
// Bad servers and bad tools against the real host: each job ends with a reason users can act on,
// the queue goes on, and a file downloaded before is neither lost nor cut short; nor is a list of
// links downloaded before that cannot be read.

import fs from "node:fs";
import path from "node:path";
import { MAX_LOG_LINE } from "../core/logs";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { BUILT_IN_INSTAGRAM_PROVIDERS, setInstagramProviders } from "./instagram";
import { usePresetsStore } from "./presets";
import { probeMediaMetadata } from "./probes";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const NETWORK = "Network error while contacting the site. Check your connection and retry.";
const DISK =
  "Could not write the file (disk full, path too long, or permissions). Check the download folder and free space.";

describe.skipIf(realHostMissing)(`bad input on the real host ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  it("classifies a hanging, a resetting, a wrong-typed and an endless server; the queue goes on", async () => {
    // Small enough that an endless body soon fills it: a full disk in small.
    const engine = await suite.start({ maxConcurrency: 3 }, { fileSizeLimit: 8 * 1024 * 1024 });
    const first = await engine.finished(engine.start(suite.site.url("/media/clip.mp4")));
    expect(first.status).toBe("Done");

    // The user's own preset may shorten yt-dlp's time limit; the default would wait 20 s.
    usePresetsStore.getState().addPreset({
      name: "Impatient",
      description: "",
      isBuiltIn: false,
      args: ["--socket-timeout", "3"],
    });
    const impatient = usePresetsStore.getState().presets.at(-1)!.id;
    setInstagramProviders([
      {
        ...BUILT_IN_INSTAGRAM_PROVIDERS[0],
        endpoint: suite.site.url("/downloadgram/single/media", "html"),
        referer: `${suite.site.baseUrl}/`,
        origin: suite.site.baseUrl,
      },
    ]);
    const ids = {
      hang: engine.start(suite.site.url("/pages/video.html", "hang"), impatient),
      reset: engine.start(suite.site.url("/media/clip.mp4", "reset")),
      endless: engine.start(suite.site.url("/media/clip.mp4", "endless")),
      wrongType: engine.start("https://www.instagram.com/reel/XYZ/"),
      last: engine.start(suite.site.url("/pages/video.html")),
    };
    const ended = Object.fromEntries(
      await Promise.all(
        Object.entries(ids).map(async ([name, id]) => [name, await engine.finished(id, 120_000)]),
      ),
    );

    expect(ended.hang).toMatchObject({ status: "Failed", statusDetail: NETWORK });
    expect(ended.reset).toMatchObject({ status: "Failed", statusDetail: NETWORK });
    expect(ended.endless).toMatchObject({ status: "Failed", statusDetail: DISK });
    expect(ended.wrongType).toMatchObject({
      status: "Failed",
      statusDetail:
        "Instagram download failed: Unexpected response type while downloading media: text/html; charset=utf-8",
    });
    expect(ended.last.status).toBe("Done");
    expect(fs.readFileSync(first.outputPath!).equals(suite.clip)).toBe(true);
    expect(fs.readFileSync(ended.last.outputPath!).equals(suite.clip)).toBe(true);
    // A failed fetch leaves nothing under the wanted name.
    expect(
      fs.readdirSync(engine.host.downloadDir).filter((name) => name.startsWith("Instagram")),
    ).toEqual([]);
  }, 180_000);

  it("ends jobs of a tool that prints broken text, floods a line or dies on a signal", async () => {
    const engine = await suite.start({ maxConcurrency: 3 });
    engine.host.placeTool(
      "yt-dlp",
      [
        "#!/bin/sh",
        "for link; do :; done",
        'case "$link" in',
        "  *broken-text*) printf 'ERROR: name \\377\\376 broken here\\n' >&2; exit 1 ;;",
        "  *flood*) head -c 1048576 /dev/zero | tr '\\000' a; echo; echo 'ERROR: flooded output line' >&2; exit 1 ;;",
        "  *signal*) kill -SEGV $$ ;;",
        '  *) exec /usr/bin/yt-dlp "$@" ;;',
        "esac",
        "",
      ].join("\n"),
    );
    const broken = engine.start("http://127.0.0.1:9/broken-text");
    const flood = engine.start("http://127.0.0.1:9/flood");
    const signal = engine.start("http://127.0.0.1:9/signal");
    const ended = await Promise.all([broken, flood, signal].map((id) => engine.finished(id)));
    expect(ended.map((job) => [job.status, job.statusDetail])).toEqual([
      ["Failed", "name \uFFFD\uFFFD broken here"],
      ["Failed", "flooded output line"],
      ["Failed", "Download failed — open Logs for this job for full details"],
    ]);
    expect(engine.logs(signal)).toContain("Process finished with code -11");
    // The flooded line reaches the log, shortened to what the log keeps of a line.
    expect(
      engine
        .logs(flood)
        .some(
          (line) =>
            line.startsWith("a".repeat(MAX_LOG_LINE / 2)) &&
            line.includes("characters left out") &&
            line.length < MAX_LOG_LINE + 200,
        ),
    ).toBe(true);

    const good = await engine.finished(engine.start(suite.site.url("/media/clip.mp4")));
    expect(good.status).toBe("Done");
  }, 120_000);

  it("keeps a downloaded-before list that is no UTF-8 aside, whole, before recording into a new one", async () => {
    const engine = await suite.start({ skipDownloadedBefore: true });
    const archive = path.join(engine.host.dataDir, "download-archive");
    fs.mkdirSync(archive, { recursive: true });
    const list = Buffer.from("https://old.example/v\nhttps://caf\xe9.example/v\n", "latin1");
    fs.writeFileSync(path.join(archive, "urls.txt"), list);
    const url = suite.site.url("/media/clip.mp4");
    const job = await engine.finished(engine.start(url));

    expect(job.status).toBe("Done");
    // The list could not be consulted, which the run says and goes on.
    expect(engine.logs(job.id)).toContain(
      "Could not read app download archive: Failed to read file: stream did not contain valid UTF-8",
    );
    const copies = fs
      .readdirSync(archive)
      .filter((name) => name.startsWith("urls.txt.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(fs.readFileSync(path.join(archive, copies[0]))).toEqual(list);
    expect(fs.readFileSync(path.join(archive, "urls.txt"), "utf8")).toBe(`${url}\n`);
    expect(engine.logs()).toContain(
      `Could not read urls.txt; its content was kept as ${copies[0]}`,
    );
  }, 60_000);

  it("refuses to start without yt-dlp", async () => {
    const empty = fs.mkdtempSync(path.join(suite.site.mediaDir, "..", "no-tools-"));
    try {
      const engine = await suite.start({}, { env: { PATH: empty } });
      const job = await engine.finished(engine.start(suite.site.url("/pages/video.html")));
      expect(job).toMatchObject({ status: "Failed", statusDetail: "yt-dlp is not available" });
      expect(engine.logs()).toContain("Download blocked: yt-dlp not found on PATH");
    } finally {
      fs.rmSync(empty, { recursive: true, force: true });
    }
  }, 60_000);

  it("stops yt-dlp at its memory bound on a page that never ends, with a text that says so", async () => {
    // A small bound, so that the page fills it in moments.
    const engine = await suite.start({}, { env: { QUORVEX_TOOL_MEMORY_LIMIT_MIB: "160" } });
    const endless = suite.site.url("/pages/video.html", "html,endless");
    const said = "yt-dlp used more than 160 MiB of memory and was stopped";
    await expect(probeMediaMetadata(endless)).rejects.toContain(said);
    const job = await engine.finished(engine.start(endless), 120_000);
    expect(job).toMatchObject({ status: "Failed", statusDetail: said });
  }, 180_000);
});
