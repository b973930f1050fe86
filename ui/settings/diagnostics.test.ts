// @vitest-environment jsdom (the payload names the web view's platform from navigator)
import { toast } from "sonner";
import { setTransport } from "../core/bridge";
import { useLogsStore, type LogEntry } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { resetStartupTimingsForTest } from "../core/timings";
import { toolCommandLine } from "../engine/formats";
import { useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { resetStores } from "../test/stores";
import { testHistoryEntry, testJob, testWatchlist } from "../test/jobs";
import { SECRET_PRESETS } from "../test/secretPresets";
import { useToolsStore } from "../tools/toolsStore";
import { buildDiagnosticsPayload, logFileStamp, saveSupportZip } from "./diagnostics";
import { setHomeDirForRedaction } from "../downloads/redaction";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const BOTH = { redactUrls: true, redactPaths: true };
const NONE = { redactUrls: false, redactPaths: false };
const COOKIES = "/home/ann/secret cookies.txt";

/** A list of texts as Python's repr writes it, as yt-dlp echoes its arguments. */
function pythonList(texts: readonly string[]): string {
  const repr = (text: string) => {
    const quote = text.includes("'") && !text.includes('"') ? '"' : "'";
    return `${quote}${text.replace(/\\/g, "\\\\").replaceAll(quote, `\\${quote}`)}${quote}`;
  };
  return `[${texts.map(repr).join(", ")}]`;
}

function log(fields: Partial<LogEntry>): LogEntry {
  return { id: "l", timestamp: "2026-01-31T09:05:07.123Z", level: "info", message: "m", ...fields };
}

beforeEach(() => {
  resetStores(
    useSettingsStore,
    useLogsStore,
    useJobsStore,
    useHistoryStore,
    useLibraryStore,
    useToolsStore,
    usePresetsStore,
  );
  resetStartupTimingsForTest();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});

afterEach(() => {
  setTransport(null);
  setHomeDirForRedaction(null);
});

describe("buildDiagnosticsPayload", () => {
  it("redacts links and user folders in records, and drops thumbnails", () => {
    useJobsStore.setState({
      jobs: [
        testJob({
          url: "https://www.site.example/watch?v=1",
          outputPath: "C:\\Users\\Ann\\Videos\\a.mp4",
          thumbnail: "data:image/png;base64,AAAA",
          statusDetail: "Saved to /home/ann/Videos",
          title: "A talk",
        }),
        testJob({ id: "job-2", url: "not a link", outputPath: "" }),
      ],
    });
    useToolsStore
      .getState()
      .updateTool("yt-dlp", { path: "/home/ann/.local/bin/yt-dlp", systemPath: "" });

    const payload = buildDiagnosticsPayload(BOTH);
    const [first, second] = payload.downloadQueue.jobs;
    expect(first).toMatchObject({
      url: "site.example/watch",
      outputPath: "C:\\Users\\…\\Videos\\a.mp4",
      statusDetail: "Saved to /home/…/Videos",
      title: "A talk",
    });
    expect(first).not.toHaveProperty("thumbnail");
    expect(second).toMatchObject({ url: "not a link", outputPath: "" });
    expect(payload.toolsStatus.tools[0]).toMatchObject({
      path: "/home/…/.local/bin/yt-dlp",
      systemPath: "",
    });
    expect(useJobsStore.getState().jobs[0].thumbnail).toBe("data:image/png;base64,AAAA");

    const plain = buildDiagnosticsPayload(NONE);
    expect(plain.downloadQueue.jobs[0]).toMatchObject({
      url: "https://www.site.example/watch?v=1",
      outputPath: "C:\\Users\\Ann\\Videos\\a.mp4",
    });
    expect(plain.downloadQueue.jobs[0]).not.toHaveProperty("thumbnail");
    expect(plain.redaction).toEqual(NONE);
  });

  it("redacts every field of every record: the home folder, link queries and sign-in secrets", () => {
    setHomeDirForRedaction("/home/qzx");
    useJobsStore.setState({
      jobs: [
        testJob({
          outputPaths: ["/home/qzx/Videos/a.mp4", "/home/qzx/Videos/a.en.vtt"],
          overrides: { downloadDir: "/home/qzx/Videos" },
          statusDetail: "Fetching https://cdn.example/v.mp4?sig=abc123&expires=9",
        }),
      ],
    });
    useHistoryStore.setState({
      entries: [
        {
          ...testHistoryEntry(1),
          status: "failed",
          failReason: "HTTP Error 403 at https://cdn.example/x?token=tok123 (see /home/qzx/log)",
        },
      ],
    });
    usePresetsStore.getState().addPreset({
      name: "Members",
      description: "",
      isBuiltIn: false,
      args: ["--username", "someone", "--password", "hunter2", "--video-password=hunter3"],
    });
    usePresetsStore.getState().addPreset({
      name: "Clustered",
      description: "",
      isBuiltIn: false,
      args: ["-vphunter6", "-ixu", "someone", "--add-headers", "Authorization: Bearer hunter7"],
    });
    useLogsStore.setState({
      logs: [log({ message: "Executing Command:\nyt-dlp -p hunter5 -o /home/qzx/x URL" })],
    });

    const payload = buildDiagnosticsPayload(BOTH);
    const [job] = payload.downloadQueue.jobs;
    expect(job.outputPaths).toEqual(["~/Videos/a.mp4", "~/Videos/a.en.vtt"]);
    expect(job.overrides?.downloadDir).toBe("~/Videos");
    expect(job.statusDetail).toBe("Fetching cdn.example/v.mp4");
    expect(payload.historySummary.recent[0].failReason).toBe(
      "HTTP Error 403 at cdn.example/x (see ~/log)",
    );
    expect(payload.presets.at(-1)?.args).toEqual([
      "-vp(REDACTED)",
      "-ixu",
      "(REDACTED)",
      "--add-headers",
      "(REDACTED)",
    ]);
    expect(payload.presets.at(-2)?.args).toEqual([
      "--username",
      "(REDACTED)",
      "--password",
      "(REDACTED)",
      "--video-password=(REDACTED)",
    ]);
    expect(payload.logsText).toContain("yt-dlp -p (REDACTED) -o ~/x URL");
    const text = JSON.stringify(payload);
    for (const secret of ["qzx", "abc123", "tok123", "someone", "hunter"])
      expect(text).not.toContain(secret);
    // Without redaction asked for, paths and links stay; sign-in secrets never do, a signed
    // link's signature and token among them.
    const plain = JSON.stringify(buildDiagnosticsPayload(NONE));
    expect(plain).toContain("/home/qzx/Videos");
    expect(plain).toContain("https://cdn.example/v.mp4?sig=(REDACTED)&expires=9");
    for (const secret of ["someone", "hunter", "abc123", "tok123"])
      expect(plain).not.toContain(secret);
  });

  it("hides the secrets of presets in every form the tools read, and shortens a link with credentials whole", () => {
    for (const { name, args } of SECRET_PRESETS)
      usePresetsStore.getState().addPreset({ name, description: "", isBuiltIn: false, args });
    useLogsStore.setState({
      logs: [
        // Command lines as an earlier version logged them, and a request with credentials.
        ...SECRET_PRESETS.map(({ args }) =>
          log({ message: `Executing Command:\n${toolCommandLine("/usr/bin/yt-dlp", args)} URL` }),
        ),
        // yt-dlp's echo of the same lists with -v, curl as the downloader, and its proxy map.
        ...SECRET_PRESETS.map(({ args }) =>
          log({
            level: "error",
            message: `STDERR: [debug] Command-line config: ${pythonList(["-v", "--downloader", "curl", ...args])}`,
          }),
        ),
        log({
          message:
            "STDERR: [debug] Proxy map: {'http': 'http://me:pw#hunter25@proxy.test:3128', " +
            "'https': 'me:p?w/hunter26@proxy.test:3128'}",
        }),
        // A header of ffmpeg's command line, on a line of its own.
        log({ level: "error", message: "STDERR: Ocp-Apim-Subscription-Key:  hunter27" }),
        log({ message: "GET https://user:pw@example.com:8443/path?token=tok123" }),
      ],
    });
    for (const options of [BOTH, NONE]) {
      const payload = buildDiagnosticsPayload(options);
      expect(JSON.stringify(payload.presets)).not.toContain("hunter");
      expect(payload.logsText).not.toContain("hunter");
    }
    const lines = buildDiagnosticsPayload(BOTH).logsText.split("\n");
    expect(lines.at(-1)).toBe("[2026-01-31T09:05:07.123Z] [INFO] GET example.com/path");
  });

  it("redacts path settings only when asked, and the cookies file always and everywhere", () => {
    useSettingsStore.getState().updateSettings({
      defaultDownloadDir: "/home/ann/Downloads",
      tempDir: "",
      cookiesFilePath: COOKIES,
    });
    useLogsStore.setState({
      logs: [log({ message: `yt-dlp: error: cookies file not found: '${COOKIES}'` })],
    });
    useJobsStore.setState({
      jobs: [testJob({ status: "Failed", statusDetail: `Cannot read ${COOKIES}` })],
    });

    for (const options of [BOTH, NONE]) {
      const payload = buildDiagnosticsPayload(options);
      expect(payload.settings.cookiesFilePath).toBe("(path redacted)");
      expect(payload.logsText).toBe(
        "[2026-01-31T09:05:07.123Z] [INFO] yt-dlp: error: cookies file not found: '(path redacted)'",
      );
      expect(payload.downloadQueue.jobs[0].statusDetail).toBe("Cannot read (path redacted)");
      expect(JSON.stringify(payload)).not.toContain("secret cookies");
    }
    expect(buildDiagnosticsPayload(BOTH).settings).toMatchObject({
      defaultDownloadDir: "/home/…/Downloads",
      tempDir: "",
    });
    expect(buildDiagnosticsPayload(NONE).settings.defaultDownloadDir).toBe("/home/ann/Downloads");
  });

  it("summarises the history: counts of all entries, the newest 50 in full", () => {
    const entries: HistoryEntry[] = Array.from({ length: 60 }, (_, i) => ({
      ...testHistoryEntry(i),
      status: i % 3 === 0 ? "failed" : "completed",
      isFavorite: i < 4,
      thumbnail: "t",
    }));
    useHistoryStore.setState({ entries });
    const summary = buildDiagnosticsPayload(BOTH).historySummary;
    expect(summary).toMatchObject({ count: 60, favorites: 4, completed: 40, failed: 20 });
    expect(summary.recent.map((entry) => entry.id)).toEqual(entries.slice(0, 50).map((e) => e.id));
    expect(summary.recent[0]).not.toHaveProperty("thumbnail");
    expect(summary.recent[0].url).toBe("example.com/0");
  });

  it("reads a preset's arguments as an argument list, and tags and file names as texts", () => {
    usePresetsStore.getState().addPreset({
      name: "Mine",
      description: "",
      isBuiltIn: false,
      args: ["-p", "hunter2", "-f", "best"],
    });
    useLibraryStore.setState({
      collections: [{ id: "c1", name: "Tips", tags: ["-p", "flags"], createdAt: 1, folder: "/x" }],
    });
    useJobsStore.setState({ jobs: [testJob({ id: "j1", outputPaths: ["-u", "notes.txt"] })] });
    const payload = buildDiagnosticsPayload(NONE);
    expect(payload.presets.at(-1)!.args).toEqual(["-p", "(REDACTED)", "-f", "best"]);
    expect(payload.librarySummary.collections).toEqual([{ name: "Tips", tags: ["-p", "flags"] }]);
    expect(payload.downloadQueue.jobs[0].outputPaths).toEqual(["-u", "notes.txt"]);
  });

  it("reduces the library to what describes it, without links or ids", () => {
    useLibraryStore.setState({
      watchlists: [
        testWatchlist({ lastSuccessAt: 5 }),
        testWatchlist({ label: "New", lastError: "Private" }),
      ],
      collections: [{ id: "c1", name: "Clips", tags: ["a"], createdAt: 1, folder: "/home/ann/c" }],
      rules: [
        {
          id: "r1",
          name: "Talks",
          enabled: false,
          priority: 2,
          match: { type: "domain", value: "youtube.com" },
          downloadDir: "/x",
        },
      ],
    });
    expect(buildDiagnosticsPayload(BOTH).librarySummary).toStrictEqual({
      watchlists: [
        {
          label: "Talks",
          kind: "youtube-channel",
          enabled: true,
          intervalHours: 6,
          lastSuccessAt: 5,
        },
        {
          label: "New",
          kind: "youtube-channel",
          enabled: true,
          intervalHours: 6,
          lastError: "Private",
        },
      ],
      collections: [{ name: "Clips", tags: ["a"] }],
      rules: [{ name: "Talks", enabled: false, matchType: "domain", priority: 2 }],
    });
  });

  it("writes the log as redacted lines joined by line feeds", () => {
    expect(buildDiagnosticsPayload(BOTH).logsText).toBe("");
    useLogsStore.setState({
      logs: [
        log({
          level: "command",
          message: "Running yt-dlp",
          command: "yt-dlp --cookies /home/ann/c.txt https://www.site.example/watch?v=1",
          jobId: "job-1",
        }),
        log({ level: "warn", message: "Half a character \ud83d", command: "" }),
      ],
    });
    expect(buildDiagnosticsPayload(BOTH).logsText).toBe(
      "[2026-01-31T09:05:07.123Z] [COMMAND] Running yt-dlp | yt-dlp --cookies (REDACTED) site.example/watch\n" +
        "[2026-01-31T09:05:07.123Z] [WARN] Half a character \ufffd",
    );
  });

  it("has the record's keys and build facts, and the timings even before any mark", () => {
    const payload = buildDiagnosticsPayload(BOTH);
    expect(Object.keys(payload)).toEqual([
      "schemaVersion",
      "createdAt",
      "redaction",
      "buildInfo",
      "toolsStatus",
      "settings",
      "presets",
      "downloadQueue",
      "historySummary",
      "performance",
      "librarySummary",
      "logsText",
    ]);
    expect(payload.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(payload.buildInfo).toEqual({ appMode: "LITE", userAgent: navigator.userAgent });
    expect(payload.presets).toEqual(usePresetsStore.getState().presets);
    expect(payload.performance).toMatchObject({ available: false, marks: [], capturedAt: null });
  });
});

describe("saveSupportZip", () => {
  const NOW = new Date(2026, 2, 2, 9, 5, 3);

  type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

  function host(answers: Answers) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    setTransport(async (cmd, args) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    });
    return calls;
  }

  it("names the file by the local time and hands the redacted payload to the host", async () => {
    useJobsStore.setState({ jobs: [testJob({ url: "https://www.site.example/watch?v=1" })] });
    const calls = host({
      "plugin:dialog|save": () => "/tmp/out.zip",
      "plugin:path|resolve_directory": () => "/root",
      export_diagnostics_zip: (args) => args.outputPath,
    });
    useLogsStore.setState({ logs: [log({ message: "read /root/.config/x" })] });

    expect(logFileStamp(NOW)).toBe("2026-03-02_09-05-03");
    expect(await saveSupportZip(NOW)).toBe("saved");
    expect(calls[0]).toEqual({
      cmd: "plugin:dialog|save",
      args: {
        title: null,
        defaultPath: "Quorvex-diagnostics-2026-03-02_09-05-03.zip",
        filters: [{ name: "Zip", extensions: ["zip"] }],
      },
    });
    const exported = calls.find((call) => call.cmd === "export_diagnostics_zip")!.args;
    expect(exported.outputPath).toBe("/tmp/out.zip");
    const payload = exported.payload as ReturnType<typeof buildDiagnosticsPayload>;
    expect(payload.redaction).toEqual(BOTH);
    expect(payload.downloadQueue.jobs[0].url).toBe("site.example/watch");
    expect(payload.logsText).toContain("read ~/.config/x");
    expect(toast.success).toHaveBeenCalledWith("Saved support ZIP", {
      description: "Redacted logs and app details are ready.",
    });
  });

  it("ends silently when the dialog is cancelled", async () => {
    const calls = host({ "plugin:dialog|save": () => null });
    expect(await saveSupportZip(NOW)).toBe("cancelled");
    expect(calls.map((call) => call.cmd)).toEqual(["plugin:dialog|save"]);
    expect(toast.error).not.toHaveBeenCalled();
    expect(useLogsStore.getState().logs).toEqual([]);
  });

  it.each<[string, Answers, string]>([
    [
      "the dialog fails",
      { "plugin:dialog|save": () => Promise.reject("No display to show a dialog on") },
      "No display to show a dialog on",
    ],
    [
      "the host cannot write the ZIP",
      {
        "plugin:dialog|save": () => "/ro/out.zip",
        export_diagnostics_zip: () =>
          Promise.reject("Failed to create zip file: Permission denied (os error 13)"),
      },
      "Failed to create zip file: Permission denied (os error 13)",
    ],
  ])("logs and toasts the failure when %s", async (_case, answers, text) => {
    host(answers);
    expect(await saveSupportZip(NOW)).toBe("failed");
    expect(toast.error).toHaveBeenCalledWith(`Report export failed: ${text}`);
    expect(useLogsStore.getState().logs.map(({ level, message }) => ({ level, message }))).toEqual([
      { level: "error", message: `Report export failed: ${text}` },
    ]);
  });
});
