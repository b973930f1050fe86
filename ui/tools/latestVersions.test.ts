import { useLogsStore } from "../core/logs";
import { resetStores } from "../test/stores";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import {
  fetchLatestAria2Version,
  fetchLatestDenoVersion,
  fetchLatestFfmpegVersion,
  fetchLatestYtDlpVersion,
  latestSourceFor,
} from "./latestVersions";

let host: FakeHost;
let requests: { url: string; accept: string | null }[];

/** The page's own fetch, answering each address from `bodies` (a number is a status). */
function stubFetch(bodies: Record<string, string | number | "hang">): void {
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    requests.push({ url, accept: new Headers(init.headers).get("Accept") });
    const body = bodies[url];
    if (body === "hang")
      return new Promise((_resolve, reject) =>
        init.signal?.addEventListener("abort", () =>
          reject(new DOMException("The operation was aborted.", "AbortError")),
        ),
      );
    if (typeof body === "number") return Promise.resolve(new Response("", { status: body }));
    if (body === undefined) return Promise.reject(new TypeError("Load failed"));
    return Promise.resolve(new Response(body, { status: 200 }));
  });
}

const warnings = () =>
  useLogsStore
    .getState()
    .logs.filter((entry) => entry.level === "warn")
    .map((entry) => entry.message);

beforeEach(() => {
  host = installFakeHost();
  requests = [];
  resetStores(useLogsStore);
  stubFetch({});
});

afterEach(() => {
  host.dispose();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("latest-version lookups", () => {
  it("logs the call and takes the host's trimmed answer without asking the source", async () => {
    host.on("fetch_latest_ytdlp_version", () => " 2025.01.15\n");
    await expect(fetchLatestYtDlpVersion("Nightly")).resolves.toBe("2025.01.15");
    expect(host.callsOf("fetch_latest_ytdlp_version")).toEqual([{ channel: "Nightly" }]);
    expect(useLogsStore.getState().logs).toMatchObject([
      {
        level: "command",
        message: "Checking latest yt-dlp version (Nightly)...",
        command: 'invoke("fetch_latest_ytdlp_version", { channel: "Nightly" })',
      },
    ]);
    expect(requests).toEqual([]);
  });

  it("answers nothing for an empty host answer, without a fallback", async () => {
    host.on("fetch_latest_deno_version", () => "");
    await expect(fetchLatestDenoVersion()).resolves.toBeNull();
    expect(requests).toEqual([]);
    expect(useLogsStore.getState().logs[0]).toMatchObject({
      message: "Checking latest deno version...",
      command: 'invoke("fetch_latest_deno_version")',
    });
  });

  it.each([
    [
      "aria2 tag with a capitalised prefix",
      fetchLatestAria2Version,
      latestSourceFor("aria2", "stable"),
      '{"tag_name":"Release-1.37.0"}',
      "1.37.0",
    ],
    [
      "yt-dlp tag with two leading v",
      () => fetchLatestYtDlpVersion(),
      latestSourceFor("yt-dlp", "stable"),
      '{"tag_name":"vv1.2"}',
      "v1.2",
    ],
    [
      "yt-dlp nightly track",
      () => fetchLatestYtDlpVersion("nightly"),
      latestSourceFor("yt-dlp", "nightly"),
      '{"tag_name":"V2025.02.01.232720"}',
      "2025.02.01.232720",
    ],
    [
      "deno file with a v and a line break",
      fetchLatestDenoVersion,
      latestSourceFor("deno", "stable"),
      "v2.1.4\n",
      "2.1.4",
    ],
    [
      "ffmpeg file of several words",
      () => fetchLatestFfmpegVersion("stable"),
      latestSourceFor("ffmpeg", "stable"),
      "v7.1.1 released today",
      "7.1.1",
    ],
  ])(
    "falls back to the source when the host fails: %s",
    async (_case, lookup, source, body, want) => {
      for (const cmd of [
        "fetch_latest_ytdlp_version",
        "fetch_latest_ffmpeg_version",
        "fetch_latest_aria2_version",
        "fetch_latest_deno_version",
      ])
        host.on(cmd, () => {
          throw "error sending request";
        });
      stubFetch({ [source]: body });
      await expect(lookup()).resolves.toBe(want);
      expect(requests.map((request) => request.url)).toEqual([source]);
      expect(warnings()).toEqual([
        expect.stringMatching(/ latest version check failed: error sending request$/),
      ]);
    },
  );

  it("sends the Accept header of each kind of source", async () => {
    host.on("fetch_latest_ffmpeg_version", () => {
      throw "down";
    });
    host.on("fetch_latest_aria2_version", () => {
      throw "down";
    });
    stubFetch({
      [latestSourceFor("ffmpeg", "nightly")]: "2025-03-31-git-35c091f4b7",
      [latestSourceFor("aria2", "stable")]: '{"tag_name":"release-1.37.0"}',
    });
    await expect(fetchLatestFfmpegVersion("nightly")).resolves.toBe("2025-03-31-git-35c091f4b7");
    await expect(fetchLatestAria2Version()).resolves.toBe("1.37.0");
    expect(requests.map((request) => request.accept)).toEqual([
      "text/plain,*/*",
      "application/vnd.github+json",
    ]);
  });

  it.each([
    [
      "rate limited on both paths",
      403,
      [
        "yt-dlp latest version check failed: HTTP 403 Forbidden",
        "yt-dlp latest version fallback failed: Error: HTTP 403",
      ],
    ],
    [
      "release without a tag",
      '{"tag_name":null}',
      [
        "yt-dlp latest version check failed: HTTP 403 Forbidden",
        "Latest yt-dlp version not found in GitHub response",
      ],
    ],
    [
      "a body that is not JSON",
      "<html>",
      [
        "yt-dlp latest version check failed: HTTP 403 Forbidden",
        expect.stringMatching(/^yt-dlp latest version fallback failed: SyntaxError: /),
      ],
    ],
  ])("answers nothing and logs why: %s", async (_case, body, logged) => {
    host.on("fetch_latest_ytdlp_version", () => {
      throw "HTTP 403 Forbidden";
    });
    stubFetch({ [latestSourceFor("yt-dlp", "stable")]: body });
    await expect(fetchLatestYtDlpVersion()).resolves.toBeNull();
    expect(warnings()).toEqual(logged);
  });

  it("answers nothing for a blank version file", async () => {
    host.on("fetch_latest_ffmpeg_version", () => {
      throw "Empty response";
    });
    stubFetch({ [latestSourceFor("ffmpeg", "stable")]: "  \n\n" });
    await expect(fetchLatestFfmpegVersion()).resolves.toBeNull();
    expect(warnings()).toEqual([
      "ffmpeg latest version check failed: Empty response",
      "Latest ffmpeg version not found in response",
    ]);
  });

  it("gives up on a source that never answers after ten seconds", async () => {
    vi.useFakeTimers();
    host.on("fetch_latest_deno_version", () => {
      throw "operation timed out";
    });
    stubFetch({ [latestSourceFor("deno", "stable")]: "hang" });
    let answer: string | null | undefined;
    void fetchLatestDenoVersion().then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBeNull();
    expect(warnings()[1]).toMatch(/^deno latest version fallback failed: AbortError: /);
  });
});
