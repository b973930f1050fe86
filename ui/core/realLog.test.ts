// The log's files on the real host: each save adds its lines at the end of the journal in place,
// the host refuses an addition to a journal that is no longer the one it wrote, and what was
// saved reads back at the next start either way.

import fs from "node:fs";
import path from "node:path";
import { realHostMissing, startRealHost, type RealHost } from "../test/realHost";
import { invoke } from "./bridge";
import { addLog, useLogsStore, type LogEntry } from "./logs";
import { resetStateStorageForTest, stateStorage } from "./storage";

let host: RealHost;
let state: string;

function freshStore(): void {
  useLogsStore.setState({ logs: [], loadStatus: "idle", loadError: undefined });
}

async function readBack(): Promise<string[]> {
  resetStateStorageForTest();
  freshStore();
  await useLogsStore.getState().loadLogs();
  return useLogsStore.getState().logs.map((entry: LogEntry) => entry.id);
}

async function logAndSave(count: number): Promise<void> {
  for (let i = 0; i < count; i++) addLog({ level: "info", message: `[download] line ${i}` });
  await stateStorage.saveLogs(useLogsStore.getState().logs);
}

describe.skipIf(realHostMissing)(
  `the log's files on the real host ${realHostMissing ?? ""}`,
  () => {
    beforeEach(async () => {
      host = await startRealHost();
      state = path.join(host.dataDir, "state");
      resetStateStorageForTest();
      freshStore();
      vi.spyOn(console, "debug").mockImplementation(() => undefined);
    }, 60_000);

    afterEach(async () => {
      await host?.dispose();
      vi.restoreAllMocks();
    }, 30_000);

    it("adds each save's lines to the journal in place", async () => {
      await logAndSave(5);
      const journal = path.join(state, "logs.journal");
      const { ino, size } = fs.statSync(journal);
      const base = fs.readFileSync(path.join(state, "logs.json"), "utf8");
      await logAndSave(3);
      const added = useLogsStore.getState().logs.slice(-3);
      const grown = fs.statSync(journal);
      expect(grown.ino).toBe(ino);
      expect(grown.size - size).toBe(
        added.reduce((sum, entry) => sum + Buffer.byteLength(`${JSON.stringify(entry)}\n`), 0),
      );
      expect(fs.readFileSync(path.join(state, "logs.json"), "utf8")).toBe(base);
      const saved = useLogsStore.getState().logs.map((entry) => entry.id);
      expect(await readBack()).toEqual(saved);
    }, 60_000);

    it("writes both files anew when another program changed the journal", async () => {
      await logAndSave(4);
      const journal = path.join(state, "logs.journal");
      fs.appendFileSync(journal, "{}\n");
      await logAndSave(2);
      const saved = useLogsStore.getState().logs.map((entry) => entry.id);
      expect(await readBack()).toEqual(saved);
      const older = JSON.parse(
        fs.readFileSync(path.join(state, "logs.json"), "utf8"),
      ) as LogEntry[];
      expect(older.map((entry) => entry.id)).toEqual(saved);
    }, 60_000);

    describe("a journal with damaged lines", () => {
      const line = (i: number) =>
        Buffer.from(
          `${JSON.stringify({ id: `stored-${i}`, timestamp: "2026-03-29T10:00:00.000Z", level: "info", message: `line ${i}` })}\n`,
        );
      const header = Buffer.from(`${JSON.stringify({ logJournal: 1, after: "stored-0" })}\n`);
      const damaged = (bytes: number[]) => Buffer.from([0x7b, ...bytes, 0x7d, 0x0a]);

      it.each([
        ["bytes that are not UTF-8", damaged([0x22, 0xff, 0xfe, 0x22]), true],
        ["a NUL", damaged([0x00]), true],
        ["a line that is no entry", Buffer.from('{"id": not json\n'), true],
        // A kill while a line was added can cut it anywhere, inside a character too.
        ["a last line cut short", Buffer.from([0x7b, 0x22, 0xc3]), false],
      ])(
        "keeps every good line around %s",
        async (_case, bad, keptAside) => {
          fs.mkdirSync(state, { recursive: true });
          fs.writeFileSync(
            path.join(state, "logs.json"),
            JSON.stringify([JSON.parse(`${line(0)}`)]),
          );
          const last = keptAside ? [line(3)] : [];
          const text = Buffer.concat([header, line(1), line(2), bad, ...last]);
          fs.writeFileSync(path.join(state, "logs.journal"), text);
          const good = ["stored-0", "stored-1", "stored-2", ...(keptAside ? ["stored-3"] : [])];
          expect(await readBack()).toEqual(good);
          const copies = fs.readdirSync(state).filter((name) => name.includes(".unreadable-"));
          expect(copies).toHaveLength(keptAside ? 1 : 0);
          if (keptAside)
            expect(fs.readFileSync(path.join(state, copies[0])).equals(text)).toBe(true);
          // The next save leaves files that read back whole, without the damage.
          addLog({ level: "info", message: "after the start" });
          await stateStorage.saveLogs(useLogsStore.getState().logs);
          const saved = useLogsStore.getState().logs.map((entry) => entry.id);
          expect(await readBack()).toEqual(saved);
        },
        60_000,
      );
    });

    it.each([
      [{ version: "v2" }, "Failed to write file: an addition needs `version` and `base`"],
      [
        { version: "v2", base: "v1", from: 0, to: 0 },
        "Failed to write file: an addition takes no `from` or `to`",
      ],
      [{ version: "v2", base: "v1" }, "Failed to write file: it no longer holds version v1"],
    ])(
      "refuses an addition with %o",
      async (versioned, refusal) => {
        const file = path.join(host.root, "never-written.txt");
        fs.writeFileSync(file, "kept\n");
        await expect(
          invoke("write_text_file", { path: file, contents: "x\n", append: true, ...versioned }),
        ).rejects.toBe(refusal);
        expect(fs.readFileSync(file, "utf8")).toBe("kept\n");
      },
      60_000,
    );
  },
);
