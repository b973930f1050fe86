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
