// What the user has typed and chosen for the next download on the Downloads screen, and the
// values the screen derives from it. Lives for one showing of the screen; only the settings
// (preset choice, add mode, SponsorBlock) outlive it.

import { clipSection, optionValue, parseClipTime } from "../engine/formats";
import {
  formatSubtitleLanguages,
  normaliseSubtitlePreferences,
  parseSubtitleLanguages,
  presetSubtitlePreferences,
} from "../engine/subtitles";
import type {
  Chapter,
  ChapterMode,
  MediaCollectionSummary,
  PlaylistEntry,
  Preset,
  SubtitleFormat,
  SubtitleLanguageMode,
  SubtitleMode,
  SubtitleSourcePolicy,
} from "../engine/types";
import { isYouTubeUrl } from "../engine/toolInvocation";
import { isInstagramUrl, type InstagramCollectionSummary } from "../engine/instagram";
import { rangeTime } from "./clips";

export type LoadStatus = "idle" | "loading" | "ready" | "error";

export const OUTPUT_FORMATS = [
  "best",
  "mp4",
  "mkv",
  "webm",
  "mp3",
  "m4a",
  "flac",
  "wav",
  "alac",
] as const;
export type OutputFormat = (typeof OUTPUT_FORMATS)[number];

/** One quality the preview offers. */
export interface PreviewFormat {
  id: string;
  label: string;
  note?: string;
  filesizeBytes?: number;
}

/** What the metadata probe tells about a link before anything is downloaded. */
export interface LinkPreview {
  title: string;
  thumbnailUrl: string;
  uploader?: string;
  uploaderId?: string;
  playlist?: string;
  playlistId?: string;
  chapters?: Chapter[];
  mediaDurationSeconds?: number;
  hasManualSubtitles?: boolean;
  hasAutoSubtitles?: boolean;
  availableSubtitleLanguages?: string[];
  formats?: PreviewFormat[];
  mediaCollectionSummary?: MediaCollectionSummary;
}

export interface SubtitleFields {
  subtitleMode: SubtitleMode;
  subtitleSourcePolicy: SubtitleSourcePolicy;
  subtitleLanguageMode: SubtitleLanguageMode;
  subtitleLanguagesText: string;
  subtitleFormat: SubtitleFormat;
}

export interface ComposeState extends SubtitleFields {
  url: string;
  isAdding: boolean;
  showOutputConfig: boolean;
  filenameBase: string;
  outputFormat: OutputFormat;
  customDownloadDir: string;
  clipStartTime: string;
  clipEndTime: string;
  chapterMode: ChapterMode;
  urlPreviewStatus: LoadStatus;
  urlPreview?: LinkPreview;
  urlPreviewError?: string;
  instagramMediaSummary?: InstagramCollectionSummary;
  playlistStatus: LoadStatus;
  playlistEntries: PlaylistEntry[];
  playlistSelectedKeys: ReadonlySet<string>;
  playlistError?: string;
  playlistTruncated: boolean;
  preferSingleVideo: boolean;
}

export const DEFAULT_FILENAME_BASE = "%(title)s [%(id)s]";

export const initialComposeState: Readonly<ComposeState> = Object.freeze({
  url: "",
  isAdding: false,
  showOutputConfig: false,
  filenameBase: DEFAULT_FILENAME_BASE,
  outputFormat: "best",
  customDownloadDir: "",
  subtitleMode: "off",
  subtitleSourcePolicy: "manual-then-auto",
  subtitleLanguageMode: "preferred",
  subtitleLanguagesText: "en.*, en",
  subtitleFormat: "srt",
  clipStartTime: "",
  clipEndTime: "",
  chapterMode: "preserve",
  urlPreviewStatus: "idle",
  playlistStatus: "idle",
  playlistEntries: [],
  playlistSelectedKeys: new Set<string>(),
  playlistTruncated: false,
  preferSingleVideo: false,
} satisfies ComposeState);

const AUDIO_FORMATS = new Set(["mp3", "m4a", "flac", "wav", "alac"]);
const MERGE_FORMATS = new Set(["mp4", "mkv", "webm"]);

/** The output format a preset's own arguments produce, for the format choice of custom mode. */
export function inferPresetOutputFormat(
  presets: readonly Preset[],
  id: string | null | undefined,
): OutputFormat {
  const preset = presets.find((p) => p.id === id);
  if (!preset) return "best";
  const audio = optionValue(preset.args, "--audio-format");
  if (AUDIO_FORMATS.has(audio)) return audio as OutputFormat;
  const merge = optionValue(preset.args, "--merge-output-format");
  if (MERGE_FORMATS.has(merge)) return merge as OutputFormat;
  const selector = optionValue(preset.args, "-f");
  if (selector.includes("ext=mp4")) return "mp4";
  if (selector.includes("ext=webm")) return "webm";
  return "best";
}

/** The subtitle fields a preset pre-fills; "preferred" languages come from the setting. */
export function presetSubtitleFields(
  presets: readonly Preset[],
  id: string | null | undefined,
  preferredSubtitleLanguages: string,
): SubtitleFields {
  const preset = presets.find((p) => p.id === id);
  const preferences = preset ? presetSubtitlePreferences(preset) : normaliseSubtitlePreferences();
  const languages =
    preferences.languageMode === "preferred"
      ? parseSubtitleLanguages(preferredSubtitleLanguages)
      : preferences.languages;
  return {
    subtitleMode: preferences.mode,
    subtitleSourcePolicy: preferences.sourcePolicy,
    subtitleLanguageMode: preferences.languageMode,
    subtitleFormat: preferences.format,
    subtitleLanguagesText: formatSubtitleLanguages(languages),
  };
}

export function subtitleHint(mode: SubtitleMode): string {
  if (mode === "off") return "No subtitles";
  if (mode === "only") return "Download subtitles only";
  return "Download sidecar subtitles when available";
}

export const CLIP_RANGE_HINT =
  "Enter a valid range like 0:30 to 2:15. End time must be after start time.";

export function clipValidationMessage(start: string, end: string): string | undefined {
  if (!start.trim() && !end.trim()) return undefined;
  return clipSection(start, end) === undefined ? CLIP_RANGE_HINT : undefined;
}

function clipEdge(text: string, blank: string): string {
  const trimmed = text.trim();
  if (!trimmed) return blank;
  const seconds = parseClipTime(trimmed);
  // Only whole seconds are rewritten: the chip must not show a range other than the one applied.
  return seconds !== undefined && Number.isInteger(seconds) ? rangeTime(seconds) : trimmed;
}

/**
 * The chip that keeps a clip range in view while it applies to every add ("Clip 0:02–0:04"), or
 * nothing without one. An open end reads "end".
 */
export function clipChipLabel(start: string, end: string): string | undefined {
  if (!start.trim() && !end.trim()) return undefined;
  return `Clip ${clipEdge(start, "0:00")}–${clipEdge(end, "end")}`;
}

/** SponsorBlock applies to YouTube links only; an empty box leaves it open. */
export function sponsorBlockAvailability(trimmedUrl: string): {
  disabled: boolean;
  reason?: string;
} {
  if (!trimmedUrl || isYouTubeUrl(trimmedUrl)) return { disabled: false };
  return {
    disabled: true,
    reason: isInstagramUrl(trimmedUrl)
      ? "Instagram downloads do not use yt-dlp, so SponsorBlock cannot apply."
      : "SponsorBlock only works on YouTube URLs.",
  };
}

/** The line under the screen's title: the preset, then the folder. */
export function composeSummary(
  presets: readonly Preset[],
  selectedPreset: string,
  customDownloadDir: string,
  defaultDownloadDir: string,
): string {
  const preset =
    selectedPreset === "custom"
      ? "Custom"
      : (presets.find((p) => p.id === selectedPreset)?.name ?? "Default");
  const folder = customDownloadDir.trim() || defaultDownloadDir || "Default folder";
  return `${preset} • ${folder}`;
}
