import fs from "node:fs";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { resetAppPathsForTest } from "./commands";
import {
  MAX_LOG_ENTRIES,
  MAX_LOG_LINE,
  MAX_READ_LINE,
  addLog,
  useLogsStore,
  type LogEntry,
} from "./logs";
import { resetStateStorageForTest, stateStorage } from "./storage";

let host: FakeHost;

function storedEntries(count: number): LogEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `stored-${i}`,
    // A second apart, in the order logged, as a run stores them.
    timestamp: new Date(Date.UTC(2025, 0, 31, 8, 15, 2) + i * 1000).toISOString(),
    level: "info" as const,
    message: `line ${i}`,
  }));
}

function freshStore(): void {
  useLogsStore.setState({
    logs: [],
    loadStatus: "idle",
    loadError: undefined,
    activeJobId: undefined,
  });
}

/** The log as the next start reads it: a new page's storage and store. */
async function readBack(): Promise<LogEntry[]> {
  resetStateStorageForTest();
  freshStore();
  await useLogsStore.getState().loadLogs();
  return useLogsStore.getState().logs;
}

/** Bytes the host was asked to write so far. */
function bytesWritten(): number {
  return host
    .callsOf("write_text_file")
    .reduce((sum, args) => sum + Buffer.byteLength(String(args.contents)), 0);
}

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  host = installFakeHost();
  freshStore();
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

  it.each([
    ["a title line", `[download] ${"Title ".repeat(20_000)}ends here`, "ends here"],
    [
      "yt-dlp's command after a secret",
      `[Exec] Executing command: curl -u me:hunter7 ${"-a ".repeat(30_000)}ends here`,
      "ends here",
    ],
  ])(
    "keeps %s longer than a line may be as its start and end, its secrets hidden",
    (_, message, end) => {
      addLog({ level: "info", message });
      const [shown] = useLogsStore.getState().logs.map((entry) => entry.message);
      expect(shown.length).toBeLessThanOrEqual(MAX_LOG_LINE + 60);
      expect(shown).toMatch(/… \([\d,]+ characters left out\) …/);
      expect(shown.slice(0, 20)).toBe(message.slice(0, 20));
      expect(shown.endsWith(end)).toBe(true);
      expect(shown).not.toContain("hunter7");
    },
  );

  it("keeps of a line longer than it reads only the start, read with what stood before it", () => {
    const secret = "hunter8";
    const message = `line one\n[Exec] Executing command: curl -u me:${secret} ${"x".repeat(MAX_READ_LINE)} -u me:${secret}`;
    addLog({ level: "info", message });
    const [shown] = useLogsStore.getState().logs.map((entry) => entry.message);
    expect(shown.startsWith("line one\n[Exec] Executing command: curl -u (REDACTED) xxx")).toBe(
      true,
    );
    expect(shown).toMatch(/characters left out\) …$/);
    expect(shown).not.toContain(secret);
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

describe("the stored log", () => {
  const header = (after: string | null) => `${JSON.stringify({ logJournal: 1, after })}\n`;
  const line = (entry: LogEntry) => `${JSON.stringify(entry)}\n`;
  const ids = (entries: LogEntry[]) => entries.map((entry) => entry.id);

  // Saved in batches, as the saver does while downloads print their lines.
  it.each([0, 1000])(
    "costs the disk about each new line's own length, with %i lines kept before",
    async (kept) => {
      host.writeState("logs.json", JSON.stringify(storedEntries(kept), null, 2));
      await useLogsStore.getState().loadLogs();
      const before = bytesWritten();
      let lineBytes = 0;
      for (let i = 0; i < 1500; i++) {
        addLog({ level: "info", message: `[download]  ${i / 15}% of 10.00MiB at 1.00MiB/s` });
        lineBytes += Buffer.byteLength(JSON.stringify(useLogsStore.getState().logs.at(-1)));
        if (i % 10 === 9) await stateStorage.saveLogs(useLogsStore.getState().logs);
      }
      // A line is written once as it comes, and once more when the files are written anew.
      expect(bytesWritten() - before).toBeLessThan(3 * lineBytes);
      const saved = useLogsStore.getState().logs;
      expect(ids(await readBack())).toEqual(ids(saved));
    },
  );

  it("reads back what was saved before a kill, dropping only a last line cut short", async () => {
    const stored = storedEntries(3);
    const [, , , journaled, alsoJournaled] = storedEntries(5);
    host.writeState("logs.json", JSON.stringify(stored, null, 2));
    const cut = line(alsoJournaled);
    host.writeState(
      "logs.journal",
      header("stored-2") + line(journaled) + cut.slice(0, cut.length / 2),
    );
    expect(ids(await readBack())).toEqual(["stored-0", "stored-1", "stored-2", "stored-3"]);
    // The next save leaves no half line for later lines to follow.
    addLog({ level: "info", message: "after the restart" });
    await stateStorage.saveLogs(useLogsStore.getState().logs);
    const logs = await readBack();
    expect(logs.map((entry) => entry.message)).toEqual([
      "line 0",
      "line 1",
      "line 2",
      "line 3",
      "after the restart",
    ]);
    expect(host.stateFileNames().filter((name) => name.includes("unreadable"))).toEqual([]);
  });

  it.each([
    // A kill between the two writes of a save: logs.json already holds the journal's lines.
    ["a journal whose lines logs.json already holds", storedEntries(4), "stored-2", false],
    // An older version wrote logs.json since, without the journal's lines.
    ["a journal of an earlier logs.json", storedEntries(3), "stored-1", true],
  ])("reads %s once", async (_label, base, after, keptAside) => {
    host.writeState("logs.json", JSON.stringify(base, null, 2));
    const journal = header(after) + line(storedEntries(4)[3]);
    host.writeState("logs.journal", journal);
    expect(ids(await readBack())).toEqual(ids(base));
    const copies = host.stateFileNames().filter((name) => name.startsWith("logs.journal."));
    expect(copies.length).toBe(keptAside ? 1 : 0);
    if (keptAside) expect(fs.readFileSync(host.file(copies[0]), "utf8")).toBe(journal);
  });

  it.each([
    ["logs.json", 2, "stored-1"],
    ["its journal", 1, "stored-0"],
  ])(
    "writes a secret an earlier version kept in %s out of the files at the next save",
    async (_label, inBase, after) => {
      const [plain, secret] = storedEntries(2);
      const signedIn = { ...secret, message: "yt-dlp --password hunter1 https://x.test/v" };
      const stored = [plain, signedIn];
      host.writeState("logs.json", JSON.stringify(stored.slice(0, inBase)));
      if (inBase < stored.length) host.writeState("logs.journal", header(after) + line(signedIn));
      await useLogsStore.getState().loadLogs();
      addLog({ level: "info", message: "next" });
      await stateStorage.saveLogs(useLogsStore.getState().logs);
      const files = ["logs.json", "logs.journal"].map((name) => host.readState(name));
      expect(files.join("\n")).not.toContain("hunter");
      expect((await readBack()).map((entry) => entry.message)).toEqual([
        "line 0",
        "yt-dlp --password (REDACTED) https://x.test/v",
        "next",
      ]);
    },
  );

  it("keeps a damaged journal aside whole and reads its entries", async () => {
    host.writeState("logs.json", JSON.stringify(storedEntries(1), null, 2));
    const [, second, third] = storedEntries(3);
    const journal = `${header("stored-0")}${line(second)}{"id": not json\n${line(third)}`;
    host.writeState("logs.journal", journal);
    expect(ids(await readBack())).toEqual(["stored-0", "stored-1", "stored-2"]);
    const copies = host.stateFileNames().filter((name) => name.startsWith("logs.journal."));
    expect(copies).toHaveLength(1);
    expect(fs.readFileSync(host.file(copies[0]), "utf8")).toBe(journal);
    // What was read is saved with the next line, and reads back without the damage.
    addLog({ level: "info", message: "next" });
    await stateStorage.saveLogs(useLogsStore.getState().logs);
    expect((await readBack()).map((entry) => entry.message)).toEqual([
      "line 0",
      "line 1",
      "line 2",
      "next",
    ]);
  });

  it("leaves logs.json a list an older version reads, whole after the journal's bound", async () => {
    for (let i = 0; i < 1200; i++) {
      addLog({ level: "info", message: `line ${i}` });
      if (i % 100 === 99) await stateStorage.saveLogs(useLogsStore.getState().logs);
    }
    const older = JSON.parse(host.readState("logs.json")) as LogEntry[];
    expect(Array.isArray(older)).toBe(true);
    expect(older.length).toBeGreaterThan(0);
    expect(ids(older)).toEqual(ids(useLogsStore.getState().logs).slice(0, older.length));
  });

  describe("a kill between the two writes of a compaction", () => {
    /** logs.json of `kept` entries and a journal that adds `journaled` more, as a run left them. */
    function storeLog(kept: number, journaled: number): void {
      const entries = storedEntries(kept + journaled);
      host.writeState("logs.json", JSON.stringify(entries.slice(0, kept), null, 2));
      const lines = entries.slice(kept).map(line);
      host.writeState("logs.journal", header(`stored-${kept - 1}`) + lines.join(""));
    }

    /** Runs a save that writes both files anew, then puts the journal back as it was before. */
    async function killedBetweenItsWrites(save: () => Promise<void>): Promise<void> {
      const journal = host.readState("logs.journal");
      const base = host.readState("logs.json");
      await save();
      expect(host.readState("logs.json")).not.toBe(base);
      host.writeState("logs.journal", journal);
    }

    it.each([
      // The journal's oldest lines went over the log's bound as the last ones came.
      ["past the journal's bound", 1000, 995, 10],
      // More lines at once than the log keeps: none of the journal's is in logs.json.
      ["after a burst longer than the log", 1000, 500, 1200],
      // Nothing of logs.json went: the journal's lines are all in it.
      ["of a short log", 3, 2, 0],
    ])(
      "reads the log it saved, %s, with nothing set aside",
      async (_case, kept, journaled, added) => {
        storeLog(kept, journaled);
        await useLogsStore.getState().loadLogs();
        await killedBetweenItsWrites(async () => {
          for (let i = 0; i < added; i++) addLog({ level: "info", message: `new line ${i}` });
          const logs = useLogsStore.getState().logs;
          // Entries changed on their way (job links rewritten) make a save write both anew.
          await stateStorage.saveLogs(added > 0 ? logs : logs.map((entry) => ({ ...entry })));
        });
        const saved = ids(useLogsStore.getState().logs);
        expect(ids(await readBack())).toEqual(saved);
        expect(host.stateFileNames().filter((name) => name.includes(".unreadable-"))).toEqual([]);
      },
    );

    it("reads a cleared log as cleared, with nothing set aside", async () => {
      storeLog(5, 3);
      await useLogsStore.getState().loadLogs();
      await killedBetweenItsWrites(async () => {
        useLogsStore.getState().clearLogs();
        await stateStorage.saveLogs([]);
      });
      expect(await readBack()).toEqual([]);
      expect(host.stateFileNames().filter((name) => name.includes(".unreadable-"))).toEqual([]);
    });
  });

  it("clears both files, and a line logged after the clear reads back alone", async () => {
    host.writeState("logs.json", JSON.stringify(storedEntries(2), null, 2));
    host.writeState("logs.journal", header("stored-1") + line(storedEntries(3)[2]));
    await useLogsStore.getState().loadLogs();
    useLogsStore.getState().clearLogs();
    await vi.waitFor(() => expect(host.readState("logs.json")).toBe("[]"));
    expect(await readBack()).toEqual([]);
    addLog({ level: "info", message: "after the clear" });
    await stateStorage.saveLogs(useLogsStore.getState().logs);
    expect((await readBack()).map((entry) => entry.message)).toEqual(["after the clear"]);
  });
});
