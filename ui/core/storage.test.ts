import fs from "node:fs";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { joinPath, resetAppPathsForTest } from "./commands";
import {
  markSupportPromptStarred,
  readRuntimeFlags,
  resetStateStorageForTest,
  serializeList,
  serializeState,
  setLastNotifiedToolUpdateVersions,
  setFullSwitchAutoInstall,
  setLastAppMode,
  stateStorage,
} from "./storage";

let host: FakeHost;

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  host = installFakeHost();
});

afterEach(() => host.dispose());

describe("state files", () => {
  it.each([
    ["C:\\Users\\me\\state", "C:\\Users\\me\\state\\settings.json"],
    ["/home/me/state", "/home/me/state/settings.json"],
  ])("joins %s with its own separator", (dir, expected) => {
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

  it.each([
    ["a missing file", null],
    ["an empty file", ""],
    ["a blank file", "  \n\t \n"],
  ])("reads %s as no data", async (_label, contents) => {
    if (contents !== null) host.writeState("history.json", contents);
    await expect(stateStorage.getHistory()).resolves.toBeNull();
    expect(host.stateFileNames().filter((name) => name.includes("unreadable"))).toEqual([]);
  });

  it("fails on text that is not JSON and keeps a copy of it once", async () => {
    host.writeState("settings.json", "[");
    await expect(stateStorage.getSettings()).rejects.toThrow(SyntaxError);
    await expect(stateStorage.getSettings()).rejects.toThrow(SyntaxError);
    const copies = host
      .stateFileNames()
      .filter((name) => name.startsWith("settings.json.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(fs.readFileSync(`${host.stateDir}/${copies[0]}`, "utf8")).toBe("[");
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
