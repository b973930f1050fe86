// Pausing, removing and deleting with the real host, yt-dlp, ffmpeg and aria2c against the local
// media site: a paused download continues from what it had fetched, what a job leaves on disk when
// it never finished goes with it, a file the job found in the folder is never deleted, and nothing
// else is touched.

import fs from "node:fs";
import path from "node:path";
import { killRunsOfRemovedJobs } from "../engine/connect";
import { restoreStoredJobs, useJobsStore } from "../engine/jobs";
import {
  activeJobIds,
  ffmpegHandles,
  pauseJob,
  resumeJob,
  ytDlpHandles,
} from "../engine/scheduler";
import { deleteEntryFile, deleteLargeFile } from "../library/historyActions";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { holdMerges, realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { jobFolderName } from "../engine/jobFolder";
import { deleteJobFile } from "./queueActions";
import { removeFromQueue } from "../test/queueRemoval";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

describe.skipIf(realHostMissing)(
  `removing jobs with the real tools ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    const files = (folder: string) => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    // A download's partial files wait in a folder of the job's own, inside the download folder.
    const ownFolder = (folder: string, id: string) => path.join(folder, jobFolderName(id));
    // Bytes a second on each of aria2c's connections: slow enough that a pause lands mid-way.
    const PAUSE_RATE = 40_000;

    it("takes a paused download's partial files with it, never another job's files", async () => {
      // With aria2c, which leaves a control file of its own beside the partial one.
      const engine = await suite.start({ aria2Enabled: true });
      const folder = engine.host.downloadDir;
      const finished = await engine.finished(engine.start(suite.site.url("/media/clip.mp4")));
      expect(finished.status).toBe("Done");
      const stranger = `Talk [video] [1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed].mp4.part`;
      fs.writeFileSync(path.join(folder, stranger), "another job's partial download");

      const id = engine.start(suite.site.url("/media/clip.mp4", "rate=40000"));
      // aria2c writes a control file beside the partial one: wait for the partial file itself.
      const partial = (name: string) => name.includes(`[${id}]`) && name.endsWith(".part");
      await vi.waitFor(() => expect(files(ownFolder(folder, id)).some(partial)).toBe(true), {
        timeout: 30_000,
        interval: 50,
      });
      expect(await pauseJob(id)).toBe(true);
      await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"));
      expect(files(ownFolder(folder, id)).some(partial)).toBe(true);

      // Its partial file waits for the note's Undo.
      expect(await removeFromQueue([id])).toBe(true);
      await vi.waitFor(
        () => expect(files(folder)).toEqual([path.basename(finished.outputPath!), stranger].sort()),
        { timeout: 30_000, interval: 50 },
      );
    }, 90_000);

    it.each([
      ["yt-dlp from the PATH", false],
      ["yt-dlp in the bin folder", true],
    ])(
      "pauses an aria2c download and resumes it from what was fetched, with %s",
      async (_, managed) => {
        const engine = await suite.start({ aria2Enabled: true });
        if (managed) engine.host.placeTool("yt-dlp", '#!/bin/sh\nexec /usr/bin/yt-dlp "$@"\n');
        const folder = engine.host.downloadDir;
        const id = engine.start(suite.site.url("/media/clip.mp4", `rate=${PAUSE_RATE}`));
        await vi.waitFor(() => expect(engine.job(id).progress ?? 0).toBeGreaterThanOrEqual(20), {
          timeout: 60_000,
          interval: 50,
        });
        expect(await pauseJob(id)).toBe(true);
        await vi.waitFor(() => expect(engine.job(id).status).toBe("Paused"), { timeout: 30_000 });
        // aria2c had the time to save where its pieces stand, beside the partial file.
        const own = files(ownFolder(folder, id));
        const partial = own.find((name) => name.endsWith(".part"));
        expect(own.filter((name) => name.endsWith(".part.aria2"))).toHaveLength(1);
        const fetchedBefore = fs.statSync(path.join(ownFolder(folder, id), partial!)).size;

        await suite.site.clearLog();
        expect(resumeJob(id)).toBe(true);
        const done = await engine.finished(id, 90_000);
        expect(done.status).toBe("Done");
        expect(fs.readFileSync(done.outputPath!).equals(suite.clip)).toBe(true);
        // aria2c asks for the rest only, from where the paused run had come to (its first request
        // of a file carries no range either way).
        const starts = (await suite.site.requests())
          .filter((r) => r.path.endsWith("/media/clip.mp4") && r.headers["want-digest"])
          .map((r) => /^bytes=(\d+)-/.exec(r.headers.range ?? "")?.[1])
          .filter((start) => start !== undefined)
          .map(Number);
        expect(starts.length).toBeGreaterThan(0);
        for (const start of starts) {
          expect(start).toBeGreaterThan(0);
          expect(start).toBeLessThanOrEqual(fetchedBefore);
        }
      },
      180_000,
    );

    it("takes a running download's partial files once the removal has ended its yt-dlp", async () => {
      const engine = await suite.start();
      // The app ends the tools of removed jobs through this watch.
      const stopWatching = killRunsOfRemovedJobs();
      try {
        const folder = engine.host.downloadDir;
        const stranger = `Talk [video] [1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed].mp4.part`;
        fs.writeFileSync(path.join(folder, stranger), "another job's partial download");
        const id = engine.start(suite.site.url("/media/clip.mp4", "rate=40000"));
        const partial = (name: string) => name.includes(`[${id}]`) && name.endsWith(".part");
        await vi.waitFor(() => expect(files(ownFolder(folder, id)).some(partial)).toBe(true), {
          timeout: 30_000,
          interval: 50,
        });
        expect(engine.job(id).status).toBe("Downloading");

        await removeFromQueue([id]);
        await vi.waitFor(
          () => expect(activeJobIds(useJobsStore.getState().jobs).has(id)).toBe(false),
          { timeout: 30_000, interval: 50 },
        );
        await vi.waitFor(() => expect(files(folder)).toEqual([stranger]), {
          timeout: 30_000,
          interval: 50,
        });
        expect(ytDlpHandles.size).toBe(0);
      } finally {
        stopWatching();
      }
    }, 90_000);

    it("takes a merging download's stream files once the removal has ended its tools", async () => {
      const engine = await suite.start({ aria2Enabled: false });
      holdMerges(engine.host);
      const stopWatching = killRunsOfRemovedJobs();
      try {
        const folder = engine.host.downloadDir;
        // The user's own files and another job's stream, beside the job's.
        const others = [
          "Split clip (1).fhls-300.mp4",
          "Split clip (1).mp4",
          "Talk [video] [1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed].fhls-300.mp4",
        ];
        for (const name of others) fs.writeFileSync(path.join(folder, name), "not this job's");
        const id = engine.start(suite.site.url("/pages/split.html", "rate=400000"));
        await vi.waitFor(
          () =>
            expect(engine.job(id).phase === "Merging streams" && ytDlpHandles.has(id)).toBe(true),
          { timeout: 60_000, interval: 20 },
        );
        expect(
          files(ownFolder(folder, id)).filter((name) => name.includes(`[${id}].f`)),
        ).toHaveLength(2);

        // The fetched streams wait for the note's Undo.
        expect(await removeFromQueue([id])).toBe(true);
        await vi.waitFor(
          () => expect(activeJobIds(useJobsStore.getState().jobs).has(id)).toBe(false),
          { timeout: 30_000, interval: 50 },
        );
        await vi.waitFor(() => expect(files(folder)).toEqual(others), {
          timeout: 30_000,
          interval: 50,
        });
        expect(ytDlpHandles.size + ffmpegHandles.size).toBe(0);
      } finally {
        stopWatching();
      }
    }, 120_000);

    it.each<[string, "skip" | "rename", string, string | undefined]>([
      ["skip existing files", "skip", "Test clip (1).mp4", undefined],
      [
        "the default policy, with a name without the job id",
        "rename",
        "report.mp4",
        "report.%(ext)s",
      ],
    ])(
      "never deletes the user's file at the download's name (%s), nor after a restart",
      async (_case, fileCollision, mine, filenameTemplate) => {
        const engine = await suite.start({ fileCollision });
        const own = path.join(engine.host.downloadDir, mine);
        fs.writeFileSync(own, "the user's own video");
        const overrides = filenameTemplate ? { filenameTemplate } : undefined;
        const id = engine.start(suite.site.url("/pages/video.html"), "default", overrides);
        const job = await engine.finished(id);
        expect(job.status).toBe("Done");
        // Skipped, the job names the user's file; renamed, a file of its own beside it.
        expect(job.outputPath === own).toBe(fileCollision === "skip");
        const [entry] = useHistoryStore.getState().entries;
        // The records as the next start reads them from downloads.json and history.json.
        const [restored] = restoreStoredJobs(JSON.parse(JSON.stringify([job])))!;
        const stored = JSON.parse(JSON.stringify(entry)) as HistoryEntry;

        for (const record of [job, restored]) await deleteJobFile(record, () => undefined);
        for (const record of [entry, stored]) {
          await deleteLargeFile(record);
          await deleteEntryFile(record);
        }
        expect(fs.readFileSync(own, "utf8")).toBe("the user's own video");
      },
      90_000,
    );
  },
);
