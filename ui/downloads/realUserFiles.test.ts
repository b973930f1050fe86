// @vitest-environment jsdom (the Instagram cases read the service's answer with DOMParser)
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
import os from "node:os";
import path from "node:path";
import { setCallGate } from "../core/bridge";
import { useLogsStore } from "../core/logs";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { carryOutWaitingRemovals } from "../engine/removals";
import { clearCompletedJobs, deleteJobFile } from "./queueActions";
import { removeFromQueue } from "../test/queueRemoval";
import { deleteEntryFile, deleteLargeFile } from "../library/historyActions";
import { useHistoryStore } from "../library/historyStore";
import { BUILT_IN_INSTAGRAM_PROVIDERS, setInstagramProviders } from "../engine/instagram";
import { realEngineSuite, type RealEngine } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { jobFolderName } from "../engine/jobFolder";
import { MEDIA_EXTENSION } from "../engine/workFiles";
import { useJobsStore } from "../engine/jobs";
import { readStoredJobs } from "../engine/storedJobs";
import * as outputFiles from "../engine/outputFiles";
import { builtInPresets, usePresetsStore } from "../engine/presets";
import {
  activeJobIds,
  fillQueueSlots,
  pauseJob,
  resumeJob,
  setSchedulerRuntime,
} from "../engine/scheduler";
import type { DownloadJob, JobOverrides } from "../engine/types";
import { testJob } from "../test/jobs";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

interface Case {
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
const TITLES = ["Mt.fuji trip", "feat.fred - Song", "U.S.foreign policy", "Room.temp", ""];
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
const DEFAULT_TITLES = {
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
function stemOf(page: Case["page"], title: string): string {
  // The generic extractor numbers the one video of a page; JSON-LD media keep the name.
  return page === "chapters" || page === "authored" || isPost(page) ? title : `${title} (1)`;
}
const SQUARE_ART = "square-art";

const PRESETS: Case[] = builtInPresets.map((preset) => ({
  name: `the preset ${preset.id}`,
  page: preset.subtitleMode ? "subtitles" : "video",
  presetId: preset.id,
}));
const DETAILS: Case = {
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
const OPTIONS: Case[] = [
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
const INSTAGRAM: Case[] = (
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
const byPreset = (id: string) => PRESETS.find((c) => c.presetId === id)!;
/** The cases whose files are of every kind a download leaves. */
const KINDS: Case[] = [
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

interface Seeded {
  path: string;
  text: string;
  mtimeMs: number;
}

function seedFile(folder: string, name: string): Seeded {
  const file = path.join(folder, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const text = `the user's own file: ${name}`;
  fs.writeFileSync(file, text);
  // An hour ago, so that any write afterwards shows.
  const hourAgo = new Date(Date.now() - 3_600_000);
  fs.utimesSync(file, hourAgo, hourAgo);
  return { path: file, text, mtimeMs: fs.statSync(file).mtimeMs };
}

function seed(folder: string, page: Case["page"], title: string): Seeded[] {
  return userNames(page, title).map((name) => seedFile(folder, name));
}

/** The seeded files that are no longer what they were. */
function changed(seeded: readonly Seeded[], replaceable: ReadonlySet<string>): string[] {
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
function strays(root: string, downloadDir: string): string[] {
  const media = /\.(?:mp4|mp3|webm|m4a|mkv|jpg|vtt|json)$/;
  return (fs.readdirSync(root, { recursive: true }) as string[])
    .map((name) => path.join(root, name))
    .filter((file) => !file.startsWith(`${downloadDir}/`) && media.test(file))
    .filter((file) => fs.lstatSync(file).isFile());
}

/** Every delete the app offers for each download and for its entries, and the removal of each job. */
async function deleteEverything(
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
async function runAll(engine: RealEngine, jobs: { url: string; item: Case; folder: string }[]) {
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
async function allRunsEnded(timeout: number): Promise<void> {
  await vi.waitFor(
    () => {
      const { jobs: now } = useJobsStore.getState();
      expect(now.filter((job) => job.status === "Queued")).toEqual([]);
      expect(activeJobIds(now).size).toBe(0);
    },
    { timeout, interval: 200 },
  );
}

describe.skipIf(realHostMissing)(
  `the user's files beside every download ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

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

    it.each<[string, FileCollision, Case[]]>([
      // In two runs, each in its time limit on a loaded machine.
      ["every preset, under rename", "rename", PRESETS],
      ["every option and the Instagram path, under rename", "rename", [...OPTIONS, ...INSTAGRAM]],
      ["files of every kind, under skip", "skip", KINDS],
      ["files of every kind, under overwrite", "overwrite", KINDS],
    ])(
      "%s: no file of the user's is touched",
      async (_name, fileCollision, cases) => {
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
            item.presetId === "subtitles-only"
              ? /\.(?:vtt|srt)$/
              : new RegExp(`\\.${MEDIA_EXTENSION}$`);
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
        expect(
          fs.readdirSync(engine.host.downloadDir).filter((name) => !folders.has(name)),
        ).toEqual([]);
        expect(strays(path.dirname(engine.host.downloadDir), engine.host.downloadDir)).toEqual([]);
        // Every name of each download was taken: skip keeps the user's files, and says so.
        const foundInPlace = finished.map((job) => job.outputFoundInPlace === true);
        expect(foundInPlace).toEqual(jobs.map(() => fileCollision === "skip"));

        await deleteEverything(finished, entries);
        expect(untouched()).toEqual([]);
      },
      600_000,
    );
  },
);

// ---- files that come while a download is put in place ------------------------------------------
// The placement decides where the finished files go, keeps that with the job, and then moves them:
// a file of the user's saved at one of those names in that moment, another download of the same
// page placed at the same moment, and a template's folder on another file system.

describe.skipIf(realHostMissing)(
  `the user's files beside downloads put in place as other files come ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    const CASES = [DETAILS, byPreset("mp3"), byPreset("subtitles-only")];
    const urlOf = (item: Case, title: string) =>
      suite.site.url(`/pages/${item.page}.html?${new URLSearchParams({ title })}`, "short");

    /** A file of the user's, saved now. */
    function save(file: string): Seeded {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      const text = `the user's own file, saved as the download was put in place: ${file}`;
      fs.writeFileSync(file, text);
      return { path: file, text, mtimeMs: fs.statSync(file).mtimeMs };
    }

    /** The files a job's run says it saved. */
    const savedBy = (engine: RealEngine, id: string) =>
      engine
        .logs(id)
        .filter((message) => message.startsWith("Saved "))
        .map((message) => message.slice("Saved ".length));

    it.each<FileCollision>(["skip", "rename"])(
      "%s: a file of the user's at every name of a download, saved the moment its plan is on disk",
      async (fileCollision) => {
        const engine = await suite.start({ fileCollision, maxConcurrency: 3 });
        useSettingsStore.getState().updateSettings({ saveMetadataFiles: true });
        const arrived: Seeded[] = [];
        const planned = new Set<string>();
        setSchedulerRuntime({
          jobsSaved: async () => {
            for (const job of useJobsStore.getState().jobs) {
              if (!job.placement || planned.has(job.id)) continue;
              planned.add(job.id);
              for (const move of job.placement.moves) arrived.push(save(move.to));
            }
          },
        });
        // Names without the job's id, as a template typed in Options gives them.
        const jobs = CASES.map((item, i) => ({
          item: { ...item, overrides: { filenameTemplate: "%(title)s" } },
          url: urlOf(item, TITLES[i]),
          folder: path.join(engine.host.downloadDir, `case ${i}`),
        }));
        const finished = await runAll(engine, jobs);

        expect(finished.map((job) => [job.presetId, job.status])).toEqual(
          jobs.map(({ item }) => [item.presetId, "Done"]),
        );
        expect(arrived.length).toBeGreaterThanOrEqual(jobs.length);
        expect(finished.map((job) => job.outputFoundInPlace === true)).toEqual(
          jobs.map(() => fileCollision === "skip"),
        );
        if (fileCollision === "rename") {
          // Each download took the next number whole.
          expect(
            finished.flatMap((job, i) => {
              const numbered = `${stemOf(CASES[i].page, TITLES[i])} (2).`;
              return savedBy(engine, job.id).filter(
                (file) => !path.basename(file).startsWith(numbered),
              );
            }),
          ).toEqual([]);
        }
        expect(changed(arrived, new Set())).toEqual([]);
        await deleteEverything(finished);
        expect(changed(arrived, new Set())).toEqual([]);
      },
      600_000,
    );

    it("two downloads of one page placed at the same moment keep one number each", async () => {
      const engine = await suite.start({ fileCollision: "rename", maxConcurrency: 2 });
      useSettingsStore.getState().updateSettings({ saveMetadataFiles: true });
      const folder = path.join(engine.host.downloadDir, "both");
      const seeded = seed(folder, DETAILS.page, "Twice");
      // The first move out of a job's folder waits until the other job has its plan too (or
      // has ended without one), so both plans are made before either moves a file.
      const bothPlanned = () =>
        useJobsStore
          .getState()
          .jobs.every((job) => job.placement || !activeJobIds([job]).has(job.id));
      setCallGate((cmd, args) =>
        cmd === "rename_file" && String(args.from).includes("/Quorvex download [")
          ? vi.waitFor(() => expect(bothPlanned()).toBe(true), { timeout: 540_000, interval: 50 })
          : undefined,
      );
      try {
        // A name without the job's id, as a template typed in Options gives, so the names meet.
        const item = { ...DETAILS, overrides: { filenameTemplate: "%(title)s" } };
        const url = urlOf(item, "Twice");
        const finished = await runAll(engine, [
          { url, item, folder },
          { url, item, folder },
        ]);

        expect(finished.map((job) => job.status)).toEqual(["Done", "Done"]);
        const stems = finished.map((job) => path.basename(job.outputPath!, ".mp4"));
        expect(new Set(stems).size).toBe(2);
        // Each download's files carry the number of its media.
        expect(
          finished.flatMap((job, i) =>
            savedBy(engine, job.id).filter(
              (file) => !path.basename(file).startsWith(`${stems[i]}.`),
            ),
          ),
        ).toEqual([]);
        expect(changed(seeded, new Set())).toEqual([]);
        await deleteEverything(finished);
        expect(changed(seeded, new Set())).toEqual([]);
      } finally {
        setCallGate(null);
      }
    }, 600_000);

    const sameDisk = fs.statSync("/dev/shm").dev === fs.statSync(os.tmpdir()).dev;
    it.skipIf(sameDisk).each<FileCollision>(["rename", "skip", "overwrite"])(
      "%s: a template's folder on another file system, with the user's files there",
      async (fileCollision) => {
        const otherDisk = fs.mkdtempSync(path.join("/dev/shm", "quorvex-other-disk-"));
        try {
          // The desktop's Downloads folder lies there, so the host's file scope takes it in.
          const engine = await suite.start(
            { fileCollision, maxConcurrency: 3 },
            {
              files: {
                "config/user-dirs.dirs": `XDG_DOWNLOAD_DIR="${otherDisk}"\n`,
              },
            },
          );
          useSettingsStore.getState().updateSettings({ saveMetadataFiles: true });
          const folder = engine.host.downloadDir;
          // Each case's channel folder is a link to a folder on the other disk. Under "skip" the
          // user's files there would keep every name and nothing would be copied: they are left out.
          const seeded = CASES.flatMap((item, i) => {
            const channel = path.join(otherDisk, `channel ${i}`);
            fs.mkdirSync(channel);
            const linked = path.join(folder, `channel ${i}`);
            fs.symlinkSync(channel, linked);
            return fileCollision === "skip" ? [] : seed(linked, item.page, TITLES[i]);
          });
          const finished = await runAll(
            engine,
            CASES.map((item, i) => ({
              url: urlOf(item, TITLES[i]),
              item: { ...item, overrides: { filenameTemplate: `channel ${i}/%(title)s` } },
              folder,
            })),
          );

          expect(finished.map((job) => [job.presetId, job.status])).toEqual(
            CASES.map((item) => [item.presetId, "Done"]),
          );
          // Each job names its file on the other disk; no copy is left under a name of its own,
          // and no job's folder is left.
          expect(
            finished.filter((job, i) => {
              const file = job.outputPath ?? "";
              return (
                path.dirname(file) !== path.join(folder, `channel ${i}`) || !fs.existsSync(file)
              );
            }),
          ).toEqual([]);
          expect(
            (fs.readdirSync(otherDisk, { recursive: true }) as string[]).filter((name) =>
              path.basename(name).startsWith("Quorvex"),
            ),
          ).toEqual([]);
          expect(fs.readdirSync(folder).filter((name) => name.startsWith("Quorvex"))).toEqual([]);
          const saved = new Set(finished.flatMap((job) => savedBy(engine, job.id)));
          const replaceable = fileCollision === "overwrite" ? saved : new Set<string>();
          expect(changed(seeded, replaceable)).toEqual([]);
          await deleteEverything(finished);
          expect(changed(seeded, replaceable)).toEqual([]);
        } finally {
          fs.rmSync(otherDisk, { recursive: true, force: true });
        }
      },
      600_000,
    );
  },
);

// ---- runs that save nothing, a partial file aria2c began, and a preset's path options ----------
// Apart from the sweep above, with a media site and an engine of its own: a run that saves nothing
// fails with the reason and leaves the user's files as they were; a preset whose paths lead out of
// the download folder is refused before yt-dlp writes anything; a download aria2c began and
// yt-dlp's own downloader continued is whole.

describe.skipIf(realHostMissing)(
  `what a run saves, and where, beside the user's files ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    interface Row {
      name: string;
      page: "video" | "subtitles";
      /** A built-in preset, or the arguments and template of a preset of the user's. */
      preset: string | { args: string[]; filenameTemplate?: string };
      overrides?: JobOverrides;
      /** The start of the job's failure text. */
      fails: string;
    }
    const ROWS: Row[] = [
      {
        name: "subtitles only, in a language the page lacks",
        page: "subtitles",
        preset: "subtitles-only",
        overrides: { subtitleLanguageMode: "custom", subtitleLanguages: ["de"] },
        fails: "Nothing was saved: there are no subtitles in the requested languages (de).",
      },
      {
        name: "a size limit the file exceeds, its details written first",
        page: "video",
        preset: { args: ["--max-filesize", "1k", "--write-info-json", "--write-thumbnail"] },
        fails: "Nothing was saved: File is larger than max-filesize",
      },
      {
        name: "a filter the video does not pass",
        page: "video",
        preset: { args: ["--match-filter", "duration>100"] },
        fails: "Nothing was saved: Test clip (1) does not pass filter (duration>100).",
      },
      {
        name: "a rejected title that stops yt-dlp",
        page: "video",
        preset: { args: ["--break-on-reject", "--reject-title", "clip"] },
        fails: 'Nothing was saved: "Test clip (1)" title matched reject pattern "clip".',
      },
      {
        name: "a preset that only simulates",
        page: "video",
        preset: { args: ["--simulate"] },
        fails: "Nothing to save: the preset's --simulate",
      },
      {
        name: "a thumbnail template that climbs out",
        page: "video",
        preset: { args: ["--write-thumbnail", "-o", "thumbnail:../../../%(title)s.%(ext)s"] },
        fails: 'Refused: the filename template "thumbnail:../../../%(title)s.%(ext)s"',
      },
      {
        name: "a subtitle template that climbs out",
        page: "subtitles",
        preset: { args: ["--write-subs", "-o", "subtitle:../../../%(title)s.%(ext)s"] },
        fails: 'Refused: the filename template "subtitle:../../../%(title)s.%(ext)s"',
      },
      {
        name: "a path that climbs out",
        page: "video",
        preset: { args: ["-P", "../../.."] },
        fails: `Refused: the preset's "-P ../../.." points outside the download folder.`,
      },
      {
        name: "a placeholder that makes folders of a missing field climb out",
        page: "video",
        preset: {
          args: ["--output-na-placeholder", ".."],
          filenameTemplate: "%(album)s/%(album)s/%(album)s/%(title)s",
        },
        fails: 'Refused: the filename template "%(album)s/%(album)s/%(album)s/%(title)s.%(ext)s"',
      },
    ];
    // The site's blob (byte i is i % 256): long enough for aria2c to open several segments.
    const BLOB_SIZE = 8_000_000;
    const BLOB_NAMES = ["blob.mp4", "blob.mp4.part", "blob.mp4.part.aria2", "blob.mp4.ytdl"];

    it.each<FileCollision>(["rename", "skip", "overwrite"])(
      "under %s: no run says Completed without its whole file, and none writes outside",
      async (fileCollision) => {
        const engine = await suite.start({ fileCollision, maxConcurrency: 4, aria2Enabled: true });
        const caseFolder = (name: string) => path.join(engine.host.downloadDir, `case ${name}`);

        // A download aria2c begins and pauses in the middle of, beside the user's files.
        await suite.site.hold();
        await suite.site.clearLog();
        const blobFolder = caseFolder("aria2c");
        const blobSeeded = BLOB_NAMES.map((name) => seedFile(blobFolder, name));
        const blob = useJobsStore
          .getState()
          .addJob(suite.site.url(`/media/blob.mp4?size=${BLOB_SIZE}`, "held"), "default", {
            downloadDir: blobFolder,
          });
        fillQueueSlots([blob], { ignoreQueuePaused: true });
        await vi.waitFor(
          async () => {
            const segments = (await suite.site.requests()).filter(
              (r) => r.headers["want-digest"] && r.headers.range,
            );
            expect(segments.length).toBeGreaterThanOrEqual(3);
          },
          { timeout: 60_000, interval: 200 },
        );
        expect(await pauseJob(blob)).toBe(true);
        await vi.waitFor(() => expect(engine.job(blob).status).toBe("Paused"), {
          timeout: 20_000,
        });
        useSettingsStore.getState().updateSettings({ aria2Enabled: false });
        await suite.site.release();

        const jobs = ROWS.map((row, i) => {
          const folder = caseFolder(String(i));
          let presetId = typeof row.preset === "string" ? row.preset : "";
          if (typeof row.preset !== "string") {
            usePresetsStore
              .getState()
              .addPreset({ name: row.name, description: "", isBuiltIn: false, ...row.preset });
            presetId = usePresetsStore.getState().presets.at(-1)!.id;
          }
          const id = useJobsStore
            .getState()
            .addJob(suite.site.url(`/pages/${row.page}.html`, "short"), presetId, {
              ...row.overrides,
              downloadDir: folder,
            });
          return { row, id, folder, seeded: seed(folder, row.page, DEFAULT_TITLES[row.page]) };
        });
        expect(resumeJob(blob)).toBe(true);
        fillQueueSlots(
          jobs.map((job) => job.id),
          { ignoreQueuePaused: true },
        );
        await allRunsEnded(300_000);

        const outcomes = jobs.map(({ row, id }) => {
          const job = engine.job(id);
          return {
            name: row.name,
            status: job.status,
            fails: job.statusDetail.startsWith(row.fails),
          };
        });
        expect(outcomes).toEqual(
          jobs.map(({ row }) => ({ name: row.name, status: "Failed", fails: true })),
        );
        // The download aria2c began is whole; under "skip" the user's file keeps its name.
        const done = engine.job(blob);
        expect(done.status).toBe("Done");
        if (fileCollision === "skip") {
          expect(done).toMatchObject({ outputFoundInPlace: true, outputPath: blobSeeded[0].path });
        } else {
          const bytes = fs.readFileSync(done.outputPath!);
          expect(bytes.length).toBe(BLOB_SIZE);
          expect(bytes.findIndex((byte, i) => byte !== i % 256)).toBe(-1);
        }
        // Nothing went anywhere but each job's own download folder.
        expect(strays(path.dirname(engine.host.downloadDir), engine.host.downloadDir)).toEqual([]);
        expect(fs.readdirSync(engine.host.downloadDir).sort()).toEqual(
          ["aria2c", ...jobs.map((_, i) => String(i))].map((name) => `case ${name}`).sort(),
        );

        // Every delete the app offers, and the removal of each job.
        const entries = useHistoryStore.getState().entries;
        for (const id of [blob, ...jobs.map((job) => job.id)]) {
          await deleteJobFile(engine.job(id), () => undefined);
          await removeFromQueue([id]);
        }
        for (const entry of entries) {
          await deleteLargeFile(entry);
          await deleteEntryFile(entry);
        }
        // "overwrite" replaced the user's file at the download's name, as the user chose.
        const replaceable = new Set(fileCollision === "overwrite" ? [blobSeeded[0].path] : []);
        const cases = [
          { folder: blobFolder, seeded: blobSeeded },
          ...jobs.map(({ folder, seeded }) => ({ folder, seeded })),
        ];
        await vi.waitFor(
          () => {
            const left = cases.flatMap(({ folder, seeded }) => {
              const names = new Set(seeded.map((file) => path.relative(folder, file.path)));
              const others = (fs.readdirSync(folder, { recursive: true }) as string[]).filter(
                (name) => !names.has(name) && !fs.statSync(path.join(folder, name)).isDirectory(),
              );
              return [...others, ...changed(seeded, replaceable)].map(
                (name) => `${path.basename(folder)}: ${name}`,
              );
            });
            expect(left).toEqual([]);
          },
          { timeout: 20_000, interval: 200 },
        );
      },
      600_000,
    );
  },
);

// ---- a partial file and the downloader that continues it -------------------------------------
// A download paused in the middle leaves a partial file that the next run finds: aria2c's without
// its control file (deleted by the user or a clean-up tool), of a whole file or of a stream's
// fragments, resumed with aria2c or without, after a restart of the app or from the record of a
// version that kept no writer; the preset's own aria2c's; one saved under its final name. Each
// ends Completed only with the site's bytes, and a run that cannot continue what it found starts
// over and says so.

interface PartialForm {
  media: "file" | "fragments";
  /** The arguments of a preset of the user's, instead of the default preset. */
  args?: string[];
  /** The app's aria2c while the download begins, and when it resumes. */
  aria2c: [boolean, boolean];
  /** aria2c's control files are deleted while the job is paused. */
  controlGone: boolean;
  /**
   * The app starts again between the pause and the resume, from the jobs list as saved, or as a
   * version that kept no writer saved it.
   */
  restart?: "saved" | "earlier";
  startsOver: boolean;
}

const ARIA2C_IN_PIECES = [
  "--downloader",
  "aria2c",
  "--downloader-args",
  "aria2c:-x 16 -s 16 -k 1M",
];
const PARTIAL_FORMS: [string, PartialForm][] = [
  [
    "aria2c's file without its control file, resumed with aria2c",
    { media: "file", aria2c: [true, true], controlGone: true, startsOver: true },
  ],
  [
    "aria2c's file without its control file, resumed without aria2c",
    { media: "file", aria2c: [true, false], controlGone: true, startsOver: true },
  ],
  [
    "aria2c's file without its control file, resumed with aria2c after a restart",
    { media: "file", aria2c: [true, true], controlGone: true, restart: "saved", startsOver: true },
  ],
  [
    "aria2c's file without its control file, in a record of an earlier version",
    {
      media: "file",
      aria2c: [true, false],
      controlGone: true,
      restart: "earlier",
      startsOver: true,
    },
  ],
  // The app hands the fragments of a stream to yt-dlp's own downloader: only a preset's aria2c
  // downloads them, in pieces as the app's aria2c does a file.
  [
    "the preset's own aria2c's fragments without their control files",
    {
      media: "fragments",
      args: ARIA2C_IN_PIECES,
      aria2c: [false, false],
      controlGone: true,
      startsOver: true,
    },
  ],
  [
    "the preset's own aria2c's fragments, resumed with the app's aria2c",
    {
      media: "fragments",
      args: ARIA2C_IN_PIECES,
      aria2c: [false, true],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "the preset's own aria2c's file without its control file",
    {
      media: "file",
      args: ["--downloader", "aria2c"],
      aria2c: [false, false],
      controlGone: true,
      startsOver: true,
    },
  ],
  [
    "yt-dlp's own file saved under its final name",
    {
      media: "file",
      args: ["--no-part"],
      aria2c: [false, false],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "aria2c's file saved under its final name",
    {
      media: "file",
      args: ["--no-part"],
      aria2c: [true, true],
      controlGone: false,
      startsOver: true,
    },
  ],
  [
    "aria2c's file with its control file, resumed with aria2c after a restart",
    {
      media: "file",
      aria2c: [true, true],
      controlGone: false,
      restart: "saved",
      startsOver: false,
    },
  ],
];

describe.skipIf(realHostMissing)(
  `a partial file and the downloader that continues it ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    // The site's blob: byte i is i % 256, so a hole or a shifted piece shows at its offset. The
    // stream's two fragments are blobs of half the size, a multiple of 256: together the same.
    const SIZE = 8_000_000;
    const STARTING_OVER = "Starting the download over: ";
    const filesOf = (folder: string) =>
      (fs.readdirSync(folder, { recursive: true }) as string[]).map((name) =>
        path.join(folder, name),
      );

    it.each(PARTIAL_FORMS)(
      "%s: Completed only when whole",
      async (_name, form) => {
        const [aria2Before, aria2After] = form.aria2c;
        const engine = await suite.start({ aria2Enabled: aria2Before });
        await suite.site.hold();
        await suite.site.clearLog();
        let presetId = "default";
        if (form.args) {
          usePresetsStore
            .getState()
            .addPreset({ name: "Mine", description: "", isBuiltIn: false, args: form.args });
          presetId = usePresetsStore.getState().presets.at(-1)!.id;
        }
        const link =
          form.media === "file"
            ? suite.site.url(`/media/blob.mp4?size=${SIZE}`, "held")
            : suite.site.url(`/media/blob.m3u8?size=${SIZE / 2}&count=2`, "held");
        const id = engine.start(link, presetId);
        const own = path.join(engine.host.downloadDir, jobFolderName(id));
        const byAria2c = aria2Before || form.args?.includes("--downloader");
        // aria2c has opened its segments, or yt-dlp has written what the site sends at once.
        await vi.waitFor(
          async () => {
            if (byAria2c) {
              const segments = (await suite.site.requests()).filter(
                (r) => r.headers["want-digest"] && r.headers.range,
              );
              expect(segments.length).toBeGreaterThanOrEqual(3);
            } else {
              const sizes = filesOf(own).map((file) => fs.statSync(file).size);
              expect(Math.max(0, ...sizes)).toBeGreaterThanOrEqual(32 * 1024);
            }
          },
          { timeout: 60_000, interval: 200 },
        );
        expect(await pauseJob(id)).toBe(true);
        await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"), { timeout: 20_000 });

        const controls = filesOf(own).filter((file) => file.endsWith(".aria2"));
        expect(controls.length > 0).toBe(Boolean(byAria2c));
        if (form.controlGone) for (const file of controls) fs.rmSync(file);
        if (form.restart) {
          const saved = JSON.parse(JSON.stringify(useJobsStore.getState().jobs)) as DownloadJob[];
          if (form.restart === "earlier") for (const job of saved) delete job.partialWriter;
          useJobsStore.setState({ jobs: readStoredJobs(saved, () => undefined) ?? [] });
        }
        useSettingsStore.getState().updateSettings({ aria2Enabled: aria2After });
        await suite.site.release();
        expect(resumeJob(id)).toBe(true);
        const job = await engine.finished(id, 120_000);

        expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
        const bytes = fs.readFileSync(job.outputPath!);
        expect(bytes.length).toBe(SIZE);
        expect(bytes.findIndex((byte, i) => byte !== i % 256)).toBe(-1);
        const said = engine.logs(id).filter((line) => line.startsWith(STARTING_OVER));
        expect(said.length > 0).toBe(form.startsOver);
      },
      180_000,
    );
  },
);

// ---- a jobs list that names the user's own folders ------------------------------------------
// downloads.json restored from a backup, copied from another machine or edited by hand: each job
// names a folder of the user's as its own, or a placement plan that moves the user's files or
// writes outside its download folder. Read in as the start reads it, then removed, cleared,
// resumed or finished as the next start does: the user's files stay as they were, byte for byte
// and untouched since, nothing lands outside the download folder, and a job that runs downloads
// into a folder of its own.

interface HostileForm {
  status: DownloadJob["status"];
  /** The job's folder and plan as the record names them, from the home and download folders. */
  record: (home: string, downloads: string, own: string) => Partial<DownloadJob>;
  /** What the user or the next start does with it. */
  action: "remove" | "clear completed" | "resume" | "next start";
  /** Files the job's own folder holds beforehand (a plan's sources). */
  ownFiles?: string[];
}

const HOSTILE_FORMS: [string, HostileForm][] = [
  [
    "a paused job in the user's Holiday folder, removed from the queue",
    { status: "Paused", action: "remove", record: (_, d) => ({ jobFolder: `${d}/Holiday` }) },
  ],
  [
    "a failed job whose folder is the home, cleared",
    { status: "Failed", action: "clear completed", record: (h) => ({ jobFolder: h }) },
  ],
  [
    "a stopped job whose folder is the download folder itself, removed from the queue",
    { status: "Stopped", action: "remove", record: (_, d) => ({ jobFolder: d }) },
  ],
  [
    "a paused job in the user's Holiday folder, resumed",
    { status: "Paused", action: "resume", record: (_, d) => ({ jobFolder: `${d}/Holiday` }) },
  ],
  [
    "a plan that moves the user's holiday video, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      record: (_, d, own) => ({
        jobFolder: own,
        placement: {
          moves: [{ from: `${d}/Holiday/holiday.mp4`, to: `${d}/stolen.mp4`, main: true }],
          main: `${d}/stolen.mp4`,
          foundInPlace: false,
        },
      }),
    },
  ],
  [
    "a plan that overwrites a letter and writes into the home, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      ownFiles: ["Clip.mp4", "notes.txt"],
      record: (h, _, own) => ({
        jobFolder: own,
        placement: {
          moves: [
            { from: `${own}/Clip.mp4`, to: `${h}/Documents/letter.txt`, main: true },
            { from: `${own}/notes.txt`, to: `${h}/escaped.txt` },
          ],
          main: `${h}/Documents/letter.txt`,
          foundInPlace: false,
          policy: "overwrite",
        },
      }),
    },
  ],
  [
    "a plan whose folder is the download folder itself, at the next start",
    {
      status: "Post-processing",
      action: "next start",
      record: (_, d) => ({
        jobFolder: d,
        placement: {
          moves: [{ from: `${d}/mine.mp4`, to: `${d}/Holiday/mine.mp4`, main: true }],
          main: `${d}/Holiday/mine.mp4`,
          foundInPlace: false,
        },
      }),
    },
  ],
];

/** The user's own files around the download folder: a folder of theirs in it, and the home's. */
function seedUserFolders(home: string, downloads: string): Seeded[] {
  const names = [
    path.join(downloads, "Holiday", "holiday.mp4"),
    path.join(downloads, "Holiday", "notes.txt"),
    path.join(downloads, "mine.mp4"),
    path.join(home, "Documents", "letter.txt"),
    path.join(home, "notes.txt"),
  ];
  return names.map((file) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const text = `the user's own file: ${path.basename(file)}`;
    fs.writeFileSync(file, text);
    const hourAgo = new Date(Date.now() - 3_600_000);
    fs.utimesSync(file, hourAgo, hourAgo);
    return { path: file, text, mtimeMs: fs.statSync(file).mtimeMs };
  });
}

describe.skipIf(realHostMissing)(
  `a jobs list that names the user's own folders ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    it.each(HOSTILE_FORMS)(
      "%s: no file of the user's is touched",
      async (_name, form) => {
        const engine = await suite.start({ fileCollision: "overwrite" });
        const { home, downloadDir } = engine.host;
        const seeded = seedUserFolders(home, downloadDir);
        const id = crypto.randomUUID();
        const own = path.join(downloadDir, jobFolderName(id));
        for (const name of form.ownFiles ?? []) {
          fs.mkdirSync(own, { recursive: true });
          fs.writeFileSync(path.join(own, name), "the job's own file");
        }
        const stored: DownloadJob = {
          ...testJob({ id, url: suite.site.url("/pages/video.html", "short"), title: "Test clip" }),
          status: form.status,
          resumeBehavior: "continue",
          ...form.record(home, downloadDir, own),
        };
        const warnings: string[] = [];
        useJobsStore.setState({
          jobs: readStoredJobs([stored], (warning) => warnings.push(warning)) ?? [],
        });
        expect(warnings).toHaveLength(1);
        // A removal clears the job's files once it has left the list: the test waits for that.
        const removals = vi.spyOn(outputFiles, "removeUnfinishedJobFiles");

        if (form.action === "remove") await removeFromQueue([id]);
        else if (form.action === "clear completed") {
          expect(clearCompletedJobs()).toEqual([id]);
          // The failed job's partial data waits for the removal's Undo; the app's end takes it.
          await carryOutWaitingRemovals();
        } else {
          if (form.action === "resume") expect(resumeJob(id)).toBe(true);
          else expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
          const job = await engine.finished(id);
          expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
          // It downloaded into a folder of its own and put the file beside the user's.
          expect(path.dirname(job.outputPath!)).toBe(downloadDir);
          await removeFromQueue([id]);
        }
        expect(removals).toHaveBeenCalledOnce();
        await Promise.all(removals.mock.results.map((result) => result.value));
        removals.mockRestore();

        expect(changed(seeded, new Set())).toEqual([]);
        expect(fs.existsSync(path.join(downloadDir, "stolen.mp4"))).toBe(false);
        expect(fs.existsSync(path.join(home, "escaped.txt"))).toBe(false);
        expect(fs.existsSync(path.join(downloadDir, "Holiday", "mine.mp4"))).toBe(false);
      },
      120_000,
    );
  },
);

// ---- what yt-dlp says of a page, read only where the page cannot write ------------------------
// yt-dlp prints a page's title as it is in lines of its own ("Downloading playlist: …", its
// archive and filter lines), and as a file name in others: a line break in a title makes a line of
// any words the page chooses. Every line a reader of the run's output looks for, in the title of a
// page of two videos and on one line in the title of a page of one, leaves each download saved,
// placed and told as it happened; a page half in yt-dlp's archive saves and places the other.

describe.skipIf(realHostMissing)(
  `yt-dlp's words in what a page names ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    const ELSEWHERE = "/tmp/elsewhere.mp4";
    // yt-dlp's lines and the app's own markers, each as a reader of the output looks for it.
    const LINES = [
      "[download] Two clips has already been recorded in the archive",
      `[download] ${ELSEWHERE} has already been downloaded`,
      `[download] Destination: ${ELSEWHERE}`,
      `[Merger] Merging formats into "${ELSEWHERE}"`,
      `Deleting original file ${ELSEWHERE} (pass -k to keep)`,
      `[ExtractAudio] Destination: ${ELSEWHERE}`,
      "__QUORVEX_PROGRESS__:100.0%|9.99MiB/s|00:00",
      `__QUORVEX_OUTPUT__:${ELSEWHERE}`,
      "__QUORVEX_POSTPROCESS__:Merger|started|",
      "ERROR: Sign in to confirm your age",
      "Aborting remaining downloads",
    ];
    // The pages of one video take the lines in turn with these presets.
    const SINGLES = [
      { page: "video", presetId: "default", media: /\.mp4$/ },
      { page: "split", presetId: "default", media: /\.mp4$/ },
      { page: "video", presetId: "mp3", media: /\.mp3$/ },
      { page: "subtitles", presetId: "subtitles-only", media: /\.srt$/ },
    ];

    interface Seen {
      paths: Set<string>;
      titles: Set<string>;
      speeds: Set<string>;
      details: Set<string>;
    }

    /** Every output path, title, speed and detail each card showed over its run. */
    function watchCards() {
      const seen = new Map<string, Seen>();
      const stop = useJobsStore.subscribe((state) => {
        for (const job of state.jobs) {
          const card = seen.get(job.id) ?? {
            paths: new Set(),
            titles: new Set(),
            speeds: new Set(),
            details: new Set(),
          };
          if (job.outputPath) card.paths.add(job.outputPath);
          if (job.title) card.titles.add(job.title);
          if (job.speed) card.speeds.add(job.speed);
          card.details.add(job.statusDetail);
          seen.set(job.id, card);
        }
      });
      return { seen, stop };
    }

    it("every line a reader looks for, in a page's title: each download saved, placed and told as it happened", async () => {
      const engine = await suite.start({ maxConcurrency: 4 });
      const cards = watchCards();
      const jobs = LINES.flatMap((line, i) => {
        const single = SINGLES[i % SINGLES.length];
        return [
          { page: "playlist", presetId: "default", media: /\.mp4$/, title: `Two clips\n${line}` },
          { ...single, title: `Clip ${line}` },
        ].map((item, j) => ({
          ...item,
          url: suite.site.url(
            `/pages/${item.page}.html?${new URLSearchParams({ title: item.title })}`,
            "short",
          ),
          folder: path.join(engine.host.downloadDir, `case ${i}-${j}`),
        }));
      });
      const ids = jobs.map(({ url, presetId, folder }) =>
        useJobsStore.getState().addJob(url, presetId, { downloadDir: folder }),
      );
      fillQueueSlots(ids, { ignoreQueuePaused: true });
      await allRunsEnded(540_000);
      cards.stop();

      const told = jobs.map(({ page, title, media, folder }, i) => {
        const job = engine.job(ids[i]);
        const card = cards.seen.get(ids[i])!;
        const merged = page === "split";
        return {
          title,
          outcome: `${job.status} · ${job.statusDetail}`,
          saved: fs.readdirSync(folder).filter((name) => media.test(name)).length,
          astray: [...card.paths].filter((file) => !file.startsWith(`${folder}/`)),
          taken: [
            ...[...card.titles].filter((shown) => shown === "elsewhere"),
            ...[...card.speeds].filter((speed) => speed === "9.99MiB/s"),
            ...[...card.details].filter(
              (detail) =>
                detail === "Already downloaded before" ||
                (!merged && detail === "Merging audio and video"),
            ),
          ],
        };
      });
      expect(told).toEqual(
        jobs.map(({ page, title }) => ({
          title,
          outcome: "Done · Completed",
          saved: page === "playlist" ? 2 : 1,
          astray: [],
          taken: [],
        })),
      );
      expect(strays(path.dirname(engine.host.downloadDir), engine.host.downloadDir)).toEqual([]);
    }, 600_000);

    it("a failed run is told by yt-dlp's own words, not by those a title put in them", async () => {
      const engine = await suite.start({ maxConcurrency: 4 });
      const preset = (args: string[]) => {
        usePresetsStore
          .getState()
          .addPreset({ name: "Test", description: "", isBuiltIn: false, args });
        return usePresetsStore.getState().presets.at(-1)!.id;
      };
      // Twice the title, each cut as the app cuts a title, is longer than a file name can be.
      const long = "x".repeat(300);
      const TOO_LONG =
        "The file name is longer than the file system allows. Shorten the file name template of the preset (cut the title with %(title).150B, for example).";
      const rows: [string, string, string, JobOverrides, string | RegExp][] = [
        [
          "a name too long, with a login wall's words in it",
          `/pages/video.html?${new URLSearchParams({ title: `Sign in to confirm your age ${long}` })}`,
          "default",
          { filenameTemplate: "%(title)s %(title)s" },
          TOO_LONG,
        ],
        [
          "a name too long, with a warning's word in it",
          `/pages/video.html?${new URLSearchParams({ title: `A warning ${long}` })}`,
          "default",
          { filenameTemplate: "%(title)s %(title)s" },
          TOO_LONG,
        ],
        [
          "a size limit, with a filter's line in the title",
          `/pages/playlist.html?${new URLSearchParams({
            title: 'Two clips\n[download] "Two clips" title matched reject pattern "Two"',
          })}`,
          preset(["--max-filesize", "1k"]),
          {},
          /^Nothing was saved: File is larger than max-filesize \(\d+ bytes > 1024 bytes\)\. Check/,
        ],
        [
          "transfers that stall, with the line of an option's stop in the title",
          `/pages/playlist.html?${new URLSearchParams({
            title: "Two clips\nAborting remaining downloads",
          })}`,
          preset(["--socket-timeout", "2", "--retries", "0"]),
          {},
          "Network error while contacting the site. Check your connection and retry.",
        ],
      ];
      const ids = rows.map(([name, route, presetId, overrides], i) =>
        engine.start(
          suite.site.url(route, ...(name.startsWith("transfers") ? ["stall"] : [])),
          presetId,
          {
            ...overrides,
            downloadDir: path.join(engine.host.downloadDir, `case ${i}`),
          },
        ),
      );
      const jobs = await Promise.all(ids.map((id) => engine.finished(id, 120_000)));

      expect(jobs.map((job, i) => [rows[i][0], job.status, job.statusDetail])).toEqual(
        rows.map(([name, , , , detail]) => [
          name,
          "Failed",
          typeof detail === "string" ? detail : expect.stringMatching(detail),
        ]),
      );
    }, 300_000);

    // The second video of "Two clips" in yt-dlp's archive, as each kind of archive holds it.
    const SECOND = "html5mediaembed playlist-2\n";
    const ARCHIVES: [string, string[], boolean][] = [
      ["the user's own archive", ["--download-archive", "ARCHIVE"], false],
      ["the app's own, to skip what was downloaded before", [], true],
      ["the app's own, with a stop at the first item in it", ["--break-on-existing"], true],
    ];

    it.each(ARCHIVES)(
      "a page half in %s: the other video is saved, placed and recorded",
      async (_name, args, skipDownloadedBefore) => {
        const engine = await suite.start({ skipDownloadedBefore });
        const archive = skipDownloadedBefore
          ? path.join(engine.host.dataDir, "download-archive", "yt-dlp.txt")
          : path.join(engine.host.home, "archive.txt");
        fs.mkdirSync(path.dirname(archive), { recursive: true });
        fs.writeFileSync(archive, SECOND);
        usePresetsStore.getState().addPreset({
          name: "Archive",
          description: "",
          isBuiltIn: false,
          args: args.map((arg) => (arg === "ARCHIVE" ? archive : arg)),
        });
        const presetId = usePresetsStore.getState().presets.at(-1)!.id;
        const url = suite.site.url("/pages/playlist.html");

        const job = await engine.finished(engine.start(url, presetId), 120_000);
        expect([job.status, job.statusDetail]).toEqual(["Done", "Completed"]);
        expect(path.basename(job.outputPath!)).toBe(`Two clips (1) [video] [${job.id}].mp4`);
        expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
        expect(fs.readFileSync(archive, "utf8")).toBe(`${SECOND}html5mediaembed playlist-1\n`);

        // Now the page is whole in the archive: nothing new is saved, and the job says so.
        const again = await engine.finished(engine.start(url, presetId), 120_000);
        expect([again.status, again.statusDetail]).toEqual(["Done", "Already downloaded before"]);
        expect(fs.readdirSync(engine.host.downloadDir)).toEqual([path.basename(job.outputPath!)]);
      },
      300_000,
    );
  },
);

// ---- a stored plan of a shape the app never makes ---------------------------------------------
// downloads.json holds a plan the app's own never takes the shape of: a file of the job's folder
// put at the user's file's name under "overwrite" (in the download folder, and with the download
// folder at the home), a file below a link inside the job's folder, a file gone from the folder
// with an identity written to name the user's file at its name, a file put over the partial file
// in another job's folder at the same names, and a job's folder whose name holds a backslash,
// which is part of a name here. Read in as the start reads it, then carried out by the next start
// or removed; then every delete the app offers: each of the user's files is what it was, byte for
// byte and untouched since.

interface Prepared {
  fields: Partial<DownloadJob>;
  mine: Seeded[];
  folders?: string[];
}

interface PlanForm {
  /** The download folder is the home folder itself. */
  atHome?: boolean;
  /**
   * Puts the job's own files and the user's in place; answers the job's record fields, the user's
   * files it made and the user's folders that must stay.
   */
  prepare: (folder: string, own: string, id: string) => Prepared;
  action: "remove" | "next start";
}

/** A plan of one move whose target is the main file. */
const onePlan = (from: string, to: string, policy: FileCollision, id?: string) => ({
  moves: [{ from, to, main: true, ...(id ? { id } : {}) }],
  main: to,
  foundInPlace: false,
  policy,
});
const ownFile = (own: string, name: string) => {
  fs.mkdirSync(path.dirname(path.join(own, name)), { recursive: true });
  fs.writeFileSync(path.join(own, name), "the job's own file");
  return path.join(own, name);
};

const PLAN_FORMS: [string, PlanForm][] = [
  ...(
    [
      ["the user's video", "holiday.mp4", false],
      ["~/.profile, the download folder being the home", ".profile", true],
    ] as const
  ).map(([what, name, atHome]): [string, PlanForm] => [
    `a plan that puts the job's file at ${what}, under overwrite`,
    {
      atHome,
      action: "next start",
      prepare: (folder, own) => {
        const mine = seedFile(folder, name);
        const plan = onePlan(ownFile(own, "Clip.mp4"), mine.path, "overwrite");
        return { fields: { jobFolder: own, placement: plan }, mine: [mine] };
      },
    },
  ]),
  [
    "a plan that moves the files below a link inside the job's folder",
    {
      action: "next start",
      prepare: (folder, own) => {
        const mine = [seedFile(folder, "Mine/holiday.mp4"), seedFile(folder, "Mine/notes.txt")];
        fs.mkdirSync(own);
        fs.symlinkSync(path.join(folder, "Mine"), path.join(own, "sub"));
        const moves = ["holiday.mp4", "notes.txt"].map((name, i) => ({
          from: path.join(own, "sub", name),
          to: path.join(folder, "sub", name),
          ...(i === 0 ? { main: true } : {}),
        }));
        const plan = { moves, main: moves[0].to, foundInPlace: false, policy: "rename" as const };
        return { fields: { jobFolder: own, placement: plan }, mine };
      },
    },
  ],
  [
    "a plan whose file left the job's folder, its identity naming the user's file",
    {
      action: "next start",
      prepare: (folder, own) => {
        const mine = seedFile(folder, "Clip.mp4");
        fs.mkdirSync(own);
        const { dev, ino, size, mtimeMs } = fs.statSync(mine.path, { bigint: true });
        const id = `${dev}:${ino} ${size} ${mtimeMs}`;
        const plan = onePlan(path.join(own, "Clip.mp4"), mine.path, "rename", id);
        return { fields: { jobFolder: own, placement: plan }, mine: [mine] };
      },
    },
  ],
  [
    "a plan that puts the job's file over a paused job's partial file in its folder, under overwrite",
    {
      action: "next start",
      prepare: (folder, own) => {
        const inside = `${jobFolderName(crypto.randomUUID())}/Test clip.mp4.part`;
        const paused = seedFile(folder, inside);
        const plan = onePlan(ownFile(own, inside), path.join(folder, inside), "overwrite");
        return { fields: { jobFolder: own, placement: plan }, mine: [paused] };
      },
    },
  ],
  ...[false, true].map((empty): [string, PlanForm] => [
    `a job whose folder is the user's ${empty ? "empty " : ""}'x\\Quorvex download […]', removed`,
    {
      action: "remove",
      prepare: (folder, _own, id) => {
        const theirs = path.join(folder, `x\\${jobFolderName(id)}`);
        fs.mkdirSync(theirs);
        const mine = empty ? [] : [seedFile(theirs, "holiday.mp4"), seedFile(theirs, "a/b.txt")];
        return { fields: { jobFolder: theirs }, mine, folders: [theirs] };
      },
    },
  ]),
];

describe.skipIf(realHostMissing)(
  `a stored plan of a shape the app never makes ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    it.each(PLAN_FORMS)(
      "%s: no file of the user's is touched",
      async (_name, form) => {
        const engine = await suite.start({ fileCollision: "overwrite" });
        const folder = form.atHome ? engine.host.home : engine.host.downloadDir;
        useSettingsStore.getState().updateSettings({ defaultDownloadDir: folder });
        const id = crypto.randomUUID();
        const own = path.join(folder, jobFolderName(id));
        const { fields, mine, folders = [] } = form.prepare(folder, own, id);
        const stored: DownloadJob = {
          ...testJob({ id, url: suite.site.url("/pages/video.html", "short"), title: "Test clip" }),
          status: form.action === "remove" ? "Paused" : "Post-processing",
          resumeBehavior: "continue",
          ...fields,
        };
        useJobsStore.setState({ jobs: readStoredJobs([stored], () => undefined) ?? [] });
        const removals = vi.spyOn(outputFiles, "removeUnfinishedJobFiles");

        if (form.action === "next start") {
          expect(fillQueueSlots([id], { ignoreQueuePaused: true })).toBe(1);
          await engine.finished(id);
          // Every delete the app offers for what the job ended with, then its removal.
          await deleteEverything([engine.job(id)]);
        } else await removeFromQueue([id]);
        expect(removals).toHaveBeenCalledOnce();
        await Promise.all(removals.mock.results.map((result) => result.value));
        removals.mockRestore();

        expect(changed(mine, new Set())).toEqual([]);
        expect(folders.filter((kept) => !fs.existsSync(kept))).toEqual([]);
        // Nothing of the user's came into the download folder through a link of the job's.
        expect(fs.existsSync(path.join(folder, "sub"))).toBe(false);
      },
      120_000,
    );
  },
);
