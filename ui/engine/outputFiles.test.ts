import { toast } from "sonner";
import { setTransport } from "../core/bridge";
import { useLogsStore } from "../core/logs";
import {
  cleanPath,
  copyFilesToClipboard,
  findOutputFiles,
  locateOutputFile,
  openFileWithFallbacks,
  removeUnfinishedJobFiles,
  revealInFolder,
  splitPath,
} from "./outputFiles";
import { testJob } from "../test/jobs";
import type { JobStatus } from "./types";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const TAG = "0f8fad5b-d9cb-469f-a165-70867728950e";

/** Folders of the fake file system: folder path to entry names, in listing order. */
let folders: Record<string, string[]>;
/** Host commands and shell services that fail, with their failure text. */
let failures: Record<string, string>;
let calls: { cmd: string; args: Record<string, unknown> }[];

function exists(path: string): boolean {
  return Object.entries(folders).some(([dir, names]) =>
    names.some((name) => `${dir}/${name}` === path),
  );
}

function fakeHost(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push({ cmd, args });
  if (cmd in failures) return Promise.reject(failures[cmd]);
  const path = args.path as string;
  switch (cmd) {
    case "plugin:fs|exists":
      return Promise.resolve(exists(path));
    case "plugin:fs|read_dir":
      if (!(path in folders)) return Promise.reject(`failed to read directory: ${path}`);
      return Promise.resolve(
        folders[path].map((name) => ({ name, isFile: true, isDirectory: false })),
      );
    case "plugin:path|dirname":
      return Promise.resolve(path.slice(0, path.lastIndexOf("/")));
    case "delete_file": {
      const cut = path.lastIndexOf("/");
      const names = folders[path.slice(0, cut)] ?? [];
      names.splice(names.indexOf(path.slice(cut + 1)), 1);
      return Promise.resolve(null);
    }
    case "plugin:opener|open_path":
    case "plugin:opener|reveal_item_in_dir":
    case "show_in_folder":
    case "open_path":
      return Promise.resolve(null);
    default:
      return Promise.reject(`unexpected ${cmd}`);
  }
}

const logs = () => useLogsStore.getState().logs.map((l) => `${l.level}: ${l.message}`);
const commands = () => calls.map((c) => `${c.cmd} ${String(c.args.path)}`);

beforeEach(() => {
  folders = {};
  failures = {};
  calls = [];
  useLogsStore.setState({ logs: [] });
  vi.mocked(toast.error).mockClear();
  setTransport(fakeHost);
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe("cleanPath", () => {
  it.each([
    ['"\u001b[32m/media/clip.mp4"\r', "/media/clip.mp4"],
    ["  '/media/it''s.mp4'  ", "/media/it''s.mp4"],
    ["/media/\u001b[1;31mred\u001b[0m.mp4\n", "/media/red.mp4"],
    ["/media/cut\u001b[1", "/media/cut"],
    ["file:///C:/Users/me/My%20Clip.mp4", "C:/Users/me/My Clip.mp4"],
    ["FILE://localhost/C:/a.mp4", "C:/a.mp4"],
    ["file:///home/me/My%20Clip.mp4", "/home/me/My Clip.mp4"],
    ["file://localhost/home/me/a.mp4", "/home/me/a.mp4"],
    ["file:/home/me/a.mp4", "/home/me/a.mp4"],
    ["file:///C:/bad%zzname.mp4", "C:/bad%zzname.mp4"],
    ['""', ""],
    ["", ""],
  ])("%j cleans to %j", (text, expected) => {
    expect(cleanPath(text)).toBe(expected);
  });
});

describe("splitPath", () => {
  it.each([
    [
      "/media/clip.final.mp4",
      { dir: "/media", base: "clip.final.mp4", ext: "mp4", baseNoExt: "clip.final" },
    ],
    // A backslash is part of a name here.
    [
      "/media/My\\Clips/clip.webm",
      { dir: "/media/My\\Clips", base: "clip.webm", ext: "webm", baseNoExt: "clip" },
    ],
    [
      "/media/x\\clip.webm",
      { dir: "/media", base: "x\\clip.webm", ext: "webm", baseNoExt: "x\\clip" },
    ],
    ["/media/.hidden", { dir: "/media", base: ".hidden", ext: "", baseNoExt: ".hidden" }],
    ["clip.mp4", { dir: "", base: "clip.mp4", ext: "mp4", baseNoExt: "clip" }],
  ])("%s", (path, parts) => {
    expect(splitPath(path)).toEqual(parts);
  });
});

describe("locateOutputFile", () => {
  it("finds a merged file through the job tag, never a partial one", async () => {
    folders["/media"] = [
      `Clip [video] [${TAG}].mkv.part`,
      `Clip [video] [${TAG}].f137.converting.mkv`,
      `Other [video] [${TAG.toUpperCase()}].mkv`,
      `Clip [video] [${TAG}].mkv`,
    ];
    expect(await locateOutputFile(`/media/Clip [video] [${TAG}].webm`)).toBe(
      `/media/Clip [video] [${TAG}].mkv`,
    );
  });

  it("falls back to a finished entry of the same name with another extension", async () => {
    folders["/media"] = ["Song.webm.part", "Song.converting.mp3", "Song.mp3"];
    expect(await locateOutputFile('"/media/Song.webm"')).toBe("/media/Song.mp3");
  });

  it("never takes a file whose name only begins like the missing one", async () => {
    folders["/media"] = ["Episode 10.mp4", "Episode 1 (extended).mp4"];
    expect(await locateOutputFile("/media/Episode 1.mp4")).toBeUndefined();
    folders["/media"].push("Episode 1.mkv");
    expect(await locateOutputFile("/media/Episode 1.mp4")).toBe("/media/Episode 1.mkv");
  });

  it("answers an existing file as it is and a file without a folder only when it exists", async () => {
    folders["/media"] = ["a.mp4"];
    expect(await locateOutputFile("file:///media/a.mp4")).toBe("/media/a.mp4");
    expect(await locateOutputFile("a.mp4")).toBeUndefined();
    expect(calls.some((c) => c.cmd === "plugin:fs|read_dir")).toBe(false);
  });

  it.each([["/gone/a.mp4"], ["   "]])("gives nothing for %j", async (path) => {
    expect(await locateOutputFile(path)).toBeUndefined();
  });
});

describe("copyFilesToClipboard", () => {
  it("copies nothing and asks nothing for empty or quote-only paths", async () => {
    await copyFilesToClipboard(["", "  ", '""', "''"]);
    expect(calls).toEqual([]);
  });
});

describe("findOutputFiles", () => {
  it("answers the one path of three that exists at once", async () => {
    folders["/media"] = ["b.mp4"];
    const found = await findOutputFiles(["/media/a.mp4", "/media/b.mp4", "/elsewhere/c.mp4"]);
    expect(found).toEqual(["/media/b.mp4"]);
  });

  it("tries again every 150 ms and answers a file that appears meanwhile", async () => {
    vi.useFakeTimers();
    const pending = findOutputFiles(["/media/late.mp4"]);
    await vi.advanceTimersByTimeAsync(300);
    folders["/media"] = ["late.mp4"];
    await vi.advanceTimersByTimeAsync(150);
    expect(await pending).toEqual(["/media/late.mp4"]);
  });

  it("gives up after twelve rounds, 1650 ms", async () => {
    vi.useFakeTimers();
    let answer: string[] | undefined;
    void findOutputFiles(["/media/never.mp4"]).then((found) => (answer = found));
    await vi.advanceTimersByTimeAsync(1649);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toEqual([]);
    expect(calls.filter((c) => c.cmd === "plugin:fs|exists")).toHaveLength(12);
  });
});

describe("revealInFolder", () => {
  it("uses the host's command when it works", async () => {
    await revealInFolder("'/media/a.mp4'");
    expect(commands()).toEqual(["show_in_folder /media/a.mp4"]);
    expect(logs()).toEqual([
      "debug: Attempting to reveal file in file manager: /media/a.mp4",
      "info: Successfully executed show_in_folder",
    ]);
  });

  it("falls back to the shell's reveal, then to the folder, and tells the user when all fail", async () => {
    failures = {
      show_in_folder: "no file manager",
      "plugin:opener|reveal_item_in_dir": "no reveal",
      "plugin:opener|open_path": "no opener",
    };
    await revealInFolder("/media/a.mp4");
    expect(commands()).toEqual([
      "show_in_folder /media/a.mp4",
      "plugin:opener|reveal_item_in_dir /media/a.mp4",
      "plugin:path|dirname /media/a.mp4",
      "plugin:opener|open_path /media",
    ]);
    expect(logs().slice(1)).toEqual([
      "warn: show_in_folder failed: no file manager. Falling back to revealItemInDir",
      "warn: revealItemInDir failed: no reveal. Falling back to openPath(parent)",
      "error: Failed to reveal path: no opener",
    ]);
    expect(toast.error).toHaveBeenCalledWith("Failed to show in file manager: no opener");
  });

  it("does nothing for an empty path", async () => {
    await revealInFolder("");
    await openFileWithFallbacks(undefined);
    expect(calls).toEqual([]);
  });
});

describe("openFileWithFallbacks", () => {
  it.each([
    ["Command plugin:opener|open_path not allowed by ACL", "warn"],
    ["Not allowed to open path /media/a.mp4", "error"],
  ])("logs a refused shell open (%s) at %s and opens through the host", async (refusal, level) => {
    failures = { "plugin:opener|open_path": refusal };
    expect(await openFileWithFallbacks("/media/a.mp4")).toBe(true);
    expect(logs()).toEqual([
      `${level}: openPath failed: ${refusal}`,
      "info: Opened file via backend: /media/a.mp4",
    ]);
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("opens the folder instead and says so", async () => {
    let opens = 0;
    setTransport((cmd, args) => {
      if (cmd === "plugin:opener|open_path" && opens++ === 0)
        return Promise.reject("no app for mp4");
      if (cmd === "open_path") return Promise.reject(new Error("Failed to open: no handler"));
      return fakeHost(cmd, args);
    });
    // Only the folder opened: callers that act on an opened file must not go on.
    expect(await openFileWithFallbacks("/media/a.mp4")).toBe(false);
    expect(logs().at(-1)).toBe("info: Opened parent folder (file open failed): /media");
    expect(toast.error).toHaveBeenCalledWith("File couldn't be opened; opened folder instead");
  });

  it("reports both failures when neither the file nor its folder opens", async () => {
    failures = {
      "plugin:opener|open_path": "refused",
      open_path: "no handler",
      "plugin:path|dirname": "bad path",
    };
    expect(await openFileWithFallbacks("/media/a.mp4")).toBe(false);
    const text = "Failed to open file: no handler. Also failed to open folder: bad path";
    expect(logs().at(-1)).toBe(`error: ${text}`);
    expect(toast.error).toHaveBeenCalledWith(text);
  });
});

describe("removeUnfinishedJobFiles", () => {
  const OTHER = "1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed";
  // Each row: a file in the job's folder, and whether removing the unfinished job removes it.
  const files: [string, boolean][] = [
    [`Talk [video] [${TAG}].mp4.part`, true],
    [`Talk [video] [${TAG}].f137.mp4.part`, true],
    [`Talk [video] [${TAG}].mp4.ytdl`, true],
    [`Talk [video] [${TAG}].mp4.part-Frag7`, true],
    [`Talk [video] [${TAG}].mp4.part.aria2`, true],
    [`Talk [video] [${TAG}].mp4.part.aria2__temp`, true],
    [`Talk [video] [${TAG}].temp.mp4`, true],
    [`Talk [video] [${TAG}].mp4`, false],
    [`Talk [video] [${TAG}].en.srt`, false],
    [`Talk [video] [${TAG}].fr.vtt`, false],
    [`Talk [video] [${OTHER}].mp4.part`, false],
    [`Talk [video] [${OTHER}].f137.mp4`, false],
    ["Talk.mp4.part", false],
    [`Talk [video] [${TAG}].mp4.partial`, false],
  ];

  it("removes the partial files of the job, and only those, from its folder", async () => {
    folders = { "/dl": files.map(([name]) => name) };
    const job = testJob({ id: TAG, status: "Paused" });
    const removed = await removeUnfinishedJobFiles([job], "/dl");
    const expected = files.filter(([, gone]) => gone).map(([name]) => `/dl/${name}`);
    expect(removed).toEqual(expected);
    expect(folders["/dl"]).toEqual(files.filter(([, gone]) => !gone).map(([name]) => name));
  });

  it.each<[string, string[], string[]]>([
    [
      "the streams of a merge that never happened go",
      [`T [${TAG}].fhls-300.mp4`, `T [${TAG}].fhls-audio-Main.mp4`, "T.fhls-300.mp4", "T.mp4"],
      [`T [${TAG}].fhls-300.mp4`, `T [${TAG}].fhls-audio-Main.mp4`],
    ],
    [
      "streams kept beside their merged file stay",
      [`T [${TAG}].f137.mp4`, `T [${TAG}].f251.webm`, `T [${TAG}].mkv`],
      [],
    ],
  ])("%s", async (_case, names, gone) => {
    folders = { "/dl": [...names] };
    expect(await removeUnfinishedJobFiles([testJob({ id: TAG, status: "Failed" })], "/dl")).toEqual(
      gone.map((name) => `/dl/${name}`),
    );
  });

  it("lists a folder once for all the jobs removed together", async () => {
    folders = { "/dl": [`a [${TAG}].mp4.part`, `b [${OTHER}].mp4.ytdl`, `c [${OTHER}].mp4`] };
    const jobs = [TAG, OTHER].map((id) => testJob({ id, status: "Queued" }));
    expect(await removeUnfinishedJobFiles(jobs, "/dl/")).toEqual([
      `/dl/a [${TAG}].mp4.part`,
      `/dl/b [${OTHER}].mp4.ytdl`,
    ]);
    const listings = calls.filter((call) => call.cmd === "plugin:fs|read_dir");
    expect(listings.filter((call) => call.args.path === "/dl")).toHaveLength(1);
    expect(folders["/dl"]).toEqual([`c [${OTHER}].mp4`]);
  });

  it("looks in the job's own folder, not the default one", async () => {
    folders = { "/usb": [`Talk [video] [${TAG}].mp4.part`], "/dl": [`x [${TAG}].mp4.part`] };
    const job = testJob({ id: TAG, status: "Failed", overrides: { downloadDir: "/usb" } });
    expect(await removeUnfinishedJobFiles([job], "/dl")).toEqual([
      `/usb/Talk [video] [${TAG}].mp4.part`,
    ]);
    expect(folders["/dl"]).toHaveLength(1);
  });

  it.each<JobStatus>(["Done", "Downloading", "Post-processing"])(
    "leaves the files of a job that is %s alone",
    async (status) => {
      folders = { "/dl": [`Talk [video] [${TAG}].mp4.part`] };
      expect(await removeUnfinishedJobFiles([testJob({ id: TAG, status })], "/dl")).toEqual([]);
      expect(calls).toEqual([]);
    },
  );

  it("logs a file it cannot remove and carries on with the rest", async () => {
    folders = { "/dl": [`a [${TAG}].mp4.part`] };
    failures = { delete_file: "Permission denied" };
    expect(
      await removeUnfinishedJobFiles([testJob({ id: TAG, status: "Stopped" })], "/dl"),
    ).toEqual([]);
    expect(logs()).toEqual([
      `warn: Could not remove partial file /dl/a [${TAG}].mp4.part: Permission denied`,
    ]);
  });
});
