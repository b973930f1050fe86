// The parser against lines captured from yt-dlp 2023.03.04 downloading local media: the engine's
// own argument list (marker lines) and ordinary runs (destination, merger, already downloaded,
// archive skip, a failing aria2c with its colour codes, a two-item page). In the fixture a line
// "### name" starts the lines of one run; output paths were moved under /downloads.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { useJobsStore } from "./jobs";
import { YtDlpOutputParser, type ParsedLine } from "./parser";
import type { DownloadJob } from "./types";
import { testJob } from "../test/jobs";

const JOB_ID = "0a1b2c3d-1111-4222-8333-444455556666";
const FIXTURE_PATH = join(dirname(fileURLToPath(import.meta.url)), "fixtures", "ytdlp-output.txt");
const FIXTURE = readFileSync(FIXTURE_PATH, "utf8");

function runs(): Map<string, string[]> {
  const result = new Map<string, string[]>();
  let current: string[] = [];
  for (const line of FIXTURE.split("\n")) {
    if (line.startsWith("### ")) result.set(line.slice(4), (current = []));
    else current.push(line);
  }
  return result;
}
const RUNS = runs();
const allLines = [...RUNS.values()].flat();

const CLIP = `/downloads/clip [video] [${JOB_ID}].mp4`;
const MASTER = `/downloads/master [video] [${JOB_ID}].mp4`;
const path = (outputPath: string) => ({
  outputPath,
  title: outputPath.slice(outputPath.lastIndexOf("/") + 1),
});

describe("parser on captured yt-dlp lines", () => {
  // prettier-ignore
  it.each<[string, ParsedLine | undefined]>([
    ["__QUORVEX_PROGRESS__:  1.3%|  39.66KiB/s|00:01", { progress: 1.3, speed: "39.66KiB/s", eta: "00:01" }],
    ["__QUORVEX_PROGRESS__:100.0%|39.90KiB/s|NA", { progress: 100, speed: "39.90KiB/s" }],
    ["__QUORVEX_PROGRESS__:  0.6%|  70.98KiB/s|00:11", { progress: 0.6, speed: "70.98KiB/s", eta: "00:11" }],
    ["__QUORVEX_PROGRESS__: 42.7%|   1.43MiB/s|00:01", { progress: 42.7, speed: "1.43MiB/s", eta: "00:01" }],
    [`__QUORVEX_OUTPUT__:${CLIP}`, path(CLIP)],
    ["[generic] Extracting URL: http://127.0.0.1:8765/clip.mp4", undefined],
    ["[info] clip: Downloading 1 format(s): mp4", undefined],
    [`[download] Destination: ${CLIP}`, path(CLIP)],
    ["[download]   1.3% of   79.17KiB at   39.74KiB/s ETA 00:01", { progress: 1.3, speed: "39.74KiB/s", eta: "00:01" }],
    ["[download] 100% of   79.17KiB in 00:00:01 at 39.82KiB/s", { speed: "39.82KiB/s" }],
    ["[download]   1.6% of ~  62.79KiB at  117.14KiB/s ETA 00:00 (frag 0/6)", { progress: 1.6, speed: "117.14KiB/s", eta: "00:00" }],
    ["[download]   1.3% of   79.17KiB at  Unknown B/s ETA Unknown", { progress: 1.3 }],
    ["[hlsnative] Total fragments: 6", undefined],
    [`[Merger] Merging formats into "${MASTER}"`, { ...path(MASTER), status: "Post-processing" }],
    [`Deleting original file ${MASTER.replace(".mp4", ".f300.mp4")} (pass -k to keep)`, undefined],
    [`[download] ${CLIP} has already been downloaded`, path(CLIP)],
    ["[download] 100% of   79.17KiB", undefined],
    ["[download] clip has already been recorded in the archive", { archiveSkipped: true, statusDetail: "Already downloaded before" }],
    ["12/13 20:22:42 [\u001b[1;31mERROR\u001b[0m] CUID#7 - Download aborted. URI=http://127.0.0.1:8766/fault.mp4", undefined],
    ["  -> [HttpSkipResponseCommand.cc:231] errorCode=29 The response status is not successful. status=503", undefined],
    ["ERROR: aria2c exited with code 29", undefined],
    ["[download] Downloading playlist: Two clips", undefined],
    ["[download] Downloading item 1 of 2", undefined],
    ["[download] Destination: /downloads/Two clips (1).mp4", path("/downloads/Two clips (1).mp4")],
  ])("%s", (line, expected) => {
    expect(allLines).toContain(line);
    expect(new YtDlpOutputParser().parse(line)).toEqual(expected);
  });
});

describe("a whole captured run folded into the job", () => {
  const start = testJob({
    id: JOB_ID,
    url: "http://127.0.0.1:8765/clip.mp4",
    status: "Downloading",
    phase: "Downloading streams",
    statusDetail: "Downloading",
  });

  // As the runner feeds a run: carriage returns removed, empty lines skipped, each result merged.
  function fold(name: string): { job: DownloadJob; progress: number[] } {
    const lines = RUNS.get(name);
    if (!lines) throw new Error(`no run ${name} in the fixture`);
    useJobsStore.getState().setJobs([start]);
    const parser = new YtDlpOutputParser();
    const progress: number[] = [];
    for (const raw of lines) {
      const line = raw.replace(/\r/g, "");
      if (!line) continue;
      const parsed = parser.parse(line);
      if (!parsed) continue;
      if (parsed.progress !== undefined) progress.push(parsed.progress);
      useJobsStore.getState().updateJob(JOB_ID, parsed);
    }
    return { job: useJobsStore.getState().jobs[0], progress };
  }

  const fields = (job: DownloadJob) => ({
    progress: job.progress,
    speed: job.speed,
    eta: job.eta,
    outputPath: job.outputPath,
    title: job.title,
    status: job.status,
    statusDetail: job.statusDetail,
    archiveSkipped: job.archiveSkipped,
  });
  const base = {
    status: "Downloading" as const,
    statusDetail: "Downloading",
    archiveSkipped: undefined,
  };

  // prettier-ignore
  it.each<[string, ReturnType<typeof fields>]>([
    ["markers-clip", { ...base, progress: 100, speed: "39.90KiB/s", eta: "00:00", ...path(CLIP) }],
    ["markers-hls", { ...base, progress: 100, speed: "631.73KiB/s", eta: "00:00", ...path(MASTER) }],
    ["plain-clip", { ...base, progress: 100, speed: "39.82KiB/s", eta: "00:00", ...path(CLIP) }],
    ["plain-hls", { ...base, progress: 100, speed: "918.85KiB/s", eta: "00:00", ...path(MASTER), status: "Post-processing" }],
    ["again", { ...base, progress: 0, speed: undefined, eta: undefined, ...path(CLIP) }],
    ["archive", { ...base, progress: 0, speed: undefined, eta: undefined, outputPath: undefined, title: undefined, statusDetail: "Already downloaded before", archiveSkipped: true }],
    ["aria2c-503", { ...base, progress: 0, speed: undefined, eta: undefined, ...path("/downloads/fault.mp4") }],
    ["playlist", { ...base, progress: 39.2, speed: "10.68MiB/s", eta: "00:00", ...path("/downloads/Two clips (2).mp4") }],
  ])("%s", (name, expected) => {
    expect(fields(fold(name).job)).toEqual(expected);
  });

  it("passes an HLS re-estimate that steps back on as printed", () => {
    for (const name of ["markers-hls", "plain-hls"]) {
      const { progress } = fold(name);
      const at = progress.indexOf(55.6);
      expect(progress.slice(at - 2, at + 1)).toEqual([66.7, 66.7, 55.6]);
    }
  });
});
