// The rules of the Settings screen's draft, apart from React: which keys are pending, what a
// commit writes, what each reset changes and when "Restore Defaults" has anything to do.
//
// Controls never write the stored record: they change the draft, and the screen commits it. Every
// comparison goes through `settingValuesEqual`, so a list with the same members in the same
// order is no change, while the same members in another order are.

import { defaultSettings, settingsKeys, type Settings } from "../core/settings";

export type SettingKey = keyof Settings;
export type SettingValue = Settings[SettingKey];
export type PendingChanges = Partial<Record<SettingKey, unknown>>;
/** The stored record as the settings store holds it: the 38 keys and whatever else was kept. */
export type StoredRecord = Settings | Readonly<Record<string, unknown>>;

const members = (record: StoredRecord) => record as Readonly<Record<string, unknown>>;

export function settingValuesEqual(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, index) => settingValuesEqual(item, b[index]));
  }
  return a === b;
}

/** The defaults with the stored record's value for each of the 38 keys that it holds. */
export function storedSettingsView(stored: StoredRecord): Settings {
  const view: Record<string, unknown> = { ...defaultSettings };
  const record = members(stored);
  for (const key of settingsKeys) {
    if (Object.hasOwn(record, key) && record[key] !== undefined) view[key] = record[key];
  }
  return view as unknown as Settings;
}

export function draftOf(view: Settings, pending: PendingChanges): Settings {
  return { ...view, ...pending } as Settings;
}

/** The pending changes after one edit; editing a key back to its stored value cleans it. */
export function withDraftChange(
  pending: PendingChanges,
  view: Settings,
  key: SettingKey,
  value: unknown,
): PendingChanges {
  const next = { ...pending };
  if (settingValuesEqual(value, view[key])) delete next[key];
  else next[key] = value;
  return next;
}

export function isDraftDirty(view: Settings, pending: PendingChanges): boolean {
  const draft = draftOf(view, pending);
  return settingsKeys.some((key) => !settingValuesEqual(draft[key], view[key]));
}

/** Only the keys in which `draft` differs from the stored view, with the draft's values. */
function pendingFromDraft(draft: Settings, view: Settings): PendingChanges {
  const pending: PendingChanges = {};
  for (const key of settingsKeys) {
    if (!settingValuesEqual(draft[key], view[key])) pending[key] = draft[key];
  }
  return pending;
}

/**
 * Whether "Restore Defaults" has something to do: a key beyond the 38 is stored, or a stored
 * value differs from the defaults (only counted once the Downloads folder is known).
 */
export function isOutOfDefaults(
  stored: StoredRecord,
  defaultsWithDownloadsFolder: Settings | null,
): boolean {
  const known = new Set<string>(settingsKeys);
  if (Object.keys(stored).some((key) => !known.has(key))) return true;
  if (!defaultsWithDownloadsFolder) return false;
  const view = storedSettingsView(stored);
  return settingsKeys.some(
    (key) => !settingValuesEqual(view[key], defaultsWithDownloadsFolder[key]),
  );
}

/** The record a commit stores: the current record with each of the 38 keys from `values`. */
export function committedRecord(
  stored: StoredRecord,
  values: Partial<Settings>,
): Record<string, unknown> {
  const taken: Record<string, unknown> = { ...defaultSettings, ...values };
  const record: Record<string, unknown> = { ...stored };
  for (const key of settingsKeys) record[key] = taken[key];
  return record;
}

export function defaultsWithFolder(downloadsFolder: string): Settings {
  return { ...defaultSettings, defaultDownloadDir: downloadsFolder } as Settings;
}

export type ResetGroupId = "appearance" | "storage" | "behavior" | "downloadEngine";

export interface ResetGroup {
  id: ResetGroupId;
  label: string;
  keys: readonly SettingKey[];
}

// `cookiesFilePath` and the keys without a control here belong to no group on purpose: only
// "Reset all" and "Restore Defaults" touch them.
export const resetGroups: readonly ResetGroup[] = [
  { id: "appearance", label: "Reset appearance", keys: ["theme", "accentColor"] },
  {
    id: "storage",
    label: "Reset storage",
    keys: [
      "defaultDownloadDir",
      "tempDir",
      "skipDownloadedBefore",
      "saveMetadataFiles",
      "generateThumbnailContactSheets",
    ],
  },
  {
    id: "behavior",
    label: "Reset behavior",
    keys: [
      "notifications",
      "autoClearFinished",
      "autoCopyFile",
      "autoPasteLinks",
      "preferredSubtitleLanguages",
      "closeToTray",
      "launchAtLogin",
      "startMinimizedToTray",
      "trayLeftClickAction",
      "trayDoubleClickAction",
      "trayMenuShowHideItem",
      "enableBackgroundUpdateChecks",
      "checkToolUpdatesInBackground",
      "checkAppUpdatesInBackground",
      "quickDefaultPreset",
      "quickActionBehavior",
      "quickDownloadStartMode",
      "quickDownloadDestinationMode",
      "fileCollision",
      "historyRetention",
    ],
  },
  {
    id: "downloadEngine",
    label: "Reset download engine",
    keys: [
      "maxConcurrency",
      "maxRetries",
      "maxSpeed",
      "sponsorBlockMode",
      "sponsorBlockCategories",
      "instagramEngine",
    ],
  },
];

/** "Reset all": exactly the keys whose default differs from the stored view; nothing else. */
export function pendingForResetAll(view: Settings, defaults: Settings): PendingChanges {
  return pendingFromDraft(defaults, view);
}

/** A group reset: the draft with the group's keys at their defaults; other edits survive. */
export function pendingForGroupReset(
  view: Settings,
  pending: PendingChanges,
  group: ResetGroup,
  defaults: Settings,
): PendingChanges {
  const draft: Record<string, unknown> = { ...draftOf(view, pending) };
  for (const key of group.keys) draft[key] = defaults[key];
  return pendingFromDraft(draft as unknown as Settings, view);
}

/** "maxConcurrency" → "Max Concurrency". */
export function settingLabel(key: string): string {
  const spaced = key.replace(/([A-Z])/g, " $1");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** The labels of the stored keys that "Restore Defaults" changes, in the record's order. */
export function restoredSettingLabels(stored: StoredRecord, defaults: Settings): string[] {
  return settingsKeys
    .filter((key) => !settingValuesEqual(members(stored)[key], defaults[key]))
    .map(settingLabel);
}
