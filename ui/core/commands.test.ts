import { gzipSync } from "node:zlib";
import { setTransport } from "./bridge";
import {
  compareVersionParts,
  fetchGitHubJson,
  fetchTextWithTimeout,
  generateId,
  getAppPaths,
  isNewerVersion,
  parseVersionParts,
  readTextFile,
  resetAppPathsForTest,
} from "./commands";

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("application folders", () => {
  it("asks the host once and keeps a failure for the rest of the run", async () => {
    resetAppPathsForTest();
    const calls: string[] = [];
    setTransport(async (cmd) => {
      calls.push(cmd);
      throw "Failed to resolve AppData: gone";
    });
    await expect(getAppPaths()).rejects.toBe("Failed to resolve AppData: gone");
    await expect(getAppPaths()).rejects.toBe("Failed to resolve AppData: gone");
    expect(calls).toEqual(["resolve_app_paths"]);
  });
});

describe("versions", () => {
  it.each([
    ["yt-dlp 2024.03.10", [2024, 3, 10]],
    ["2024-03-10", [2024, 3, 10]],
    ["build 20240310", [2024, 3, 10]],
    ["1.2.3-beta", [1, 2, 3]],
    ["7", null],
    ["build 202403101", null],
  ])("reads the parts of %j", (text, parts) => {
    expect(parseVersionParts(text)).toEqual(parts);
  });

  it("counts missing positions as zero", () => {
    expect(compareVersionParts([1, 2], [1, 2, 0])).toBe(0);
    expect(compareVersionParts([1, 3], [1, 2, 9])).toBe(1);
  });

  it.each([
    ["7.1", "7.1.1", true],
    ["7.1.1", "7.1", false],
    ["2024.03.10", "2024.3.10", false],
    [" 1.0 ", "1.0", false],
    ["2024-03-10-git-abc", "2024-03-10-git-def", true],
    ["2024-03-10", "2024-03-10-git-def", false],
    ["", "1.0", undefined],
    ["1.0", undefined, undefined],
    ["unknown", "1.0", true],
    ["1.0", "latest", undefined],
  ])("isNewerVersion(%j, %j) is %j", (current, latest, expected) => {
    expect(isNewerVersion(current, latest)).toBe(expected);
  });
});

describe("web fetches", () => {
  it("gives up after the time limit with the cancellation error", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) =>
          init.signal?.addEventListener("abort", () =>
            reject(new DOMException("aborted", "AbortError")),
          ),
        ),
    );
    const result = fetchTextWithTimeout("https://example.test/v.txt");
    const check = expect(result).rejects.toMatchObject({ name: "AbortError" });
    await vi.advanceTimersByTimeAsync(10_000);
    await check;
  });

  it("fails with the status of an unsuccessful answer and sends the GitHub accept header", async () => {
    const seen: string[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      seen.push(new Headers(init.headers).get("Accept") ?? "");
      return new Response("nope", { status: 404 });
    });
    await expect(fetchGitHubJson("https://api.example.test/releases/latest")).rejects.toThrow(
      "HTTP 404",
    );
    expect(seen).toEqual(["application/vnd.github+json"]);
  });
});

describe("ids", () => {
  it("falls back to a time and random id that differs within one millisecond", () => {
    vi.stubGlobal("crypto", {});
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const a = generateId();
    const b = generateId();
    expect(a).toMatch(/^[0-9a-z]+-[0-9a-z]+$/);
    expect(a.split("-")[0]).toBe((1_700_000_000_000).toString(36));
    expect(a).not.toBe(b);
    vi.restoreAllMocks();
  });

  it("uses a version 4 UUID where the page offers one", () => {
    expect(generateId()).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });
});

describe("text files", () => {
  const text = '["café 東京"]';
  const bytes = new TextEncoder().encode(text);
  const address = "app://localhost/read/0123456789abcdef0123456789abcdef";

  function hostAnswering(reply: unknown) {
    const calls: Array<[string, Record<string, unknown>]> = [];
    setTransport(async (cmd, args) => {
      calls.push([cmd, args]);
      return reply;
    });
    return calls;
  }

  it("asks for a text by address and takes a short one from the reply", async () => {
    const calls = hostAnswering({ text });
    expect(await readTextFile("/state/settings.json", "v1")).toBe(text);
    expect(calls).toEqual([
      ["read_text_file", { path: "/state/settings.json", version: "v1", byAddress: true }],
    ]);
  });

  it("fetches a long text once from its address and unpacks it", async () => {
    hostAnswering({ address, bytes: bytes.length });
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(gzipSync(bytes));
    });
    expect(await readTextFile("/state/history.json")).toBe(text);
    expect(fetched).toEqual([address]);
  });

  // None of these may read as "Failed to read file", which the loader takes for a damaged file
  // and sets aside.
  it.each([
    ["a text cut short", () => new Response(gzipSync(bytes.slice(0, 5))), "5 of 16 bytes arrived"],
    ["a damaged packing", () => new Response(gzipSync(bytes).subarray(0, 20)), /./],
    ["a refused fetch", () => Promise.reject(new TypeError("Load failed")), "Load failed"],
    ["a status other than 200", () => new Response("", { status: 404 }), "status 404"],
  ])("refuses %s", async (_label, answer, reason) => {
    hostAnswering({ address, bytes: bytes.length });
    vi.stubGlobal("fetch", answer);
    const failure = readTextFile("/state/history.json").catch((error: unknown) => error);
    const prefix = "Could not take the text of /state/history.json from the host: ";
    const text = String(await failure);
    expect(text.startsWith(prefix)).toBe(true);
    expect(text.slice(prefix.length)).toMatch(reason);
  });
});
