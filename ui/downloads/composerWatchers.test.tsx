import { act, renderHook } from "@testing-library/react";
import { useSettingsStore } from "../core/settings";
import type { PlaylistListing, UrlSupport } from "../engine/types";
import { resetStores } from "../test/stores";
import { initialComposeState, type ComposeState, type LinkPreview } from "./composeState";
import {
  useAutoPaste,
  useLinkStatus,
  usePlaylistWatcher,
  usePreviewWatcher,
} from "./composerWatchers";

const KNOWN = "https://www.youtube.com/watch?v=abc";
const OTHER = "https://media.example.org/clip";

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  resetStores(useSettingsStore);
});
afterEach(() => vi.useRealTimers());

describe("link status", () => {
  it("checks a known site after 120 ms and answers the same link again from the cache", async () => {
    const check = vi.fn(async (): Promise<UrlSupport> => "supported");
    const { result, rerender } = renderHook(({ link }) => useLinkStatus(link, check), {
      initialProps: { link: KNOWN },
    });
    expect(result.current).toMatchObject({
      result: "supported",
      pending: true,
      verified: false,
      host: "youtube.com",
    });
    await advance(119);
    expect(check).not.toHaveBeenCalled();
    await advance(1);
    expect(check).toHaveBeenCalledWith(KNOWN);
    expect(result.current).toMatchObject({ result: "supported", pending: false, verified: true });

    rerender({ link: OTHER });
    rerender({ link: KNOWN });
    expect(result.current).toMatchObject({ url: KNOWN, pending: false, verified: true });
    await advance(1000);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("waits 180 ms for an unknown host, and a change before then cancels the check", async () => {
    const check = vi.fn(async (): Promise<UrlSupport> => "unknown");
    const { rerender } = renderHook(({ link }) => useLinkStatus(link, check), {
      initialProps: { link: OTHER },
    });
    await advance(179);
    rerender({ link: `${OTHER}2` });
    await advance(179);
    expect(check).not.toHaveBeenCalled();
    await advance(1);
    expect(check.mock.calls).toEqual([[`${OTHER}2`]]);
  });

  it("never checks text that is not a web link", async () => {
    const check = vi.fn(async (): Promise<UrlSupport> => "supported");
    const { result } = renderHook(() => useLinkStatus("ftp://youtube.com/x", check));
    await advance(1000);
    expect(check).not.toHaveBeenCalled();
    expect(result.current).toMatchObject({
      result: "unsupported",
      pending: false,
      verified: false,
    });
  });

  it("drops the answer about an old link and shares a check still running", async () => {
    const answers = new Map([
      [KNOWN, deferred<UrlSupport>()],
      [OTHER, deferred<UrlSupport>()],
    ]);
    const check = vi.fn((url: string) => answers.get(url)!.promise);
    const { result, rerender } = renderHook(({ link }) => useLinkStatus(link, check), {
      initialProps: { link: KNOWN },
    });
    await advance(120);
    rerender({ link: OTHER });
    await advance(180);
    rerender({ link: KNOWN });
    await advance(120);
    // The first check of KNOWN is still running: no second yt-dlp run for it.
    expect(check.mock.calls).toEqual([[KNOWN], [OTHER]]);
    rerender({ link: OTHER });
    await act(async () => answers.get(KNOWN)!.resolve("unsupported"));
    expect(result.current).toMatchObject({ url: OTHER, pending: true });
    await act(async () => answers.get(OTHER)!.resolve("supported"));
    // The answer came for an older change of the box; the pending delay then takes it from the
    // cache instead of checking the link once more.
    expect(result.current).toMatchObject({ url: OTHER, pending: true });
    await advance(180);
    expect(result.current).toMatchObject({ url: OTHER, result: "supported", verified: true });
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("shows a failed check as unknown and tries again next time", async () => {
    const check = vi.fn(async (): Promise<UrlSupport> => {
      throw new Error("boom");
    });
    const { result, rerender } = renderHook(({ link }) => useLinkStatus(link, check), {
      initialProps: { link: OTHER },
    });
    await advance(180);
    expect(result.current).toMatchObject({ result: "unknown", verified: true, pending: false });
    rerender({ link: "" });
    expect(result.current).toBeUndefined();
    rerender({ link: OTHER });
    await advance(180);
    expect(check).toHaveBeenCalledTimes(2);
  });
});

// ---- preview and listing ----------------------------------------------------------------

function composeHarness() {
  let state: ComposeState = { ...initialComposeState };
  const apply = (fields: Partial<ComposeState>) => {
    state = { ...state, ...fields };
  };
  return { apply, get: () => state };
}

const preview = (title: string): LinkPreview => ({ title, thumbnailUrl: "" });

describe("metadata preview", () => {
  it("probes once for the final text of quick edits, then serves it from the cache", async () => {
    const probe = vi.fn(async (url: string) => preview(`title of ${url}`));
    const compose = composeHarness();
    const { rerender } = renderHook(
      ({ link }) =>
        usePreviewWatcher({
          link,
          instagramEngine: "downloadgram",
          preferSingleVideo: false,
          probe,
          apply: compose.apply,
        }),
      { initialProps: { link: "https://x.org/a" } },
    );
    expect(compose.get().urlPreviewStatus).toBe("loading");
    await advance(300);
    rerender({ link: "https://x.org/ab" });
    await advance(300);
    rerender({ link: "https://x.org/abc" });
    await advance(320);
    expect(probe.mock.calls).toEqual([["https://x.org/abc"]]);
    expect(compose.get()).toMatchObject({
      urlPreviewStatus: "ready",
      urlPreview: { title: "title of https://x.org/abc" },
    });

    rerender({ link: "" });
    expect(compose.get()).toMatchObject({ urlPreviewStatus: "idle", urlPreview: undefined });
    rerender({ link: "https://x.org/abc" });
    expect(compose.get().urlPreviewStatus).toBe("ready");
    await advance(1000);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a playlist link", "https://www.youtube.com/playlist?list=PL1"],
    ["a direct image", "https://x.org/a.png"],
    ["text that is no web link", "hello there"],
  ])("shows no preview for %s", async (_case, link) => {
    const probe = vi.fn(async () => preview("x"));
    const compose = composeHarness();
    renderHook(() =>
      usePreviewWatcher({
        link,
        instagramEngine: "downloadgram",
        preferSingleVideo: false,
        probe,
        apply: compose.apply,
      }),
    );
    await advance(1000);
    expect(probe).not.toHaveBeenCalled();
    expect(compose.get().urlPreviewStatus).toBe("idle");
  });

  it("shows a failure without its Error: prefix, cut, with the cookies path hidden", async () => {
    useSettingsStore.getState().updateSettings({ cookiesFilePath: "/home/u/secret cookies.txt" });
    const long = `ERROR:   [generic] cannot read /home/u/secret cookies.txt ${"x".repeat(400)}`;
    const compose = composeHarness();
    renderHook(() =>
      usePreviewWatcher({
        link: OTHER,
        instagramEngine: "downloadgram",
        preferSingleVideo: false,
        probe: () => Promise.reject(long),
        apply: compose.apply,
      }),
    );
    await advance(320);
    const error = compose.get().urlPreviewError!;
    expect(compose.get().urlPreviewStatus).toBe("error");
    expect(error.startsWith("[generic] cannot read (path redacted) x")).toBe(true);
    expect(error).toHaveLength(220);
  });

  it("keeps an Instagram post's summary on the web path", async () => {
    const probe = async () => ({
      ...preview("post"),
      mediaCollectionSummary: { totalItems: 2, imageCount: 2, videoCount: 0, kind: "carousel" },
    });
    const compose = composeHarness();
    renderHook(() =>
      usePreviewWatcher({
        link: "https://www.instagram.com/p/x/",
        instagramEngine: "downloadgram",
        preferSingleVideo: false,
        probe,
        apply: compose.apply,
      }),
    );
    await advance(320);
    expect(compose.get().instagramMediaSummary).toMatchObject({
      kind: "carousel",
      itemCount: 2,
      isImageOnly: true,
    });
  });
});

describe("playlist listing", () => {
  const PLAYLIST = "https://www.youtube.com/watch?v=abc&list=PL1";
  const listing: PlaylistListing = {
    entries: [
      { key: "a:1", id: "a", index: 1, title: "A", url: "https://www.youtube.com/watch?v=a" },
      { key: "b:2", id: "b", index: 2, title: "B", url: "https://www.youtube.com/watch?v=b" },
    ],
    count: 2,
    truncated: true,
  };

  it("lists 360 ms after the last change with every entry picked", async () => {
    const list = vi.fn(async () => listing);
    const compose = composeHarness();
    const { rerender } = renderHook(
      ({ link, single }) =>
        usePlaylistWatcher({
          link,
          cookiesFilePath: "",
          preferSingleVideo: single,
          list,
          apply: compose.apply,
        }),
      { initialProps: { link: PLAYLIST, single: false } },
    );
    expect(compose.get().playlistStatus).toBe("loading");
    await advance(359);
    expect(list).not.toHaveBeenCalled();
    await advance(1);
    expect(compose.get()).toMatchObject({
      playlistStatus: "ready",
      playlistTruncated: true,
      playlistEntries: listing.entries,
    });
    expect([...compose.get().playlistSelectedKeys]).toEqual(["a:1", "b:2"]);

    rerender({ link: PLAYLIST, single: true });
    expect(compose.get()).toMatchObject({
      playlistStatus: "ready",
      playlistEntries: listing.entries,
    });
    rerender({ link: "https://x.org/v", single: false });
    expect(compose.get()).toMatchObject({ playlistStatus: "idle", playlistEntries: [] });
  });

  it("reports a failed listing and ignores the answer for an older link", async () => {
    const first = deferred<PlaylistListing>();
    const list = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockRejectedValueOnce(new Error("Error: This playlist is private"));
    const compose = composeHarness();
    const { rerender } = renderHook(
      ({ link }) =>
        usePlaylistWatcher({
          link,
          cookiesFilePath: "",
          preferSingleVideo: false,
          list,
          apply: compose.apply,
        }),
      { initialProps: { link: PLAYLIST } },
    );
    await advance(360);
    rerender({ link: `${PLAYLIST}2` });
    await advance(360);
    await act(async () => first.resolve(listing));
    expect(compose.get()).toMatchObject({
      playlistStatus: "error",
      playlistError: "This playlist is private",
      playlistEntries: [],
    });
  });
});

describe("auto-paste", () => {
  function autoPaste(initial: { enabled: boolean; clipboard: string; known?: string[] }) {
    let clipboard = initial.clipboard;
    const read = vi.fn(async () => clipboard);
    // The clipboard's change reports, as the host gives them.
    const watching = new Set<() => void>();
    const watch = vi.fn((onChange: () => void) => {
      watching.add(onChange);
      return () => watching.delete(onChange);
    });
    let url = "";
    const setUrl = vi.fn((value: string) => {
      url = value;
    });
    const known = new Set(initial.known ?? []);
    const hook = renderHook(
      ({ enabled }) =>
        useAutoPaste({
          enabled,
          url,
          setUrl,
          read,
          watch,
          shouldAutoPasteUrl: (link) => !known.has(link),
          triggers: [],
        }),
      { initialProps: { enabled: initial.enabled } },
    );
    return {
      ...hook,
      read,
      setUrl,
      watching,
      copy: async (text: string) => {
        clipboard = text;
        watching.forEach((onChange) => onChange());
        await advance(0);
      },
      clearBox: () => {
        url = "";
        hook.rerender({ enabled: true });
      },
      typeInBox: (text: string) => {
        url = text;
        hook.rerender({ enabled: true });
      },
    };
  }

  function showPage(visible: boolean) {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue(visible ? "visible" : "hidden");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
  }

  afterEach(() => vi.restoreAllMocks());

  it("fills an empty box with a copied link, once per link", async () => {
    const run = autoPaste({ enabled: true, clipboard: "watch this: https://youtu.be/abc." });
    await advance(0);
    expect(run.setUrl.mock.calls).toEqual([["https://youtu.be/abc"]]);
    run.clearBox();
    await run.copy("watch this: https://youtu.be/abc.");
    expect(run.setUrl).toHaveBeenCalledTimes(1);
    await run.copy("https://youtu.be/other");
    expect(run.setUrl).toHaveBeenLastCalledWith("https://youtu.be/other");
  });

  it("pastes a link copied while the box held text once the box is emptied", async () => {
    const run = autoPaste({ enabled: true, clipboard: "no link here" });
    await advance(0);
    run.typeInBox("https://youtu.be/typed");
    await run.copy("https://youtu.be/abc");
    expect(run.setUrl).not.toHaveBeenCalled();

    run.clearBox();
    await advance(0);
    expect(run.setUrl.mock.calls).toEqual([["https://youtu.be/abc"]]);
    // Emptied again, the box does not take the same link a second time.
    run.typeInBox("x");
    run.clearBox();
    await advance(0);
    expect(run.setUrl).toHaveBeenCalledTimes(1);
    // Staying empty is no reason to read again.
    const reads = run.read.mock.calls.length;
    run.clearBox();
    await advance(0);
    expect(run.read).toHaveBeenCalledTimes(reads);
  });

  it("reads the clipboard only when it changes, never on a clock", async () => {
    const run = autoPaste({ enabled: true, clipboard: "no link here" });
    await advance(0);
    expect(run.read).toHaveBeenCalledTimes(1);
    await advance(60_000);
    expect(run.read).toHaveBeenCalledTimes(1);
    await run.copy("https://youtu.be/abc");
    expect(run.read).toHaveBeenCalledTimes(2);
    expect(run.setUrl).toHaveBeenLastCalledWith("https://youtu.be/abc");
  });

  it("neither reads nor waits for changes while the page is hidden, and looks once when shown", async () => {
    const run = autoPaste({ enabled: true, clipboard: "no link here" });
    await advance(0);
    showPage(false);
    expect(run.watching.size).toBe(0);
    await advance(60_000);
    expect(run.read).toHaveBeenCalledTimes(1);
    showPage(true);
    await advance(0);
    expect(run.read).toHaveBeenCalledTimes(2);
    expect(run.watching.size).toBe(1);
  });

  it("does nothing before it is enabled, while the box holds text, or for a known link", async () => {
    const run = autoPaste({
      enabled: false,
      clipboard: "https://youtu.be/abc",
      known: ["https://youtu.be/known"],
    });
    await advance(2000);
    expect(run.read).not.toHaveBeenCalled();
    expect(run.watching.size).toBe(0);
    run.typeInBox("typing");
    await run.copy("https://youtu.be/known");
    expect(run.read).not.toHaveBeenCalled();
    run.clearBox();
    await advance(0);
    expect(run.read).toHaveBeenCalled();
    await run.copy("https://youtu.be/known");
    expect(run.setUrl).not.toHaveBeenCalled();
  });
});
