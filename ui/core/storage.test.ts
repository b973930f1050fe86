import fs from "node:fs";
import { toast } from "sonner";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { joinPath, resetAppPathsForTest } from "./commands";
import {
  markSupportPromptStarred,
  readRuntimeFlags,
  setLastNotifiedToolUpdateVersions,
  setFullSwitchAutoInstall,
  setLastAppMode,
} from "./runtimeFlags";
import { listChange, serializeList, serializeState } from "./stateText";
import {
  nextTask,
  resetStateStorageForTest,
  StateFileTooLargeError,
  stateStorage,
} from "./storage";

vi.mock("sonner", () => ({ toast: { error: vi.fn() } }));

let host: FakeHost;

beforeEach(() => {
  vi.mocked(toast.error).mockClear();
  resetAppPathsForTest();
  resetStateStorageForTest();
  host = installFakeHost();
});

afterEach(() => {
  host.dispose();
  vi.restoreAllMocks();
});

describe("state files", () => {
  // A backslash is part of a name here.
  it.each([
    ["/home/me/AC\\DC", "/home/me/AC\\DC/settings.json"],
    ["/home/me/state", "/home/me/state/settings.json"],
    ["/", "/settings.json"],
  ])("joins %s with a slash", (dir, expected) => {
    expect(joinPath(dir, "settings.json")).toBe(expected);
  });

  it("writes exactly two-space JSON without a final line break and leaves unset members out", async () => {
    await stateStorage.writeJson("runtimeFlags", { a: 1 });
    expect(host.readState("runtime-flags.json")).toBe('{\n  "a": 1\n}');
    await stateStorage.saveDownloads([{ id: "x", speed: undefined, progress: 5 }]);
    expect(host.readState("downloads.json")).toBe(
      '[\n  {\n    "id": "x",\n    "progress": 5\n  }\n]',
    );
  });

  it.each([
    ["an empty list", []],
    [
      "records, nesting and odd members",
      [{ a: { b: [], c: {}, d: [1, { e: "x\ny" }] } }, { f: undefined }],
    ],
    ["non-records", [null, 3, "line\nbreak", undefined, [[]], () => 1]],
  ])("writes %s as the plain serialiser does", (_label, list) => {
    expect(serializeList(list)).toBe(serializeState(list));
    expect(serializeList(list)).toBe(serializeState(list));
  });

  it("writes a replaced job's new content while unchanged jobs keep theirs", async () => {
    const first = { id: "a", progress: 1 };
    const second = { id: "b", progress: 2 };
    await stateStorage.saveDownloads([first, second]);
    const next = [first, { ...second, progress: 3 }];
    await stateStorage.saveDownloads(next);
    expect(host.readState("downloads.json")).toBe(serializeState(next));
  });

  describe("changes of a list's file", () => {
    const entry = (id: string, title = `Title ${id}`) => ({ id, title, size: id.length });
    const [a, b, c, d] = ["a", "b", "c", "d"].map((id) => entry(id));
    const wide = entry("e", "Café 東京 🎵 live");

    // The change applied to the UTF-8 bytes of the old file must give the new file exactly.
    function applied(before: unknown[], after: unknown[]): string | null {
      const change = listChange(before, after);
      if (!change) return null;
      const old = Buffer.from(serializeState(before), "utf8");
      const text = Buffer.concat([
        old.subarray(0, change.from),
        Buffer.from(change.text, "utf8"),
        old.subarray(change.to),
      ]);
      return text.toString("utf8");
    }

    it.each([
      ["nothing changed", [a, b, c], [a, b, c]],
      ["one in the middle changed", [a, b, c], [a, entry("b", "new"), c]],
      ["one added at the front", [a, b, c], [d, a, b, c]],
      ["one added at the end", [a, b], [a, b, c]],
      ["the first removed", [a, b, c], [b, c]],
      ["the last removed", [a, b, c], [a, b]],
      ["all replaced", [a, b], [c, d, wide]],
      ["one left of several", [a, b, c], [b]],
      ["wide characters before and after the change", [wide, a, wide], [wide, b, wide]],
      ["a wide one added at the front", [a, b], [wide, a, b]],
      ["the same element twice", [a, a, b], [a, b, a, b]],
      ["an equal copy in place of an element", [a, b, c], [a, { ...b }, c]],
    ])("%s", (_label, before, after) => {
      expect(applied(before, after)).toBe(serializeState(after));
    });

    it("is none when either list is empty, whose file is written whole", () => {
      expect(applied([], [a])).toBeNull();
      expect(applied([a], [])).toBeNull();
    });

    it("sends only the changed entry of a long list", async () => {
      const list = Array.from({ length: 2000 }, (_, i) => entry(`job-${i}`));
      await stateStorage.saveDownloads(list);
      const next = list.map((job, i) => (i === 1000 ? { ...job, title: "Renamed" } : job));
      await stateStorage.saveDownloads(next);
      expect(host.readState("downloads.json")).toBe(serializeState(next));
      const sent = host.callsOf("write_text_file").at(-1)!;
      expect(String(sent.contents).length).toBeLessThan(200);
      expect(sent.base).toBe(host.callsOf("write_text_file").at(-2)!.version);
    });

    it("writes the whole file when another program changed it meanwhile", async () => {
      await stateStorage.saveHistory([a, b]);
      host.writeState("history.json", serializeState([c]));
      await stateStorage.saveHistory([a, entry("b", "new")]);
      expect(host.readState("history.json")).toBe(serializeState([a, entry("b", "new")]));
    });

    it.each([
      ["a short file in one task", 20, 0],
      ["a long file in steps the window can draw between", 5000, 3],
    ])("reads %s", async (_label, count, turns) => {
      const stored = Array.from({ length: count }, (_, i) => entry(`h${i}`, `Title ${i}`));
      host.writeState("history.json", serializeState(stored));
      // Each look at the clock finds a millisecond gone, however busy the machine: the slices
      // the read cuts its work into then depend on its own pieces, not on the machine's load.
      let clock = 0;
      vi.spyOn(performance, "now").mockImplementation(() => ++clock);
      // Tasks that run while the read is under way: each is a chance for the page to draw.
      let ran = 0;
      let reading = true;
      const countTurn = async () => {
        while (reading) {
          await nextTask();
          ran++;
        }
      };
      const read = stateStorage.getHistory().finally(() => (reading = false));
      const before = ran;
      void countTurn();
      await expect(read).resolves.toEqual(stored);
      expect(before).toBe(0);
      expect(ran).toBeGreaterThanOrEqual(turns);
      if (turns === 0) expect(ran).toBeLessThanOrEqual(1);
    });

    describe("a list read at start", () => {
      const stored = Array.from({ length: 300 }, (_, i) =>
        entry(`h${i}`, i % 7 ? `T ${i}` : "Café 🎵"),
      );
      const lastSent = () => String(host.callsOf("write_text_file").at(-1)!.contents);

      it.each([
        ["in the app's own format", serializeState(stored), true],
        ["in another program's format", JSON.stringify(stored), false],
        ["with a line break after it", `${serializeState(stored)}\n`, false],
      ])("%s is the base of the first save only when it matches", async (_l, text, adopted) => {
        host.writeState("history.json", text);
        const list = (await stateStorage.getHistory()) as unknown[];
        await expect(stateStorage.adoptRead("history", list)).resolves.toBe(adopted);
        const next = [entry("new"), ...list];
        await stateStorage.saveHistory(next);
        expect(host.readState("history.json")).toBe(serializeState(next));
        expect(lastSent().length < 200).toBe(adopted);
      });

      it("is written whole when a save comes before the check ends or after another program wrote it", async () => {
        host.writeState("history.json", serializeState(stored));
        let list = (await stateStorage.getHistory()) as unknown[];
        const adoption = stateStorage.adoptRead("history", list);
        await stateStorage.saveHistory([entry("first"), ...list]);
        await expect(adoption).resolves.toBe(false);
        expect(host.readState("history.json")).toBe(serializeState([entry("first"), ...list]));

        list = (await stateStorage.getHistory()) as unknown[];
        await expect(stateStorage.adoptRead("history", list)).resolves.toBe(true);
        host.writeState("history.json", serializeState([entry("theirs")]));
        await stateStorage.saveHistory([entry("second"), ...list]);
        expect(host.readState("history.json")).toBe(serializeState([entry("second"), ...list]));
      });
    });

    it("lets a later write of a file land after an earlier, slower one", async () => {
      const write = host.handlers.get("write_text_file")!;
      let release = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      let first = true;
      host.on("write_text_file", async (args) => {
        if (first) {
          first = false;
          await held;
        }
        return write(args);
      });
      const slow = stateStorage.saveHistory([a]);
      const fast = stateStorage.saveHistory([a, b]);
      await Promise.resolve();
      release();
      await Promise.all([slow, fast]);
      expect(host.readState("history.json")).toBe(serializeState([a, b]));
    });
  });

  it.each([
    ["a missing file", null],
    ["an empty file", ""],
    ["a blank file", "  \n\t \n"],
  ])("reads %s as no data", async (_label, contents) => {
    if (contents !== null) host.writeState("history.json", contents);
    await expect(stateStorage.getHistory()).resolves.toBeNull();
    expect(host.stateFileNames().filter((name) => name.includes("unreadable"))).toEqual([]);
  });

  it("reads text that is not JSON as no data once it is set aside whole, and keeps one copy", async () => {
    host.writeState("settings.json", "[");
    await expect(stateStorage.getSettings()).resolves.toBeNull();
    await expect(stateStorage.getSettings()).resolves.toBeNull();
    const copies = host
      .stateFileNames()
      .filter((name) => name.startsWith("settings.json.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(stateStorage.keptCopyOf("settings")).toBe(`${host.stateDir}/${copies[0]}`);
    expect(fs.readFileSync(`${host.stateDir}/${copies[0]}`, "utf8")).toBe("[");
    expect(host.stateFileNames()).not.toContain("settings.json");
    await stateStorage.saveSettings({ theme: "dark" });
    expect(JSON.parse(host.readState("settings.json"))).toEqual({ theme: "dark" });
  });

  it("fails on such text, naming the file, and never replaces it while no copy can be kept", async () => {
    host.writeState("settings.json", "[");
    host.on("rename_file", () => {
      throw "Rename failed: Permission denied (os error 13)";
    });
    await expect(stateStorage.getSettings()).rejects.toThrow(
      /^settings\.json could not be read \(.+\), and no copy of it could be kept$/,
    );
    await expect(stateStorage.saveSettings({})).rejects.toThrow(
      "settings.json was left as it is: a copy of its unreadable content could not be kept",
    );
    expect(host.readState("settings.json")).toBe("[");
  });

  it("moves a file that cannot be read as text aside, bytes intact, and reads it as no data", async () => {
    const bytes = Buffer.from([0x5b, 0xff, 0xfe, 0x5d]);
    host.writeState("tools.json", bytes);
    await expect(stateStorage.getTools()).resolves.toBeNull();
    const copies = host
      .stateFileNames()
      .filter((name) => name.startsWith("tools.json.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(fs.readFileSync(`${host.stateDir}/${copies[0]}`)).toEqual(bytes);
    expect(host.stateFileNames()).not.toContain("tools.json");
  });

  it("resolves the folders once for concurrent first reads", async () => {
    await Promise.all([stateStorage.getLogs(), stateStorage.getHistory()]);
    expect(host.callsOf("resolve_app_paths")).toHaveLength(1);
  });

  it("keeps failing with the same error after a failed folder resolution", async () => {
    let fail = true;
    host.on("resolve_app_paths", () => {
      if (fail) throw "Failed to resolve AppData: denied";
      return {};
    });
    await expect(stateStorage.getSettings()).rejects.toBe("Failed to resolve AppData: denied");
    fail = false;
    await expect(stateStorage.saveSettings({})).rejects.toBe("Failed to resolve AppData: denied");
    expect(stateStorage.initError).toBe("Failed to resolve AppData: denied");
    expect(host.callsOf("resolve_app_paths")).toHaveLength(1);
    expect(host.callsOf("write_text_file")).toHaveLength(0);
  });
});

describe("the size limit of a state file", () => {
  const entry = (id: string) => ({ id, title: `Title ${id}` });
  const saved = Array.from({ length: 40 }, (_, i) => entry(`h${i}`));

  it("leaves a list that would pass it as saved, says so once, and saves again from there", async () => {
    await stateStorage.saveHistory(saved);
    host.setMaxTextFileBytes(serializeState(saved).length + 50);
    const grown = [entry("new-1"), entry("new-2"), ...saved];
    await expect(stateStorage.saveHistory(grown)).rejects.toThrow(StateFileTooLargeError);
    await expect(stateStorage.saveHistory([entry("new-3"), ...grown])).rejects.toThrow(
      "history.json was not saved: it would be larger than 256 MiB",
    );
    expect(host.readState("history.json")).toBe(serializeState(saved));
    expect(toast.error).toHaveBeenCalledWith("History is too large to save", {
      id: "state-file-too-large-history",
      description: expect.stringContaining("The saved copy is kept as it was"),
    });
    // Only the changes travelled, and nothing was moved aside.
    const sent = host.callsOf("write_text_file").slice(1);
    expect(sent.map((call) => String(call.contents).length < 400)).toEqual([true, true]);
    expect(host.callsOf("rename_file")).toEqual([]);

    const trimmed = saved.slice(1);
    await stateStorage.saveHistory(trimmed);
    expect(host.readState("history.json")).toBe(serializeState(trimmed));
    expect(String(host.callsOf("write_text_file").at(-1)!.contents).length).toBeLessThan(400);
  });

  it("refuses a whole file before sending it, and maps the host's own refusal alike", async () => {
    const large = { note: "x".repeat(200) };
    stateStorage.maxFileBytes = 100;
    await expect(stateStorage.saveSettings(large)).rejects.toThrow(
      "settings.json was not saved: it would be larger than 100 bytes",
    );
    expect(host.callsOf("write_text_file")).toEqual([]);

    resetStateStorageForTest();
    host.setMaxTextFileBytes(100);
    await expect(stateStorage.saveSettings(large)).rejects.toThrow(StateFileTooLargeError);
    expect(host.callsOf("write_text_file")).toHaveLength(1);
    expect(host.stateFileNames()).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith("Settings is too large to save", expect.anything());
  });
});

describe("runtime flags", () => {
  it("writes only the two star members when there is no file yet", async () => {
    await markSupportPromptStarred();
    const flags = JSON.parse(host.readState("runtime-flags.json"));
    expect(Object.keys(flags).sort()).toEqual([
      "supportPromptDismissedAt",
      "supportPromptStarredAt",
    ]);
    expect(flags.supportPromptDismissedAt).toBe(flags.supportPromptStarredAt);
  });

  it("keeps members it does not change, including unknown ones", async () => {
    host.writeState(
      "runtime-flags.json",
      JSON.stringify({ lastAppMode: "FULL", future: { x: 1 } }),
    );
    await setLastNotifiedToolUpdateVersions({ deno: "2.1.0" });
    expect(await readRuntimeFlags()).toEqual({
      lastAppMode: "FULL",
      future: { x: 1 },
      lastNotifiedToolUpdateVersions: { deno: "2.1.0" },
    });
  });

  it("keeps one copy of a misshapen flags file read from several places at once", async () => {
    host.writeState("runtime-flags.json", "7");
    await Promise.all([readRuntimeFlags(), readRuntimeFlags(), readRuntimeFlags()]);
    expect(host.stateFileNames().filter((name) => name.includes(".unreadable-"))).toHaveLength(1);
  });

  it("applies overlapping updates one after another", async () => {
    await Promise.all([setLastAppMode("LITE"), setFullSwitchAutoInstall(true)]);
    expect(await readRuntimeFlags()).toEqual({ lastAppMode: "LITE", fullSwitchAutoInstall: true });
  });
});
