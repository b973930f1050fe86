import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

let dir: string;
let calls: string[];
let failWrites: boolean;
let archiveDir: string;

/** A host whose file commands work on a temporary folder. */
function fakeHost(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push(cmd);
  const path = args.path as string;
  switch (cmd) {
    case "resolve_app_paths":
      return Promise.resolve({ archiveDir });
    case "read_text_file":
      if (!existsSync(path))
        return Promise.reject(`Failed to read file: No such file or directory (os error 2)`);
      return Promise.resolve({ text: readFileSync(path, "utf8") });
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

describe("follow archives", () => {
  it("takes the last word of each line as the item id", async () => {
    writeFileSync(
      join(dir, "watchlist-f1.txt"),
      "youtube abc123\n  single  \r\n\nyoutube  def456 \n",
    );
    expect(await readWatchlistArchiveIds("f1")).toEqual(new Set(["abc123", "single", "def456"]));
    expect(await readWatchlistArchiveIds("missing")).toEqual(new Set());
  });

  it.each([
    [
      "C:\\Data\\download-archive",
      "C:\\Data\\download-archive\\watchlist-f1.txt",
      "C:\\Data\\download-archive\\yt-dlp.txt",
    ],
    [
      "/data/download-archive",
      "/data/download-archive/watchlist-f1.txt",
      "/data/download-archive/yt-dlp.txt",
    ],
  ])("joins paths in %s with its own separator", async (folder, follow, ytDlp) => {
    archiveDir = folder;
    expect(await watchlistArchivePath("f1")).toBe(follow);
    expect(await ytDlpArchivePath()).toBe(ytDlp);
  });
});
