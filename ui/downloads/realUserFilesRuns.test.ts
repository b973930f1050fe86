// @vitest-environment jsdom
// What a run saves and where, yt-dlp's words in what a page names, and a stored plan of a shape
// the app never makes, each beside the user's own files.

import {
  DEFAULT_TITLES,
  type Seeded,
  allRunsEnded,
  changed,
  deleteEverything,
  seed,
  seedFile,
  strays,
} from "../test/realUserFiles";
import fs from "node:fs";
import path from "node:path";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { deleteJobFile } from "./queueActions";
import { removeFromQueue } from "../test/queueRemoval";
import { deleteEntryFile, deleteLargeFile } from "../library/historyActions";
import { useHistoryStore } from "../library/historyStore";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { jobFolderName } from "../engine/jobFolder";
import { useJobsStore } from "../engine/jobs";
import { readStoredJobs } from "../engine/storedJobs";
import * as outputFiles from "../engine/outputFiles";
import { usePresetsStore } from "../engine/presets";
import { fillQueueSlots, pauseJob, resumeJob } from "../engine/scheduler";
import type { DownloadJob, JobOverrides } from "../engine/types";
import { testJob } from "../test/jobs";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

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
