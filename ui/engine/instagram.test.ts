// @vitest-environment jsdom (the service's answer is read with the page's DOMParser)
import fs from "node:fs";
import path from "node:path";
import { addLog } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "../test/engineHarness";
import {
  BUILT_IN_INSTAGRAM_PROVIDERS,
  resolveInstagramMedia,
  setInstagramProviders,
} from "./instagram";
import { runInstagramDownload, safeFileName } from "./instagramDownload";
import { extractHtmlPayload, parseInstagramItems } from "./instagramParser";
import { findJob, useJobsStore } from "./jobs";
import { findPreset, usePresetsStore } from "./presets";
import { normaliseSubtitlePreferences } from "./subtitles";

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

  it("puts a carousel into a folder of its own, and a second one beside it", async () => {
    carousel(3);
    const first = await download();
    const folder = path.join(t.downloadDir, "Instagram carousel ABC123 [ABC123]");
    expect(first.result).toMatchObject({ code: 0, lastKnownOutputPath: folder });
    expect(fs.readdirSync(folder).sort()).toEqual(["01.jpg", "02.jpg", "03.jpg"]);
    expect(findJob(first.id)).toMatchObject({
      title: "Instagram carousel ABC123",
      progress: 100,
      statusDetail: "Finalizing Instagram download",
      outputPaths: ["01.jpg", "02.jpg", "03.jpg"].map((name) => path.join(folder, name)),
      mediaCollectionSummary: { totalItems: 3, imageCount: 3, videoCount: 0, kind: "carousel" },
    });
    const second = await download();
    expect(second.result).toMatchObject({ code: 0, lastKnownOutputPath: `${folder} (2)` });
  });

  it("skips files that exist under the skip policy and fetches nothing", async () => {
    t.settings({ fileCollision: "skip" });
    carousel(2);
    const first = await download();
    expect(first.result).toMatchObject({ code: 0, foundInPlace: false });
    const before = t.host.callsOf("download_url_to_file").length;
    carousel(2);
    const again = await download();
    // The files were there before this run: they are never this job's to delete.
    expect(again.result).toMatchObject({ code: 0, foundInPlace: true });
    expect(t.host.callsOf("download_url_to_file")).toHaveLength(before);
    expect(t.logs()).toContain("Instagram download skipped because the target files already exist");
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
