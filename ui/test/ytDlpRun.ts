// What a fake yt-dlp of a job's run says in the engine's own markers, as the real yt-dlp writes
// them for the run's argument list: live lines that begin with the run's word, and records in the
// run's own file (see engine/runMarkers.ts).

import fs from "node:fs";
import path from "node:path";
import {
  ITEM_MARKER,
  OUTPUT_MARKER,
  POSTPROCESS_MARKER,
  PROGRESS_MARKER,
  RUN_FILE_TEMPLATES,
  runTokenOf,
} from "../engine/runMarkers";
import type { FakeManagedProcess } from "./fakeTools";

export interface YtDlpRun {
  /** The run's word, which begins its live lines. */
  token: string;
  /** The run's own file. */
  file: string;
  /** A line of a transfer under way, with the percent, speed and time left as yt-dlp writes them. */
  progress: (percent: number, speed?: string, eta?: string, name?: string) => void;
  /** The line of a transfer that finished, or (`onDisk`) of a file found finished on disk. */
  finished: (name: string, speed?: string, onDisk?: boolean) => void;
  /** A post-processor step's marker, which yt-dlp prints without a line end. */
  step: (postprocessor: string, status: string) => string;
  /** Records a finished file, moved into place, in the run's file. */
  saved: (file: string) => void;
  /** Records an item the run met, before yt-dlp asks its archive, in the run's file. */
  met: (extractor: string, id: string, title?: string) => void;
}

export function ytDlpRun(p: FakeManagedProcess): YtDlpRun {
  const token = runTokenOf(p.args) ?? "";
  const at = p.args.indexOf(RUN_FILE_TEMPLATES[0]);
  const file = p.args[at + 1].replace(/%%/g, "%");
  const record = (line: string) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.appendFileSync(file, `${line}\n`);
  };
  const transfer = (fields: unknown[]) =>
    p.out(`${PROGRESS_MARKER}${token}:${JSON.stringify(fields)}`);
  return {
    token,
    file,
    progress: (percent, speed = "1.00MiB/s", eta = "00:01", name = "clip.mp4") =>
      transfer(["downloading", `${percent.toFixed(1).padStart(5)}%`, speed, eta, 0.5, name]),
    finished: (name, speed = "1.50MiB/s", onDisk = false) =>
      transfer([
        "finished",
        "100.0%",
        onDisk ? "Unknown B/s" : speed,
        "NA",
        onDisk ? "NA" : 1.5,
        name,
      ]),
    step: (postprocessor, status) => `${POSTPROCESS_MARKER}${token}:${postprocessor}|${status}|`,
    saved: (saved) => record(`${OUTPUT_MARKER}${JSON.stringify(saved)}`),
    met: (extractor, id, title = "Test clip") =>
      record(`${ITEM_MARKER}${JSON.stringify([extractor, id, title, title, "NA", "NA", "NA"])}`),
  };
}
