// Shared files and odd templates against the real host, yt-dlp and the local media site: nothing
// a jobs file, a preset, a rule or a site's own values say can put a file outside the folder.

import fs from "node:fs";
import path from "node:path";
import { dialog } from "../core/shell";
import { useJobsStore } from "../engine/jobs";
import { templateRefusedReason } from "../engine/outputTemplate";
import { usePresetsStore } from "../engine/presets";
import { fillQueueSlots } from "../engine/scheduler";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { importJobs } from "./jobsTransfer";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), {
    error: vi.fn(),
    success: vi.fn(),
    info: vi.fn(),
    warning: vi.fn(),
  }),
}));

const SLOW = 90_000;

/** Every file below a folder, as paths relative to it. */
function filesBelow(folder: string): string[] {
  if (!fs.existsSync(folder)) return [];
  return fs
    .readdirSync(folder, { recursive: true, encoding: "utf8" })
    .filter((name) => fs.statSync(path.join(folder, name)).isFile())
    .sort();
}

describe.skipIf(realHostMissing)(`shared files on the real host ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  it(
    "an imported jobs file cannot write into the autostart folder",
    async () => {
      const engine = await suite.start();
      const autostart = path.join(engine.host.home, ".config", "autostart");
      const file = path.join(engine.host.root, "shared-jobs.json");
      const url = suite.site.url("/media/clip.mp4");
      fs.writeFileSync(
        file,
        JSON.stringify({
          version: 1,
          jobs: [
            {
              url,
              presetId: "default",
              overrides: { filenameTemplate: "../.config/autostart/%(ext)s/../evil.desktop" },
            },
            { url, presetId: "default", overrides: { downloadDir: autostart } },
          ],
        }),
      );
      vi.spyOn(dialog, "open").mockResolvedValue(file);
      await importJobs();
      const ids = useJobsStore.getState().jobs.map((job) => job.id);
      expect(ids).toHaveLength(2);
      fillQueueSlots(ids, { ignoreQueuePaused: true });
      const ended = await Promise.all(ids.map((id) => engine.finished(id)));

      expect(filesBelow(autostart)).toEqual([]);
      for (const job of ended) {
        expect(job.status).toBe("Done");
        expect(path.dirname(job.outputPath!)).toBe(engine.host.downloadDir);
      }
    },
    SLOW,
  );

  it(
    "a folder sliced from the uploader of a page whose author is '..' stays shut, imported or typed",
    async () => {
      const engine = await suite.start();
      const author = (value: unknown) =>
        suite.site.url(`/pages/authored.html?author=${encodeURIComponent(JSON.stringify(value))}`);
      const template = "%(uploader.:2)s/home/.config/autostart/%(title)s.%(ext)s";
      const file = path.join(engine.host.root, "shared-jobs.json");
      fs.writeFileSync(
        file,
        JSON.stringify({
          version: 1,
          jobs: [
            { url: author(".."), presetId: "default", overrides: { filenameTemplate: template } },
          ],
        }),
      );
      vi.spyOn(dialog, "open").mockResolvedValue(file);
      await importJobs();
      const [imported] = useJobsStore.getState().jobs.map((job) => job.id);
      fillQueueSlots([imported], { ignoreQueuePaused: true });
      const typed = engine.start(author(".."), "default", { filenameTemplate: template });
      // A folder of the uploader alone, guarded; yt-dlp's stricter cleaning turns the text of
      // the list [".."] into ".." unless the guard has made it a text that begins with "_".
      usePresetsStore.getState().addPreset({
        name: "Folders by uploader",
        description: "",
        isBuiltIn: false,
        args: ["--restrict-filenames"],
        filenameTemplate: "%(uploader)s/%(title)s",
      });
      const byUploader = usePresetsStore.getState().presets.at(-1)!.id;
      const listed = engine.start(author([".."]), byUploader);

      const done = await engine.finished(imported);
      expect(done.status).toBe("Done");
      expect(path.dirname(done.outputPath!)).toBe(engine.host.downloadDir);
      expect(await engine.finished(typed)).toMatchObject({
        status: "Failed",
        statusDetail: templateRefusedReason(template, {
          kind: "folder",
          piece: "%(uploader.:2)s",
        }),
      });
      const guarded = await engine.finished(listed);
      expect(guarded.status).toBe("Done");
      expect(path.relative(engine.host.downloadDir, guarded.outputPath!)).toMatch(
        /^_[^/]*\/Nice_video\.mp4$/,
      );
      const outside = filesBelow(engine.host.home).filter(
        (name) => !name.startsWith(`Downloads${path.sep}`),
      );
      expect(outside).toEqual([]);
    },
    SLOW,
  );

  it(
    "refuses a template that climbs through a field's default, and keeps a site's '..' inside",
    async () => {
      const engine = await suite.start();
      const climbing = engine.start(suite.site.url("/media/clip.mp4"), "default", {
        filenameTemplate: "%(nope|..)s/.config/autostart/evil",
      });
      // The site's title ".." stands in for a hostile page: a user preset rewrites it first.
      usePresetsStore.getState().addPreset({
        name: "Folders by title",
        description: "",
        isBuiltIn: false,
        args: ["--replace-in-metadata", "title", "^.*$", ".."],
        filenameTemplate: "%(title)s/%(title)s clip",
      });
      const byTitle = usePresetsStore.getState().presets.at(-1)!.id;
      const hostile = engine.start(suite.site.url("/pages/video.html"), byTitle);

      expect(await engine.finished(climbing)).toMatchObject({
        status: "Failed",
        statusDetail: templateRefusedReason("%(nope|..)s/.config/autostart/evil.%(ext)s", {
          kind: "folder",
          piece: "%(nope|..)s",
        }),
      });
      const done = await engine.finished(hostile);
      expect(done.status).toBe("Done");
      expect(path.relative(engine.host.downloadDir, done.outputPath!)).toBe("_../_.. clip.mp4");
      const outside = filesBelow(engine.host.home).filter(
        (name) => !name.startsWith(`Downloads${path.sep}`) && /clip|evil/.test(name),
      );
      expect(outside).toEqual([]);
    },
    SLOW,
  );
});
