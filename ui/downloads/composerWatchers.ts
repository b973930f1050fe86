// The composer's watchers: each one waits for a pause in typing before it starts tool work, drops
// its delay when the input changes, and applies a result only while its sequence number is the
// newest, so a slow answer about an old link never replaces what the current link shows.

import { useCallback, useEffect, useRef, useState } from "react";
import type { ClipboardWatch } from "../core/clipboardWatch";
import { errorMessage } from "../core/commands";
import { useSettingsStore } from "../core/settings";
import { redactSecrets } from "../engine/commandBuilder";
import {
  classifyUrlHost,
  extractSupportedUrl,
  hostKey,
  isImageUrl,
  isPlaylistUrl,
} from "../engine/links";
import type { PlaylistListing, UrlSupport } from "../engine/types";
import type { ComposeState, LinkPreview } from "./composeState";
import { normalizeUrlForCompare } from "./displayFormat";
import type { LinkStatus } from "./linkStatus";
import { isInstagramUrl, summarizeInstagramCollection } from "../engine/instagram";

export const CHECK_DELAY_SUPPORTED_MS = 120;
export const CHECK_DELAY_UNKNOWN_MS = 180;
export const PREVIEW_DELAY_MS = 320;
export const PLAYLIST_DELAY_MS = 360;
/** How often auto-paste looks at the clipboard where the desktop does not report its changes. */
export const AUTO_PASTE_INTERVAL_MS = 750;

/**
 * Runs `work` once per key at a time: a second request for a key whose run has not ended yet
 * shares that run instead of starting the tool again.
 */
function shared<T>(running: Map<string, Promise<T>>, key: string, work: () => Promise<T>) {
  let run = running.get(key);
  if (!run) {
    run = work();
    running.set(key, run);
    const forget = () => running.delete(key);
    run.then(forget, forget);
  }
  return run;
}

/**
 * A tool failure as the screen shows it: without a leading "Error:", cut to `limit` characters.
 * yt-dlp quotes the cookies file in some failures, so its path never reaches the screen.
 */
export function failureText(error: unknown, limit: number): string {
  const cookiesPath = useSettingsStore.getState().settings.cookiesFilePath;
  return redactSecrets(errorMessage(error), cookiesPath)
    .replace(/^error:\s*/i, "")
    .slice(0, limit);
}

// ---- link status ---------------------------------------------------------------------------

/** The status of the trimmed link, with a cache of finished yt-dlp checks for the composer's life. */
export function useLinkStatus(
  link: string,
  checkUrlSupport: (url: string) => Promise<UrlSupport>,
): LinkStatus | undefined {
  const [status, setStatus] = useState<LinkStatus>();
  const cache = useRef(new Map<string, UrlSupport>());
  const running = useRef(new Map<string, Promise<UrlSupport>>());
  const sequence = useRef(0);
  const check = useRef(checkUrlSupport);
  check.current = checkUrlSupport;

  useEffect(() => {
    const number = ++sequence.current;
    if (!link) {
      setStatus(undefined);
      return;
    }
    const base = { url: link, host: hostKey(link) };
    const cached = cache.current.get(link);
    if (cached) {
      setStatus({ ...base, result: cached, pending: false, verified: true });
      return;
    }
    const quick = classifyUrlHost(link);
    if (quick === "unsupported") {
      setStatus({ ...base, result: quick, pending: false, verified: false });
      return;
    }
    setStatus({ ...base, result: quick, pending: true, verified: false });
    const timer = setTimeout(
      () => {
        // A check that ended while this delay ran (one started for the same link earlier)
        // already answered; the link is not checked twice.
        const known = cache.current.get(link);
        const answer = known
          ? Promise.resolve(known)
          : shared(running.current, link, () => check.current(link));
        answer.then(
          (result) => {
            cache.current.set(link, result);
            if (sequence.current === number)
              setStatus({ ...base, result, pending: false, verified: true });
          },
          () => {
            if (sequence.current === number)
              setStatus({ ...base, result: "unknown", pending: false, verified: true });
          },
        );
      },
      quick === "supported" ? CHECK_DELAY_SUPPORTED_MS : CHECK_DELAY_UNKNOWN_MS,
    );
    return () => clearTimeout(timer);
  }, [link]);

  return status;
}

// ---- metadata preview ----------------------------------------------------------------------

type PreviewFields = Pick<
  ComposeState,
  "urlPreviewStatus" | "urlPreview" | "urlPreviewError" | "instagramMediaSummary"
>;

export interface PreviewWatch {
  link: string;
  instagramEngine: string;
  preferSingleVideo: boolean;
  probe: (url: string) => Promise<LinkPreview>;
  /** Lays the preview fields over the compose state; a field set to undefined is cleared. */
  apply: (fields: Partial<PreviewFields>) => void;
}

/** Keeps the compose state's preview in step with the link; previews are cached per link. */
export function usePreviewWatcher({
  link,
  instagramEngine,
  preferSingleVideo,
  probe,
  apply,
}: PreviewWatch): void {
  const cache = useRef(new Map<string, LinkPreview>());
  const running = useRef(new Map<string, Promise<LinkPreview>>());
  const sequence = useRef(0);
  const latest = useRef({ probe, apply });
  latest.current = { probe, apply };

  useEffect(() => {
    const number = ++sequence.current;
    const { apply } = latest.current;
    const instagram = isInstagramUrl(link);
    const webPath = instagram && instagramEngine !== "yt-dlp";
    const summaryOf = (preview: LinkPreview) =>
      webPath ? summarizeInstagramCollection(preview.mediaCollectionSummary) : undefined;
    const idle = (keepSummary: boolean) =>
      apply({
        urlPreviewStatus: "idle",
        urlPreview: undefined,
        urlPreviewError: undefined,
        ...(keepSummary ? {} : { instagramMediaSummary: undefined }),
      });

    if (!link || isImageUrl(link) || (isPlaylistUrl(link) && !preferSingleVideo)) {
      idle(instagram);
      return;
    }
    if (!instagram && classifyUrlHost(link) === "unsupported") {
      idle(false);
      return;
    }
    const key = `${instagramEngine}:${link}`;
    const cached = cache.current.get(key);
    if (cached) {
      apply({
        urlPreviewStatus: "ready",
        urlPreview: cached,
        urlPreviewError: undefined,
        instagramMediaSummary: summaryOf(cached),
      });
      return;
    }
    apply({
      urlPreviewStatus: "loading",
      urlPreview: undefined,
      urlPreviewError: undefined,
      ...(webPath ? {} : { instagramMediaSummary: undefined }),
    });
    const timer = setTimeout(() => {
      const known = cache.current.get(key);
      const answer = known
        ? Promise.resolve(known)
        : shared(running.current, key, () => latest.current.probe(link));
      answer.then(
        (preview) => {
          cache.current.set(key, preview);
          if (sequence.current !== number) return;
          latest.current.apply({
            urlPreviewStatus: "ready",
            urlPreview: preview,
            urlPreviewError: undefined,
            instagramMediaSummary: summaryOf(preview),
          });
        },
        (error) => {
          if (sequence.current !== number) return;
          latest.current.apply({
            urlPreviewStatus: "error",
            urlPreview: undefined,
            urlPreviewError: failureText(error, 220),
            instagramMediaSummary: undefined,
          });
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [link, instagramEngine, preferSingleVideo]);
}

// ---- playlist listing ----------------------------------------------------------------------

type PlaylistFields = Pick<
  ComposeState,
  | "playlistStatus"
  | "playlistEntries"
  | "playlistSelectedKeys"
  | "playlistError"
  | "playlistTruncated"
>;

export interface PlaylistWatch {
  link: string;
  cookiesFilePath: string;
  preferSingleVideo: boolean;
  list: (url: string) => Promise<PlaylistListing>;
  apply: (fields: Partial<PlaylistFields>) => void;
}

const EMPTY_LISTING = {
  playlistEntries: [],
  playlistSelectedKeys: new Set<string>(),
  playlistError: undefined,
  playlistTruncated: false,
} satisfies Partial<PlaylistFields>;

/** Lists a playlist link's entries for the picker, every entry picked at first. */
export function usePlaylistWatcher({
  link,
  cookiesFilePath,
  preferSingleVideo,
  list,
  apply,
}: PlaylistWatch): void {
  const sequence = useRef(0);
  const latest = useRef({ list, apply });
  latest.current = { list, apply };

  useEffect(() => {
    const number = ++sequence.current;
    const { apply } = latest.current;
    const playlist = link !== "" && isPlaylistUrl(link);
    if (!playlist || preferSingleVideo) {
      // With "This video only" chosen the picker gives way to the single-video card; the
      // listing itself stays as it is.
      if (preferSingleVideo && playlist) apply({ playlistStatus: "ready" });
      else apply({ playlistStatus: "idle", ...EMPTY_LISTING });
      return;
    }
    apply({ playlistStatus: "loading", ...EMPTY_LISTING });
    const timer = setTimeout(() => {
      latest.current.list(link).then(
        (listing) => {
          if (sequence.current !== number) return;
          latest.current.apply({
            playlistStatus: "ready",
            playlistEntries: listing.entries,
            playlistSelectedKeys: new Set(listing.entries.map((entry) => entry.key)),
            playlistError: undefined,
            playlistTruncated: listing.truncated,
          });
        },
        (error) => {
          if (sequence.current !== number) return;
          latest.current.apply({
            playlistStatus: "error",
            ...EMPTY_LISTING,
            playlistError: failureText(error, 280),
          });
        },
      );
    }, PLAYLIST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [link, cookiesFilePath, preferSingleVideo]);
}

// ---- auto-paste ----------------------------------------------------------------------------

export interface AutoPasteWatch {
  enabled: boolean;
  url: string;
  setUrl: (url: string) => void;
  read: () => Promise<string>;
  /** Tells of each change of the clipboard. */
  watch: ClipboardWatch;
  shouldAutoPasteUrl: (url: string) => boolean;
  /** Changes of these (the job list, the history) make it look again. */
  triggers: readonly unknown[];
}

/**
 * Fills an empty URL box with a supported link from the clipboard. Answers the handler for the
 * URL box's focus, which looks once more, judging the box by the text the focused field holds.
 */
export function useAutoPaste({
  enabled,
  url,
  setUrl,
  read,
  watch,
  shouldAutoPasteUrl,
  triggers,
}: AutoPasteWatch): (focused?: HTMLInputElement | null) => void {
  const lastKey = useRef("");
  const reading = useRef(false);
  const latest = useRef({ enabled, url, setUrl, read, shouldAutoPasteUrl });
  latest.current = { enabled, url, setUrl, read, shouldAutoPasteUrl };

  const attempt = useCallback((focused?: HTMLInputElement | null) => {
    const boxHoldsText = () =>
      latest.current.url.trim() !== "" || (focused?.value ?? "").trim() !== "";
    // One read at a time: a clipboard owner that is slow to answer must not pile up requests.
    if (!latest.current.enabled || reading.current || boxHoldsText()) return;
    reading.current = true;
    latest.current
      .read()
      .then((text) => {
        const now = latest.current;
        const link = extractSupportedUrl(text);
        if (!now.enabled || !link || !now.shouldAutoPasteUrl(link)) return;
        const key = normalizeUrlForCompare(link);
        if (key === lastKey.current || boxHoldsText()) return;
        lastKey.current = key;
        now.setUrl(link);
      })
      .catch(() => {})
      .finally(() => {
        reading.current = false;
      });
  }, []);

  // The triggers take part only as a reason to look again: the same list while none of them
  // changed, a new one as soon as one did.
  const seenTriggers = useRef(triggers);
  if (
    triggers.length !== seenTriggers.current.length ||
    triggers.some((trigger, i) => !Object.is(trigger, seenTriggers.current[i]))
  )
    seenTriggers.current = triggers;
  const lookAgain = seenTriggers.current;
  useEffect(() => {
    if (enabled) attempt();
  }, [enabled, attempt, lookAgain]);

  // A link copied while the box held text was left alone, and the clipboard tells of changes
  // only: the box becoming empty is the moment to look at it again.
  const empty = url.trim() === "";
  useEffect(() => {
    if (enabled && empty) attempt();
  }, [enabled, empty, attempt]);

  // The clipboard is looked at again when it changes, and only while the page is shown: a
  // hidden window leaves it alone and looks once when it is shown again.
  useEffect(() => {
    if (!enabled) return;
    let stopWatching: (() => void) | undefined;
    const follow = () => {
      stopWatching?.();
      stopWatching = undefined;
      if (document.visibilityState === "visible")
        stopWatching = watch(() => attempt(), AUTO_PASTE_INTERVAL_MS);
    };
    const onVisibility = () => {
      follow();
      if (document.visibilityState === "visible") attempt();
    };
    const onFocus = () => attempt();
    follow();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    return () => {
      stopWatching?.();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
    };
  }, [enabled, attempt, watch]);

  return attempt;
}
