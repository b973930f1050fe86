// The one record of user preferences, its defaults and the store that holds it.
//
// Every change goes through `normalizeSettings`, so the members that reach command lines or pick
// a code path never hold a value outside their set. Members this module does not name are kept,
// so a newer version's settings survive a round trip through an older one.

import { create } from "zustand";

export type ThemeSetting = "light" | "dark" | "system";
export type FileCollision = "overwrite" | "rename" | "skip";
export type AddMode = "start" | "queue";
export type TrayLeftClickAction = "quick-panel" | "open-app" | "none";
export type TrayDoubleClickAction = "none" | "open-app";
export type QuickActionBehavior = "ask" | "instant";
export type QuickDestinationMode = "default" | "ask";
export type SponsorBlockMode = "off" | "mark" | "remove";
export type InstagramEngine = "downloadgram" | "yt-dlp";
export type WatchlistDeliveryMode = "ask" | "queue" | "start";

export interface Settings {
  theme: ThemeSetting;
  accentColor: string;
  notifications: boolean;
  maxConcurrency: number;
  maxRetries: number;
  /** KiB/s; 0 means unlimited. */
  maxSpeed: number;
  fileCollision: FileCollision;
  skipDownloadedBefore: boolean;
  saveMetadataFiles: boolean;
  generateThumbnailContactSheets: boolean;
  defaultDownloadDir: string;
  tempDir: string;
  autoClearFinished: boolean;
  autoCopyFile: boolean;
  autoPasteLinks: boolean;
  downloadsAddMode: AddMode;
  /** A preset id, or "custom". */
  downloadsSelectedPreset: string;
  preferredSubtitleLanguages: string;
  closeToTray: boolean;
  launchAtLogin: boolean;
  startMinimizedToTray: boolean;
  trayLeftClickAction: TrayLeftClickAction;
  trayDoubleClickAction: TrayDoubleClickAction;
  trayMenuShowHideItem: boolean;
  enableBackgroundUpdateChecks: boolean;
  checkToolUpdatesInBackground: boolean;
  checkAppUpdatesInBackground: boolean;
  quickDefaultPreset: string;
  quickActionBehavior: QuickActionBehavior;
  quickDownloadStartMode: AddMode;
  quickDownloadDestinationMode: QuickDestinationMode;
  sponsorBlockMode: SponsorBlockMode;
  sponsorBlockCategories: string[];
  instagramEngine: InstagramEngine;
  aria2Enabled: boolean;
  cookiesFilePath: string;
  /** Newest entries kept in the history; 0 means unlimited. */
  historyRetention: number;
  watchlistDeliveryMode: WatchlistDeliveryMode;
}

export interface SponsorBlockCategoryOption {
  id: string;
  label: string;
  description: string;
}

export const sponsorBlockCategoryOptions: readonly SponsorBlockCategoryOption[] = [
  { id: "sponsor", label: "Sponsor", description: "Paid promotions" },
  { id: "selfpromo", label: "Self promo", description: "Unpaid self-promotion" },
  { id: "interaction", label: "Interaction", description: "Like / subscribe reminders" },
  { id: "intro", label: "Intro", description: "Opening animation / pause" },
  { id: "outro", label: "Outro", description: "End screens / credits" },
  { id: "preview", label: "Preview", description: "Recap / preview clips" },
  { id: "filler", label: "Filler", description: "Tangents / non-essential" },
  { id: "music_offtopic", label: "Non-music", description: "Off-topic in music videos" },
  { id: "hook", label: "Hook", description: "Unrelated attention grabber" },
];

export const defaultSponsorBlockCategories: readonly string[] = [
  "sponsor",
  "intro",
  "outro",
  "selfpromo",
  "interaction",
];

export interface AccentColorOption {
  id: string;
  label: string;
  swatch: string;
}

export const accentColorOptions: readonly AccentColorOption[] = [
  { id: "default", label: "Default", swatch: "#2C3E55" },
  { id: "blue", label: "Blue", swatch: "oklch(0.58 0.22 260)" },
  { id: "green", label: "Green", swatch: "oklch(0.60 0.19 155)" },
  { id: "purple", label: "Purple", swatch: "oklch(0.55 0.24 290)" },
  { id: "rose", label: "Rose", swatch: "oklch(0.60 0.22 15)" },
  { id: "orange", label: "Orange", swatch: "oklch(0.65 0.20 50)" },
  { id: "teal", label: "Teal", swatch: "oklch(0.60 0.15 185)" },
];

export const defaultSettings: Readonly<Settings> = Object.freeze({
  theme: "system",
  accentColor: "default",
  notifications: true,
  maxConcurrency: 2,
  maxRetries: 3,
  maxSpeed: 0,
  fileCollision: "rename",
  skipDownloadedBefore: false,
  saveMetadataFiles: false,
  generateThumbnailContactSheets: false,
  defaultDownloadDir: "",
  tempDir: "",
  autoClearFinished: false,
  autoCopyFile: true,
  autoPasteLinks: true,
  downloadsAddMode: "start",
  downloadsSelectedPreset: "default",
  preferredSubtitleLanguages: "en.*, en",
  closeToTray: true,
  launchAtLogin: false,
  startMinimizedToTray: true,
  trayLeftClickAction: "quick-panel",
  trayDoubleClickAction: "none",
  trayMenuShowHideItem: true,
  enableBackgroundUpdateChecks: true,
  checkToolUpdatesInBackground: true,
  checkAppUpdatesInBackground: true,
  quickDefaultPreset: "default",
  quickActionBehavior: "ask",
  quickDownloadStartMode: "start",
  quickDownloadDestinationMode: "default",
  sponsorBlockMode: "off",
  sponsorBlockCategories: Object.freeze([...defaultSponsorBlockCategories]) as string[],
  instagramEngine: "downloadgram",
  // aria2c opens 16 connections per download, which a slow or strict site may not bear: using it
  // is the user's choice on the Tools screen, never a default.
  aria2Enabled: false,
  cookiesFilePath: "",
  historyRetention: 0,
  watchlistDeliveryMode: "ask",
});

/** The 38 member names in their stored order. */
export const settingsKeys = Object.keys(defaultSettings) as (keyof Settings)[];

const categoryIds = new Set(sponsorBlockCategoryOptions.map((option) => option.id));

export function normalizeSponsorBlockCategories(value: unknown): string[] {
  if (!Array.isArray(value)) return [...defaultSponsorBlockCategories];
  const kept: string[] = [];
  for (const element of value) {
    const id = String(element).trim().toLowerCase();
    if (categoryIds.has(id) && !kept.includes(id)) kept.push(id);
  }
  return kept.length > 0 ? kept : [...defaultSponsorBlockCategories];
}

/** The argument of yt-dlp's SponsorBlock options. */
export function formatSponsorBlockCategories(value: unknown): string {
  return normalizeSponsorBlockCategories(value).join(",");
}

/**
 * The highest speed limit stored, 1024 GB/s in KiB/s: no connection needs a higher one, and from
 * 1e21 on a number is written with an exponent, which yt-dlp refuses as a rate.
 */
export const MAX_SPEED_KIB = 1_073_741_824;

/** A speed limit as stored: whole KiB/s from 0 (no limit) to `MAX_SPEED_KIB`. */
export function wholeSpeed(kib: number): number {
  if (Number.isNaN(kib) || kib <= 0) return 0;
  return Math.min(MAX_SPEED_KIB, Math.round(kib));
}

const wholeWithin = (min: number, max: number) => (value: number) =>
  Math.min(max, Math.max(min, Math.round(value)));

/**
 * A history limit as stored: a whole count, or 0 for none. A limit under one entry could only
 * empty the history, which no choice means, so it counts as none; one past the largest exact
 * whole number is no longer a count, and keeps every entry as that largest one does.
 */
function wholeRetention(count: number): number {
  return count < 1 ? 0 : Math.min(Number.MAX_SAFE_INTEGER, Math.round(count));
}

// Members that count things, each made a whole number within the range its control offers (a
// hand-edited 0.5 entries would otherwise empty the history on its next save).
const NUMBER_RULES: Partial<Record<keyof Settings, (value: number) => number>> = {
  maxConcurrency: wholeWithin(1, 10),
  maxRetries: wholeWithin(0, 5),
  maxSpeed: wholeSpeed,
  historyRetention: wholeRetention,
};

// Members that hold one of a few texts. The readers of each test for some values and fall back
// on their own for the rest, not always to the same one (an unknown collision policy gave the
// rename option with the plain file name), and the Settings screen showed an empty choice: any
// other value reads as the default, for the screen and the engine alike.
const CHOICES: Partial<Record<keyof Settings, readonly string[]>> = {
  theme: ["light", "dark", "system"],
  accentColor: accentColorOptions.map((option) => option.id),
  fileCollision: ["overwrite", "rename", "skip"],
  downloadsAddMode: ["start", "queue"],
  trayLeftClickAction: ["quick-panel", "open-app", "none"],
  trayDoubleClickAction: ["none", "open-app"],
  quickActionBehavior: ["ask", "instant"],
  quickDownloadStartMode: ["start", "queue"],
  quickDownloadDestinationMode: ["default", "ask"],
  watchlistDeliveryMode: ["ask", "queue", "start"],
};

/** A member's value as the app uses it: within its set or range, else its default. */
function usableValue(key: keyof Settings, value: unknown): unknown {
  const rule = NUMBER_RULES[key];
  if (rule)
    return typeof value === "number" && Number.isFinite(value) ? rule(value) : defaultSettings[key];
  const choices = CHOICES[key];
  if (choices) return choices.includes(value as string) ? value : defaultSettings[key];
  return value;
}

export type SettingKind = "text" | "number" | "boolean" | "list";

function kindOf(value: unknown): SettingKind | undefined {
  if (Array.isArray(value)) return "list";
  if (typeof value === "string") return "text";
  if (typeof value === "number") return Number.isFinite(value) ? "number" : undefined;
  if (typeof value === "boolean") return "boolean";
  return undefined;
}

/** The kind of value each member holds: the kind of its default. */
export function settingKind(key: keyof Settings): SettingKind {
  return kindOf(defaultSettings[key])!;
}

/**
 * The members of a stored record that hold a value of another kind than their default (a list
 * where a text belongs, say), in member order. Every reader of a member relies on its kind, so
 * such a value would break the first screen that reads it. Absent members are not counted.
 */
export function mistypedSettings(record: Readonly<Record<string, unknown>>): (keyof Settings)[] {
  return settingsKeys.filter(
    (key) => Object.hasOwn(record, key) && kindOf(record[key]) !== settingKind(key),
  );
}

/**
 * The members of a stored record whose value the app does not take as it stands (a count out of
 * its range or not whole, a text outside its choices), each with the value used instead, in member
 * order. Absent members are not counted.
 */
export function adjustedSettings(
  record: Readonly<Record<string, unknown>>,
): { key: keyof Settings; stored: unknown; used: unknown }[] {
  return settingsKeys.flatMap((key) => {
    if (!Object.hasOwn(record, key)) return [];
    const used = usableValue(key, record[key]);
    return used === record[key] ? [] : [{ key, stored: record[key], used }];
  });
}

/**
 * Pins the members that steer command lines or pick a code path to their allowed values, and
 * every count to a whole number within its range. No defaults are merged and no member's kind is
 * checked: the loader does both before it calls this.
 */
export function normalizeSettings(record: Record<string, unknown>): Settings {
  const next: Record<string, unknown> = { ...record };
  for (const key of settingsKeys)
    if (Object.hasOwn(next, key)) next[key] = usableValue(key, next[key]);
  // Older versions stored this here; it belongs to presets now.
  delete next.squareAlbumArt;
  const mode = record.sponsorBlockMode;
  next.sponsorBlockMode = mode === "mark" || mode === "remove" ? mode : "off";
  next.sponsorBlockCategories = normalizeSponsorBlockCategories(record.sponsorBlockCategories);
  next.instagramEngine = record.instagramEngine === "yt-dlp" ? "yt-dlp" : "downloadgram";
  next.aria2Enabled = record.aria2Enabled === true;
  const cookies = record.cookiesFilePath;
  next.cookiesFilePath = typeof cookies === "string" ? cookies.trim() : "";
  return next as unknown as Settings;
}

interface SettingsState {
  settings: Settings;
  setSettings: (record: Settings | Record<string, unknown>) => void;
  updateSettings: (patch: Partial<Settings>) => void;
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: normalizeSettings({ ...defaultSettings }),
  setSettings: (record) => set({ settings: normalizeSettings({ ...record }) }),
  updateSettings: (patch) => set({ settings: normalizeSettings({ ...get().settings, ...patch }) }),
}));
