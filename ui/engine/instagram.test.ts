// @vitest-environment jsdom (the service's answer is read with the page's DOMParser)
import fs from "node:fs";
import path from "node:path";
import { addLog } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import {
  runToEnd,
  setUpEngineTest,
  tearDownEngineTest,
  type EngineTest,
} from "../test/engineHarness";
import {
  BUILT_IN_INSTAGRAM_PROVIDERS,
  resolveInstagramMedia,
  setInstagramProviders,
} from "./instagram";
import { REMOVED_DURING_RUN, runInstagramDownload, safeFileName } from "./instagramDownload";
import { extractHtmlPayload, parseInstagramItems } from "./instagramParser";
import type { FileCollision } from "../core/settings";
import { jobFolderName, notAFolderReason } from "./jobFolder";
import { findJob, useJobsStore } from "./jobs";
import { findPreset, usePresetsStore } from "./presets";
import { setSchedulerRuntime } from "./scheduler";
import { normaliseSubtitlePreferences } from "./subtitles";
import type { DownloadJob } from "./types";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const [appProvider, orgProvider] = BUILT_IN_INSTAGRAM_PROVIDERS;

/** A download address as the service writes it: the original media address in a token. */
function tokenAddress(base: string, filename: string): string {
  const payload = Buffer.from(
    JSON.stringify({ filename, url: `https://cdn.example/${filename}` }),
  ).toString("base64url");
  return `${base}?token=head.${payload}.sig`;
}

function block(href: string, icon = "", thumbnail = "") {
  return `<div class="download-items"><div class="format-icon"><i class="${icon}"></i></div>${
    thumbnail ? `<img src="${thumbnail}">` : ""
  }<a href="${href}">Download</a></div>`;
}

describe("reading the service's answer", () => {
  it.each([
    [
      "a JSON message",
      '{"message":"Too many requests"}',
      "DownloadGram API error: Too many requests",
    ],
    ["a JSON error", '{"error":"bad"}', "DownloadGram API error: bad"],
    ["an alert", "<script>pushAlert('Post is \\'private\\'\\x21')</script>", "Post is 'private'!"],
    ["a cut-off string", 'el.innerHTML="<div', "DownloadGram payload string was not terminated."],
    ["nothing usable", "var x = 1;", "Could not find DownloadGram HTML payload."],
  ])("fails on %s", (_case, answer, error) => {
    expect(() => extractHtmlPayload(answer)).toThrow(error);
  });

  it.each([
    ["plain HTML", "  <div>a</div> ", "<div>a</div>"],
    [
      "a script assignment",
      'x.innerHTML="<div class=\\"a\\">\\u00e9\\n</div>";',
      '<div class="a">é\n</div>',
    ],
    ["a jQuery call", "$('#r').html('<b>1</b>')", "<b>1</b>"],
  ])("takes the HTML of %s", (_case, answer, html) => {
    expect(extractHtmlPayload(answer)).toBe(html);
  });

  it("keeps block positions, skips dead links and reads the token", () => {
    const html = [
      block(tokenAddress("/dl/1", "pic.jpg"), "", "/thumb/1.jpg"),
      block("#"),
      block("javascript:void(0)"),
      block(tokenAddress("https://cdn.example/dl/2", "movie.MP4")),
      block("http://localhost/secret", "fa fa-video"),
      block("/dl/3", "fa fa-video-camera"),
    ].join("");
    const items = parseInstagramItems(html, orgProvider);
    expect(items.map((item) => [item.index, item.type, item.id])).toEqual([
      [0, "image", "pic-jpg"],
      [3, "video", "movie-mp4"],
      [5, "video", "item-6"],
    ]);
    expect(items[0]).toMatchObject({
      downloadUrl: expect.stringMatching(/^https:\/\/downloadgram\.org\/dl\/1\?token=/),
      thumbnailUrl: "https://downloadgram.org/thumb/1.jpg",
      sourceUrl: "https://cdn.example/pic.jpg",
      suggestedFilename: "pic.jpg",
      provider: "downloadgram-org",
    });
  });
});

describe("names of the files", () => {
  it.each([
    ["reserved characters", 'a<b>:"c"/d|e?*.mp4', "a-b---c--d-e--.mp4"],
    ["trailing dots", "clip...", "clip"],
    ["a leading dot, which would hide the file", ".hidden clip.mp4", "_.hidden clip.mp4"],
  ])("are made of %s", (_case, wanted, name) => {
    expect(safeFileName(wanted)).toBe(name);
  });
});

describe("with the service", () => {
  let t: EngineTest;
  let answers: Record<string, () => string>;

  beforeEach(() => {
    t = setUpEngineTest();
    answers = {};
    t.host.on("post_form_for_text", (args) => {
      const answer = answers[String(args.url)];
      if (!answer) throw `HTTP 502 Bad Gateway: ${String(args.url)}`;
      return answer();
    });
  });
  afterEach(() => {
    setInstagramProviders(null);
    tearDownEngineTest(t);
  });

  const post = "https://www.instagram.com/p/ABC123/";

  it("tries the second provider after the first and answers the last failure", async () => {
    answers[appProvider.endpoint] = () => "<div>no blocks</div>";
    answers[orgProvider.endpoint] = () => block(tokenAddress("/dl/1", "clip.mp4"));
    const resolution = await resolveInstagramMedia(post);
    expect(resolution).toMatchObject({
      providerInstance: "downloadgram-org",
      shortcode: "ABC123",
      resourceType: "post",
      kind: "single",
    });
    const [first, second] = t.host.callsOf("post_form_for_text");
    expect(first).toMatchObject({
      body: `url=${encodeURIComponent(post)}&lang=en`,
      referer: appProvider.referer,
      origin: appProvider.origin,
    });
    expect(second.body).toBe(`url=${encodeURIComponent(post)}&v=3&lang=en`);

    answers[orgProvider.endpoint] = () => '{"message":"limit"}';
    await expect(resolveInstagramMedia(post)).rejects.toBe("DownloadGram API error: limit");
    await expect(resolveInstagramMedia("https://example.com/p/1")).rejects.toBe(
      "DownloadGram resolver only accepts Instagram URLs.",
    );
  });

  function download(presetId = "default", overrides = {}) {
    const id = useJobsStore.getState().addJob(post, presetId, overrides);
    const job = findJob(id)!;
    return runInstagramDownload({
      job,
      preset: findPreset(usePresetsStore.getState().presets, presetId)!,
      settings: useSettingsStore.getState().settings,
      subtitlePreferences: normaliseSubtitlePreferences(),
      updateJob: useJobsStore.getState().updateJob,
      addLog,
    }).then((result) => ({ id, result }));
  }

  function carousel(count: number) {
    answers[appProvider.endpoint] = () =>
      Array.from({ length: count }, (_, i) =>
        block(tokenAddress(`/dl/${i}`, `p${i}.jpg`), "fa fa-photo"),
      ).join("");
  }

  it("puts a carousel into a folder of its own, and numbers a second download's files in it", async () => {
    carousel(3);
    const first = await download();
    const folder = path.join(t.downloadDir, "Instagram carousel ABC123 [ABC123]");
    const inFolder = (names: string[]) => names.map((name) => path.join(folder, name));
    expect(first.result).toMatchObject({ code: 0, lastKnownOutputPath: folder });
    expect(fs.readdirSync(folder).sort()).toEqual(["01.jpg", "02.jpg", "03.jpg"]);
    expect(findJob(first.id)).toMatchObject({
      title: "Instagram carousel ABC123",
      progress: 100,
      statusDetail: "Finalizing Instagram download",
      outputPaths: inFolder(["01.jpg", "02.jpg", "03.jpg"]),
      mediaCollectionSummary: { totalItems: 3, imageCount: 3, videoCount: 0, kind: "carousel" },
    });
    const second = await download();
    expect(second.result).toMatchObject({
      code: 0,
      lastKnownOutputPath: folder,
      outputPaths: inFolder(["01 (2).jpg", "02 (2).jpg", "03 (2).jpg"]),
    });
    expect(fs.readdirSync(folder)).toHaveLength(6);
  });

  describe("beside the user's own files", () => {
    const MP3 = "mp3";
    const kinds = {
      "a video": { title: "Instagram post ABC123", folder: false },
      "a carousel": { title: "Instagram carousel ABC123", folder: true },
    };
    type Kind = keyof typeof kinds;

    /** Every name the post's download could write, by the names the policy gives it. */
    function namesOf(kind: Kind, policy: FileCollision) {
      const { title, folder } = kinds[kind];
      const stem = policy === "rename" ? `${title} [ABC123]` : title;
      const own = (name: string) => (folder ? path.join(stem, name) : `${stem}.${name}`);
      const media = folder ? ["01.jpg", "02.jpg", "03.mp4", "03.mp3"] : ["mp4", "mp3", "jpg"];
      const sources = folder ? ["03.mp4.source.mp4", "03.mp3.source.mp4"] : ["mp4.source.mp4"];
      if (!folder) sources.push("mp3.source.mp4");
      const details = folder ? "instagram.info.json" : "info.json";
      return { all: [...media, ...sources, details].map(own), own };
    }

    /** The files the download itself ends with, by the preset. */
    function mainFiles(kind: Kind, preset: string, own: (name: string) => string) {
      if (kind === "a video") return [own(preset === MP3 ? "mp3" : "mp4")];
      return (preset === MP3 ? ["03.mp3"] : ["01.jpg", "02.jpg", "03.mp4"]).map(own);
    }

    interface Seeded {
      name: string;
      text: string;
      mtimeMs: number;
    }

    function seed(names: readonly string[]): Seeded[] {
      const hourAgo = new Date(Date.now() - 3_600_000);
      return names.map((name) => {
        const file = path.join(t.downloadDir, name);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        const text = `the user's own ${name}`;
        fs.writeFileSync(file, text);
        fs.utimesSync(file, hourAgo, hourAgo);
        return { name, text, mtimeMs: fs.statSync(file).mtimeMs };
      });
    }

    const changed = (seeded: readonly Seeded[], replaceable: ReadonlySet<string>) =>
      seeded
        .filter(({ name }) => !replaceable.has(name))
        .filter(({ name, text, mtimeMs }) => {
          const file = path.join(t.downloadDir, name);
          if (!fs.existsSync(file)) return true;
          return fs.readFileSync(file, "utf8") !== text || fs.statSync(file).mtimeMs !== mtimeMs;
        })
        .map(({ name }) => name);

    /** The files below a folder, by their names relative to it. */
    const filesUnder = (folder: string): string[] =>
      fs
        .readdirSync(folder, { recursive: true, encoding: "utf8" })
        .filter((name) => fs.statSync(path.join(folder, name)).isFile())
        .sort();

    const isAppDetails = (name: string) =>
      fs
        .readFileSync(path.join(t.downloadDir, name), "utf8")
        .includes('"extractor": "downloadgram"');

    function serve(kind: Kind) {
      const items =
        kind === "a video"
          ? [block(tokenAddress("/dl/0", "clip.mp4"), "fa fa-video-camera")]
          : [
              block(tokenAddress("/dl/0", "p0.jpg"), "fa fa-photo"),
              block(tokenAddress("/dl/1", "p1.jpg"), "fa fa-photo"),
              block(tokenAddress("/dl/2", "clip.mp4"), "fa fa-video-camera"),
            ];
      answers[appProvider.endpoint] = () => items.join("");
      t.host.on("download_url_to_file", (args) => {
        const dest = String(args.dest);
        fs.mkdirSync(path.dirname(dest), { recursive: true });
        fs.writeFileSync(dest, `fetched ${new URL(String(args.url)).pathname}`);
        return null;
      });
      t.answer("ffmpeg", (args) => {
        fs.writeFileSync(args[args.length - 1], `converted ${fs.readFileSync(args[2], "utf8")}`);
        return { code: 0, stdout: "", stderr: "" };
      });
    }

    const rows = (["skip", "rename", "overwrite"] as const).flatMap((policy) =>
      (["a video", "a carousel"] as const).flatMap((kind) =>
        ["default", MP3].flatMap((preset) =>
          [true, false].map((mainHeld) => ({
            policy,
            kind,
            preset,
            mainHeld,
            names: mainHeld ? "every name" : "every name but the download's own",
          })),
        ),
      ),
    );

    it.each(rows)(
      "$policy: $kind with the preset $preset, the user's files at $names",
      async ({ policy, kind, preset, mainHeld }) => {
        t.settings({ fileCollision: policy, saveMetadataFiles: true });
        serve(kind);
        const { all, own } = namesOf(kind, policy);
        const mains = mainFiles(kind, preset, own);
        const seeded = seed(mainHeld ? all : all.filter((name) => !mains.includes(name)));

        const id = useJobsStore.getState().addJob(post, preset);
        await runToEnd(id);

        // Only the user's file at the download's own name makes it theirs.
        const foundInPlace = policy === "skip" && mainHeld;
        const job = findJob(id)!;
        expect(job).toMatchObject({
          status: "Done",
          statusDetail: foundInPlace ? "Already in the folder" : "Completed",
        });
        expect(job.outputFoundInPlace === true).toBe(foundInPlace);
        // The job keeps its folder, and its placement is done.
        expect(job.jobFolder).toBe(path.join(t.downloadDir, jobFolderName(id)));
        expect(job.placement).toBeUndefined();
        const files = (job.outputPaths ?? []).map((file) => path.relative(t.downloadDir, file));
        expect(files).toHaveLength(foundInPlace ? 1 : mains.length);
        for (const file of files) {
          const text = fs.readFileSync(path.join(t.downloadDir, file), "utf8");
          expect(text).toMatch(foundInPlace ? /^the user's own / : /^(fetched|converted) /);
        }
        // The details are saved beside the download, unless "skip" keeps the user's at the name.
        const tree = filesUnder(t.downloadDir);
        const details = tree.filter((name) => name.endsWith(".json") && isAppDetails(name));
        expect(details).toHaveLength(policy === "skip" ? 0 : 1);
        // They name the files where the placement put them, numbered or not.
        for (const name of details) {
          const saved = JSON.parse(fs.readFileSync(path.join(t.downloadDir, name), "utf8"));
          expect(saved.output_paths).toEqual(job.outputPaths);
        }
        // Nothing else is left: no fetched source, no folder of the job's.
        const mine = new Set(seeded.map(({ name }) => name));
        const written = [...files, ...details];
        expect(tree.filter((name) => !mine.has(name) && !written.includes(name))).toEqual([]);
        expect(fs.readdirSync(t.downloadDir).filter((name) => name.startsWith("Quorvex"))).toEqual(
          [],
        );
        // "overwrite" replaces the download's own names, as the user chose, and nothing else.
        expect(changed(seeded, new Set(policy === "overwrite" ? written : []))).toEqual([]);
      },
    );

    it("fails, and writes nothing through it, when a link stands at the job's folder's name", async () => {
      serve("a video");
      const mine = path.join(t.host.root, "Mine");
      fs.mkdirSync(mine);
      fs.writeFileSync(path.join(mine, "holiday.mp4"), "the user's own holiday.mp4");
      const id = useJobsStore.getState().addJob(post, "default");
      const link = path.join(t.downloadDir, jobFolderName(id));
      fs.symlinkSync(mine, link);
      await runToEnd(id);
      expect(findJob(id)).toMatchObject({ status: "Failed", statusDetail: notAFolderReason(link) });
      expect(fs.readlinkSync(link)).toBe(mine);
      expect(fs.readdirSync(mine)).toEqual(["holiday.mp4"]);
      expect(fs.readdirSync(t.downloadDir)).toEqual([path.basename(link)]);
    });

    it("keeps its plan with the job, on disk, before it moves a file", async () => {
      serve("a carousel");
      let onDisk: DownloadJob[] = [];
      setSchedulerRuntime({
        jobsSaved: async () => void (onDisk = structuredClone(useJobsStore.getState().jobs)),
      });
      const id = useJobsStore.getState().addJob(post, "default");
      const own = path.join(t.downloadDir, jobFolderName(id));
      // For each file that leaves the job's folder, whether the jobs list on disk held its move.
      const moves: string[] = [];
      const rename = t.host.handlers.get("rename_file")!;
      t.host.on("rename_file", (args) => {
        const from = String(args.from);
        if (from.startsWith(own)) {
          const plan = onDisk.find((job) => job.id === id)?.placement;
          const kept = plan?.moves.some((move) => move.from === from && move.to === args.to);
          moves.push(`${path.relative(own, from)}: ${kept ? "kept" : "not kept"} before it moved`);
        }
        return rename(args);
      });
      await runToEnd(id);
      expect(findJob(id)?.status).toBe("Done");
      expect(moves.sort()).toEqual(
        ["01.jpg", "02.jpg", "03.mp4"].map(
          (name) => `Instagram carousel ABC123 [ABC123]/${name}: kept before it moved`,
        ),
      );
    });

    it("starts a retry from an empty folder: what an earlier attempt left is never placed", async () => {
      t.settings({ fileCollision: "overwrite" });
      serve("a video");
      const seeded = seed(namesOf("a video", "overwrite").all);
      t.answer("ffmpeg", () => ({ code: 1, stdout: "", stderr: "Conversion failed!" }));
      const id = useJobsStore.getState().addJob(post, MP3);
      await runToEnd(id);
      expect(findJob(id)).toMatchObject({
        status: "Failed",
        statusDetail: "FFmpeg post-process failed for Instagram item 1",
      });

      // Downloaded again as it is, the fetched source of the failed conversion is no file of
      // this run's.
      useJobsStore.getState().updateJob(id, { presetId: "default" });
      await runToEnd(id);
      const job = findJob(id)!;
      expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
      const main = path.relative(t.downloadDir, job.outputPath!);
      expect(main).toBe("Instagram post ABC123.mp4");
      expect(changed(seeded, new Set([main]))).toEqual([]);
      expect(fs.readdirSync(t.downloadDir)).toHaveLength(seeded.length);
    });
  });

  it("puts nothing in place for a job removed while its items are fetched", async () => {
    carousel(2);
    let fetched = 0;
    t.host.on("download_url_to_file", (args) => {
      fs.mkdirSync(path.dirname(String(args.dest)), { recursive: true });
      fs.writeFileSync(String(args.dest), "jpg");
      // The user removes the job as its last item arrives.
      if ((fetched += 1) === 2)
        useJobsStore.getState().removeJob(useJobsStore.getState().jobs[0].id);
      return null;
    });
    const { result } = await download();
    expect(result).toEqual({ code: 1, failDetail: REMOVED_DURING_RUN });
    expect(
      fs.readdirSync(t.downloadDir).filter((name) => !name.startsWith("Quorvex download")),
    ).toEqual([]);
  });

  it("refuses audio from a post of images, and stops taking items after a failed fetch", async () => {
    carousel(4);
    expect((await download("default", { format: "mp3" })).result).toEqual({
      code: 1,
      failDetail: "This Instagram URL does not contain any video items to extract audio from.",
    });
    t.host.on("download_url_to_file", (args) => {
      if (String(args.url).includes("/dl/0")) throw "Read body failed: connection reset";
      fs.writeFileSync(String(args.dest), "jpg");
      return null;
    });
    const failed = await download();
    expect(failed.result).toEqual({
      code: 1,
      failDetail: "Instagram download failed: Read body failed: connection reset",
    });
    // The other worker finished the item it held and took no more.
    expect(t.host.callsOf("download_url_to_file")).toHaveLength(2);
  });
});
