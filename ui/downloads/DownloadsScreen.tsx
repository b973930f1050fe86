// The Downloads screen: owns the compose state of the next download, pre-fills it from the chosen
// preset, applies drafts and dropped links that other parts leave in the jobs store, and runs the
// add flow. The queue's toolbar closes the header card and the job list follows below.

import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { errorMessage } from "../core/commands";
import { useSettingsStore, type AddMode, type SponsorBlockMode } from "../core/settings";
import { Card, ScreenHeader } from "../core/ui";
import { findJob, useJobsStore } from "../engine/jobs";
import { isImageUrl, isYouTubeVideoInPlaylist } from "../engine/links";
import { CUSTOM_PRESET_CHOICE, resolvePresetSelection, usePresetsStore } from "../engine/presets";
import { fillQueueSlots } from "../engine/scheduler";
import {
  normaliseSubtitlePreferences,
  parseSubtitleLanguages,
  formatSubtitleLanguages,
} from "../engine/subtitles";
import type { ComposeDraft } from "../engine/types";
import { useHistoryStore } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { carryOutAdd, planAdd } from "./addFlow";
import { CheckLinkRow } from "./CheckLinkRow";
import {
  clipChipLabel,
  clipValidationMessage,
  composeSummary,
  inferPresetOutputFormat,
  initialComposeState,
  presetSubtitleFields,
  sponsorBlockAvailability,
  subtitleHint,
  type ComposeState,
  type SubtitleFields,
} from "./composeState";
import { usePlaylistWatcher, usePreviewWatcher } from "./composerWatchers";
import { normalizeUrlForCompare } from "./displayFormat";
import { DownloadComposer } from "./DownloadComposer";
import type { DownloadOptionsPanelProps } from "./DownloadOptionsPanel";
import { DownloadList } from "./DownloadList";
import { useDownloadsQueue } from "./DownloadsQueue";
import { useDownloadsServices } from "./downloadsServices";
import { QueueToolbar } from "./QueueToolbar";
import { jobLinks } from "./queueView";

/** The compose fields a draft sets; everything else of the draft stays with the draft. */
export function draftFields(
  draft: ComposeDraft,
  presetId: string,
  presets: Parameters<typeof inferPresetOutputFormat>[0],
  preferredSubtitleLanguages: string,
): Partial<ComposeState> {
  const overrides = draft.overrides ?? {};
  const preferences = normaliseSubtitlePreferences({
    mode: overrides.subtitleOnly === true ? "only" : overrides.subtitleMode,
    sourcePolicy: overrides.subtitleSourcePolicy,
    languageMode: overrides.subtitleLanguageMode,
    languages: overrides.subtitleLanguages,
    format: overrides.subtitleFormat,
  });
  const languages =
    preferences.languageMode === "preferred"
      ? parseSubtitleLanguages(preferredSubtitleLanguages)
      : preferences.languages;
  const subtitles: SubtitleFields = {
    subtitleMode: preferences.mode,
    subtitleSourcePolicy: preferences.sourcePolicy,
    subtitleLanguageMode: preferences.languageMode,
    subtitleFormat: preferences.format,
    subtitleLanguagesText: formatSubtitleLanguages(languages),
  };
  const fields: Partial<ComposeState> = {
    ...subtitles,
    url: draft.url,
    preferSingleVideo: false,
    outputFormat:
      (overrides.format as ComposeState["outputFormat"] | undefined) ??
      inferPresetOutputFormat(presets, presetId),
    customDownloadDir: overrides.downloadDir ?? "",
    clipStartTime: overrides.clipStartTime ?? "",
    clipEndTime: overrides.clipEndTime ?? "",
  };
  if (Object.keys(overrides).length > 0) fields.showOutputConfig = true;
  return fields;
}

export default function DownloadsScreen() {
  const services = useDownloadsServices();
  const [state, setState] = useState<ComposeState>(initialComposeState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const patch = useCallback(
    (fields: Partial<ComposeState>) => setState((current) => ({ ...current, ...fields })),
    [],
  );

  const settings = useSettingsStore((s) => s.settings);
  const updateSettings = useSettingsStore((s) => s.updateSettings);
  const presets = usePresetsStore((s) => s.presets);
  const persistenceReady = useAppRuntimeStore((s) => s.persistenceReady);
  // Progress ticks replace the job list several times a second; the screen needs only the
  // links, so it redraws (and auto-paste looks at the clipboard again) when a job comes or goes.
  const links = useRef<readonly string[]>(undefined);
  const jobUrls = useJobsStore((s) => (links.current = jobLinks(s.jobs, links.current)));
  const composeDraft = useJobsStore((s) => s.composeDraft);
  const pendingUrl = useJobsStore((s) => s.pendingUrl);
  const history = useHistoryStore((s) => s.entries);
  const queue = useDownloadsQueue();

  const link = state.url.trim();
  const selectedPreset = resolvePresetSelection(
    presets,
    settings.downloadsSelectedPreset || "default",
  );
  const isCustomPreset = selectedPreset === CUSTOM_PRESET_CHOICE;
  const isDirectImageUrl = isImageUrl(link);
  const imageOnly = state.instagramMediaSummary?.isImageOnly === true;

  // Typing a new link drops "This video only".
  const setUrl = useCallback((url: string) => patch({ url, preferSingleVideo: false }), [patch]);

  // Stale or renamed preset ids in the setting become the id actually in use.
  useEffect(() => {
    if (
      selectedPreset !== CUSTOM_PRESET_CHOICE &&
      selectedPreset !== settings.downloadsSelectedPreset
    )
      updateSettings({ downloadsSelectedPreset: selectedPreset });
  }, [selectedPreset, settings.downloadsSelectedPreset, updateSettings]);

  useEffect(() => {
    if (selectedPreset !== CUSTOM_PRESET_CHOICE)
      patch(presetSubtitleFields(presets, selectedPreset, settings.preferredSubtitleLanguages));
  }, [selectedPreset, presets, settings.preferredSubtitleLanguages, patch]);

  // A draft wins over a dropped link; the link waits for the next pass. Only a new draft or link
  // is a reason to apply one: the preset and settings it is applied with are read as they are then.
  const applyArrival = useEffectEvent(() => {
    const jobsStore = useJobsStore.getState();
    if (composeDraft) {
      const presetId = composeDraft.presetId || selectedPreset;
      if (composeDraft.presetId) updateSettings({ downloadsSelectedPreset: composeDraft.presetId });
      patch(draftFields(composeDraft, presetId, presets, settings.preferredSubtitleLanguages));
      jobsStore.setComposeDraft(undefined);
    } else if (pendingUrl) {
      setUrl(pendingUrl);
      jobsStore.setPendingUrl(undefined);
    }
  });
  useEffect(() => applyArrival(), [composeDraft, pendingUrl]);

  usePreviewWatcher({
    link,
    instagramEngine: settings.instagramEngine,
    preferSingleVideo: state.preferSingleVideo,
    probe: services.probeMediaMetadata,
    apply: patch,
  });
  usePlaylistWatcher({
    link,
    cookiesFilePath: settings.cookiesFilePath,
    preferSingleVideo: state.preferSingleVideo,
    list: services.listPlaylist,
    apply: patch,
  });

  // Compare keys of every known link, worked out once per change of the lists.
  const knownKeys = useMemo(() => {
    let keys: Set<string> | undefined;
    return () =>
      (keys ??= new Set(
        [...jobUrls, ...history.map((entry) => entry.url)].map(normalizeUrlForCompare),
      ));
  }, [jobUrls, history]);
  const shouldAutoPasteUrl = useCallback(
    (url: string) => {
      const key = normalizeUrlForCompare(url);
      return key !== "" && !knownKeys().has(key);
    },
    [knownKeys],
  );

  const onAdd = useCallback(() => {
    const current = stateRef.current;
    const decision = planAdd({
      state: current,
      selectedPreset,
      presets,
      instagramEngine: settings.instagramEngine,
    });
    if (decision.kind === "nothing") return;
    if (decision.kind === "refused") {
      toast.error(decision.refusal.title, { description: decision.refusal.description });
      return;
    }
    patch({ isAdding: true });
    try {
      const library = useLibraryStore.getState();
      const store = useJobsStore.getState();
      carryOutAdd(decision.plan, settings.downloadsAddMode, {
        addJobs: store.addJobs,
        updateJobs: store.updateJobs,
        findJob,
        fillQueueSlots,
        fetchJobMetadata: services.fetchJobMetadata,
        rules: library.rules,
        collections: library.collections,
        success: (title, description) => toast.success(title, { description }),
        error: (title, description) => toast.error(title, { description }),
      });
      patch({
        url: "",
        urlPreviewStatus: "idle",
        urlPreview: undefined,
        urlPreviewError: undefined,
        playlistStatus: "idle",
        playlistEntries: [],
        playlistSelectedKeys: new Set(),
        playlistError: undefined,
        playlistTruncated: false,
        preferSingleVideo: false,
      });
    } finally {
      patch({ isAdding: false });
    }
  }, [
    selectedPreset,
    presets,
    settings.instagramEngine,
    settings.downloadsAddMode,
    services,
    patch,
  ]);

  const { preferredSubtitleLanguages, defaultDownloadDir } = settings;
  const onPresetChange = useCallback(
    (id: string) => {
      updateSettings({ downloadsSelectedPreset: id });
      const fields: Partial<ComposeState> = { showOutputConfig: id === CUSTOM_PRESET_CHOICE };
      if (id !== CUSTOM_PRESET_CHOICE) {
        fields.outputFormat = inferPresetOutputFormat(presets, id);
        Object.assign(fields, presetSubtitleFields(presets, id, preferredSubtitleLanguages));
      }
      patch(fields);
    },
    [presets, preferredSubtitleLanguages, updateSettings, patch],
  );

  const onBrowseDir = useCallback(() => {
    services.pickFolder(defaultDownloadDir || undefined).then(
      (folder) => folder && patch({ customDownloadDir: folder }),
      (error) => toast.error(errorMessage(error)),
    );
  }, [services, defaultDownloadDir, patch]);

  // Stable handlers let the panel's choices skip redrawing while the link is typed.
  const optionHandlers = useMemo(
    () => ({
      onFilenameChange: (filenameBase: string) => patch({ filenameBase }),
      onFormatChange: (outputFormat: ComposeState["outputFormat"]) => patch({ outputFormat }),
      onSubtitleModeChange: (subtitleMode: ComposeState["subtitleMode"]) => patch({ subtitleMode }),
      onSubtitleSourcePolicyChange: (subtitleSourcePolicy: ComposeState["subtitleSourcePolicy"]) =>
        patch({ subtitleSourcePolicy }),
      onSubtitleLanguageModeChange: (subtitleLanguageMode: ComposeState["subtitleLanguageMode"]) =>
        patch({ subtitleLanguageMode }),
      onSubtitleLanguagesTextChange: (subtitleLanguagesText: string) =>
        patch({ subtitleLanguagesText }),
      onSubtitleFormatChange: (subtitleFormat: ComposeState["subtitleFormat"]) =>
        patch({ subtitleFormat }),
      onClipStartTimeChange: (clipStartTime: string) => patch({ clipStartTime }),
      onClipEndTimeChange: (clipEndTime: string) => patch({ clipEndTime }),
      onChapterModeChange: (chapterMode: ComposeState["chapterMode"]) => patch({ chapterMode }),
      onSponsorBlockModeChange: (sponsorBlockMode: SponsorBlockMode) =>
        updateSettings({ sponsorBlockMode }),
      onSponsorBlockCategoriesChange: (sponsorBlockCategories: string[]) =>
        updateSettings({ sponsorBlockCategories }),
    }),
    [patch, updateSettings],
  );

  const clearClip = useCallback(() => patch({ clipStartTime: "", clipEndTime: "" }), [patch]);

  const sponsorBlock = sponsorBlockAvailability(link);
  const optionsPanel: DownloadOptionsPanelProps = {
    ...optionHandlers,
    filenameBase: state.filenameBase,
    outputFormat: state.outputFormat,
    customDownloadDir: state.customDownloadDir,
    onBrowseDir,
    isCustomPreset,
    defaultDownloadDir,
    subtitleMode: state.subtitleMode,
    subtitleSourcePolicy: state.subtitleSourcePolicy,
    subtitleLanguageMode: state.subtitleLanguageMode,
    subtitleLanguagesText: state.subtitleLanguagesText,
    subtitleFormat: state.subtitleFormat,
    subtitleHint: subtitleHint(state.subtitleMode),
    clipStartTime: state.clipStartTime,
    clipEndTime: state.clipEndTime,
    clipValidationMessage: clipValidationMessage(state.clipStartTime, state.clipEndTime),
    chapterMode: state.chapterMode,
    sponsorBlockMode: settings.sponsorBlockMode,
    sponsorBlockCategories: settings.sponsorBlockCategories,
    sponsorBlockDisabled: sponsorBlock.disabled,
    sponsorBlockDisabledReason: sponsorBlock.reason,
  };

  return (
    <div id="downloads-top" className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-4 sm:p-6">
      <Card>
        <div className="space-y-4">
          <ScreenHeader
            title="Downloads"
            subtitle={composeSummary(
              presets,
              selectedPreset,
              state.customDownloadDir,
              settings.defaultDownloadDir,
            )}
          />
          <DownloadComposer
            url={state.url}
            setUrl={setUrl}
            isAdding={state.isAdding}
            autoPasteLinks={settings.autoPasteLinks && persistenceReady}
            shouldAutoPasteUrl={shouldAutoPasteUrl}
            autoPasteTriggers={[jobUrls, history]}
            onAdd={onAdd}
            selectedPreset={selectedPreset}
            onPresetChange={onPresetChange}
            presets={presets}
            isDirectImageUrl={isDirectImageUrl}
            addMode={settings.downloadsAddMode}
            setAddMode={(downloadsAddMode: AddMode) => updateSettings({ downloadsAddMode })}
            showOutputConfig={state.showOutputConfig}
            onToggleOutputConfig={() => {
              if (!imageOnly) patch({ showOutputConfig: !state.showOutputConfig });
            }}
            optionsPanel={optionsPanel}
            instagramMediaSummary={state.instagramMediaSummary}
            urlPreviewStatus={state.urlPreviewStatus}
            urlPreview={state.urlPreview}
            urlPreviewError={state.urlPreviewError}
            playlistStatus={state.playlistStatus}
            playlistEntries={state.playlistEntries}
            playlistSelectedKeys={state.playlistSelectedKeys}
            onPlaylistSelectedKeysChange={(playlistSelectedKeys) => patch({ playlistSelectedKeys })}
            playlistError={state.playlistError}
            playlistTruncated={state.playlistTruncated}
            clipChip={clipChipLabel(state.clipStartTime, state.clipEndTime)}
            onClearClip={clearClip}
            canPreferSingleVideo={isYouTubeVideoInPlaylist(link)}
            preferSingleVideo={state.preferSingleVideo}
            onPreferSingleVideoChange={(preferSingleVideo) => patch({ preferSingleVideo })}
          />
          {link && <CheckLinkRow link={link} />}
          <QueueToolbar {...queue.toolbar} />
        </div>
      </Card>
      <DownloadList {...queue.list} />
    </div>
  );
}
