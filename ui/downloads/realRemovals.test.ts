// Taking a removal back with the real host and yt-dlp against the local media site, the way the
// card's X and the selection bar remove: a running download removed and taken back with the
// note's Undo comes back paused once its yt-dlp has ended, and continues from what it had
// fetched; its files stay while the note stands, and once it closes nothing of it is left.

import fs from "node:fs";
import path from "node:path";
import { killRunsOfRemovedJobs } from "../engine/connect";
import { jobFolderName } from "../engine/jobFolder";
import { findJob } from "../engine/jobs";
import { removalHeld, resetRemovalsForTest } from "../engine/removals";
import { resumeJob, ytDlpHandles } from "../engine/scheduler";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { lastUndoNote, undoLastNote } from "../test/queueRemoval";
import { removeJobWithUndo, removeSelectedJobs, resetRemovalNoteForTest } from "./queueActions";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

describe.skipIf(realHostMissing)(
  `taking a removal back with the real tools ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();
    const files = (folder: string) => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    let stopWatching: () => void;
    beforeEach(() => {
      resetRemovalsForTest();
      resetRemovalNoteForTest();
      // The app ends the tools of removed jobs through this watch.
      stopWatching = killRunsOfRemovedJobs();
    });
    afterEach(() => stopWatching());

    /**
     * Starts a slow download; answers its id and download folder once it has fetched a good part.
     */
    async function running(): Promise<{ id: string; folder: string }> {
      const engine = await suite.start({ aria2Enabled: false });
      const id = engine.start(suite.site.url("/media/clip.mp4", "rate=40000"));
      await vi.waitFor(() => expect(findJob(id)?.progress ?? 0).toBeGreaterThanOrEqual(20), {
        timeout: 60_000,
        interval: 50,
      });
      return { id, folder: engine.host.downloadDir };
    }

    it("brings a running download back paused once its yt-dlp has ended, to continue from its partial file", async () => {
      const { id, folder } = await running();
      await removeJobWithUndo(id);
      expect(findJob(id)).toBeUndefined();
      undoLastNote();
      await vi.waitFor(() => expect(findJob(id)?.status).toBe("Paused"), {
        timeout: 30_000,
        interval: 50,
      });
      expect(ytDlpHandles.size).toBe(0);
      const own = path.join(folder, jobFolderName(id));
      const partial = files(own).find((name) => name.endsWith(".part"));
      const fetched = fs.statSync(path.join(own, partial!)).size;

      await suite.site.clearLog();
      expect(resumeJob(id)).toBe(true);
      await vi.waitFor(() => expect(findJob(id)?.status).toBe("Done"), {
        timeout: 90_000,
        interval: 50,
      });
      expect(fs.readFileSync(findJob(id)!.outputPath!).equals(suite.clip)).toBe(true);
      // The transfer asks for the rest only, from where the removed run had come to (yt-dlp's
      // look at the link, and the metadata probe after it, ask for no range).
      const starts = (await suite.site.requests())
        .map((r) => /^bytes=(\d+)-/.exec(r.headers.range ?? "")?.[1])
        .filter((start) => start !== undefined)
        .map(Number);
      expect(starts).toHaveLength(1);
      expect(starts[0]).toBeGreaterThan(0);
      expect(starts[0]).toBeLessThanOrEqual(fetched);
    }, 180_000);

    it("keeps a running download's files while the note of its removal stands, and takes them once it closes", async () => {
      const { id, folder } = await running();
      await removeSelectedJobs([id]);
      expect(findJob(id)).toBeUndefined();
      const note = lastUndoNote()!;
      await vi.waitFor(() => expect(ytDlpHandles.size).toBe(0), { timeout: 30_000, interval: 50 });
      // Its yt-dlp has ended; what it fetched stays while the note stands.
      expect(
        files(path.join(folder, jobFolderName(id))).some((name) => name.endsWith(".part")),
      ).toBe(true);
      note.onDismiss!({ id: note.id! });
      await vi.waitFor(() => expect(removalHeld(id)).toBe(false), {
        timeout: 30_000,
        interval: 50,
      });
      expect(files(folder)).toEqual([]);
    }, 120_000);
  },
);
