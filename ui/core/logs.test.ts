import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { resetAppPathsForTest } from "./commands";
import { MAX_LOG_ENTRIES, addLog, useLogsStore, type LogEntry } from "./logs";
import { resetStateStorageForTest } from "./storage";

let host: FakeHost;

function storedEntries(count: number): LogEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `stored-${i}`,
    timestamp: "2025-01-31T08:15:02.123Z",
    level: "info" as const,
    message: `line ${i}`,
  }));
}

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  host = installFakeHost();
  useLogsStore.setState({
    logs: [],
    loadStatus: "idle",
    loadError: undefined,
    activeJobId: undefined,
  });
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  host.dispose();
  vi.restoreAllMocks();
});

describe("logs store", () => {
  it("keeps the newest 1000 entries and stamps each with a fresh id and UTC time", () => {
    for (let i = 0; i <= MAX_LOG_ENTRIES; i++) addLog({ level: "debug", message: `line ${i}` });
    const logs = useLogsStore.getState().logs;
    expect(logs).toHaveLength(1000);
    expect(logs[0].message).toBe("line 1");
    expect(logs[999].message).toBe("line 1000");
    addLog({
      level: "command",
      message: "run",
      command: "yt-dlp --version",
      id: "mine",
      timestamp: "old",
    } as never);
    const last = useLogsStore.getState().logs.at(-1)!;
    expect(last.id).not.toBe("mine");
    expect(last.timestamp).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(last.command).toBe("yt-dlp --version");
  });

  it("never keeps a sign-in secret, whether logged now or stored by an earlier version", async () => {
    addLog({
      level: "command",
      message: "Executing Command:\nyt-dlp -u me --password hunter2 https://example.com/v",
      command: "yt-dlp --video-password=hunter3 https://example.com/v",
    });
    expect(useLogsStore.getState().logs[0]).toMatchObject({
      message:
        "Executing Command:\nyt-dlp -u (REDACTED) --password (REDACTED) https://example.com/v",
      command: "yt-dlp --video-password=(REDACTED) https://example.com/v",
    });
    host.writeState(
      "logs.json",
      JSON.stringify([{ ...storedEntries(1)[0], message: "yt-dlp --ap-password hunter4 URL" }]),
    );
    await useLogsStore.getState().loadLogs();
    expect(useLogsStore.getState().logs[0].message).toBe("yt-dlp --ap-password (REDACTED) URL");
  });

  it("reads yt-dlp's short options in clusters, and its own debug line", () => {
    addLog({
      level: "info",
      message: "Executing Command:\n/usr/bin/yt-dlp -vphunter2 -ixp hunter3 https://example.com/v",
    });
    addLog({
      level: "error",
      message:
        "STDERR: [debug] Command-line config: ['-vp', 'hunter4', '--add-headers', " +
        "'Cookie: id=hunter5', '--client-certificate-password', 'hunter6']",
    });
    const [command, debug] = useLogsStore.getState().logs.map((entry) => entry.message);
    expect(command).toBe(
      "Executing Command:\n/usr/bin/yt-dlp -vp(REDACTED) -ixp (REDACTED) https://example.com/v",
    );
    expect(debug).toMatch(/^STDERR: \[debug\] Command-line config: \['-vp', \(REDACTED\)/);
    expect(debug).not.toMatch(/hunter/);
  });

  it("loads the last 1000 of the stored entries and those logged meanwhile, once each", async () => {
    addLog({ level: "info", message: "before load" });
    host.writeState("logs.json", JSON.stringify(storedEntries(1500)));
    await useLogsStore.getState().loadLogs();
    const { logs, loadStatus } = useLogsStore.getState();
    expect(loadStatus).toBe("ready");
    expect(logs).toHaveLength(1000);
    expect(logs[0].id).toBe("stored-501");
    expect(logs.at(-1)?.message).toBe("before load");
    // A second load (the Logs screen's retry) finds the run's entries in the file it saved.
    host.writeState("logs.json", JSON.stringify(logs));
    addLog({ level: "info", message: "after the save" });
    await useLogsStore.getState().loadLogs();
    expect(useLogsStore.getState().logs.map((entry) => entry.message)).toEqual([
      ...logs.slice(1).map((entry) => entry.message),
      "after the save",
    ]);
  });

  it.each([
    ["no file", null],
    ["an object instead of a list", '{"logs": []}'],
    ["a damaged file, kept beside it", "[{"],
  ])("keeps the entries in memory when there is %s", async (_label, contents) => {
    if (contents) host.writeState("logs.json", contents);
    addLog({ level: "info", message: "kept" });
    await useLogsStore.getState().loadLogs();
    expect(useLogsStore.getState().logs.map((entry) => entry.message)).toEqual(["kept"]);
    expect(useLogsStore.getState().loadStatus).toBe("ready");
  });

  it("turns a failed read into one error entry without throwing", async () => {
    host.on("read_text_file", () => {
      throw "Could not take the text of logs.json from the host: Load failed";
    });
    addLog({ level: "info", message: "kept" });
    await useLogsStore.getState().loadLogs();
    const { logs, loadStatus, loadError } = useLogsStore.getState();
    expect(loadStatus).toBe("error");
    expect(loadError).toBeTruthy();
    expect(logs).toHaveLength(2);
    expect(logs[1]).toMatchObject({ level: "error" });
    expect(logs[1].message.startsWith("Failed to load logs: ")).toBe(true);
  });

  it("clears the list and writes an empty list at once", async () => {
    host.writeState("logs.json", JSON.stringify(storedEntries(3)));
    addLog({ level: "info", message: "x" });
    useLogsStore.getState().clearLogs();
    expect(useLogsStore.getState().logs).toEqual([]);
    await vi.waitFor(() => expect(host.readState("logs.json")).toBe("[]"));
  });
});
