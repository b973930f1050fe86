import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { invoke, setCallGate } from "./bridge";
import { resetAppPathsForTest, writeTextFile } from "./commands";
import { readRuntimeFlags } from "./runtimeFlags";
import { resetStateStorageForTest, stateStorage } from "./storage";
import { MAX_WRITE_FOLDERS, rememberWriteFolders, resetWriteFoldersForTest } from "./writeFolders";

let host: FakeHost;
// A folder of the user's, outside the app's data folder.
let exports: string;

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetWriteFoldersForTest();
  host = installFakeHost();
  for (const cmd of ["export_diagnostics_zip", "download_url_to_file", "plugin:fs|write_text_file"])
    host.on(cmd, () => null);
  exports = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-exports-"));
  rememberWriteFolders();
});

afterEach(() => {
  setCallGate(null);
  host.dispose();
  fs.rmSync(exports, { recursive: true, force: true });
});

const writes = () => host.calls.filter((call) => call.cmd.endsWith("write_text_file"));

describe("folders the app wrote into", () => {
  it("are in the runtime flags before the write leaves, once a run, newest first", async () => {
    await writeTextFile(`${exports}/jobs.json`, "[]");
    await invoke("export_diagnostics_zip", { outputPath: "/media/usb/support.zip", payload: {} });
    await writeTextFile(`${exports}/presets.json`, "[]");

    expect((await readRuntimeFlags()).recentWriteFolders).toEqual(["/media/usb", exports]);
    // The note of each folder is written before the call that writes there.
    expect(writes().map((call) => String(call.args.path).split("/").pop())).toEqual([
      "runtime-flags.json",
      "jobs.json",
      "runtime-flags.json",
      "presets.json",
    ]);
  });

  it("leave out the app's own folders and keep the most recent ones", async () => {
    await stateStorage.saveSettings({ theme: "dark" });
    await invoke("plugin:fs|write_text_file", { path: `${host.root}/cache/x.txt`, contents: "" });
    for (let i = 0; i <= MAX_WRITE_FOLDERS; i++) {
      await invoke("download_url_to_file", {
        url: "https://example.com/a.jpg",
        dest: `/m/${i}/a.jpg`,
      });
    }
    const folders = (await readRuntimeFlags()).recentWriteFolders ?? [];
    expect(folders).toHaveLength(MAX_WRITE_FOLDERS);
    expect(folders[0]).toBe(`/m/${MAX_WRITE_FOLDERS}`);
    expect(folders).not.toContain("/m/0");
    expect(folders.some((folder) => folder.startsWith(host.root))).toBe(false);
  });

  it("are the folder a file lies in, whose name may hold a backslash", async () => {
    await writeTextFile(`${exports}/My\\Exports/list.csv`, "a,b");
    await writeTextFile(`${exports}/a\\b.csv`, "a,b");
    expect((await readRuntimeFlags()).recentWriteFolders).toEqual([
      exports,
      `${exports}/My\\Exports`,
    ]);
  });

  it("never hold up a write when the note cannot be made", async () => {
    host.on("resolve_app_paths", () => {
      throw "no folders";
    });
    await writeTextFile(`${exports}/out.csv`, "a,b");
    expect(host.callsOf("write_text_file").map((call) => call.path)).toEqual([
      `${exports}/out.csv`,
    ]);
  });
});
