// Download-engine throughput: yt-dlp output lines through the parser and the jobs store, and
// argument lists from the command builder. Run from the repository root:
//   node bench/engine.mjs            (--lines N, --jobs N, --rounds N to change the sizes)
// The TypeScript sources are loaded through Vite's module runner from ui/node_modules.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, "..", "ui");
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  const value = at >= 0 ? Number(process.argv[at + 1]) : fallback;
  if (!Number.isInteger(value) || value <= 0) throw new Error(`--${name} needs a whole number`);
  return value;
};
const LINES = option("lines", 100_000);
const JOBS = option("jobs", 10_000);
const ROUNDS = option("rounds", 5);
const LINES_TARGET = 200_000;
const LIST_TARGET_US = 50;

const vite = await import(createRequire(join(uiRoot, "package.json")).resolve("vite"));
const { module: engine } = await vite.runnerImport(join(here, "engine-modules.ts"), {
  configFile: false,
  root: uiRoot,
  logLevel: "error",
});
const {
  YtDlpOutputParser,
  useJobsStore,
  buildYtDlpArgs,
  builtInPresets,
  jobSubtitlePreferences,
  defaultSettings,
  testJob,
} = engine;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const JOB_ID = "0a1b2c3d-1111-4222-8333-444455556666";

function makeJob(id, patch = {}) {
  return testJob({
    id,
    url: "https://example.com/watch/1",
    status: "Downloading",
    phase: "Downloading streams",
    statusDetail: "Downloading",
    ...patch,
  });
}

// ---- (a) output lines ------------------------------------------------------------------------

// The captured runs, as the runner hands them on: no carriage returns, no empty lines. The "###"
// lines only separate the runs in the file.
const captured = readFileSync(join(uiRoot, "engine", "fixtures", "ytdlp-output.txt"), "utf8")
  .split("\n")
  .map((line) => line.replace(/\r/g, ""))
  .filter((line) => line !== "" && !line.startsWith("### "));
const lines = Array.from({ length: LINES }, (_, i) => captured[i % captured.length]);

function parseOnly() {
  const parser = new YtDlpOutputParser();
  let results = 0;
  const start = performance.now();
  for (const line of lines) if (parser.parse(line)) results += 1;
  return { ms: performance.now() - start, results };
}

// 50 jobs in the store, as a busy list; every line's result merged into one of them.
function parseAndMerge() {
  const jobs = Array.from({ length: 50 }, (_, i) => makeJob(i === 25 ? JOB_ID : `job-${i}`));
  useJobsStore.getState().setJobs(jobs);
  const parser = new YtDlpOutputParser();
  const { updateJob } = useJobsStore.getState();
  let results = 0;
  const start = performance.now();
  for (const line of lines) {
    const parsed = parser.parse(line);
    if (!parsed) continue;
    results += 1;
    updateJob(JOB_ID, parsed);
  }
  return { ms: performance.now() - start, results };
}

function report(name, runs, count, unit, target, better) {
  const ms = median(runs.map((run) => run.ms));
  const value = unit === "lines/s" ? Math.round(count / (ms / 1000)) : (ms * 1000) / count;
  const met = better === "higher" ? value >= target : value <= target;
  const shown = unit === "lines/s" ? value.toLocaleString("en-US") : value.toFixed(2);
  const goal = unit === "lines/s" ? target.toLocaleString("en-US") : String(target);
  console.log(
    `${name.padEnd(34)} ${shown.padStart(12)} ${unit.padEnd(8)} (median of ${runs.length}, ` +
      `${ms.toFixed(1)} ms; target ${better === "higher" ? ">=" : "<="} ${goal}: ${met ? "met" : "MISSED"})`,
  );
}

parseOnly();
parseAndMerge();
const parsed = Array.from({ length: ROUNDS }, parseOnly);
const merged = Array.from({ length: ROUNDS }, parseAndMerge);
console.log(
  `${LINES.toLocaleString("en-US")} lines (${captured.length} captured lines repeated), ${parsed[0].results} with a result`,
);
report("parse", parsed, LINES, "lines/s", LINES_TARGET, "higher");
report("parse + updateJob", merged, LINES, "lines/s", LINES_TARGET, "higher");

// ---- (b) argument lists ----------------------------------------------------------------------

// Cheap stand-ins for the host: no process, no file system; the subtitle probe answers at once.
const deps = {
  addLog: () => {},
  updateJob: () => {},
  probeMediaMetadata: async () => ({
    hasManualSubtitles: true,
    hasAutoSubtitles: true,
    availableSubtitleLanguages: ["en", "de"],
  }),
  getAppPaths: async () => ({ ytdlpCacheDir: "/data/cache/yt-dlp" }),
  joinPath: (dir, name) => `${dir}/${name}`,
  ytDlpArchivePath: async () => "/data/download-archive/yt-dlp.txt",
  outputMarkerFile: async (jobId) => `/data/markers/${jobId}.txt`,
  watchlistArchivePath: async (id) => `/data/download-archive/watchlist-${id}.txt`,
};
const managed = {
  ytDlp: { command: "local-yt-dlp", path: "/data/bin/yt-dlp", isLocal: true },
  ffmpeg: { command: "local-ffmpeg", path: "/data/bin/ffmpeg", isLocal: true },
  aria2c: { command: "local-aria2c", path: "/data/bin/aria2c", isLocal: true },
};
const system = {
  ytDlp: { command: "yt-dlp", path: "yt-dlp", isLocal: false },
  ffmpeg: { command: "ffmpeg", path: "ffmpeg", isLocal: false },
  aria2c: { command: "aria2c", path: "aria2c", isLocal: false },
};
const formats = [undefined, "mp3", "mkv", "best", "webm", "bestvideo[height<=720]+bestaudio"];
const settingsVariants = [
  { ...defaultSettings, defaultDownloadDir: "/home/u/Downloads" },
  {
    ...defaultSettings,
    defaultDownloadDir: "/home/u/Downloads",
    aria2Enabled: false,
    maxSpeed: 2048,
  },
  {
    ...defaultSettings,
    defaultDownloadDir: "/home/u/Downloads",
    skipDownloadedBefore: true,
    saveMetadataFiles: true,
  },
  {
    ...defaultSettings,
    defaultDownloadDir: "/home/u/Downloads",
    fileCollision: "skip",
    sponsorBlockMode: "remove",
  },
];
const urls = [
  "https://example.com/watch/1",
  "https://www.youtube.com/watch?v=abc",
  "https://vimeo.com/123",
];

// Everything but the build itself is prepared up front.
const inputs = Array.from({ length: JOBS }, (_, i) => {
  const preset = builtInPresets[i % builtInPresets.length];
  const overrides = {};
  if (formats[i % formats.length]) overrides.format = formats[i % formats.length];
  if (i % 5 === 0) Object.assign(overrides, { clipStartTime: "0:10", clipEndTime: "1:20" });
  if (i % 7 === 0) overrides.chapterMode = i % 2 ? "split" : "preserve";
  if (i % 11 === 0) overrides.downloadDir = "/media/other";
  const job = makeJob(`job-${i}`, {
    url: urls[i % urls.length],
    presetId: preset.id,
    overrides,
    hasChapters: i % 3 === 0,
    resumeBehavior: i % 4 === 0 ? "restart" : "continue",
    ...(i % 9 === 0 ? { sourceRef: { watchlistId: `w${i % 4}` } } : {}),
  });
  return {
    job,
    preset,
    subtitles: jobSubtitlePreferences(job, builtInPresets),
    settings: settingsVariants[i % settingsVariants.length],
    tools: i % 6 === 5 ? system : managed,
  };
});

async function buildAll() {
  let lists = 0;
  let elements = 0;
  const start = performance.now();
  for (const input of inputs) {
    const result = await buildYtDlpArgs(
      input.job,
      input.preset,
      input.subtitles,
      input.settings,
      input.tools,
      deps,
    );
    if (result.kind === "args") {
      lists += 1;
      elements += result.args.length;
    }
  }
  return { ms: performance.now() - start, lists, elements };
}

await buildAll();
const builds = [];
for (let round = 0; round < ROUNDS; round += 1) builds.push(await buildAll());
console.log(
  `${JOBS.toLocaleString("en-US")} jobs over ${builtInPresets.length} presets, ${builds[0].lists} lists ` +
    `(${(builds[0].elements / builds[0].lists).toFixed(1)} arguments each; the rest end early)`,
);
report("argument list", builds, JOBS, "µs/list", LIST_TARGET_US, "lower");
