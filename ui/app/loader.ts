// Fills the stores from the state files at start-up and writes them back after changes.
//
// The critical phase loads what the first screen needs; the deferred phase, when the page is
// first idle, loads the rest and starts the queue. Each saver writes once its own file has been
// read and what the run added meanwhile merged in: the jobs, read in the critical phase, are
// saved while a long history is still being read, so a job added then is on disk before its
// tools start and outlives a quit. The values the loader itself puts into the stores are never
// written back as changes, and a failed load never lets defaults replace the user's files: a
// saver stays silent for the whole run when its file was never read, which is what happens to
// every file after the one that made a phase fail.

import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import {
  cleanupBinTools,
  downloadsFolder,
  errorText,
  generateId,
  isAutostartEnabled,
  setAutostartEnabled,
} from "../core/commands";
import { onExit } from "../core/exitHooks";
import { addLog, useLogsStore, type LogEntry } from "../core/logs";
import {
  adjustedSettings,
  defaultSettings,
  mistypedSettings,
  settingKind,
  useSettingsStore,
  type Settings,
} from "../core/settings";
import { tellStateFileKept } from "../core/unreadableFileReports";
import { isRecord, withAddedMeanwhile } from "../core/records";
import {
  getAddModeDefaultMigrated,
  getLastAppMode,
  runtimeFlagsLost,
  setAddModeDefaultMigrated,
  setFullSwitchAutoInstall,
  setLastAppMode,
} from "../core/runtimeFlags";
import { stateFiles, stateStorage, type StorageKey } from "../core/storage";
import { finalizeStartupSummary, markStartup } from "../core/timings";
import { changesStoredJobs, isUuid, useJobsStore } from "../engine/jobs";
import { readStoredJobs, releaseFinishedPlacements, withNewId } from "../engine/storedJobs";
import {
  presetsFromStored,
  remapLegacyPresetId,
  userPresetsForSave,
  usePresetsStore,
} from "../engine/presets";
import { fileNameOf } from "../engine/names";
import { fillQueueSlots } from "../engine/scheduler";
import { finishRemovalsOfLastRun, removalsRecorded } from "../engine/removals";
import { recordMissedHistory } from "../engine/completion";
import type { DownloadJob } from "../engine/types";
import { restoreHistoryEntries, useHistoryStore, type HistoryEntry } from "../library/historyStore";
import {
  useLibraryStore,
  type Collection,
  type SourceRule,
  type Watchlist,
} from "../library/libraryStore";
import { useAiProfilesStore, type AiProfile } from "../core/aiProfiles";
import { isDemoMode, seedDemoState } from "../settings/demo";
import {
  getAppMode,
  listToolBackups,
  mergeStoredTools,
  toolIds,
  useToolsStore,
} from "../tools/toolsStore";

let started = false;
let loaded = false;
let deferredDone: Promise<void> = Promise.resolve();
/** The jobs as downloads.json holds them, as far as this run knows: read at start, then saved. */
let jobsOnDisk: readonly DownloadJob[] | undefined;

/** A point of the load from which a saver writes: its own file read, or the whole load done. */
type LoadStep = StorageKey | "load";
const CRITICAL_FILES: readonly StorageKey[] = ["settings", "presets", "downloads"];
const EVERY_FILE = Object.keys(stateFiles) as StorageKey[];
/** The steps the load has passed (true) or given up on for this run (false). */
const settledSteps = new Map<LoadStep, boolean>();
const stepListeners = new Set<(step: LoadStep) => void>();
// True while the loader itself puts stored records into a store: that is no change to save.
let applyingStored = false;

function applyStored(apply: () => void): void {
  applyingStored = true;
  try {
    apply();
  } finally {
    applyingStored = false;
  }
}

function settle(steps: readonly LoadStep[], passed: boolean): void {
  for (const step of steps) {
    if (settledSteps.has(step)) continue;
    settledSteps.set(step, passed);
    for (const listener of [...stepListeners]) listener(step);
  }
}

/**
 * Calls `listener` with whether the load passed `step` once it has settled either way (at once
 * when it has); answers an unsubscribe.
 */
function onSettled(step: LoadStep, listener: (passed: boolean) => void): () => void {
  const settled = settledSteps.get(step);
  if (settled !== undefined) {
    listener(settled);
    return () => undefined;
  }
  const once = (settledStep: LoadStep) => {
    if (settledStep !== step) return;
    stepListeners.delete(once);
    listener(settledSteps.get(step) === true);
  };
  stepListeners.add(once);
  return () => stepListeners.delete(once);
}

function markLoaded(): void {
  loaded = true;
  // A file the load did not reach is never written in this run: it may be one to recover.
  settle(EVERY_FILE, false);
  settle(["load"], true);
}

/** Settles once the load has passed `step` or given up on it. */
function stepSettled(step: LoadStep): Promise<void> {
  return new Promise((settled) => onSettled(step, () => settled()));
}

/** Reads one file of the deferred phase; its saver writes from then on. */
async function loadStep(key: StorageKey, load: () => Promise<void>): Promise<void> {
  await load();
  settle([key], true);
}

const withJobsAddedMeanwhile = (stored: DownloadJob[]) =>
  withAddedMeanwhile(stored, useJobsStore.getState().jobs, "first");

export function isPersistenceLoaded(): boolean {
  return loaded;
}

/** Calls `listener` once the deferred phase has ended (at once when it has); answers an unsubscribe. */
export function onPersistenceLoaded(listener: () => void): () => void {
  return onSettled("load", (passed) => {
    if (passed) listener();
  });
}

/** Settles when the deferred phase has ended (or at once when it never started). */
export function whenDeferredLoadDone(): Promise<void> {
  return deferredDone;
}

/** Test seam: forgets that the loader ran, as after a page load. */
export function resetLoaderForTest(): void {
  started = false;
  loaded = false;
  settledSteps.clear();
  jobsOnDisk = undefined;
  applyingStored = false;
  stateStorage.forgetReads();
  // A wait held by an end in an earlier test stays held: that page has gone.
  savesHeld = false;
  holdLifted = Promise.resolve();
  deferredDone = Promise.resolve();
}

/** Runs a task when the page is first idle, or within about a second when it never idles. */
export function deferUntilIdle(task: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: typeof requestIdleCallback })
    .requestIdleCallback;
  if (typeof idle === "function") idle(() => setTimeout(task, 0), { timeout: 1000 });
  else setTimeout(task, 0);
}

/**
 * A state file's value when it has the expected shape, else null. A file of another shape is
 * set aside and reported, and its saver may write only once it has been set aside.
 */
async function read(key: StorageKey, shape: "list" | "record"): Promise<unknown> {
  let value: unknown;
  try {
    value = await stateStorage.readJson(key);
  } finally {
    tellStateFileKept(key);
  }
  if (value === null || (shape === "list" ? Array.isArray(value) : isRecord(value))) {
    stateStorage.noteRead(key);
    return value;
  }
  if (await stateStorage.keepAside(key)) stateStorage.noteRead(key);
  tellStateFileKept(key, `it does not hold a ${shape}`);
  return null;
}

// ---- critical phase ------------------------------------------------------------------------

/**
 * Members of the wrong kind take their defaults. The file is repaired only once a copy of it is
 * kept; without one it is never written in this run, as it still holds the user's values.
 */
async function withoutMistypedMembers(
  stored: Record<string, unknown>,
): Promise<{ record: Record<string, unknown>; repaired: boolean }> {
  const mistyped = mistypedSettings(stored);
  if (mistyped.length === 0) return { record: stored, repaired: false };
  const record: Record<string, unknown> = { ...stored };
  for (const key of mistyped) record[key] = structuredClone(defaultSettings[key]);
  const kept = await stateStorage.keepCopy("settings");
  if (!kept) stateStorage.forgetRead("settings");
  // The warnings below name the copy; it needs no toast of its own.
  const copy = stateStorage.takeNewCopy("settings") ?? stateStorage.keptCopyOf("settings");
  for (const key of mistyped) {
    addLog({
      level: "warn",
      message:
        `Ignored ${key} in ${stateFiles.settings}: it does not hold a ${settingKind(key)}` +
        (kept && copy ? `; a copy was kept as ${fileNameOf(copy)}` : "; it will not be saved"),
    });
  }
  return { record, repaired: kept };
}

async function loadSettings(): Promise<void> {
  const stored = await read("settings", "record");
  if (stored === null || stored === undefined) return;
  const { record: checked, repaired } = await withoutMistypedMembers(
    stored as Record<string, unknown>,
  );
  // The store takes each count and choice as the app can use it; the user learns of every value
  // read otherwise, rather than finding the history trimmed or a choice changed without a word.
  for (const { key, stored: value, used } of adjustedSettings(checked)) {
    addLog({
      level: "warn",
      message:
        `Adjusted ${key} in ${stateFiles.settings}: ${JSON.stringify(value)} is not one of its ` +
        `values; using ${JSON.stringify(used)}`,
    });
  }
  const record = { ...defaultSettings, ...checked } as Settings;
  record.downloadsSelectedPreset = remapLegacyPresetId(record.downloadsSelectedPreset);
  record.quickDefaultPreset = remapLegacyPresetId(record.quickDefaultPreset);
  const apply = () => useSettingsStore.getState().setSettings(record);
  // A repaired record counts as a change, so the saver writes it once the load is done and the
  // next start finds nothing to warn about.
  if (repaired) apply();
  else applyStored(apply);
  addLog({ level: "info", message: "Settings loaded" });
}

async function loadPresets(): Promise<void> {
  const presets = presetsFromStored(await read("presets", "list"));
  if (!presets) return;
  applyStored(() => usePresetsStore.getState().setPresets(presets));
  addLog({ level: "info", message: `Presets loaded (${presets.length})` });
}

async function loadJobs(): Promise<void> {
  const stored = await read("downloads", "list");
  const jobs = readStoredJobs(stored, (message) => addLog({ level: "warn", message }));
  jobsOnDisk = jobs ?? [];
  if (!jobs) return;
  if (jobs.every((job) => isUuid(job.id))) {
    applyStored(() => useJobsStore.getState().setJobs(withJobsAddedMeanwhile(jobs)));
    void stateStorage.adoptRead("downloads", useJobsStore.getState().jobs);
    addLog({ level: "info", message: `Downloads loaded (${jobs.length})` });
    return;
  }
  await migrateJobIds(jobs);
}

function relinkLogs(entries: LogEntry[], newIds: Map<string, string>): LogEntry[] {
  return entries.map((entry) => {
    // The stored list is taken as it is; an element that is no entry stays as it was.
    if (!isRecord(entry)) return entry;
    const next = typeof entry.jobId === "string" ? newIds.get(entry.jobId) : undefined;
    return next ? { ...entry, jobId: next } : entry;
  });
}

/** Ids from older versions were not UUIDs: every job gets a new one and the logs follow. */
async function migrateJobIds(stored: DownloadJob[]): Promise<void> {
  const newIds = new Map<string, string>();
  const jobs = stored.map((job) => {
    const id = generateId();
    newIds.set(job.id, id);
    return withNewId(job, id);
  });
  applyStored(() => useJobsStore.getState().setJobs(withJobsAddedMeanwhile(jobs)));
  addLog({ level: "info", message: `Downloads loaded (${jobs.length})` });

  const logs = useLogsStore.getState();
  const activeJobId = logs.activeJobId !== undefined ? newIds.get(logs.activeJobId) : undefined;
  useLogsStore.setState({ logs: relinkLogs(logs.logs, newIds), activeJobId });

  // The savers are not active yet, so the new ids are written here.
  try {
    await stateStorage.saveDownloads(jobs);
    jobsOnDisk = jobs;
    const storedLogs = await stateStorage.getLogs();
    if (Array.isArray(storedLogs))
      await stateStorage.saveLogs(relinkLogs(storedLogs as LogEntry[], newIds));
  } catch (error) {
    addLog({ level: "warn", message: `Failed to persist job id migration: ${errorText(error)}` });
  }
}

async function runCriticalPhase(): Promise<boolean> {
  try {
    await stateStorage.init();
    addLog({ level: "debug", message: "Storage initialized" });
    await loadSettings();
    await loadPresets();
    await loadJobs();
    settle(CRITICAL_FILES, true);
    return true;
  } catch (error) {
    addLog({ level: "error", message: `Failed to load persistence: ${errorText(error)}` });
    toast.error("Failed to load settings", { description: errorText(error) });
    historyLeftUnread();
    settle([...EVERY_FILE, "load"], false);
    return false;
  } finally {
    useAppRuntimeStore.getState().setPersistenceReady(true);
  }
}

// ---- deferred phase ------------------------------------------------------------------------

async function switchEdition(): Promise<void> {
  try {
    const current = getAppMode();
    const last = await getLastAppMode();
    if (last && last !== current) {
      if (current === "LITE") await cleanupBinTools([...toolIds]).catch(() => undefined);
      else await setFullSwitchAutoInstall(true);
    }
    await setLastAppMode(current);
  } catch {
    // The edition is recorded again at the next start.
  }
}

/** Reconciles a few settings with the machine; only the three members it owns are changed. */
async function syncSettingsWithMachine(): Promise<void> {
  try {
    const snapshot = useSettingsStore.getState().settings;
    const patch: Partial<Settings> = {};
    if (snapshot.downloadsAddMode === "queue" && !(await getAddModeDefaultMigrated())) {
      // Flags that were lost cannot tell an old default from the user's own choice: it stays.
      if (!runtimeFlagsLost()) patch.downloadsAddMode = "start";
      await setAddModeDefaultMigrated(true);
    }
    if (!snapshot.defaultDownloadDir) patch.defaultDownloadDir = await downloadsFolder();
    const autostart = await isAutostartEnabled();
    if (autostart !== snapshot.launchAtLogin) patch.launchAtLogin = autostart;
    if (Object.keys(patch).length > 0)
      applyStored(() => useSettingsStore.getState().updateSettings(patch));
  } catch (error) {
    addLog({ level: "warn", message: `Deferred settings sync failed: ${errorText(error)}` });
  }
}

async function readList<T>(key: StorageKey): Promise<T[] | undefined> {
  const stored = await read(key, "list");
  if (!Array.isArray(stored)) return undefined;
  // Elements that are not records carry nothing to keep, and every store reads its records'
  // fields; one null would make a lookup throw.
  return stored.filter(isRecord) as T[];
}

/** A list the user adds to at the end (follows, folders, profiles), with what they added meanwhile. */
function loadList<T extends { id: string }>(
  key: StorageKey,
  current: () => readonly T[],
  apply: (list: T[]) => void,
): Promise<void> {
  return loadStep(key, async () => {
    const records = await readList<T>(key);
    if (records) applyStored(() => apply(withAddedMeanwhile(records, current(), "last")));
  });
}

async function loadLogs(): Promise<void> {
  await useLogsStore.getState().loadLogs();
  tellStateFileKept("logs");
  // A failed logs read has been kept aside by the storage and reported by the store; when no
  // copy could be kept, the storage refuses to replace the file.
  stateStorage.noteRead("logs");
}

async function loadHistory(): Promise<void> {
  const stored = await readList<HistoryEntry>("history");
  const history = useHistoryStore.getState();
  const copy = stateStorage.keptCopyOf("history");
  if (copy) history.setStored({ state: "unreadable", copy });
  else
    history.setStored(stateStorage.mayWrite("history") ? { state: "read" } : { state: "unread" });
  if (!stored) return;
  // An archive cleared while its file was read is cleared of what the file holds too.
  const entries = history.clearedWhileReading ? [] : restoreHistoryEntries(stored);
  applyStored(() =>
    history.setEntries(withAddedMeanwhile(entries, useHistoryStore.getState().entries, "first")),
  );
  // The file holds the stored entries: the first save sends only the run's own.
  void stateStorage.adoptRead("history", entries);
  addLog({ level: "info", message: `History loaded (${entries.length})` });
}

/** A load that stopped before the history was read leaves its file alone, and says so. */
function historyLeftUnread(): void {
  const history = useHistoryStore.getState();
  if (history.stored.state === "reading") history.setStored({ state: "unread" });
}

async function loadTools(): Promise<void> {
  const stored = await read("tools", "list");
  if (!Array.isArray(stored)) return;
  const merged = mergeStoredTools(useToolsStore.getState().tools, stored);
  applyStored(() => useToolsStore.getState().setTools(merged));
  addLog({ level: "info", message: `Tools loaded (${merged.length})` });
}

async function markBackups(): Promise<void> {
  try {
    const withBackup = await listToolBackups();
    const tools = useToolsStore.getState();
    applyStored(() => {
      for (const tool of tools.tools)
        tools.updateTool(tool.id, { hasBackup: withBackup.includes(tool.id) });
    });
    addLog({
      level: "debug",
      message: `Backups found: ${withBackup.length ? withBackup.join(", ") : "none"}`,
    });
  } catch (error) {
    addLog({ level: "warn", message: `Failed to list backups: ${errorText(error)}` });
  }
}

/**
 * Finishes the removals the last run left, once the jobs list was read whole: against a list
 * set aside or never read, every removed job would look gone and lose its files.
 */
async function finishRemovals(): Promise<void> {
  if (!mayWrite("downloads") || stateStorage.keptCopyOf("downloads") !== undefined) return;
  try {
    await finishRemovalsOfLastRun();
  } catch (error) {
    addLog({ level: "warn", message: `Could not finish earlier removals: ${errorText(error)}` });
  }
}

async function runDeferredPhase(): Promise<void> {
  try {
    await switchEdition();
    await syncSettingsWithMachine();
    await loadStep("logs", loadLogs);
    await loadStep("history", loadHistory);
    if (mayWrite("history")) void recordMissedHistory();
    const library = useLibraryStore.getState;
    await loadList<Watchlist>("watchlists", () => library().watchlists, library().setWatchlists);
    await loadList<Collection>(
      "collections",
      () => library().collections,
      library().setCollections,
    );
    await loadList<SourceRule>("sourceRules", () => library().rules, library().setRules);
    const profiles = useAiProfilesStore.getState;
    await loadList<AiProfile>("aiProfiles", () => profiles().profiles, profiles().setProfiles);
    await loadStep("tools", loadTools);
    await markBackups();
    await finishRemovals();
    if (useJobsStore.getState().jobs.some((job) => job.status === "Queued")) void fillQueueSlots();
    const { defaultDownloadDir } = useSettingsStore.getState().settings;
    void releaseFinishedPlacements(useJobsStore.getState().jobs, defaultDownloadDir);
    markLoaded();
    saveAsideWarnings();
    markStartup("persistence-deferred-ready");
    await finalizeStartupSummary();
  } catch (error) {
    addLog({ level: "error", message: `Deferred persistence load failed: ${errorText(error)}` });
    historyLeftUnread();
    markLoaded();
    await finalizeStartupSummary();
  }
}

/** Runs the critical phase now and schedules the deferred one; only the first call does work. */
export async function loadPersistedState(): Promise<void> {
  if (started) return;
  started = true;
  markStartup("persistence-start");
  if (isDemoMode()) {
    seedDemoState();
    useHistoryStore.getState().setStored({ state: "read" });
    useAppRuntimeStore.getState().setPersistenceReady(true);
    markLoaded();
    markStartup("persistence-demo-ready");
    return;
  }
  if (!(await runCriticalPhase())) return;
  markStartup("persistence-critical-ready");
  deferredDone = new Promise((resolve) =>
    deferUntilIdle(() => void runDeferredPhase().finally(resolve)),
  );
}

// ---- savers --------------------------------------------------------------------------------

function mayWrite(key: StorageKey): boolean {
  return stateStorage.mayWrite(key);
}

/** Writes the log at once when this load kept a file aside, so the warning outlives a crash. */
function saveAsideWarnings(): void {
  if (!stateStorage.keptAnyAside() || isDemoMode() || !mayWrite("logs")) return;
  void reported("logs", () => stateStorage.saveLogs(useLogsStore.getState().logs));
}

interface Subscribable<S> {
  getState: () => S;
  subscribe: (listener: (state: S, previous: S) => void) => () => void;
}

interface Saver {
  stop: () => void;
  /**
   * Writes a pending change now (one made while the load still read the file, once it is read);
   * settles once what was written has reached the disk or failed to. Writes nothing while the
   * app's end holds the savers.
   */
  flush: () => Promise<void>;
  /**
   * Settles once the store's value as it is now is on disk, writing it when it is not: true then,
   * false when this run never writes the file. While the app's end holds the savers it waits,
   * and the process ends with it unless the end fails. Rejects when the write fails.
   */
  onDisk: () => Promise<boolean>;
}

interface SaverPlan<S, V> {
  store: Subscribable<S>;
  select: (state: S) => V;
  /** The longest a change waits for the disk. */
  delayMs: number;
  /** The point of the load from which the saver writes. */
  after: LoadStep;
  /** Whether the file may be written at all (it was read, and is no damaged one left unkept). */
  mayWrite: () => boolean;
  /** Writes the value; a failure is the saver's to report (`failed`), or the writer's own. */
  write: (value: V) => Promise<void>;
  /** Hears of a write that failed. */
  failed?: (error: unknown) => void;
  /** Whether a change made before `after` is written once the load has passed it (default). */
  writeEarlyChanges?: boolean;
  /** Whether a change is worth a write; by default every change is. */
  matters?: (previous: V, next: V) => boolean;
  /**
   * Whether the file lacks something of the store's value: for a store that may change before
   * its saver is registered (the page's first moments), so that no such change is missed.
   */
  unsaved?: () => boolean;
}

/** The registered savers, for a flush before a job's tools start and before the app ends. */
const savers = new Set<Saver>();
let jobsSaver: Saver | undefined;
let historySaver: Saver | undefined;
// Once the app's end has written what was pending, the savers hold still: the tools it ends on
// the way out would otherwise turn running jobs into failed ones on disk.
let savesHeld = false;
/** Settles when the savers are no longer held: an end that did not come. */
let holdLifted: Promise<void> = Promise.resolve();
let liftHold: () => void = () => undefined;

function holdSaves(): void {
  savesHeld = true;
  holdLifted = new Promise((lifted) => (liftHold = lifted));
}

function resumeSaves(): void {
  savesHeld = false;
  liftHold();
}

/**
 * Writes a slice at most `delayMs` after its first unwritten change that matters. A change made
 * in the demo presentation, or to a slice whose file was never read, schedules nothing; one made
 * before the load has passed the saver's step (other than the loader's own) is written once it
 * has.
 */
function boundedSaver<S, V>(plan: SaverPlan<S, V>): Saver {
  const { store, select, delayMs, after, write, writeEarlyChanges = true } = plan;
  const matters = plan.matters ?? (() => true);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The last write, as it went.
  let written: Promise<void> = Promise.resolve();
  // The store holds a change that matters which no write has taken, or the last write failed.
  let pending = false;
  let changedEarly = false;
  const writeNow = (): Promise<void> => {
    if (savesHeld) {
      timer = setTimeout(writeNow, delayMs);
      return written;
    }
    clearTimeout(timer);
    timer = undefined;
    pending = false;
    // Chained, so a flush waits for the write under way as well as for its own.
    written = written.catch(() => undefined).then(() => write(select(store.getState())));
    written.catch((error) => {
      pending = true;
      plan.failed?.(error);
    });
    return written;
  };
  // The wait runs from the first change, not the last: a running download changes its slice
  // several times a second, and a wait for a quiet moment would never end while it runs.
  const schedule = () => {
    if (isDemoMode() || !plan.mayWrite()) return;
    pending = true;
    timer ??= setTimeout(writeNow, delayMs);
  };
  const unsubscribe = store.subscribe((state, previous) => {
    const next = select(state);
    const old = select(previous);
    if (next === old || applyingStored || !matters(old, next)) return;
    if (settledSteps.get(after) === true) schedule();
    else if (writeEarlyChanges) changedEarly = true;
  });
  const stopWaiting = onSettled(after, (passed) => {
    if (passed && (changedEarly || plan.unsaved?.())) schedule();
    changedEarly = false;
  });
  // A change made while the file is still being read is written with what the file holds.
  const settleEarlyChanges = async () => {
    if (changedEarly || plan.unsaved) await stepSettled(after);
    if (plan.unsaved?.()) schedule();
  };
  const saver: Saver = {
    stop: () => {
      unsubscribe();
      stopWaiting();
      clearTimeout(timer);
      savers.delete(saver);
    },
    flush: async () => {
      await settleEarlyChanges();
      const write = timer !== undefined && !savesHeld ? writeNow() : written;
      return write.catch(() => undefined);
    },
    onDisk: async () => {
      await settleEarlyChanges();
      while (savesHeld) await holdLifted;
      if (isDemoMode() || !plan.mayWrite()) return false;
      await (pending || timer !== undefined ? writeNow() : written);
      return true;
    },
  };
  savers.add(saver);
  return saver;
}

/** Writes every slice's pending change now; settles when all of them are on disk. */
export async function flushPendingSaves(): Promise<void> {
  await Promise.all([...savers].map((saver) => saver.flush()));
}

/**
 * Settles once the jobs list is on disk as the next start would read it (at once when nothing
 * that matters is pending, however the running jobs' progress has moved, or when this run never
 * writes the list); rejects when it cannot be written. A job may start in the page's first
 * moments, before the loader and its savers have begun: it waits for the list the load reads,
 * which takes it in. While the app's end holds the savers it waits: what waits for it never goes
 * on while the app ends.
 */
export async function jobsSaved(): Promise<void> {
  await stepSettled("downloads");
  await jobsSaver?.onDisk();
}

/**
 * Whether the History as it stands now is on disk, written now when it is not: false when this
 * run does not write history.json (it was never read). Rejects when the write fails.
 */
export async function historySaved(): Promise<boolean> {
  await stepSettled("history");
  return (await historySaver?.onDisk()) ?? false;
}

function reported(what: string, save: () => Promise<void>): Promise<void> {
  return save().catch(failedToSave(what));
}

const failedToSave = (what: string) => (error: unknown) =>
  addLog({ level: "error", message: `Failed to save ${what}: ${errorText(error)}` });

/** A saver of one state file, writing once that file is read. */
function fileSaver<S, V>(
  key: StorageKey,
  store: Subscribable<S>,
  select: (state: S) => V,
  write: (value: V) => Promise<void>,
  more: Partial<SaverPlan<S, V>> = {},
): Saver {
  return boundedSaver({
    store,
    select,
    delayMs: 500,
    after: key,
    mayWrite: () => mayWrite(key),
    write,
    ...more,
  });
}

/** Registers every saver; returns a function that removes them. */
export function persistOnChange(): () => void {
  const jobs = fileSaver(
    "downloads",
    useJobsStore,
    (s) => s.jobs,
    async (list) => {
      // A job that left the list is kept in the removals first, so no end loses its files.
      await removalsRecorded();
      await stateStorage.saveDownloads(list);
      jobsOnDisk = list;
    },
    {
      failed: failedToSave("downloads"),
      delayMs: 1000,
      matters: changesStoredJobs,
      unsaved: () =>
        jobsOnDisk !== undefined && changesStoredJobs(jobsOnDisk, useJobsStore.getState().jobs),
    },
  );
  jobsSaver = jobs;
  const history = fileSaver(
    "history",
    useHistoryStore,
    (s) => s.entries,
    () => {
      const retention = useSettingsStore.getState().settings.historyRetention;
      if (retention > 0) useHistoryStore.getState().trimToRetention(retention);
      return stateStorage.saveHistory(useHistoryStore.getState().entries);
    },
    { failed: failedToSave("history") },
  );
  historySaver = history;
  const registered = [
    fileSaver(
      "settings",
      useSettingsStore,
      (s) => s.settings,
      (settings) => reported("settings", () => stateStorage.saveSettings(settings)),
    ),
    boundedSaver({
      store: useSettingsStore,
      select: (s) => s.settings.launchAtLogin,
      delayMs: 200,
      // The sign-in entry outlives the program, so only a change made once the loader has read
      // it back may touch it; an earlier one gave way to the entry's own state.
      after: "load",
      mayWrite: () => true,
      writeEarlyChanges: false,
      write: (enabled) =>
        setAutostartEnabled(enabled).catch((error) =>
          addLog({ level: "error", message: `Failed to sync autostart: ${errorText(error)}` }),
        ),
    }),
    fileSaver(
      "presets",
      usePresetsStore,
      (s) => s.presets,
      (presets) => reported("presets", () => stateStorage.savePresets(userPresetsForSave(presets))),
    ),
    fileSaver(
      "logs",
      useLogsStore,
      (s) => s.logs,
      (logs) => reported("logs", () => stateStorage.saveLogs(logs)),
      // The load's own entries reach the file with the next entry; they are no reason to write it.
      { after: "load", writeEarlyChanges: false },
    ),
    jobs,
    fileSaver(
      "tools",
      useToolsStore,
      (s) => s.tools,
      (tools) => reported("tools", () => stateStorage.saveTools(tools)),
    ),
    history,
    fileSaver(
      "watchlists",
      useLibraryStore,
      (s) => s.watchlists,
      (list) => stateStorage.saveWatchlists(list).catch(() => undefined),
    ),
    fileSaver(
      "collections",
      useLibraryStore,
      (s) => s.collections,
      (list) => stateStorage.saveCollections(list).catch(() => undefined),
    ),
    fileSaver(
      "sourceRules",
      useLibraryStore,
      (s) => s.rules,
      (list) => stateStorage.saveSourceRules(list).catch(() => undefined),
    ),
    fileSaver(
      "aiProfiles",
      useAiProfilesStore,
      (s) => s.profiles,
      (list) => stateStorage.saveAiProfiles(list).catch(() => undefined),
    ),
  ];
  const stopExitHook = onExit({
    prepare: async () => {
      await flushPendingSaves();
      holdSaves();
    },
    resume: resumeSaves,
  });
  return () => {
    stopExitHook();
    registered.forEach((saver) => saver.stop());
    if (jobsSaver === jobs) jobsSaver = undefined;
    if (historySaver === history) historySaver = undefined;
  };
}
