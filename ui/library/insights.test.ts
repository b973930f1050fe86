import type { HistoryEntry } from "./historyStore";
import {
  buildHistoryCsv,
  buildHistoryJson,
  buildUrlList,
  CSV_HEADER,
  diskUsage,
  failedThisWeek,
  formatKind,
  frequentSources,
  historyInsights,
  insightSizeText,
} from "./insights";

const NOW = Date.UTC(2024, 4, 15, 12);
const DAY = 86_400_000;

function entry(id: string, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    url: `https://example.com/${id}`,
    title: id,
    downloadedAt: NOW,
    domain: "example.com",
    status: "completed",
    ...fields,
  };
}

describe("insights", () => {
  it("counts statuses, sizes, sources, formats and the mean download time", () => {
    const figures = historyInsights([
      entry("a", { domain: "b.org", fileSize: 1000, format: "MP3", duration: 3000 }),
      entry("b", { domain: "a.org", fileSize: 24, overrides: { format: "mkv" }, duration: 4000 }),
      entry("c", { domain: "b.org", status: "failed", fileSize: 5000, format: "gif", duration: 0 }),
      entry("d", { domain: "a.org", status: "failed" }),
      entry("e", { domain: "c.org", format: "gif", fileSize: "x" as unknown as number }),
      entry("f", { domain: "c.org", format: "" }),
    ]);
    expect(figures).toEqual({
      completed: 4,
      failed: 2,
      totalSize: 1024,
      successRate: 67,
      topSources: [
        { domain: "b.org", count: 2, percent: 33 },
        { domain: "a.org", count: 2, percent: 33 },
        { domain: "c.org", count: 2, percent: 33 },
      ],
      formats: { video: 2, audio: 1, other: 1 },
      averageSeconds: 4,
    });
  });

  it("shows 50% for two finished and two failed, and no mean time when none is known", () => {
    const figures = historyInsights([
      entry("a"),
      entry("b"),
      entry("c", { status: "failed" }),
      entry("d", { status: "failed" }),
    ]);
    expect(figures.successRate).toBe(50);
    expect(figures.averageSeconds).toBeUndefined();
    expect(historyInsights([]).successRate).toBe(0);
  });

  it("keeps the five busiest sources", () => {
    const archive = ["a", "b", "b", "c", "d", "e", "f", "f", "f"].map((domain, i) =>
      entry(`${i}`, { domain }),
    );
    expect(historyInsights(archive).topSources.map((source) => source.domain)).toEqual([
      "f",
      "b",
      "a",
      "c",
      "d",
    ]);
  });

  it.each([
    ["opus", "audio"],
    ["M4A", "audio"],
    ["webm", "video"],
    ["", "video"],
    ["srt", "other"],
  ])("counts the format %j as %s", (format, kind) => {
    expect(formatKind(entry("x", { format }))).toBe(kind);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1.25 * 1024 ** 2, "1.3 MB"],
    [2 * 1024 ** 3, "2.00 GB"],
  ])("writes %s bytes as %s", (bytes, text) => {
    expect(insightSizeText(bytes)).toBe(text);
  });
});

describe("disk usage and frequent sources", () => {
  it("counts finished files on disk and lists the largest of them", () => {
    const archive = [
      entry("small", { fileSize: 10 }),
      entry("big", { fileSize: 900 }),
      entry("gone", { fileSize: 5000 }),
      entry("unknown", { fileSize: 7000 }),
      entry("empty", { fileSize: 0 }),
      entry("failed", { status: "failed", fileSize: 9000 }),
    ];
    const presence = new Map([
      ["small", true],
      ["big", true],
      ["gone", false],
      ["empty", true],
      ["failed", true],
    ]);
    const usage = diskUsage(archive, presence);
    expect(usage).toMatchObject({ completed: 5, present: 3, removed: 1, presentSize: 910 });
    expect(usage.largest.map((item) => item.id)).toEqual(["big", "small"]);
  });

  it("lists domains with three or more entries and this week's failures", () => {
    const archive = [
      ...["x", "x", "x", "y", "y", "z", "z", "z", "z"].map((domain, i) =>
        entry(`${i}`, { domain }),
      ),
      entry("recent", { status: "failed", downloadedAt: NOW - 6 * DAY }),
      entry("older", { status: "failed", downloadedAt: NOW - 7 * DAY }),
      entry("undated", { status: "failed", downloadedAt: undefined as unknown as number }),
    ];
    expect(frequentSources(archive).map((source) => [source.domain, source.count])).toEqual([
      ["z", 4],
      ["x", 3],
      ["example.com", 3],
    ]);
    expect(failedThisWeek(archive, NOW).map((item) => item.id)).toEqual(["recent"]);
  });
});

describe("exports", () => {
  it("writes the CSV header and one line per entry without a final line break", () => {
    const csv = buildHistoryCsv([
      entry("a", {
        title: 'Say "hi", then go',
        url: 'https://example.com/?q="x"',
        format: "mp4",
        fileSize: 2048,
      }),
      entry("b", { title: undefined as unknown as string }),
    ]);
    expect(csv).toBe(
      [
        CSV_HEADER,
        `"Say ""hi"", then go","https://example.com/?q=""x""",2024-05-15T12:00:00.000Z,mp4,2048,completed,example.com`,
        `"","https://example.com/b",2024-05-15T12:00:00.000Z,,,completed,example.com`,
      ].join("\n"),
    );
  });

  it.each([
    ['=HYPERLINK("http://evil")', `"'=HYPERLINK(""http://evil"")"`],
    ["+1+cmd", `"'+1+cmd"`],
    ["-2+3", `"'-2+3"`],
    ["@SUM(A1)", `"'@SUM(A1)"`],
    ["\tTab", `"'\tTab"`],
    ["\rReturn", `"'\rReturn"`],
    ["Plain = fine", `"Plain = fine"`],
  ])("keeps a spreadsheet from running the title %j", (title, cell) => {
    expect(
      buildHistoryCsv([entry("a", { title })])
        .split("\n")[1]
        .split(',"https')[0],
    ).toBe(cell);
  });

  it("quotes and guards the unquoted fields when they hold hostile text, and never throws on dates", () => {
    const line = buildHistoryCsv([
      entry("a", {
        format: "=cmd|' /C calc'!A0",
        status: "done,\nreally" as HistoryEntry["status"],
        domain: "a,b",
        downloadedAt: 8.64e16,
        fileSize: "=1" as unknown as number,
      }),
      entry("b", { downloadedAt: "yesterday" as unknown as number }),
      entry("c", { downloadedAt: undefined as unknown as number }),
    ]);
    expect(line).toContain(
      `\n"a","https://example.com/a",,'=cmd|' /C calc'!A0,,"done,\nreally","a,b"\n`,
    );
    expect(line).toContain(`"b","https://example.com/b",,,,completed,example.com`);
    expect(line).toContain(`"c","https://example.com/c",,,,completed,example.com`);
  });

  it("writes the link list and the JSON with every stored key", () => {
    const archive = [entry("a", { tags: ["x"], notes: "n" }), entry("b")];
    expect(buildUrlList(archive)).toBe("https://example.com/a\nhttps://example.com/b");
    expect(JSON.parse(buildHistoryJson(archive))).toEqual(archive);
    expect(buildHistoryJson([entry("a")])).toContain('\n    "id": "a",');
  });
});
