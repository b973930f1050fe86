// Notifications, clipboard, tray, quick downloads, update checks, collisions and retention.

import { useMemo } from "react";
import {
  Bell,
  Clipboard,
  ClipboardPaste,
  Eraser,
  FileStack,
  History,
  LogIn,
  MousePointer2,
  PanelBottom,
  RefreshCw,
  Subtitles,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { useAppRuntimeStore } from "../core/appRuntime";
import { choiceWidth, Input, Select, type SelectOption } from "../core/ui";
import type { Settings } from "../core/settings";
import { quickEligiblePresets, usePresetsStore } from "../engine/presets";
import { KnownSection, SettingRow, SwitchRow, useSettingsDraft } from "./SettingsFrame";

type ChoiceKey =
  | "fileCollision"
  | "trayLeftClickAction"
  | "trayDoubleClickAction"
  | "quickActionBehavior"
  | "quickDownloadStartMode"
  | "quickDownloadDestinationMode";

function ChoiceRow({
  settingKey,
  label,
  description,
  placeholder,
  options,
  icon,
}: {
  settingKey: ChoiceKey;
  label: string;
  description: string;
  placeholder: string;
  options: readonly SelectOption[];
  icon?: LucideIcon;
}) {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <SettingRow
      icon={icon}
      label={label}
      description={description}
      control={
        <div className={choiceWidth}>
          <Select
            label={label}
            value={String(draft[settingKey])}
            onValueChange={(value) => updateDraft(settingKey, value as Settings[ChoiceKey])}
            placeholder={placeholder}
            options={options}
          />
        </div>
      }
    />
  );
}

export const historyRetentionChoices: ReadonlyArray<{ value: number; label: string }> = [
  { value: 0, label: "Unlimited" },
  { value: 100, label: "100 entries" },
  { value: 500, label: "500 entries" },
  { value: 1000, label: "1,000 entries" },
  { value: 5000, label: "5,000 entries" },
];

/** The five limits, and a hand-stored other number as itself so the select never reads blank. */
export function historyRetentionOptions(current: unknown): SelectOption[] {
  const options: SelectOption[] = historyRetentionChoices.map((choice) => ({
    value: String(choice.value),
    label: choice.label,
  }));
  if (
    typeof current === "number" &&
    !historyRetentionChoices.some((choice) => choice.value === current)
  ) {
    options.push({ value: String(current), label: `${current.toLocaleString("en-US")} entries` });
  }
  return options;
}

function HistoryRetentionRow() {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <SettingRow
      icon={History}
      label="History Retention"
      description="Max number of history entries to keep (0 = unlimited)."
      control={
        <div className={choiceWidth}>
          <Select
            label="History Retention"
            value={String(draft.historyRetention)}
            onValueChange={(value) => updateDraft("historyRetention", Number(value))}
            placeholder="Select limit"
            options={historyRetentionOptions(draft.historyRetention)}
          />
        </div>
      }
    />
  );
}

function QuickDefaultPresetRow() {
  const { draft, updateDraft } = useSettingsDraft();
  const presets = usePresetsStore((state) => state.presets);
  const options = useMemo(
    () => quickEligiblePresets(presets).map((preset) => ({ value: preset.id, label: preset.name })),
    [presets],
  );
  return (
    <SettingRow
      icon={Zap}
      label="Quick Default Preset"
      description="Preset used by the quick panel and the Download Copied URL tray action."
      control={
        <div className={choiceWidth}>
          <Select
            label="Quick Default Preset"
            value={draft.quickDefaultPreset}
            onValueChange={(value) => updateDraft("quickDefaultPreset", value)}
            placeholder="Choose preset"
            options={options}
          />
        </div>
      }
    />
  );
}

// Without a tray host the window cannot go to the tray; the host minimises it instead.
const NO_TRAY =
  "No system tray is running, so Quorvex minimises the window instead of hiding it in the tray.";

export function BehaviorSection() {
  const { draft, updateDraft } = useSettingsDraft();
  const noTray = useAppRuntimeStore((state) => state.trayHostAvailable === false);
  const backgroundChecks = draft.enableBackgroundUpdateChecks;
  return (
    <KnownSection id="behavior">
      <SwitchRow
        icon={Bell}
        settingKey="notifications"
        label="Desktop Notifications"
        description="Allow Quorvex to show download, app update, and tool update alerts."
      />
      <SwitchRow
        icon={Eraser}
        settingKey="autoClearFinished"
        label="Auto-Clear Completed"
        description="Automatically remove finished downloads from the list."
      />
      <SwitchRow
        icon={Clipboard}
        settingKey="autoCopyFile"
        label="Auto-Copy File"
        description="Copy downloaded file to clipboard when complete."
      />
      <SwitchRow
        icon={ClipboardPaste}
        settingKey="autoPasteLinks"
        label="Auto-Paste Links"
        description="Auto-fill a supported clipboard link when Downloads opens, regains focus, or the URL box is focused."
      />
      <SettingRow
        icon={Subtitles}
        label="Preferred Subtitle Languages"
        description="Used by subtitle-enabled presets and quick downloads when language mode is set to preferred."
        control={
          <div className="w-52 shrink-0">
            <Input
              aria-label="Preferred Subtitle Languages"
              value={draft.preferredSubtitleLanguages}
              placeholder="en.*, en"
              onChange={(event) => updateDraft("preferredSubtitleLanguages", event.target.value)}
            />
          </div>
        }
      />
      <ChoiceRow
        icon={FileStack}
        settingKey="fileCollision"
        label="File Collision"
        description="What to do when a file with the same name exists."
        placeholder="Select action"
        options={[
          { value: "overwrite", label: "Overwrite" },
          { value: "rename", label: "Rename (Auto-increment)" },
          { value: "skip", label: "Skip" },
        ]}
      />
      <HistoryRetentionRow />
      <SwitchRow
        icon={PanelBottom}
        settingKey="closeToTray"
        label="Close To Tray"
        description={
          noTray
            ? NO_TRAY
            : "Clicking the window close button keeps Quorvex running in the tray instead of fully quitting."
        }
      />
      <SwitchRow
        icon={LogIn}
        settingKey="launchAtLogin"
        label="Launch At Login"
        description="Start Quorvex automatically when you sign in to your desktop. Enable this if you want tray-first startup."
        onChange={(checked) => {
          updateDraft("launchAtLogin", checked);
          // Starting hidden makes no sense without starting at all; turning it back on later
          // leaves the user to choose again.
          if (!checked) updateDraft("startMinimizedToTray", false);
        }}
      />
      <SwitchRow
        inset
        settingKey="startMinimizedToTray"
        label="Start Minimized To Tray"
        disabled={!draft.launchAtLogin}
        description={
          !draft.launchAtLogin
            ? "Requires Launch At Login. Turn that on first if you want Quorvex to start directly in the tray."
            : noTray
              ? NO_TRAY
              : "When Quorvex launches at sign-in, open it hidden in the tray instead of showing the main window."
        }
      />
      <ChoiceRow
        icon={MousePointer2}
        settingKey="trayLeftClickAction"
        label="Tray Left Click"
        description="Choose what happens when you left click the tray icon. Right click always opens the tray menu."
        placeholder="Select action"
        options={[
          { value: "quick-panel", label: "Open quick panel" },
          { value: "open-app", label: "Open main app" },
          { value: "none", label: "Do nothing" },
        ]}
      />
      <ChoiceRow
        icon={MousePointer2}
        settingKey="trayDoubleClickAction"
        label="Tray Double Click"
        description="Optional secondary action for double clicking the tray icon. Keeping this off avoids accidental app opens."
        placeholder="Select action"
        options={[
          { value: "none", label: "Do nothing" },
          { value: "open-app", label: "Open main app" },
        ]}
      />
      <SwitchRow
        icon={PanelBottom}
        settingKey="trayMenuShowHideItem"
        label="Tray Show/Hide Item"
        description="Show a dynamic Show Quorvex or Hide Quorvex item in the tray menu."
      />
      <QuickDefaultPresetRow />
      <ChoiceRow
        icon={Zap}
        settingKey="quickActionBehavior"
        label="Copied URL Action"
        description="Choose whether the tray action opens the quick panel first or immediately downloads the copied URL with the default preset."
        placeholder="Select behavior"
        options={[
          { value: "ask", label: "Ask each time" },
          { value: "instant", label: "Instant download" },
        ]}
      />
      <ChoiceRow
        icon={Zap}
        settingKey="quickDownloadStartMode"
        label="Quick Download Start Mode"
        description="Controls whether quick panel downloads begin right away or sit in the queue waiting for you to start them."
        placeholder="Select start mode"
        options={[
          { value: "start", label: "Start immediately" },
          { value: "queue", label: "Queue first" },
        ]}
      />
      <ChoiceRow
        icon={Zap}
        settingKey="quickDownloadDestinationMode"
        label="Quick Destination Mode"
        description="Choose whether quick downloads save to the default folder or ask you to choose a folder every time."
        placeholder="Select destination mode"
        options={[
          { value: "default", label: "Use default folder" },
          { value: "ask", label: "Ask every time" },
        ]}
      />
      <SwitchRow
        icon={RefreshCw}
        settingKey="enableBackgroundUpdateChecks"
        label="Background Update Checks"
        description="Let Quorvex quietly check for app and tool updates while it is open or sitting in the tray."
      />
      <SwitchRow
        inset
        settingKey="checkToolUpdatesInBackground"
        label="Tool Update Checks"
        disabled={!backgroundChecks}
        description={
          backgroundChecks
            ? "Look for newer yt-dlp, FFmpeg, aria2, and Deno versions in the background."
            : "Requires Background Update Checks. Turn that on first to let Quorvex look for tool updates."
        }
      />
      <SwitchRow
        inset
        settingKey="checkAppUpdatesInBackground"
        label="App Update Checks"
        disabled={!backgroundChecks}
        description={
          backgroundChecks
            ? "Look for new Quorvex releases in the background and notify you when one is available."
            : "Requires Background Update Checks. Turn that on first to let Quorvex look for app updates."
        }
      />
    </KnownSection>
  );
}
