// A user preset's arguments in real runs of yt-dlp against the local media site: a preset that went
// through Export and Import downloads with the values it was typed with, empty and blank ones too,
// and one whose last option lacks its value never lends it the app's own next option.

import fs from "node:fs";
import path from "node:path";
import { presetsFromImport, usePresetsStore } from "../engine/presets";
import type { Preset } from "../engine/types";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { presetsFileText } from "./presetFile";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const RUN_MS = 60_000;

describe.skipIf(realHostMissing)(
  `a preset's arguments in a real run ${realHostMissing ?? ""}`,
  () => {
    const suite = realEngineSuite();

    /** Adds the presets as the store holds them; answers the last one's id. */
    function addPresets(presets: Omit<Preset, "id">[]): string {
      for (const preset of presets) usePresetsStore.getState().addPreset(preset);
      return usePresetsStore.getState().presets.at(-1)!.id;
    }

    /** Every file under a folder, by its path inside it. */
    const filesUnder = (folder: string) =>
      fs.readdirSync(folder, { recursive: true, encoding: "utf8" }).sort();

    it(
      "downloads with the empty and blank values of a preset that went through Export and Import",
      async () => {
        const engine = await suite.start();
        const typed: Preset = {
          id: "blanks",
          name: "Blanks",
          description: "",
          isBuiltIn: false,
          args: ["--output-na-placeholder", "", "--replace-in-metadata", "title", "_", " "],
          filenameTemplate: "%(title)s%(artist)s",
        };
        // The user keeps the options off the safe list when the import asks.
        const preset = addPresets(presetsFromImport(JSON.parse(presetsFileText([typed]))));
        const id = engine.start(suite.site.url("/pages/video.html?title=My_own_clip"), preset);
        const job = await engine.finished(id, RUN_MS);
        expect(job).toMatchObject({ status: "Done", statusDetail: "Completed" });
        // The generic extractor numbers a page's videos; the page's title lacks an artist.
        expect(path.basename(job.outputPath!)).toBe("My own clip (1).mp4");
        expect(fs.readFileSync(job.outputPath!).equals(suite.clip)).toBe(true);
      },
      RUN_MS + 20_000,
    );

    it(
      "refuses a preset whose last option lacks its value, naming it, before yt-dlp starts",
      async () => {
        const engine = await suite.start();
        // As the editor saved "-f best --sub-langs" before it named what is missing.
        const preset = addPresets([
          { name: "Subs", description: "", isBuiltIn: false, args: ["-f", "best", "--sub-langs"] },
        ]);
        const title = encodeURIComponent("Zero\u200bwidth");
        const id = engine.start(suite.site.url(`/pages/video.html?title=${title}`), preset);
        const job = await engine.finished(id, RUN_MS);
        expect(job).toMatchObject({
          status: "Failed",
          statusDetail:
            `Refused: "--sub-langs" lacks its value, so yt-dlp would take the app's own next ` +
            `option for it. Edit the preset's arguments in Presets, then retry.`,
        });
        expect(engine.logs(id).filter((line) => line.startsWith("Executing Command:"))).toEqual([]);
        expect(filesUnder(engine.host.downloadDir)).toEqual([]);
      },
      RUN_MS + 20_000,
    );
  },
);
