import type { LogEntry } from "../core/logs";
import {
  formatLogLines,
  jobIdsInLog,
  lineCountText,
  logTimeOfDay,
  shownLogs,
  shownMessage,
  type LogFilters,
} from "./logsView";

const T = "2026-03-29T10:00:00.000Z";
const entry = (fields: Partial<LogEntry> & Pick<LogEntry, "level" | "message">): LogEntry => ({
  id: `${fields.level}-${fields.message}`,
  timestamp: T,
  ...fields,
});

const log: LogEntry[] = [
  entry({ level: "info", message: "Settings loaded" }),
  entry({ level: "debug", message: "Storage initialized" }),
  entry({ level: "command", message: "Running yt-dlp", command: "yt-dlp --Progress", jobId: "A" }),
  entry({ level: "error", message: "Download failed", jobId: "A" }),
  entry({ level: "warn", message: "Slow site", jobId: "B" }),
];
const all: LogFilters = { level: "all", job: "all", search: "" };
const messages = (filters: Partial<LogFilters>, running = new Set(["A"])) =>
  shownLogs(log, { ...all, ...filters }, running).map((e) => e.message);

describe("log filters", () => {
  it.each([
    ["everything under all", {}, log.map((e) => e.message)],
    ["one level", { level: "error" as const }, ["Download failed"]],
    ["no debug line under any level button", { level: "info" as const }, ["Settings loaded"]],
    ["the lines of running jobs", { job: "active" }, ["Running yt-dlp", "Download failed"]],
    ["one job", { job: "B" }, ["Slow site"]],
    ["a search in the message, in any case", { search: "FAILED" }, ["Download failed"]],
    ["a search in the command", { search: "progress" }, ["Running yt-dlp"]],
    [
      "all three together",
      { level: "command" as const, job: "A", search: "yt" },
      ["Running yt-dlp"],
    ],
  ])("shows %s", (_case, filters, expected) => {
    expect(messages(filters)).toEqual(expected);
  });

  it("lists each job once in order of first appearance", () => {
    expect(jobIdsInLog(log)).toEqual(["A", "B"]);
  });
});

describe("log text", () => {
  it("writes a line per entry with level, job and command, no line feed at the end", () => {
    expect(
      formatLogLines([
        entry({ level: "warn", message: "M", jobId: "J", command: "C" }),
        entry({ level: "warn", message: "M" }),
      ]),
    ).toBe(`[${T}] [WARN] [job:J] M command: C\n[${T}] [WARN] M`);
  });

  it("survives entries a hand-edited file left without texts", () => {
    const odd = { id: "x", timestamp: 5, level: "info", message: null } as unknown as LogEntry;
    expect(formatLogLines([odd])).toBe("[5] [INFO] ");
    expect(shownLogs([odd], { ...all, search: "a" }, new Set())).toEqual([]);
  });

  it.each([
    [0, "0 lines"],
    [1, "1 line"],
    [2, "2 lines"],
  ])("counts %d as %s", (count, text) => {
    expect(lineCountText(count)).toBe(text);
  });

  it("shows the local time of day, or the stored text when it is no time", () => {
    const local = new Date(2026, 2, 2, 9, 5, 3).toISOString();
    expect(logTimeOfDay(local)).toBe("09:05:03");
    expect(logTimeOfDay("yesterday")).toBe("yesterday");
  });
});

describe("the engine's marker lines", () => {
  // As real yt-dlp prints them through the engine's templates, each beginning with the run's word.
  const WORD = "0f1e2d3c4b5a69788796a5b4";
  const progress = (...fields: unknown[]) =>
    `__QUORVEX_PROGRESS__:${WORD}:${JSON.stringify(fields)}`;
  it.each([
    [
      progress("downloading", " 45.2%", "287.87KiB/s", "00:03", 0.5, "clip.mp4"),
      "Downloading: 45.2% at 287.87KiB/s, 00:03 left",
    ],
    [
      progress("downloading", "  0.0%", "Unknown B/s", "Unknown", 0, "clip.mp4"),
      "Downloading: 0.0%",
    ],
    [
      progress("finished", "100.0%", "299.68KiB/s", "NA", 1.5, "clip.mp4"),
      "Downloading: 100.0% at 299.68KiB/s",
    ],
    [`__QUORVEX_POSTPROCESS__:${WORD}:Merger|started|`, "Post-processing: Merger started"],
    [
      `__QUORVEX_POSTPROCESS__:${WORD}:MoveFiles|finished|[download] 100% of 1.00MiB`,
      "Post-processing: MoveFiles finished [download] 100% of 1.00MiB",
    ],
    [
      `__QUORVEX_ITEM__:["Generic","clip","Test clip","Test clip","Media Site",null,null]`,
      "Found: Test clip by Media Site (Generic clip)",
    ],
    [`__QUORVEX_ITEM__:["Generic","clip",null,null,null,null,null]`, "Found: clip (Generic clip)"],
    [
      `__QUORVEX_FILE__:"/home/me/Videos/Quorvex download [x]/Test clip [clip].mp4"`,
      "Writing file: /home/me/Videos/Quorvex download [x]/Test clip [clip].mp4",
    ],
    [
      `__QUORVEX_OUTPUT__:"/home/me/Videos/Test clip.mp4"`,
      "Saved file: /home/me/Videos/Test clip.mp4",
    ],
    [`__QUORVEX_PLAYLIST__:[3,null,"Talks"]`, "Playlist done: Talks, 3 items"],
    // Not the engine's own: shown as it came.
    [`__QUORVEX_FILE__:not json`, `__QUORVEX_FILE__:not json`],
    [`__QUORVEX_ITEM__:{"a":1}`, `__QUORVEX_ITEM__:{"a":1}`],
    [`__QUORVEX_PROGRESS__:${WORD}:garbled`, `__QUORVEX_PROGRESS__:${WORD}:garbled`],
    [
      "__QUORVEX_PROGRESS__:  45.2%| 287.87KiB/s|00:03",
      "__QUORVEX_PROGRESS__:  45.2%| 287.87KiB/s|00:03",
    ],
    [
      "[download] Destination: __QUORVEX_PROGRESS__.mp4",
      "[download] Destination: __QUORVEX_PROGRESS__.mp4",
    ],
  ])("shows %j as %j", (message, shown) => {
    expect(shownMessage(message)).toBe(shown);
  });

  it.each([
    [progress("downloading", " 45.2%", "1.00MiB/s", "00:03", 0.5, "clip.mp4"), "00:03 left"],
    [`__QUORVEX_ITEM__:["Generic","clip","Test clip",null,null,null,null]`, "found: test clip"],
    [`__QUORVEX_FILE__:"/v/Test clip.mp4"`, "writing file"],
  ])(
    "finds the marker line %j by the words it shows, not its stored marks, and hands it on as stored",
    (message, search) => {
      const marker = entry({ level: "info", message });
      expect(shownLogs([marker], { ...all, search }, new Set())).toEqual([marker]);
      for (const stored of ["__quorvex_", '["'])
        expect(shownLogs([marker], { ...all, search: stored }, new Set())).toEqual([]);
      expect(formatLogLines([marker])).toBe(`[${T}] [INFO] ${marker.message}`);
    },
  );
});
