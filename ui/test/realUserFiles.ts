// What the realUserFiles*.test.ts files share.
//
// Every built-in preset, every file collision policy and every option that adds a step, run with
// the real host, yt-dlp and ffmpeg against the local media site, in folders first filled with the
// user's own files at every name the run could write or read. After the run, the job's removal and
// every delete the app offers for the download, each of the user's files is what it was, byte for
// byte and untouched since; only "overwrite", the user's own choice, replaces the download's final
// names and nothing else.
//
// yt-dlp and ffmpeg write only in the job's own folder whatever the policy, and the policy acts
// only when the finished files leave it: every preset and option runs under "rename" (with a name
// that holds no job id, so every name is taken), and "skip" and "overwrite" run the cases that
// leave files of each kind (media, subtitles alone, pictures and details, chapters). The Instagram
// path, through the stand-in of its download service, fetches and converts in the job's folder
// too: a reel of one video and a post of two photos and a video, as they are and converted.

import fs from "node:fs";
import path from "node:path";
import { useLogsStore } from "../core/logs";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { deleteJobFile } from "../downloads/queueActions";
import { removeFromQueue } from "./queueRemoval";
import { deleteEntryFile, deleteLargeFile } from "../library/historyActions";
import { useHistoryStore } from "../library/historyStore";
import { BUILT_IN_INSTAGRAM_PROVIDERS, setInstagramProviders } from "../engine/instagram";
import { MEDIA_EXTENSION } from "../engine/workFiles";
import { useJobsStore } from "../engine/jobs";
import { builtInPresets, usePresetsStore } from "../engine/presets";
import { activeJobIds, fillQueueSlots } from "../engine/scheduler";
import type { DownloadJob, JobOverrides } from "../engine/types";
import { realEngineSuite, type RealEngine, type RealEngineSuite } from "./realEngine";
import { realHostMissing } from "./realHost";

export interface Case {
  name: string;
  /** A page of the media site, or a post the Instagram service answers. */
  page: "video" | "subtitles" | "chapters" | "split" | "authored" | "reel" | "carousel";
  presetId: string;
  overrides?: JobOverrides;
  job?: Partial<DownloadJob>;
  /** Run with "Save video details" on. */
  details?: boolean;
  /** The name of the case's download folder, when it must be this one. */
  folder?: string;
  /** The page's title, when it must be this one. */
  title?: string;
}

// Titles that read like yt-dlp's work names ("{name}.f{id}.{ext}", "{name}.temp.{ext}") once a
// file beginning "Mt." stands beside them, and the pages' own. Each case takes one in turn.
export const TITLES = ["Mt.fuji trip", "feat.fred - Song", "U.S.foreign policy", "Room.temp", ""];
// Folder names that yt-dlp reads as templates, expands or rewrites where a path is handed to it.
const FOLDERS = [
  "%(title)s",
  "50%% off",
  "$HOME",
  "~",
  "Clips: work",
  "a#b",
  `'q"`,
  "dot.",
  "end ",
];
export const DEFAULT_TITLES = {
  video: "Test clip",
  subtitles: "Test clip",
  chapters: "Chaptered clip",
  split: "Split clip",
  authored: "Nice video",
  reel: "Instagram reel XYZ",
  carousel: "Instagram carousel ABC123",
};
// The links of the Instagram posts, and the answer of the service's stand-in for each.
const POSTS = {
  reel: { url: "https://www.instagram.com/reel/XYZ/", answer: "single" },
  carousel: { url: "https://www.instagram.com/p/ABC123/", answer: "carousel" },
};
const isPost = (page: Case["page"]): page is keyof typeof POSTS => page in POSTS;

/** The name yt-dlp, or the Instagram path, gives the media of a page of that title. */
export function stemOf(page: Case["page"], title: string): string {
  // The generic extractor numbers the one video of a page; JSON-LD media keep the name.
  return page === "chapters" || page === "authored" || isPost(page) ? title : `${title} (1)`;
}
const SQUARE_ART = "square-art";

export const PRESETS: Case[] = builtInPresets.map((preset) => ({
  name: `the preset ${preset.id}`,
  page: preset.subtitleMode ? "subtitles" : "video",
  presetId: preset.id,
}));
export const DETAILS: Case = {
  name: "the default preset with its details saved",
  page: "video",
  presetId: "default",
  details: true,
};
const CHAPTERS: Case = {
  name: "split chapters",
  page: "chapters",
  presetId: "default",
  overrides: { chapterMode: "split" },
  job: { hasChapters: true },
};
const SQUARE: Case = { name: "square album art", page: "video", presetId: SQUARE_ART };
const WINDOWS_NAMES = "windows-names";
export const OPTIONS: Case[] = [
  DETAILS,
  {
    ...PRESETS.find((c) => c.presetId === "mp3")!,
    name: "mp3 with its details saved",
    details: true,
  },
  { name: "streams merged into one file", page: "split", presetId: "default" },
  {
    name: "an audio format from the compose field",
    page: "video",
    presetId: "default",
    overrides: { format: "mp3" },
  },
  {
    name: "a clip",
    page: "video",
    presetId: "default",
    overrides: { clipStartTime: "0:00", clipEndTime: "0:01" },
  },
  CHAPTERS,
  SQUARE,
  {
    name: "a preset that makes names fit Windows, in a folder with a colon",
    page: "video",
    presetId: WINDOWS_NAMES,
    folder: "Clips: work",
  },
  {
    name: "a page by '..' in a folder named for the uploader",
    page: "authored",
    presetId: "default",
    folder: "%(uploader)s",
  },
];
// Fetched as they are, converted to audio, and converted to another video. The service names
// the posts, whatever the titles the other cases take.
export const INSTAGRAM: Case[] = (
  [
    ["an Instagram reel with its details saved", "reel", "default", true],
    ["an Instagram reel as mp3 with its details saved", "reel", "mp3", true],
    ["an Instagram reel for editing", "reel", "editors-capcut-1080p-mp4", false],
    ["an Instagram post with its details saved", "carousel", "default", true],
    ["an Instagram post as mp3", "carousel", "mp3", false],
  ] as const
).map(([name, page, presetId, details]) => ({
  name,
  page,
  presetId,
  details,
  title: DEFAULT_TITLES[page],
}));
export const byPreset = (id: string) => PRESETS.find((c) => c.presetId === id)!;
/** The cases whose files are of every kind a download leaves. */
export const KINDS: Case[] = [
  byPreset("default"),
  byPreset("mp3"),
  byPreset("subtitles-only"),
  DETAILS,
  CHAPTERS,
  SQUARE,
  ...INSTAGRAM,
];

/** Every name a run of the page could write or read, each holding a file of the user's. */
function userNames(page: Case["page"], title: string): string[] {
  const stem = stemOf(page, title);
  // A post's items are numbered in a folder of its name; a video is fetched beside its
  // conversion's name first.
  if (page === "carousel") {
    const items = [
      "01.jpg",
      "02.jpg",
      "03.mp4",
      "03.mp3",
      "03.mp4.source.mp4",
      "03.mp3.source.mp4",
    ];
    return [...items, "instagram.info.json"].map((name) => path.join(stem, name));
  }
  const media = ["mp4", "webm", "mkv", "mov", "m4a", "mp3", "flac", "wav", "opus", "ogg"];
  const pictures = ["jpg", "png", "webp"];
  const names = [...media, ...pictures].map((ext) => `${stem}.${ext}`);
  for (const ext of ["mp4", "webm", "m4a"]) {
    names.push(`${stem}.${ext}.part`, `${stem}.${ext}.ytdl`, `${stem}.temp.${ext}`);
    names.push(`${stem}.converting.${ext}`, `${stem}.${ext}.part.aria2`);
  }
  for (const format of ["0", "mp4", "hls-300", "hls-audio-Main"]) {
    names.push(`${stem}.f${format}.mp4`, `${stem}.f${format}.mp4.part`);
  }
  names.push(`${stem}.en.vtt`, `${stem}.en.srt`, `${stem}.info.json`, `${stem}.description`);
  names.push(`${stem}.part`, `${stem}.temp.mp3`, `${stem}.converting.mov`);
  if (page === "reel") names.push(`${stem}.mp4.source.mp4`, `${stem}.mp3.source.mp4`);
  if (page === "chapters") {
    names.push(`${title} - 001 Intro [chapters].mp4`, `${title} - 002 Main [chapters].mp4`);
  }
  return names;
}

export interface Seeded {
  path: string;
  text: string;
  mtimeMs: number;
}

export function seedFile(folder: string, name: string): Seeded {
  const file = path.join(folder, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const text = `the user's own file: ${name}`;
  fs.writeFileSync(file, text);
  // An hour ago, so that any write afterwards shows.
  const hourAgo = new Date(Date.now() - 3_600_000);
  fs.utimesSync(file, hourAgo, hourAgo);
  return { path: file, text, mtimeMs: fs.statSync(file).mtimeMs };
}

export function seed(folder: string, page: Case["page"], title: string): Seeded[] {
  return userNames(page, title).map((name) => seedFile(folder, name));
}

/** The seeded files that are no longer what they were. */
export function changed(seeded: readonly Seeded[], replaceable: ReadonlySet<string>): string[] {
  return seeded
    .filter((file) => !replaceable.has(file.path))
    .filter((file) => {
      if (!fs.existsSync(file.path)) return true;
      const stat = fs.statSync(file.path);
      return fs.readFileSync(file.path, "utf8") !== file.text || stat.mtimeMs !== file.mtimeMs;
    })
    .map((file) => path.basename(file.path));
}

/** Media files in the home folder but outside its download folder: what a run put astray. */
export function strays(root: string, downloadDir: string): string[] {
  const media = /\.(?:mp4|mp3|webm|m4a|mkv|jpg|vtt|json)$/;
  return (fs.readdirSync(root, { recursive: true }) as string[])
    .map((name) => path.join(root, name))
    .filter((file) => !file.startsWith(`${downloadDir}/`) && media.test(file))
    .filter((file) => fs.lstatSync(file).isFile());
}

/** Every delete the app offers for each download and for its entries, and the removal of each job. */
export async function deleteEverything(
  finished: readonly DownloadJob[],
  entries = useHistoryStore.getState().entries,
) {
  for (const job of finished) {
    await deleteJobFile(job, () => undefined);
    await removeFromQueue([job.id]);
  }
  for (const entry of entries) {
    await deleteLargeFile(entry);
    await deleteEntryFile(entry);
  }
}

/** Adds the jobs, starts them as the Downloads screen does, and waits for every run to end. */
export async function runAll(
  engine: RealEngine,
  jobs: { url: string; item: Case; folder: string }[],
) {
  const ids = jobs.map(({ url, item, folder }) => {
    const overrides: JobOverrides = { ...item.overrides, downloadDir: folder };
    const id = useJobsStore.getState().addJob(url, item.presetId, overrides);
    // What the add flow knows from the link's preview.
    if (item.job) useJobsStore.getState().updateJob(id, item.job);
    return id;
  });
  fillQueueSlots(ids, { ignoreQueuePaused: true });
  await allRunsEnded(540_000);
  return ids.map((id) => engine.job(id));
}

/** Waits until no job waits in the queue or runs. */
export async function allRunsEnded(timeout: number): Promise<void> {
  await vi.waitFor(
    () => {
      const { jobs: now } = useJobsStore.getState();
      expect(now.filter((job) => job.status === "Queued")).toEqual([]);
      expect(activeJobIds(now).size).toBe(0);
    },
    { timeout, interval: 200 },
  );
}

/**
 * Runs the cases under the policy, each in a folder first filled with a file of the user's at every
 * name its run could write or read, and checks that none of those files is touched.
 */
async function noUserFileTouched(
  suite: RealEngineSuite,
  fileCollision: FileCollision,
  cases: readonly Case[],
): Promise<void> {
  /** Sends Instagram links to the service's stand-in, which answers every post alike. */
  const serveInstagram = (answer: string) =>
    setInstagramProviders([
      {
        ...BUILT_IN_INSTAGRAM_PROVIDERS[0],
        endpoint: suite.site.url(`/downloadgram/${answer}/media`, "short"),
        referer: `${suite.site.baseUrl}/`,
        origin: suite.site.baseUrl,
      },
    ]);

  const engine = await suite.start({ fileCollision, maxConcurrency: 3 });
  // A managed FFmpeg, as chapter splitting needs.
  for (const tool of ["ffmpeg", "ffprobe"])
    engine.host.placeTool(tool, `#!/bin/sh\nexec /usr/bin/${tool} "$@"\n`);
  usePresetsStore.getState().addPreset({
    name: "Square art",
    description: "",
    isBuiltIn: false,
    group: "audio",
    squareAlbumArt: true,
    args: ["-f", "bestaudio", "-x", "--audio-format", "mp3"],
  });
  const squareArt = usePresetsStore.getState().presets.at(-1)!.id;
  usePresetsStore.getState().addPreset({
    name: "Windows names",
    description: "",
    isBuiltIn: false,
    args: ["--windows-filenames"],
  });
  const windowsNames = usePresetsStore.getState().presets.at(-1)!.id;
  const presetIds: Record<string, string> = {
    [SQUARE_ART]: squareArt,
    [WINDOWS_NAMES]: windowsNames,
  };
  // The default name under "rename" carries the job's id; a template typed in Options does not.
  const template: JobOverrides =
    fileCollision === "rename" ? { filenameTemplate: "%(title)s" } : {};
  // "Save video details" is a setting, and the service's stand-in answers one kind of post
  // at a time: the runs go in batches of one setting and one answer.
  const batchOf = (c: Case) =>
    `${c.details === true} ${isPost(c.page) ? POSTS[c.page].answer : ""}`;
  const ordered = [...cases].sort((a, b) => batchOf(a).localeCompare(batchOf(b)));
  const jobs = ordered.map((item, i) => {
    const title = item.title ?? (TITLES[i % TITLES.length] || DEFAULT_TITLES[item.page]);
    const query = new URLSearchParams({ title });
    if (item.page === "authored") query.set("author", JSON.stringify(".."));
    return {
      item: {
        ...item,
        title,
        presetId: presetIds[item.presetId] ?? item.presetId,
        overrides: { ...template, ...item.overrides },
      },
      // Chapters need the whole clip; the others take the short one, to convert little.
      url: isPost(item.page)
        ? POSTS[item.page].url
        : suite.site.url(
            `/pages/${item.page}.html?${query}`,
            ...(item.page === "chapters" ? [] : ["short"]),
          ),
      folder: path.join(
        engine.host.downloadDir,
        `case ${i} ${item.folder ?? FOLDERS[i % FOLDERS.length]}`,
      ),
    };
  });
  const seeded = jobs.map((job) => seed(job.folder, job.item.page, job.item.title));

  // What the runs say they saved, gathered as it is logged: the log keeps its newest lines.
  const saved = new Set<string>();
  const stopGathering = useLogsStore.subscribe((state) => {
    for (const entry of state.logs)
      if (entry.message.startsWith("Saved ")) saved.add(entry.message.slice("Saved ".length));
  });
  const finished: DownloadJob[] = [];
  for (const key of new Set(ordered.map(batchOf))) {
    const batch = jobs.filter((job) => batchOf(job.item) === key);
    const { details, page } = batch[0].item;
    useSettingsStore.getState().updateSettings({ saveMetadataFiles: details === true });
    if (isPost(page)) serveInstagram(POSTS[page].answer);
    finished.push(...(await runAll(engine, batch)));
  }
  stopGathering();
  const entries = useHistoryStore.getState().entries;
  // "overwrite" may replace the names the download was saved under, and nothing else.
  const replaceable = new Set(fileCollision === "overwrite" ? saved : []);
  const untouched = () =>
    jobs.flatMap((job, i) => {
      const done = finished[i];
      const leftOver = fs
        .readdirSync(job.folder)
        .filter((name) => name.startsWith("Quorvex download ["));
      const touched = changed(seeded[i], replaceable);
      return leftOver.length || touched.length
        ? [`${job.item.name}: ${done.status}, ${[...leftOver, ...touched].join(", ")}`]
        : [];
    });

  expect(finished.map((job) => [job.presetId, job.status])).toEqual(
    jobs.map((job) => [job.item.presetId, "Done"]),
  );
  expect(untouched()).toEqual([]);
  // Each job names its download: its media (or, alone, its subtitles, or a post's folder of
  // them), by the page's title.
  const named = finished.flatMap((job, i) => {
    const { item, folder } = jobs[i];
    const file = job.outputPath ?? "";
    const expected =
      item.presetId === "subtitles-only" ? /\.(?:vtt|srt)$/ : new RegExp(`\\.${MEDIA_EXTENSION}$`);
    const whole =
      path.dirname(file) === folder &&
      path.basename(file).startsWith(stemOf(item.page, item.title!)) &&
      (item.page === "carousel"
        ? fs.statSync(file, { throwIfNoEntry: false })?.isDirectory() === true
        : expected.test(file) && fs.existsSync(file));
    return whole ? [] : [`${item.name}: ${file}`];
  });
  expect(named).toEqual([]);
  // Nothing of any run went anywhere but its own download folder.
  const folders = new Set(jobs.map((job) => path.basename(job.folder)));
  expect(fs.readdirSync(engine.host.downloadDir).filter((name) => !folders.has(name))).toEqual([]);
  expect(strays(path.dirname(engine.host.downloadDir), engine.host.downloadDir)).toEqual([]);
  // Every name of each download was taken: skip keeps the user's files, and says so.
  const foundInPlace = finished.map((job) => job.outputFoundInPlace === true);
  expect(foundInPlace).toEqual(jobs.map(() => fileCollision === "skip"));

  await deleteEverything(finished, entries);
  expect(untouched()).toEqual([]);
}

/**
 * The runs of the cases of each row under its policy, as one suite in each file that holds some
 * of the rows: apart, each fits its time limit on a loaded machine.
 */
export function userFilesBesideEveryDownload(rows: [string, FileCollision, readonly Case[]][]) {
  describe.skipIf(realHostMissing)(
    `the user's files beside every download ${realHostMissing ?? ""}`,
    () => {
      const suite = realEngineSuite();

      it.each(rows)(
        "%s: no file of the user's is touched",
        (_name, fileCollision, cases) => noUserFileTouched(suite, fileCollision, cases),
        600_000,
      );
    },
  );
}
