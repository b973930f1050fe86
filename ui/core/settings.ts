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
 * Pins the members that steer command lines to their allowed values. No defaults are merged and
 * no member's kind is checked: the loader does both before it calls this.
 */
export function normalizeSettings(record: Record<string, unknown>): Settings {
  const next: Record<string, unknown> = { ...record };
  // Older versions stored this here; it belongs to presets now.
  delete next.squareAlbumArt;
  const mode = record.sponsorBlockMode;
  next.sponsorBlockMode = mode === "mark" || mode === "remove" ? mode : "off";
  next.sponsorBlockCategories = normalizeSponsorBlockCategories(record.sponsorBlockCategories);
  next.instagramEngine = record.instagramEngine === "yt-dlp" ? "yt-dlp" : "downloadgram";
  next.aria2Enabled = record.aria2Enabled === true;
  const cookies = record.cookiesFilePath;
  next.cookiesFilePath = typeof cookies === "string" ? cookies.trim() : "";
  // The limit reaches yt-dlp's command line as it is stored.
  if (typeof record.maxSpeed === "number") next.maxSpeed = wholeSpeed(record.maxSpeed);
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
