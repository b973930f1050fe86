import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { toast } from "sonner";
import { setTransport } from "../core/bridge";
import { resetAppPathsForTest } from "../core/commands";
import {
  isDownloadedBefore,
  readDownloadedUrls,
  readWatchlistArchiveIds,
  recordDownloaded,
  watchlistArchivePath,
  ytDlpArchivePath,
} from "./archives";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let dir: string;
let calls: string[];
let failWrites: boolean;
let archiveDir: string;
/** Long texts travel by a one-time address; this one's fetch fails. */
let handOffLost: boolean;

/** A host whose file commands work on a temporary folder. */
function fakeHost(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push(cmd);
  const path = args.path as string;
  switch (cmd) {
    case "resolve_app_paths":
      return Promise.resolve({ archiveDir });
    case "read_text_file": {
      if (!existsSync(path))
        return Promise.reject(`Failed to read file: No such file or directory (os error 2)`);
      const bytes = readFileSync(path);
      if (handOffLost) return Promise.resolve({ address: "app://localhost/read/1", bytes: 9 });
      try {
        return Promise.resolve({ text: new TextDecoder("utf-8", { fatal: true }).decode(bytes) });
      } catch {
        return Promise.reject("Failed to read file: stream did not contain valid UTF-8");
      }
    }
    case "rename_file":
      renameSync(path ?? (args.from as string), args.to as string);
      return Promise.resolve(null);
    case "write_text_file":
      if (failWrites)
        return Promise.reject("Failed to write file: Permission denied (os error 13)");
      writeFileSync(path, args.contents as string);
      return Promise.resolve(null);
    default:
      return Promise.reject(`unexpected command ${cmd}`);
  }
}

const urlsFile = () => join(dir, "urls.txt");

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "quorvex-archive-"));
  archiveDir = dir;
  calls = [];
  failWrites = false;
  handOffLost = false;
  vi.mocked(toast.error).mockClear();
  resetAppPathsForTest();
  setTransport(fakeHost);
});

afterEach(() => {
  setTransport(null);
  rmSync(dir, { recursive: true, force: true });
});

describe("urls.txt", () => {
  it("reads a hand-edited file and rewrites it sorted with a final line feed", async () => {
    writeFileSync(urlsFile(), "  https://b.example/v  \r\nhttps://a.example/v\n\n");
    expect([...(await readDownloadedUrls())]).toEqual([
      "https://b.example/v",
      "https://a.example/v",
    ]);
    await recordDownloaded(" https://c.example/v ");
    expect(readFileSync(urlsFile(), "utf8")).toBe(
      "https://a.example/v\nhttps://b.example/v\nhttps://c.example/v\n",
    );
  });

  it("creates the file on the first record and writes nothing for a link already there", async () => {
    expect(await readDownloadedUrls()).toEqual(new Set());
    await recordDownloaded("https://a.example/v?x=1#t");
    await recordDownloaded("https://a.example/v?x=1#t");
    expect(readFileSync(urlsFile(), "utf8")).toBe("https://a.example/v?x=1#t\n");
    expect(calls.filter((c) => c === "write_text_file")).toHaveLength(1);
  });

  it("keeps two spellings of one address apart", async () => {
    await recordDownloaded("https://A.example/v/");
    expect(await isDownloadedBefore("https://a.example/v")).toBe(false);
    expect(await isDownloadedBefore("  https://A.example/v/ ")).toBe(true);
  });

  it("answers blank links without reading and records nothing for them", async () => {
    expect(await isDownloadedBefore("  ")).toBe(false);
    await recordDownloaded("   ");
    expect(calls).toEqual([]);
  });

  it("keeps every link when records overlap", async () => {
    await Promise.all(
      ["https://z.example/1", "https://y.example/2", "https://x.example/3"].map(recordDownloaded),
    );
    expect(readFileSync(urlsFile(), "utf8")).toBe(
      "https://x.example/3\nhttps://y.example/2\nhttps://z.example/1\n",
    );
  });

  it("passes a failed write to the caller and goes on with later records", async () => {
    failWrites = true;
    await expect(recordDownloaded("https://a.example/1")).rejects.toBe(
      "Failed to write file: Permission denied (os error 13)",
    );
    failWrites = false;
    await recordDownloaded("https://b.example/2");
    expect(readFileSync(urlsFile(), "utf8")).toBe("https://b.example/2\n");
  });

  it("passes a failure to resolve the folders to the caller", async () => {
    setTransport((cmd) =>
      cmd === "resolve_app_paths" ? Promise.reject("No data folder") : fakeHost(cmd, {}),
    );
    await expect(isDownloadedBefore("https://a.example")).rejects.toBe("No data folder");
  });
});

describe("a urls.txt that cannot be read", () => {
  const list = "https://a.example/1\nhttps://b.example/\xe9\n";

  it("with a byte that is not UTF-8 is moved aside whole before a new list starts, and the user is told", async () => {
    const bytes = Buffer.from(list, "latin1");
    writeFileSync(urlsFile(), bytes);
    await expect(isDownloadedBefore("https://a.example/1")).rejects.toMatch(/valid UTF-8/);
    await recordDownloaded("https://c.example/3");

    const copies = readdirSync(dir).filter((name) => name.startsWith("urls.txt.unreadable-"));
    expect(copies).toHaveLength(1);
    expect(readFileSync(join(dir, copies[0]))).toEqual(bytes);
    expect(readFileSync(urlsFile(), "utf8")).toBe("https://c.example/3\n");
    expect(toast.error).toHaveBeenCalledWith("Could not read urls.txt", {
      id: "unreadable-urls.txt",
      duration: Infinity,
      description: expect.stringContaining(`Its content is kept as ${join(dir, copies[0])}.`),
    });
  });

  it("whose long text is lost on its way from the host is never taken for an empty list", async () => {
    writeFileSync(urlsFile(), list);
    handOffLost = true;
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Load failed")));
    try {
      await expect(isDownloadedBefore("https://a.example/1")).rejects.toMatch(/Load failed/);
      await expect(recordDownloaded("https://c.example/3")).rejects.toMatch(
        /^Could not take the text of .*urls\.txt from the host: Load failed$/,
      );
    } finally {
      vi.unstubAllGlobals();
    }
    expect(readFileSync(urlsFile(), "utf8")).toBe(list);
    expect(readdirSync(dir)).toEqual(["urls.txt"]);
  });
});

describe("follow archives", () => {
  it("takes the last word of each line as the item id", async () => {
    writeFileSync(
      join(dir, "watchlist-f1.txt"),
      "youtube abc123\n  single  \r\n\nyoutube  def456 \n",
    );
    expect(await readWatchlistArchiveIds("f1")).toEqual(new Set(["abc123", "single", "def456"]));
    expect(await readWatchlistArchiveIds("missing")).toEqual(new Set());
  });

  // A backslash is part of a name here.
  it.each([
    [
      "/home/me/AC\\DC/download-archive",
      "/home/me/AC\\DC/download-archive/watchlist-f1.txt",
      "/home/me/AC\\DC/download-archive/yt-dlp.txt",
    ],
    [
      "/data/download-archive",
      "/data/download-archive/watchlist-f1.txt",
      "/data/download-archive/yt-dlp.txt",
    ],
  ])("joins paths in %s with a slash", async (folder, follow, ytDlp) => {
    archiveDir = folder;
    expect(await watchlistArchivePath("f1")).toBe(follow);
    expect(await ytDlpArchivePath()).toBe(ytDlp);
  });
});
