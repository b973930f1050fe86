// The upper part of the Downloads screen: the URL box with Paste, the Queue/Start switch and the
// add button; under it what is known about the link (duplicate notice, status line, preview,
// playlist picker); then the preset block and the options panel.

import { useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import {
  AlertTriangle,
  CheckCircle2,
  ClipboardPaste,
  HelpCircle,
  ListPlus,
  Loader2,
  Play,
  Scissors,
  Settings2,
} from "lucide-react";
import { Button, Input, SegmentedControl, Select, cx, type SelectGroup } from "../core/ui";
import type { AddMode } from "../core/settings";
import { extractSupportedUrl } from "../engine/links";
import { CUSTOM_PRESET_CHOICE, groupPresets } from "../engine/presets";
import type { Preset, PlaylistEntry, UrlSupport } from "../engine/types";
import type { LinkPreview, LoadStatus } from "./composeState";
import { useAutoPaste, useLinkStatus } from "./composerWatchers";
import { DownloadOptionsPanel, type DownloadOptionsPanelProps } from "./DownloadOptionsPanel";
import { useDownloadsServices } from "./downloadsServices";
import { DuplicateNotice, LinkPreviewCard, PlaylistPicker } from "./LinkPanels";
import { linkStatusLine, type LinkLineTone } from "./linkStatus";
import type { InstagramCollectionSummary } from "../engine/instagram";

/** The most text the box takes from one paste: as much as a clipboard read gives. */
export const PASTE_TEXT_LIMIT = 1_048_576;

export interface DownloadComposerProps {
  url: string;
  setUrl: (url: string) => void;
  isAdding: boolean;
  autoPasteLinks: boolean;
  shouldAutoPasteUrl: (url: string) => boolean;
  /** Changes of these make auto-paste look at the clipboard again. */
  autoPasteTriggers: readonly unknown[];
  onAdd: () => void;
  selectedPreset: string;
  onPresetChange: (id: string) => void;
  presets: readonly Preset[];
  isDirectImageUrl: boolean;
  addMode: AddMode;
  setAddMode: (mode: AddMode) => void;
  showOutputConfig: boolean;
  onToggleOutputConfig: () => void;
  optionsPanel: DownloadOptionsPanelProps;
  instagramMediaSummary?: InstagramCollectionSummary;
  urlPreviewStatus: LoadStatus;
  urlPreview?: LinkPreview;
  urlPreviewError?: string;
  playlistStatus: LoadStatus;
  playlistEntries: readonly PlaylistEntry[];
  playlistSelectedKeys: ReadonlySet<string>;
  onPlaylistSelectedKeysChange: (keys: Set<string>) => void;
  playlistError?: string;
  playlistTruncated: boolean;
  /** The clip range every add applies, shown as a chip beside the add button. */
  clipChip?: string;
  onClearClip: () => void;
  canPreferSingleVideo: boolean;
  preferSingleVideo: boolean;
  onPreferSingleVideoChange: (value: boolean) => void;
}

/** What the Paste button makes of clipboard text: its supported link, else the text itself. */
export function pastedLink(text: string): string {
  const cut = text.slice(0, PASTE_TEXT_LIMIT);
  return extractSupportedUrl(cut) ?? cut.trim();
}

export function addButtonLabel(props: {
  isAdding: boolean;
  addMode: AddMode;
  playlistStatus: LoadStatus;
  preferSingleVideo: boolean;
  selectedCount: number;
}): string {
  if (props.isAdding) return "Adding...";
  const verb = props.addMode === "start" ? "Start" : "Add";
  if (props.playlistStatus !== "idle" && !props.preferSingleVideo && props.selectedCount >= 1)
    return `${verb} ${props.selectedCount}`;
  return verb;
}

/**
 * The clip range stays set after an add, so it cuts every later download too; kept in view beside
 * the add button, with its own way out.
 */
function ClipChip({ label, onClear }: { label: string; onClear: () => void }) {
  return (
    <span
      role="group"
      aria-label="Clip range in force"
      title="Every download added now is cut to this range"
      className="inline-flex h-9 items-center gap-1 rounded-full border border-violet-500/40 bg-violet-500/10 pl-2.5 pr-1 text-xs font-medium text-violet-800 dark:text-violet-200"
    >
      <Scissors className="h-3.5 w-3.5" aria-hidden />
      <span className="whitespace-nowrap tabular-nums">{label}</span>{" "}
      <button
        type="button"
        aria-label="Remove clip range"
        title="Remove clip range"
        onClick={onClear}
        className="flex h-6 w-6 items-center justify-center rounded-full text-sm leading-none hover:bg-violet-500/20 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        ×
      </button>
    </span>
  );
}

const toneIcon: Record<LinkLineTone, { icon: typeof CheckCircle2; className: string }> = {
  green: { icon: CheckCircle2, className: "text-emerald-600 dark:text-emerald-400" },
  blue: { icon: Loader2, className: "text-sky-600 dark:text-sky-400" },
  amber: { icon: AlertTriangle, className: "text-amber-600 dark:text-amber-400" },
  grey: { icon: HelpCircle, className: "text-muted-foreground" },
};

function LinkStatusLine({
  link,
  check,
}: {
  link: string;
  check: (url: string) => Promise<UrlSupport>;
}) {
  const status = useLinkStatus(link, check);
  const line = linkStatusLine(status, link);
  return (
    <div aria-live="polite" className="min-h-0">
      {line && (
        <p className="flex items-start gap-2 text-sm" data-tone={line.tone}>
          {(() => {
            const { icon: Icon, className } = toneIcon[line.tone];
            return (
              <Icon
                aria-hidden
                className={cx(
                  "mt-0.5 h-4 w-4 shrink-0",
                  className,
                  line.spinning && "animate-spin",
                )}
              />
            );
          })()}
          <span className="min-w-0">
            <span className="font-medium">{line.title}</span>{" "}
            <span className="text-muted-foreground">{line.description}</span>
          </span>
        </p>
      )}
    </div>
  );
}

function instagramNotice(summary: InstagramCollectionSummary | undefined): string | undefined {
  if (!summary) return undefined;
  if (summary.isImageOnly)
    return summary.kind === "carousel"
      ? `Image carousel detected (${summary.itemCount} items). Presets are disabled and original files will be kept.`
      : "Instagram image detected. Presets are disabled and the original file will be kept.";
  if (summary.isMixedCarousel)
    return `Mixed carousel detected (${summary.itemCount} items). Presets only affect video items; images stay original.`;
  return undefined;
}

export function DownloadComposer(props: DownloadComposerProps) {
  const services = useDownloadsServices();
  const inputRef = useRef<HTMLInputElement>(null);
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  const link = props.url.trim();
  const imageOnly = props.instagramMediaSummary?.isImageOnly === true;
  const presetLocked = props.isDirectImageUrl || imageOnly;

  // Typing, Paste and auto-paste bring the duplicate notice back.
  const enterUrl = (value: string) => {
    setNoticeDismissed(false);
    props.setUrl(value);
  };

  const lookAgain = useAutoPaste({
    enabled: props.autoPasteLinks,
    url: props.url,
    setUrl: enterUrl,
    read: services.readClipboardText,
    shouldAutoPasteUrl: props.shouldAutoPasteUrl,
    triggers: props.autoPasteTriggers,
  });

  const paste = () => {
    services.readClipboardText().then(
      (text) => {
        const value = pastedLink(text);
        if (!value) return;
        enterUrl(value);
        inputRef.current?.focus();
      },
      () => {},
    );
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!props.isAdding) props.onAdd();
    } else if (event.key === "Insert" && event.shiftKey) {
      event.preventDefault();
      paste();
    }
  };

  // Pasted lines would run together in a one-line box and read as one long link; such text is
  // taken the way the Paste button takes it.
  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const text = event.clipboardData.getData("text/plain");
    if (!/[\r\n]/.test(text) && text.length <= PASTE_TEXT_LIMIT) return;
    event.preventDefault();
    const value = pastedLink(text);
    if (value) enterUrl(value);
  };

  const selectedCount = useMemo(
    () => props.playlistEntries.filter((entry) => props.playlistSelectedKeys.has(entry.key)).length,
    [props.playlistEntries, props.playlistSelectedKeys],
  );

  const presetGroups = useMemo<SelectGroup[]>(
    () => [
      {
        options: [
          {
            value: CUSTOM_PRESET_CHOICE,
            label: "Custom configuration",
            description: "Manual control over format, subtitles, folder, and filename rules",
          },
        ],
      },
      ...groupPresets(props.presets).map((group) => ({
        label: group.label,
        options: group.presets.map((preset) => ({
          value: preset.id,
          label: preset.name,
          description: preset.description || undefined,
          title: preset.description || undefined,
        })),
      })),
    ],
    [props.presets],
  );

  const chosen = props.presets.find((preset) => preset.id === props.selectedPreset);
  const isCustom = props.selectedPreset === CUSTOM_PRESET_CHOICE;
  const presetLine = props.isDirectImageUrl
    ? "Original file only"
    : (!isCustom && chosen?.description) || "Repeatable output settings";
  const menuText = props.isDirectImageUrl
    ? "Direct image detected"
    : imageOnly
      ? "No preset needed"
      : isCustom
        ? "Custom configuration"
        : (chosen?.name ?? "Choose preset");
  const notice = instagramNotice(props.instagramMediaSummary);

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Input
          ref={inputRef}
          id="download-url-input"
          aria-label="Media URL"
          placeholder="Paste a video, playlist, or direct media URL"
          // Room for the whole placeholder; in a narrow window the add controls wrap below.
          className="min-w-80 flex-1"
          value={props.url}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => enterUrl(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onFocus={(event) => lookAgain(event.currentTarget)}
        />
        <Button onClick={paste}>
          <ClipboardPaste className="h-4 w-4" />
          Paste
        </Button>
        <SegmentedControl
          label="When added"
          value={props.addMode}
          onValueChange={(value) => props.setAddMode(value as AddMode)}
          options={[
            { value: "queue", label: "Queue" },
            { value: "start", label: "Start" },
          ]}
        />
        {props.clipChip && <ClipChip label={props.clipChip} onClear={props.onClearClip} />}
        <Button
          variant="primary"
          disabled={!link || props.isAdding || props.playlistStatus === "loading"}
          onClick={props.onAdd}
        >
          {props.isAdding ? (
            <Loader2 className="h-4 w-4 animate-spin" />
          ) : props.addMode === "start" ? (
            <Play className="h-4 w-4" />
          ) : (
            <ListPlus className="h-4 w-4" />
          )}
          {addButtonLabel({ ...props, selectedCount })}
        </Button>
      </div>

      {link && !noticeDismissed && (
        <DuplicateNotice key={link} url={link} onDismiss={() => setNoticeDismissed(true)} />
      )}
      <LinkStatusLine link={link} check={services.checkUrlSupport} />
      <LinkPreviewCard
        status={props.urlPreviewStatus}
        preview={props.urlPreview}
        error={props.urlPreviewError}
      />
      <PlaylistPicker
        status={props.playlistStatus}
        entries={props.playlistEntries}
        selectedKeys={props.playlistSelectedKeys}
        onSelectedKeysChange={props.onPlaylistSelectedKeysChange}
        errorMessage={props.playlistError}
        truncated={props.playlistTruncated}
        canPreferSingleVideo={props.canPreferSingleVideo}
        preferSingleVideo={props.preferSingleVideo}
        onPreferSingleVideoChange={props.onPreferSingleVideoChange}
      />

      <div className="flex flex-wrap items-end gap-2">
        <div className="min-w-0 flex-1">
          <p className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">
            Preset
          </p>
          <p className="truncate text-xs text-muted-foreground" title={presetLine}>
            {presetLine}
          </p>
        </div>
        <div className="w-full sm:w-64">
          <Select
            label="Preset"
            placeholder="Choose preset"
            value={presetLocked ? "" : props.selectedPreset}
            valueText={presetLocked || chosen || isCustom ? menuText : undefined}
            onValueChange={props.onPresetChange}
            groups={presetGroups}
            disabled={presetLocked}
          />
        </div>
        <Button
          aria-expanded={props.showOutputConfig && !imageOnly}
          disabled={presetLocked}
          onClick={props.onToggleOutputConfig}
        >
          <Settings2 className="h-4 w-4" />
          {props.showOutputConfig ? "Hide options" : "Options"}
        </Button>
      </div>
      {notice && <p className="text-xs text-muted-foreground">{notice}</p>}
      {props.showOutputConfig && !imageOnly && <DownloadOptionsPanel {...props.optionsPanel} />}
    </div>
  );
}
