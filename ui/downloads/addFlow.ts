// The add flow of the Downloads screen: what the link box (or the items picked from a playlist)
// and the compose options become in the jobs store. `planAdd` decides everything without touching
// a store, so each rule can be tested on its own; `carryOutAdd` applies a plan through the effects
// it is handed.

import { clipSection, jobMediaFacts } from "../engine/formats";
import {
  UNDOWNLOADABLE_LINK_MESSAGE,
  entryDownloads,
  isDownloadableUrl,
  isImageUrl,
  isPlaylistUrl,
  singleVideoUrl,
} from "../engine/links";
import {
  formatSubtitleLanguages,
  normaliseSubtitlePreferences,
  parseSubtitleLanguages,
  presetSubtitlePreferences,
} from "../engine/subtitles";
import type { NewJobRequest } from "../engine/jobs";
import type { DownloadJob, JobOverrides, JobPatch, Preset, SourceRef } from "../engine/types";
import type { Collection, SourceRule } from "../library/libraryStore";
import { applySourceRuleOverrides, matchSourceRule } from "../library/sourceRules";
import type { ComposeState, LinkPreview } from "./composeState";
import { isInstagramUrl } from "../engine/instagram";

export interface AddContext {
  state: ComposeState;
  /** The resolved preset choice: a preset id or "custom". */
  selectedPreset: string;
  presets: readonly Preset[];
  instagramEngine: string;
}

/** An error toast: title, then description. */
export interface Refusal {
  title: string;
  description?: string;
}

export interface AddItem {
  url: string;
  /** The one entry of a page of several videos that this item downloads. */
  playlistItem?: number;
  title?: string;
  mediaDurationSeconds?: number;
  preview?: LinkPreview;
}

export interface AddPlan {
  items: AddItem[];
  presetId: string;
  overrides?: JobOverrides;
}

export type AddDecision =
  { kind: "nothing" } | { kind: "refused"; refusal: Refusal } | { kind: "add"; plan: AddPlan };

export const PRIVATE_LIST_HINT =
  "Private lists need a cookies.txt file in Settings → Download Engine.";

export const INVALID_LINK_REFUSAL: Refusal = {
  title: UNDOWNLOADABLE_LINK_MESSAGE,
  description: "Paste a full http or https media URL.",
};

const refused = (title: string, description?: string): AddDecision => ({
  kind: "refused",
  refusal: description === undefined ? { title } : { title, description },
});

/** Whether the compose subtitle fields differ from what the chosen preset would do. */
export function subtitleChoiceChanged(
  state: ComposeState,
  selectedPreset: string,
  presets: readonly Preset[],
): boolean {
  const preset = presets.find((p) => p.id === selectedPreset);
  const base = preset ? presetSubtitlePreferences(preset) : normaliseSubtitlePreferences();
  if (
    state.subtitleMode !== base.mode ||
    state.subtitleSourcePolicy !== base.sourcePolicy ||
    state.subtitleLanguageMode !== base.languageMode ||
    state.subtitleFormat !== base.format
  )
    return true;
  return (
    state.subtitleLanguageMode === "custom" &&
    formatSubtitleLanguages(parseSubtitleLanguages(state.subtitleLanguagesText)) !==
      formatSubtitleLanguages(base.languages)
  );
}

function playlistItems(state: ComposeState, pageUrl: string): AddItem[] {
  const downloads = entryDownloads(state.playlistEntries, pageUrl);
  return state.playlistEntries.flatMap((entry, i) => {
    if (!state.playlistSelectedKeys.has(entry.key)) return [];
    const item: AddItem = { ...downloads[i], title: entry.title };
    if (entry.durationSeconds !== undefined) item.mediaDurationSeconds = entry.durationSeconds;
    return [item];
  });
}

function singleItem(url: string, state: ComposeState): AddItem {
  const preview = state.urlPreview;
  const item: AddItem = { url };
  if (preview?.title) item.title = preview.title;
  if (preview?.mediaDurationSeconds !== undefined)
    item.mediaDurationSeconds = preview.mediaDurationSeconds;
  if (preview && state.urlPreviewStatus === "ready") item.preview = preview;
  return item;
}

function composedOverrides(ctx: AddContext, clipRequested: boolean): JobOverrides | undefined {
  const { state, selectedPreset } = ctx;
  const isCustom = selectedPreset === "custom";
  const optionsInForce =
    state.showOutputConfig && state.instagramMediaSummary?.isImageOnly !== true;
  const folder = state.customDownloadDir.trim();
  const subtitlesChanged = subtitleChoiceChanged(state, selectedPreset, ctx.presets);
  if (!optionsInForce && !isCustom && !folder && !subtitlesChanged && !clipRequested)
    return undefined;

  const overrides: JobOverrides = {};
  if (optionsInForce || isCustom)
    overrides.filenameTemplate = `${state.filenameBase.trim() || "%(title)s"}.%(ext)s`;
  if (isCustom) overrides.format = state.outputFormat;
  if (folder) overrides.downloadDir = folder;
  if (clipRequested) {
    if (state.clipStartTime.trim()) overrides.clipStartTime = state.clipStartTime.trim();
    if (state.clipEndTime.trim()) overrides.clipEndTime = state.clipEndTime.trim();
  }
  // The chapter choice sits in the options panel beside the clip range: it reaches the job when
  // the panel is in force, and always with a clip, which may have been set before it was closed.
  if (optionsInForce || clipRequested) overrides.chapterMode = state.chapterMode;
  if (subtitlesChanged) {
    overrides.subtitleMode = state.subtitleMode;
    overrides.subtitleSourcePolicy = state.subtitleSourcePolicy;
    overrides.subtitleLanguageMode = state.subtitleLanguageMode;
    overrides.subtitleFormat = state.subtitleFormat;
    if (state.subtitleLanguageMode === "custom")
      overrides.subtitleLanguages = parseSubtitleLanguages(state.subtitleLanguagesText);
    overrides.subtitleOnly = state.subtitleMode === "only";
    overrides.origin = "app";
  }
  return overrides;
}

/** Images keep their original file: only the folder and the file name reach such a job. */
function imageOverrides(overrides: JobOverrides | undefined): JobOverrides | undefined {
  if (!overrides) return undefined;
  const kept: JobOverrides = {};
  if (overrides.downloadDir) kept.downloadDir = overrides.downloadDir;
  if (overrides.filenameTemplate) kept.filenameTemplate = overrides.filenameTemplate;
  return Object.keys(kept).length > 0 ? kept : undefined;
}

/** Decides what one press of the add button does, without changing anything. */
export function planAdd(ctx: AddContext): AddDecision {
  const { state } = ctx;
  const url = state.url.trim();
  if (!url || state.isAdding) return { kind: "nothing" };
  // Only web links become jobs; anything else would reach yt-dlp as a file name or an option.
  if (!isDownloadableUrl(url)) return { kind: "refused", refusal: INVALID_LINK_REFUSAL };

  const isPlaylistAdd = isPlaylistUrl(url) && !state.preferSingleVideo;
  let items: AddItem[];
  if (isPlaylistAdd) {
    if (state.playlistStatus === "loading")
      return refused(
        "Still scanning playlist",
        "Wait for the entry list to finish, then add selected items.",
      );
    if (state.playlistStatus === "error" || state.playlistEntries.length === 0)
      return refused("Playlist could not be loaded", state.playlistError || PRIVATE_LIST_HINT);
    items = state.playlistStatus === "ready" ? playlistItems(state, url) : [];
    if (items.length === 0) return refused("Pick at least one playlist item");
  } else {
    const single = state.preferSingleVideo ? (singleVideoUrl(url) ?? url) : url;
    items = [singleItem(single, state)];
  }

  const clipRequested = state.clipStartTime.trim() !== "" || state.clipEndTime.trim() !== "";
  const directImage = isImageUrl(url);
  if (clipRequested) {
    if (clipSection(state.clipStartTime, state.clipEndTime) === undefined)
      return refused(
        "Clip times need a valid range",
        "Use seconds, mm:ss, or hh:mm:ss, and make sure the end is after the start.",
      );
    if (isInstagramUrl(url) && ctx.instagramEngine !== "yt-dlp")
      return refused(
        "Clip download is not available for Instagram yet",
        "Leave start and end blank for Instagram downloads, or switch Instagram Engine to yt-dlp in Settings.",
      );
    if (directImage)
      return refused(
        "Clip download is only for timed media",
        "Images do not have a timeline, so leave start and end blank.",
      );
    if (isPlaylistAdd && items.length > 1)
      return refused(
        "Clip range applies to one video at a time",
        "Select a single playlist item, or clear clip start/end for batch add.",
      );
  }

  let overrides = composedOverrides(ctx, clipRequested);
  const imageOnly = directImage || state.instagramMediaSummary?.isImageOnly === true;
  if (imageOnly) overrides = imageOverrides(overrides);
  const presetId = imageOnly || ctx.selectedPreset === "custom" ? "default" : ctx.selectedPreset;
  return { kind: "add", plan: overrides ? { items, presetId, overrides } : { items, presetId } };
}

// ---- carrying a plan out ------------------------------------------------------------------

export interface AddEffects {
  /** Adds the jobs in one change; nothing for a link the jobs store refuses. */
  addJobs: (requests: readonly NewJobRequest[]) => Array<string | undefined>;
  updateJobs: (patches: ReadonlyMap<string, JobPatch>) => void;
  findJob: (id: string) => DownloadJob | undefined;
  fillQueueSlots: (ids: string[], options: { ignoreQueuePaused: boolean }) => number;
  fetchJobMetadata: (id: string) => void;
  rules: readonly SourceRule[];
  collections: readonly Collection[];
  success: (title: string, description?: string) => void;
  error: (title: string, description?: string) => void;
}

function sourceRefOf(preview: LinkPreview | undefined): SourceRef | undefined {
  if (!preview) return undefined;
  const ref: SourceRef = {};
  if (preview.uploader) ref.creator = preview.uploader;
  if (preview.uploaderId) ref.creatorId = preview.uploaderId;
  if (preview.playlist) ref.playlist = preview.playlist;
  if (preview.playlistId) ref.playlistId = preview.playlistId;
  return Object.keys(ref).length > 0 ? ref : undefined;
}

const WEB_ADDRESS = /^https?:/i;

function previewPatch(
  preview: LinkPreview,
  sourceRef: SourceRef | undefined,
  overrides: JobOverrides | undefined,
): JobPatch {
  const manual = preview.hasManualSubtitles === true;
  const auto = preview.hasAutoSubtitles === true;
  const { mediaDurationSeconds, chapters } = jobMediaFacts(
    overrides,
    preview.mediaDurationSeconds,
    preview.chapters ?? [],
  );
  const patch: JobPatch = {
    subtitleStatus: manual || auto ? "available" : "unavailable",
    hasManualSubtitles: manual,
    hasAutoSubtitles: auto,
    availableSubtitleLanguages: preview.availableSubtitleLanguages ?? [],
    hasChapters: chapters.length > 0,
    chapters,
  };
  if (preview.title) patch.title = preview.title;
  if (WEB_ADDRESS.test(preview.thumbnailUrl)) {
    patch.thumbnail = preview.thumbnailUrl;
    patch.thumbnailStatus = "ready";
  }
  if (mediaDurationSeconds !== undefined) patch.mediaDurationSeconds = mediaDurationSeconds;
  if (preview.mediaCollectionSummary) patch.mediaCollectionSummary = preview.mediaCollectionSummary;
  if (sourceRef) patch.sourceRef = sourceRef;
  return patch;
}

/** The job an item becomes, with the source rule that applies to it laid over the plan. */
function jobRequest(
  item: AddItem,
  plan: AddPlan,
  rules: readonly SourceRule[],
  collections: readonly Collection[],
) {
  const sourceRef = sourceRefOf(item.preview);
  const rule = matchSourceRule(item.url, sourceRef, [...rules]);
  const folder = rule && collections.find((c) => c.id === rule.collectionId);
  const merged = applySourceRuleOverrides(plan.overrides, rule, folder);
  const request: NewJobRequest = {
    url: item.url,
    presetId: rule?.presetId || plan.presetId,
    overrides:
      item.playlistItem === undefined ? merged : { ...merged, playlistItem: item.playlistItem },
  };
  // What the add flow knows beyond the link: the rule that matched, and what the preview or the
  // playlist entry tells about the media.
  const patch: JobPatch = {};
  if (rule) {
    patch.appliedRuleId = rule.id;
    if (rule.collectionId) patch.collectionId = rule.collectionId;
    if (sourceRef) patch.sourceRef = sourceRef;
  }
  if (item.preview) {
    Object.assign(patch, previewPatch(item.preview, sourceRef, request.overrides));
  } else {
    if (item.title) patch.title = item.title;
    const { mediaDurationSeconds } = jobMediaFacts(
      request.overrides,
      item.mediaDurationSeconds,
      [],
    );
    if (mediaDurationSeconds !== undefined) patch.mediaDurationSeconds = mediaDurationSeconds;
  }
  return { request, patch };
}

/**
 * Adds the plan's jobs in list order, then starts or queues them. An item the jobs store refuses
 * is skipped, never the whole batch. The store changes a few times for the whole batch, not a few
 * times per item, so a playlist of hundreds of items is added within a frame. Answers the ids of
 * the jobs added.
 */
export function carryOutAdd(
  plan: AddPlan,
  addMode: "start" | "queue",
  effects: AddEffects,
): string[] {
  const made = plan.items.map((item) => jobRequest(item, plan, effects.rules, effects.collections));
  const answered = effects.addJobs(made.map(({ request }) => request));
  const patches = new Map<string, JobPatch>();
  const ids: string[] = [];
  answered.forEach((id, index) => {
    if (id === undefined) return;
    ids.push(id);
    const patch = made[index].patch;
    if (addMode === "queue") patch.statusDetail = "Queued";
    patches.set(id, patch);
  });
  if (ids.length === 0) {
    effects.error(UNDOWNLOADABLE_LINK_MESSAGE);
    return ids;
  }
  effects.updateJobs(patches);
  if (addMode === "start") {
    effects.fillQueueSlots(ids, { ignoreQueuePaused: true });
    const waiting = new Map<string, JobPatch>();
    for (const id of ids)
      if (effects.findJob(id)?.status === "Queued")
        waiting.set(id, { statusDetail: "Waiting for an open slot" });
    effects.updateJobs(waiting);
  }
  for (const id of ids) effects.fetchJobMetadata(id);
  if (ids.length > 1)
    effects.success(
      `Added ${ids.length} playlist items`,
      addMode === "start" ? "Downloads will start as slots open." : "Queued for later.",
    );
  return ids;
}
