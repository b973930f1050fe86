// @vitest-environment jsdom (an Instagram link's check reads the service's answer with DOMParser)
import { resetAppPathsForTest } from "../core/commands";
import { useSettingsStore } from "../core/settings";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { fakeShellProcesses } from "../test/fakeTools";
import { resetStores } from "../test/stores";
import { checkUrlSupport, listPlaylist } from "./linkCheck";
import type { ToolRunResult } from "./types";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  resetAppPathsForTest();
  resetStores(useSettingsStore);
  host.on("resolve_app_bin_tool", () => "/data/bin/yt-dlp");
});

afterEach(() => host.dispose());

const answer = (result: ToolRunResult | string) =>
  host.on("run_app_bin_tool", () => {
    if (typeof result === "string") throw result;
    return result;
  });

describe("checkUrlSupport", () => {
  it.each<[string, ToolRunResult | string, string]>([
    ["an id printed", { code: 0, stdout: "abc\n", stderr: "" }, "supported"],
    ["exit 0 without an id", { code: 0, stdout: " \n", stderr: "" }, "unknown"],
    [
      "no extractor",
      { code: 1, stdout: "", stderr: "ERROR: Unsupported URL: https://example.com/" },
      "unsupported",
    ],
    ["another failure", { code: 1, stdout: "", stderr: "ERROR: HTTP Error 500" }, "unknown"],
    ["the run timed out", "Timed out after 20000ms", "unknown"],
  ])("%s", async (_case, result, expected) => {
    answer(result);
    expect(await checkUrlSupport("https://example.com/v")).toBe(expected);
  });

  it("runs the link check with the cookies file, the yt-dlp environment and 20 s", async () => {
    useSettingsStore.getState().setSettings({ cookiesFilePath: " /home/u/cookies.txt " });
    answer({ code: 0, stdout: "x", stderr: "" });
    await checkUrlSupport("https://example.com/v");
    expect(host.callsOf("run_app_bin_tool")).toEqual([
      {
        binaryName: "yt-dlp",
        args: [
          "--skip-download",
          "--no-playlist",
          "--flat-playlist",
          "--print",
          "%(id)s",
          "https://example.com/v",
          "--cookies",
          "/home/u/cookies.txt",
        ],
        env: { PYTHONIOENCODING: "utf-8", PYTHONUTF8: "1", LANG: "C.UTF-8", LC_ALL: "C.UTF-8" },
        timeoutMs: 20000,
      },
    ]);
  });

  it("refuses links that are not web links without running yt-dlp", async () => {
    expect(await checkUrlSupport("file:///etc/passwd")).toBe("unsupported");
    expect(await checkUrlSupport("-o/tmp/x https://example.com")).toBe("unsupported");
    expect(host.callsOf("run_app_bin_tool")).toEqual([]);
  });

  it("asks the download service about an Instagram link instead of yt-dlp", async () => {
    const block = `<div class="download-items"><a href="https://cdn.example/a.jpg">x</a></div>`;
    host.on("post_form_for_text", () => block);
    expect(await checkUrlSupport("https://www.instagram.com/p/ABC/")).toBe("supported");
    host.on("post_form_for_text", () => {
      throw "HTTP 503 Service Unavailable: https://api.downloadgram.org/media";
    });
    expect(await checkUrlSupport("https://www.instagram.com/p/ABC/")).toBe("unknown");
    expect(host.callsOf("run_app_bin_tool")).toEqual([]);
  });

  it("goes through the system copy when the bin folder has none", async () => {
    host.on("resolve_app_bin_tool", () => null);
    const processes = fakeShellProcesses(host, (process) =>
      setTimeout(() => {
        process.out("abc\n");
        process.close(0);
      }),
    );
    expect(await checkUrlSupport("https://example.com/v")).toBe("supported");
    expect(processes[0].program).toBe("yt-dlp");
  });
});

describe("listPlaylist", () => {
  const url = "https://example.com/list";

  it("lists entries with the cache folder in front and a 120 s bound", async () => {
    answer({
      code: 0,
      stdout: `${JSON.stringify([1, "a", "First", "NA", 12])}\r\n${JSON.stringify([2, "b", "Second", "https://x.test/b", "NA"])}\n`,
      stderr: "",
    });
    const listing = await listPlaylist(url);
    expect(listing).toEqual({
      entries: [
        { key: "a:1", id: "a", index: 1, title: "First", url, durationSeconds: 12 },
        { key: "b:2", id: "b", index: 2, title: "Second", url: "https://x.test/b" },
      ],
      count: 2,
      truncated: false,
    });
    const [call] = host.callsOf("run_app_bin_tool");
    expect((call.args as string[]).slice(0, 3)).toEqual([
      "--cache-dir",
      `${host.root}/cache/yt-dlp`,
      "--flat-playlist",
    ]);
    expect(call.timeoutMs).toBe(120000);
  });

  it.each<[string, ToolRunResult | string, string]>([
    [
      "yt-dlp's error",
      { code: 1, stdout: "out", stderr: "  ERROR: private list \n" },
      "ERROR: private list",
    ],
    ["standard output", { code: 2, stdout: " only out ", stderr: "" }, "only out"],
    ["the exit code", { code: 2, stdout: "", stderr: "" }, "yt-dlp exited with code 2"],
    [
      "no entries",
      { code: 0, stdout: `${JSON.stringify(["NA", "NA", "NA", "NA", "NA"])}\n`, stderr: "" },
      "No playlist items found. The list may be private (try cookies.txt) or empty.",
    ],
    ["the run's failure", "Timed out after 120000ms", "Timed out after 120000ms"],
  ])("fails with %s", async (_case, result, message) => {
    answer(result);
    await expect(listPlaylist(url)).rejects.toThrow(message);
  });

  it("lists without the cache folder when the folders cannot be had", async () => {
    host.on("resolve_app_paths", () => {
      throw "Failed to resolve app data dir";
    });
    host.on("resolve_app_bin_tool", () => null);
    const processes = fakeShellProcesses(host, (process) =>
      setTimeout(() => {
        process.out(`${JSON.stringify([1, "a", "A", "NA", "NA"])}\n`);
        process.close(0);
      }),
    );
    expect((await listPlaylist(url)).count).toBe(1);
    expect(processes[0].args[0]).toBe("--flat-playlist");
  });
});
