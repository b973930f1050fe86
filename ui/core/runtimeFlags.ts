// The runtime flags: small facts that must survive a restart (the edition of the last start,
// one-time moves done, versions already announced, the support prompt's answers). They live in
// one state file without a store, changed by a read-modify-write of the whole file at once.

import { tellStateFileKept } from "./unreadableFileReports";
import { isRecord } from "./records";
import { stateStorage } from "./storage";

export type AppMode = "LITE" | "FULL" | "PORTABLE";

export interface RuntimeFlags {
  lastAppMode?: AppMode;
  fullSwitchAutoInstall?: boolean;
  addModeDefaultMigrated?: boolean;
  lastNotifiedAppUpdateVersion?: string;
  lastNotifiedToolUpdateVersions?: Record<string, string>;
  supportPromptDismissedAt?: number;
  supportPromptStarredAt?: number;
  supportPromptFeedbackAt?: number;
  /** Folders outside the app's own that it wrote into last, newest first (see writeFolders). */
  recentWriteFolders?: string[];
  /** What a run told the user just before it restarted the app, shown again until it is seen. */
  noticeAfterRestart?: NoticeAfterRestart;
  [member: string]: unknown;
}

export interface NoticeAfterRestart {
  title: string;
  description: string;
}

export interface SupportPromptState {
  dismissedAt: number | null;
  starredAt: number | null;
  feedbackAt: number | null;
}

/**
 * The flags, or none when the file holds none. A file that cannot be read, or holds anything
 * but an object, is set aside and told of like any other state file; the next update starts a
 * new one.
 */
export async function readRuntimeFlags(): Promise<RuntimeFlags> {
  await stateStorage.init();
  let value: unknown;
  try {
    value = await stateStorage.getRuntimeFlags();
  } finally {
    tellStateFileKept("runtimeFlags");
  }
  if (value === null || isRecord(value)) return (value ?? {}) as RuntimeFlags;
  await stateStorage.keepAside("runtimeFlags");
  tellStateFileKept("runtimeFlags", "it does not hold a record");
  return {};
}

/** Whether this run found the flags unreadable and set them aside: what they said is unknown. */
export function runtimeFlagsLost(): boolean {
  return stateStorage.keptCopyOf("runtimeFlags") !== undefined;
}

// Updates run one after another, so two changes made close together both take effect.
let flagsQueue: Promise<unknown> = Promise.resolve();

export function updateRuntimeFlags(change: (flags: RuntimeFlags) => RuntimeFlags): Promise<void> {
  const run = flagsQueue.then(async () => {
    const next = change(await readRuntimeFlags());
    await stateStorage.saveRuntimeFlags(next);
  });
  flagsQueue = run.catch(() => undefined);
  return run;
}

const appModes: readonly unknown[] = ["LITE", "FULL", "PORTABLE"];

/** Only a real edition counts: anything else would look like a switch and remove the tools. */
export async function getLastAppMode(): Promise<AppMode | null> {
  const mode = (await readRuntimeFlags()).lastAppMode;
  return appModes.includes(mode) ? (mode as AppMode) : null;
}
export const setLastAppMode = (mode: AppMode) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastAppMode: mode }));

export async function getFullSwitchAutoInstall(): Promise<boolean> {
  return (await readRuntimeFlags()).fullSwitchAutoInstall === true;
}
export const setFullSwitchAutoInstall = (value: boolean) =>
  updateRuntimeFlags((flags) => ({ ...flags, fullSwitchAutoInstall: value }));

export async function getAddModeDefaultMigrated(): Promise<boolean> {
  return (await readRuntimeFlags()).addModeDefaultMigrated === true;
}
export const setAddModeDefaultMigrated = (value: boolean) =>
  updateRuntimeFlags((flags) => ({ ...flags, addModeDefaultMigrated: value }));

export async function getLastNotifiedAppUpdateVersion(): Promise<string | null> {
  const version = (await readRuntimeFlags()).lastNotifiedAppUpdateVersion;
  return typeof version === "string" ? version : null;
}
export const setLastNotifiedAppUpdateVersion = (version: string) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastNotifiedAppUpdateVersion: version }));

export async function getLastNotifiedToolUpdateVersions(): Promise<Record<string, string>> {
  const versions = (await readRuntimeFlags()).lastNotifiedToolUpdateVersions;
  return isRecord(versions) ? (versions as Record<string, string>) : {};
}
export const setLastNotifiedToolUpdateVersions = (versions: Record<string, string>) =>
  updateRuntimeFlags((flags) => ({ ...flags, lastNotifiedToolUpdateVersions: versions }));

export async function getNoticeAfterRestart(): Promise<NoticeAfterRestart | null> {
  const notice = (await readRuntimeFlags()).noticeAfterRestart;
  return isRecord(notice) &&
    typeof notice.title === "string" &&
    typeof notice.description === "string"
    ? { title: notice.title, description: notice.description }
    : null;
}
/** Keeps `notice` for the next start; without one, forgets the kept one. */
export const setNoticeAfterRestart = (notice?: NoticeAfterRestart) =>
  updateRuntimeFlags(({ noticeAfterRestart: _seen, ...flags }) =>
    notice ? { ...flags, noticeAfterRestart: notice } : flags,
  );

export async function getSupportPromptState(): Promise<SupportPromptState> {
  const flags = await readRuntimeFlags();
  return {
    dismissedAt: flags.supportPromptDismissedAt ?? null,
    starredAt: flags.supportPromptStarredAt ?? null,
    feedbackAt: flags.supportPromptFeedbackAt ?? null,
  };
}
export const dismissSupportPrompt = () =>
  updateRuntimeFlags((flags) => ({ ...flags, supportPromptDismissedAt: Date.now() }));
export const markSupportPromptStarred = () =>
  updateRuntimeFlags((flags) => {
    const now = Date.now();
    return { ...flags, supportPromptDismissedAt: now, supportPromptStarredAt: now };
  });
export const markSupportPromptFeedback = () =>
  updateRuntimeFlags((flags) => {
    const now = Date.now();
    return { ...flags, supportPromptDismissedAt: now, supportPromptFeedbackAt: now };
  });
