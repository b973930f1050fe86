// @vitest-environment jsdom (the Instagram cases read the service's answer with DOMParser)
// Every option that adds a step and the Instagram path under "rename" (see
// ../test/realUserFiles.ts); and files of the user's that come while a download is put in place.

import {
  type Case,
  DETAILS,
  INSTAGRAM,
  OPTIONS,
  type Seeded,
  TITLES,
  byPreset,
  changed,
  deleteEverything,
  runAll,
  seed,
  stemOf,
  userFilesBesideEveryDownload,
} from "../test/realUserFiles";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setCallGate } from "../core/bridge";
import { useSettingsStore, type FileCollision } from "../core/settings";
import { realEngineSuite, type RealEngine } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { useJobsStore } from "../engine/jobs";
import { activeJobIds, setSchedulerRuntime } from "../engine/scheduler";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

userFilesBesideEveryDownload([
  ["every option and the Instagram path, under rename", "rename", [...OPTIONS, ...INSTAGRAM]],
]);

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
