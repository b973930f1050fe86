// The fold-out options of the next download: file name, format, folder, clip range, SponsorBlock,
// chapters and subtitles. It edits the Downloads screen's compose state only; what of it reaches
// a job is the add flow's decision.

import { FolderOpen } from "lucide-react";
import type { SponsorBlockMode } from "../core/settings";
import { Button, Input, Select, cx } from "../core/ui";
import type {
  ChapterMode,
  SubtitleFormat,
  SubtitleLanguageMode,
  SubtitleMode,
  SubtitleSourcePolicy,
} from "../engine/types";
import type { OutputFormat } from "./composeState";
import { SponsorBlockControl } from "./SponsorBlockControl";

export interface DownloadOptionsPanelProps {
  filenameBase: string;
  onFilenameChange: (value: string) => void;
  outputFormat: OutputFormat;
  onFormatChange: (value: OutputFormat) => void;
  customDownloadDir: string;
  onBrowseDir: () => void;
  isCustomPreset: boolean;
  defaultDownloadDir: string;
  subtitleMode: SubtitleMode;
  onSubtitleModeChange: (value: SubtitleMode) => void;
  subtitleSourcePolicy: SubtitleSourcePolicy;
  onSubtitleSourcePolicyChange: (value: SubtitleSourcePolicy) => void;
  subtitleLanguageMode: SubtitleLanguageMode;
  onSubtitleLanguageModeChange: (value: SubtitleLanguageMode) => void;
  subtitleLanguagesText: string;
  onSubtitleLanguagesTextChange: (value: string) => void;
  subtitleFormat: SubtitleFormat;
  onSubtitleFormatChange: (value: SubtitleFormat) => void;
  subtitleHint: string;
  clipStartTime: string;
  onClipStartTimeChange: (value: string) => void;
  clipEndTime: string;
  onClipEndTimeChange: (value: string) => void;
  clipValidationMessage?: string;
  chapterMode: ChapterMode;
  onChapterModeChange: (value: ChapterMode) => void;
  sponsorBlockMode: SponsorBlockMode;
  onSponsorBlockModeChange: (value: SponsorBlockMode) => void;
  sponsorBlockCategories: readonly string[];
  onSponsorBlockCategoriesChange: (value: string[]) => void;
  sponsorBlockDisabled?: boolean;
  sponsorBlockDisabledReason?: string;
}

const FORMAT_OPTIONS = [
  { value: "best", label: "Best (Video + Audio)" },
  { value: "mp4", label: "MP4 (Video)" },
  { value: "mkv", label: "MKV (Video)" },
  { value: "webm", label: "WebM (Video)" },
  { value: "mp3", label: "MP3 (Audio Only)" },
  { value: "m4a", label: "M4A (Audio Only)" },
  { value: "flac", label: "FLAC (Audio Only, Lossless)" },
  { value: "wav", label: "WAV (Audio Only, Lossless)" },
  { value: "alac", label: "ALAC (Audio Only, Lossless)" },
];

const CHAPTER_OPTIONS = [
  { value: "preserve", label: "Keep chapter markers when available" },
  { value: "split", label: "Split into chapter files (needs FFmpeg)" },
];

const SUBTITLE_MODE_OPTIONS = [
  { value: "off", label: "Off" },
  { value: "on", label: "Video + sidecar subtitles" },
  { value: "only", label: "Subtitles only" },
];

const SUBTITLE_SOURCE_OPTIONS = [
  { value: "manual-then-auto", label: "Manual, then auto fallback" },
  { value: "manual", label: "Manual only" },
  { value: "auto", label: "Auto only" },
];

const SUBTITLE_LANGUAGE_OPTIONS = [
  { value: "preferred", label: "Preferred languages" },
  { value: "all", label: "All available languages" },
  { value: "custom", label: "Custom languages" },
];

const SUBTITLE_FORMAT_OPTIONS = [
  { value: "original", label: "Keep original format" },
  { value: "srt", label: "Convert to SRT" },
  { value: "vtt", label: "Convert to VTT" },
];

const FILENAME_TOKENS = [
  { label: "Title", token: "%(title)s" },
  { label: "Date", token: "%(upload_date)s" },
  { label: "ID", token: "%(id)s" },
];

function Heading({ children, note }: { children: React.ReactNode; note?: React.ReactNode }) {
  return (
    <div className="mb-1.5 flex items-baseline justify-between gap-2">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">
        {children}
      </h3>
      {note && <span className="text-xs text-muted-foreground">{note}</span>}
    </div>
  );
}

function Labelled({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="min-w-0">
      <span className="mb-1 block text-xs text-muted-foreground">{label}</span>
      {children}
    </div>
  );
}

export function DownloadOptionsPanel(props: DownloadOptionsPanelProps) {
  const folderShown = props.customDownloadDir || props.defaultDownloadDir;
  return (
    <div
      className="space-y-4 rounded-lg border border-border bg-muted/40 p-3"
      aria-label="Download options"
      role="region"
    >
      {!props.isCustomPreset && (
        <p className="rounded-md bg-sky-500/10 px-3 py-2 text-xs text-sky-800 dark:text-sky-200">
          <strong>Preset Mode Active:</strong> Format settings are managed by the selected preset.
        </p>
      )}

      <div>
        <Heading note="Extension is automatic">Output Filename</Heading>
        <div className="flex items-center gap-1">
          <Input
            aria-label="Output filename"
            className="font-mono text-xs"
            placeholder="%(title)s [%(id)s]"
            value={props.filenameBase}
            onChange={(event) => props.onFilenameChange(event.target.value)}
          />
          <span className="shrink-0 font-mono text-xs text-muted-foreground">.%(ext)s</span>
        </div>
        <div className="mt-1.5 flex gap-1">
          {FILENAME_TOKENS.map(({ label, token }) => (
            <Button
              key={token}
              size="sm"
              title={`Insert ${token}`}
              onClick={() => props.onFilenameChange(`${props.filenameBase}${token}`)}
            >
              {label}
            </Button>
          ))}
        </div>
      </div>

      <div className="grid gap-4 sm:grid-cols-2">
        <div>
          <Heading note={props.isCustomPreset ? undefined : "(Locked by Preset)"}>
            Output Format
          </Heading>
          <Select
            label="Output format"
            placeholder="Select format"
            value={props.outputFormat}
            onValueChange={props.onFormatChange as (value: string) => void}
            options={FORMAT_OPTIONS}
            disabled={!props.isCustomPreset}
          />
        </div>
        <div>
          <Heading note={props.customDownloadDir ? "Custom" : "Using default"}>
            Download Location
          </Heading>
          <div className="flex gap-1">
            <Input
              readOnly
              aria-label="Download location"
              value={folderShown || "No default set"}
              title={folderShown || undefined}
              className={cx(
                "truncate text-xs",
                !folderShown && "text-amber-700 dark:text-amber-300",
              )}
            />
            <Button size="icon" aria-label="Choose download folder" onClick={props.onBrowseDir}>
              <FolderOpen className="h-4 w-4" />
            </Button>
          </div>
        </div>
      </div>

      <div>
        <Heading note="Leave blank for full media">Clip Download</Heading>
        <div className="grid grid-cols-2 gap-2">
          <Labelled label="Start Time">
            <Input
              aria-label="Start Time"
              className="font-mono text-xs"
              placeholder="0:30"
              value={props.clipStartTime}
              onChange={(event) => props.onClipStartTimeChange(event.target.value)}
            />
          </Labelled>
          <Labelled label="End Time">
            <Input
              aria-label="End Time"
              className="font-mono text-xs"
              placeholder="2:15"
              value={props.clipEndTime}
              onChange={(event) => props.onClipEndTimeChange(event.target.value)}
            />
          </Labelled>
        </div>
        {props.clipValidationMessage ? (
          <p role="alert" className="mt-1 text-xs text-destructive">
            {props.clipValidationMessage}
          </p>
        ) : (
          <p className="mt-1 text-xs text-muted-foreground">
            Use seconds, mm:ss, or hh:mm:ss. Clips are cut at stream keyframes unless re-encoded.
          </p>
        )}
      </div>

      <SponsorBlockControl
        compact
        mode={props.sponsorBlockMode}
        onModeChange={props.onSponsorBlockModeChange}
        categories={props.sponsorBlockCategories}
        onCategoriesChange={props.onSponsorBlockCategoriesChange}
        disabled={props.sponsorBlockDisabled}
        disabledReason={props.sponsorBlockDisabledReason}
      />

      <div>
        <Heading>Chapters</Heading>
        <Select
          label="Chapters"
          value={props.chapterMode}
          onValueChange={props.onChapterModeChange as (value: string) => void}
          options={CHAPTER_OPTIONS}
        />
        <p className="mt-1 text-xs text-muted-foreground">
          If the source has no chapters, Quorvex will keep the download intact and explain why.
        </p>
      </div>

      <div>
        <Heading note={props.subtitleHint}>Subtitles</Heading>
        <div className="grid gap-2 sm:grid-cols-2">
          <Labelled label="Subtitle Mode">
            <Select
              label="Subtitle Mode"
              placeholder="Subtitle mode"
              value={props.subtitleMode}
              onValueChange={props.onSubtitleModeChange as (value: string) => void}
              options={SUBTITLE_MODE_OPTIONS}
            />
          </Labelled>
          <Labelled label="Source Preference">
            <Select
              label="Source Preference"
              placeholder="Subtitle source"
              value={props.subtitleSourcePolicy}
              onValueChange={props.onSubtitleSourcePolicyChange as (value: string) => void}
              options={SUBTITLE_SOURCE_OPTIONS}
            />
          </Labelled>
          <Labelled label="Language Mode">
            <Select
              label="Language Mode"
              placeholder="Subtitle language mode"
              value={props.subtitleLanguageMode}
              onValueChange={props.onSubtitleLanguageModeChange as (value: string) => void}
              options={SUBTITLE_LANGUAGE_OPTIONS}
            />
          </Labelled>
          <Labelled label="Subtitle Format">
            <Select
              label="Subtitle Format"
              placeholder="Subtitle format"
              value={props.subtitleFormat}
              onValueChange={props.onSubtitleFormatChange as (value: string) => void}
              options={SUBTITLE_FORMAT_OPTIONS}
            />
          </Labelled>
        </div>
        {props.subtitleLanguageMode === "custom" && (
          <div className="mt-2">
            <Labelled label="Custom Subtitle Languages">
              <Input
                aria-label="Custom Subtitle Languages"
                className="font-mono text-xs"
                placeholder="en.*, en, ur, ar"
                value={props.subtitleLanguagesText}
                onChange={(event) => props.onSubtitleLanguagesTextChange(event.target.value)}
              />
            </Labelled>
          </div>
        )}
      </div>
    </div>
  );
}
