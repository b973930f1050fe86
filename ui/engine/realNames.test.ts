// Titles from sites with the real host and yt-dlp: long multibyte titles, titles yt-dlp widens
// when it makes a file name of them, titles with invisible characters and titles that begin with a
// dot all download under a name that fits the file system, reads as it is and is not hidden.

import fs from "node:fs";
import path from "node:path";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { probeMediaMetadata } from "./probes";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

// Every character of these is invisible, or a bidi control.
const INVISIBLE = /[\u00ad\u061c\u180e\u200b\u200e\u200f\u202a-\u202e\u2060-\u206f\ufeff]/;

describe.skipIf(realHostMissing)(
  `names from sites on the real host ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    it("downloads long and tricky titles under names within 255 bytes that read as they are", async () => {
      const engine = await suite.start({ maxConcurrency: 5 });
      const titles = {
        accents: "é".repeat(150),
        cjk: "漢".repeat(67),
        slashes: "/".repeat(150),
        bidi: "clip\u202egpj.exe",
        invisible: "a\u200bb\u2066c\u2069d\u200ee\ufeff\u200d😀",
        dots: "..",
        hidden: ".hidden clip",
      };
      const page = (title: string) =>
        suite.site.url(`/pages/titled.html?title=${encodeURIComponent(title)}`);
      const ids = Object.fromEntries(
        Object.entries(titles).map(([name, title]) => [name, engine.start(page(title))]),
      );
      for (const [name, id] of Object.entries(ids)) {
        const job = await engine.finished(id, 120_000);
        expect({ name, status: job.status, detail: job.statusDetail }).toEqual({
          name,
          status: "Done",
          detail: "Completed",
        });
        const file = path.basename(job.outputPath!);
        expect(path.dirname(job.outputPath!)).toBe(engine.host.downloadDir);
        // A file manager hides a name that begins with a dot.
        expect(file.startsWith("."), file).toBe(false);
        expect(Buffer.byteLength(file)).toBeLessThanOrEqual(255);
        expect(file).not.toMatch(INVISIBLE);
        expect(file.endsWith(` [video] [${id}].mp4`)).toBe(true);
        expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      }
      const named = (name: keyof typeof titles) => path.basename(engine.job(ids[name]).outputPath!);
      expect(named("accents").startsWith("é".repeat(75) + " ")).toBe(true);
      expect(named("cjk").startsWith("漢".repeat(50) + " ")).toBe(true);
      expect(named("bidi").startsWith("clipgpj.exe")).toBe(true);
      // The zero-width joiner of emoji sequences stays.
      expect(named("invisible").startsWith("abcde\u200d😀")).toBe(true);
      // A title that begins with a dot begins the name after a "_".
      expect(named("dots").startsWith("_..")).toBe(true);
      expect(named("hidden").startsWith("_.hidden clip")).toBe(true);

      // The title the app shows comes from the metadata probe, cleaned the same way.
      const shown = await probeMediaMetadata(page(titles.bidi));
      expect(shown.title.startsWith("clipgpj.exe")).toBe(true);
    }, 180_000);
  },
);
