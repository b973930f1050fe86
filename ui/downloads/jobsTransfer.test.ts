import fs from "node:fs";
import path from "node:path";
import { toast } from "sonner";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { useLibraryStore } from "../library/libraryStore";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { testJob } from "../test/jobs";
import { resetAppStores } from "../test/stores";
import {
  cleanOverrides,
  exportFileName,
  exportJobs,
  importJobs,
  IMPORT_LIMIT,
} from "./jobsTransfer";

let host: FakeHost;
let picked: string | null;

beforeEach(() => {
  resetAppStores();
  host = installFakeHost();
  picked = path.join(host.root, "jobs.json");
  host.on("plugin:dialog|save", () => picked);
  host.on("plugin:dialog|open", () => picked);
  vi.spyOn(toast, "success");
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "info");
  vi.spyOn(toast, "warning");
});

afterEach(() => {
  host.dispose();
  vi.restoreAllMocks();
});

const writeFile = (contents: string) => fs.writeFileSync(picked!, contents);
const jobs = () => useJobsStore.getState().jobs;

describe("export", () => {
  it("writes every job when nothing is selected, and the picked ones in store order", async () => {
    useJobsStore.setState({
      jobs: [
        testJob({ id: "a", url: "https://e.com/a", status: "Done", overrides: { format: "mp3" } }),
        testJob({ id: "b", url: "https://e.com/b", status: "Downloading", presetId: "mp4-best" }),
        testJob({ id: "c", url: "https://e.com/c", status: "Failed" }),
      ],
    });
    await exportJobs([]);
    const all = JSON.parse(fs.readFileSync(picked!, "utf8"));
    expect(Object.keys(all)).toEqual(["version", "createdAt", "jobs"]);
    expect(all.version).toBe(1);
    expect(all.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(all.jobs).toEqual([
      { url: "https://e.com/a", presetId: "default", overrides: { format: "mp3" } },
      { url: "https://e.com/b", presetId: "mp4-best" },
      { url: "https://e.com/c", presetId: "default" },
    ]);
    expect(fs.readFileSync(picked!, "utf8")).toContain('\n  "version": 1,');
    expect(toast.success).toHaveBeenCalledWith("Exported jobs", { description: "3 job(s)" });
    const dialogArgs = host.callsOf("plugin:dialog|save")[0];
    expect(dialogArgs.filters).toEqual([{ name: "JSON", extensions: ["json"] }]);
    expect(dialogArgs.defaultPath).toMatch(/^Quorvex-jobs-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.json$/);

    await exportJobs(["c", "a"]);
    expect(
      JSON.parse(fs.readFileSync(picked!, "utf8")).jobs.map((j: { url: string }) => j.url),
    ).toEqual(["https://e.com/a", "https://e.com/c"]);
  });

  it("says there is nothing to export, and writes nothing when the dialog is cancelled", async () => {
    await exportJobs([]);
    expect(toast.info).toHaveBeenCalledWith("No jobs to export");
    useJobsStore.setState({ jobs: [testJob()] });
    picked = null;
    await exportJobs([]);
    expect(host.callsOf("write_text_file")).toEqual([]);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("names the file from the local clock with two-digit fields", () => {
    expect(exportFileName(new Date(2025, 0, 3, 4, 5, 6))).toBe(
      "Quorvex-jobs-2025-01-03_04-05-06.json",
    );
  });
});

describe("import", () => {
  it("reads back an export as new queued jobs in the file's order", async () => {
    useJobsStore.setState({
      jobs: [
        testJob({
          id: "a",
          url: "https://e.com/1",
          status: "Done",
          overrides: { format: "mp3", downloadDir: "/m" },
        }),
        testJob({ id: "b", url: "https://e.com/2", status: "Failed", presetId: "mp4-best" }),
      ],
    });
    await exportJobs([]);
    useJobsStore.setState({ jobs: [] });
    useSettingsStore.getState().updateSettings({ defaultDownloadDir: "/m" });
    await importJobs();
    expect(
      jobs().map(({ url, presetId, overrides, status, statusDetail }) => ({
        url,
        presetId,
        overrides,
        status,
        statusDetail,
      })),
    ).toEqual([
      {
        url: "https://e.com/1",
        presetId: "default",
        overrides: { format: "mp3", downloadDir: "/m" },
        status: "Queued",
        statusDetail: "Start queue to begin",
      },
      {
        url: "https://e.com/2",
        presetId: "mp4-best",
        overrides: undefined,
        status: "Queued",
        statusDetail: "Start queue to begin",
      },
    ]);
    expect(jobs().every((j) => j.id !== "a" && j.id !== "b")).toBe(true);
    expect(toast.success).toHaveBeenCalledWith("Imported jobs", { description: "2 job(s)" });
  });

  it.each([
    ["a numeric preset id", '{"jobs":[{"url":"https://e.com/a","presetId":7}]}'],
    ["no jobs list", '{"version":1}'],
    ["a list instead of a file", "[1,2]"],
    [
      "only links of other schemes",
      '{"jobs":[{"url":"file:///etc/passwd","presetId":"default"},{"url":"javascript:alert(1)","presetId":"default"}]}',
    ],
  ])("finds no jobs in a file with %s", async (_name, contents) => {
    writeFile(contents);
    await importJobs();
    expect(jobs()).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith("No jobs found in file");
  });

  it.each([
    ["text that is not JSON", "{not json"],
    ["the value null", "null"],
  ])("ends quietly on %s", async (_name, contents) => {
    writeFile(contents);
    await importJobs();
    expect(jobs()).toEqual([]);
    expect(toast.error).not.toHaveBeenCalled();
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("keeps web links, skips the others with a warning, and keeps only well-typed known options", async () => {
    writeFile(
      JSON.stringify({
        version: 99,
        jobs: [
          {
            url: " https://e.com/ok ",
            presetId: "p",
            overrides: {
              format: null,
              downloadDir: 5,
              chapterMode: "split",
              evil: "x",
              sourceRef: { creator: "Ann", watchlistId: 3 },
            },
          },
          { url: "ftp://e.com/x", presetId: "p" },
        ],
      }),
    );
    await importJobs();
    expect(jobs()).toHaveLength(1);
    expect(jobs()[0].url).toBe("https://e.com/ok");
    expect(jobs()[0].overrides).toEqual({ chapterMode: "split", sourceRef: { creator: "Ann" } });
    expect(toast.warning).toHaveBeenCalledWith("Skipped 1 job(s)", expect.anything());
  });

  it("keeps an imported folder only inside the user's folders, and no template that leaves it", async () => {
    useSettingsStore.getState().updateSettings({ defaultDownloadDir: "/home/u/Downloads" });
    const library = useLibraryStore.getState();
    library.addCollection({ name: "Clips", tags: [], folder: "/media/disk/Clips" });
    library.addRule({
      name: "Talks",
      enabled: true,
      match: { type: "domain", value: "talks.example" },
      downloadDir: "/srv/talks",
    });
    useJobsStore.setState({
      jobs: [testJob({ id: "q", overrides: { downloadDir: "/home/u/Queue" } })],
    });
    const rows: [Record<string, string>, Record<string, string> | undefined][] = [
      [{ downloadDir: "/home/u/Downloads/Music" }, { downloadDir: "/home/u/Downloads/Music" }],
      [{ downloadDir: "/media/disk/Clips/" }, { downloadDir: "/media/disk/Clips" }],
      [{ downloadDir: "/srv/talks/2024" }, { downloadDir: "/srv/talks/2024" }],
      [{ downloadDir: "/home/u/Queue" }, { downloadDir: "/home/u/Queue" }],
      [{ downloadDir: "/home/u/.config/autostart" }, {}],
      [{ downloadDir: "/home/u/Downloads/../.config/autostart" }, {}],
      [{ downloadDir: "~/.config/autostart" }, {}],
      [{ filenameTemplate: "../.config/autostart/%(ext)s/../evil.desktop" }, {}],
      [{ filenameTemplate: "/home/u/.bashrc" }, {}],
      [{ filenameTemplate: "%(nope|..)s/%(nope|..)s/evil" }, {}],
      [{ filenameTemplate: "%(uploader.:2)s/home/.config/autostart/%(title)s.%(ext)s" }, {}],
      [{ filenameTemplate: "Music/$XDG_CONFIG_HOME/autostart/%(title)s" }, {}],
      [
        { filenameTemplate: "%(uploader)s/%(title)s" },
        { filenameTemplate: "%(uploader)s/%(title)s" },
      ],
    ];
    writeFile(
      JSON.stringify({
        jobs: rows.map(([overrides], i) => ({
          url: `https://e.com/${i}`,
          presetId: "p",
          overrides,
        })),
      }),
    );
    await importJobs();
    const imported = jobs().filter((job) => job.id !== "q");
    expect(imported.map((job) => job.overrides)).toEqual(rows.map(([, kept]) => kept));
  });

  it("refuses a file with more jobs than the queue takes at once, adding none", async () => {
    const many = Array.from({ length: IMPORT_LIMIT + 1 }, (_, i) => ({
      url: `https://e.com/${i}`,
      presetId: "p",
    }));
    writeFile(JSON.stringify({ jobs: many }));
    await importJobs();
    expect(jobs()).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith("Too many jobs in file", expect.anything());
  });

  it("drops options of the wrong type", () => {
    expect(
      cleanOverrides({ subtitleLanguages: ["en", 3], subtitleOnly: "yes", clipStartTime: "0:10" }),
    ).toEqual({
      clipStartTime: "0:10",
    });
    expect(cleanOverrides(null)).toBeUndefined();
  });
});
