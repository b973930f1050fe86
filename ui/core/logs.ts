// The in-app log: at most 1000 entries, oldest first. `addLog` is the one way the front end
// logs; entries may name the job they belong to so the Logs screen can show one download's lines.

import { create } from "zustand";
import { toast } from "sonner";
import { errorMessage, generateId } from "./commands";
import { redactSecretText } from "./secrets";
import { isRecord, withAddedMeanwhile } from "./records";
import { stateStorage } from "./storage";

export type LogLevel = "info" | "warn" | "error" | "debug" | "command";

export interface LogEntry {
  id: string;
  timestamp: string;
  level: LogLevel;
  message: string;
  command?: string;
  jobId?: string;
}

export type NewLogEntry = Omit<LogEntry, "id" | "timestamp"> & { id?: string; timestamp?: string };

export type LogsLoadStatus = "idle" | "loading" | "ready" | "error";

export const MAX_LOG_ENTRIES = 1000;

interface LogsState {
  logs: LogEntry[];
  loadStatus: LogsLoadStatus;
  loadError?: string;
  activeJobId?: string;
  addLog: (entry: NewLogEntry) => void;
  setActiveJobId: (jobId?: string) => void;
  loadLogs: () => Promise<void>;
  clearLogs: () => void;
}

// A line a page or a tool made as long as it likes (a title, a tool's whole output without a line
// break) is kept shortened: its start and its end, with what was left out between them said. A
// line longer than the secrets' reader reads is cut before it is read, to its start only, which
// is read with all that stood before it; the end of such a line, read without its start, could
// show a part of a secret the start would have hidden. Nothing stalls the log, whatever comes.
export const MAX_LOG_LINE = 20_000;
const KEPT_TAIL = 4_000;
export const MAX_READ_LINE = 200_000;

/** The first `count` characters of a text, without cutting a character of two units in two. */
function head(text: string, count: number): string {
  const end = /[\uDC00-\uDFFF]/.test(text[count] ?? "") ? count - 1 : count;
  return text.slice(0, end);
}

/** The last `count` characters of a text, without cutting a character of two units in two. */
function tail(text: string, count: number): string {
  const start = text.length - count;
  return text.slice(/[\uDC00-\uDFFF]/.test(text[start] ?? "") ? start + 1 : start);
}

const leftOut = (count: number) => `… (${count.toLocaleString("en-US")} characters left out) …`;

/** A text with each line longer than `most` cut, keeping its start and, with `keepEnd`, its end. */
function shortenedLines(text: string, most: number, keepEnd: boolean): string {
  if (text.length <= most) return text;
  return text
    .split("\n")
    .map((line) => {
      if (line.length <= most) return line;
      const end = keepEnd ? tail(line, KEPT_TAIL) : "";
      const start = head(line, most - end.length);
      return `${start}${leftOut(line.length - start.length - end.length)}${end}`;
    })
    .join("\n");
}

/** A text as the log keeps it: its secrets hidden, and its overlong lines shortened. */
export function loggedText(text: string): string {
  return shortenedLines(
    redactSecretText(shortenedLines(text, MAX_READ_LINE, false)),
    MAX_LOG_LINE,
    true,
  );
}

// Every way into the log passes here, so no sign-in secret reaches logs.json or the Logs screen,
// whichever module wrote the line; entries an earlier version stored are cleaned as they load.
// An entry that holds none is answered as it is: a stored one is then still what the file holds.
function withoutSecrets<T extends { message: string; command?: string }>(entry: T): T {
  // A stored entry may hold anything; only texts can hold a secret.
  const message = typeof entry.message === "string" ? loggedText(entry.message) : entry.message;
  const command = typeof entry.command === "string" ? loggedText(entry.command) : entry.command;
  if (message === entry.message && command === entry.command) return entry;
  const clean = { ...entry, message };
  if (command !== undefined) clean.command = command;
  return clean;
}

function makeEntry(entry: NewLogEntry): LogEntry {
  return { ...withoutSecrets(entry), id: generateId(), timestamp: new Date().toISOString() };
}

// A download logs each line yt-dlp prints, and the host hands over every line that came in since
// its last delivery at once. Those lines wait here until the page is done with the delivery and
// reach the store together: its subscribers wake and the list is copied once per delivery, not
// once per line, and no timer wakes the page for it.
let waiting: LogEntry[] = [];
let flushQueued = false;

function appended(logs: LogEntry[], entries: LogEntry[]): LogEntry[] {
  const keep = MAX_LOG_ENTRIES - entries.length;
  const kept = keep <= 0 ? [] : logs.length > keep ? logs.slice(logs.length - keep) : logs;
  return [...kept, ...entries.slice(-MAX_LOG_ENTRIES)];
}

/** Takes the waiting lines; answers them in the order they were logged. */
function takeWaiting(): LogEntry[] {
  const taken = waiting;
  waiting = [];
  return taken;
}

export const useLogsStore = create<LogsState>()((set, get) => ({
  logs: [],
  loadStatus: "idle",
  // Lines still waiting go first, so the log keeps the order things happened in.
  addLog: (entry) => set({ logs: appended(get().logs, [...takeWaiting(), makeEntry(entry)]) }),
  setActiveJobId: (jobId) => set({ activeJobId: jobId }),
  loadLogs: async () => {
    set({ loadStatus: "loading", loadError: undefined });
    console.debug("[logs] loadLogs:start");
    try {
      const stored = await stateStorage.getLogs();
      if (Array.isArray(stored)) {
        // An element that is no entry at all could only break the screens that list them.
        const entries = stored.filter(isRecord) as unknown as LogEntry[];
        // What this run logged while the file was read (a download started at once) follows it.
        const kept = entries.slice(-MAX_LOG_ENTRIES).map(withoutSecrets);
        // The next save then adds only what came since to the stored log.
        stateStorage.adoptLog(kept);
        const logs = withAddedMeanwhile(kept, get().logs, "last");
        set({ logs: logs.slice(-MAX_LOG_ENTRIES), loadStatus: "ready" });
      } else {
        // A file that holds no list is set aside, so the next save starts a new one.
        if (stored !== null) await stateStorage.keepAside("logs");
        set({ loadStatus: "ready" });
      }
      console.debug("[logs] loadLogs:done");
    } catch (error) {
      const message = errorMessage(error);
      console.error("[logs] loadLogs:error", error);
      const failure = makeEntry({ level: "error", message: `Failed to load logs: ${message}` });
      set((state) => ({
        logs: [...state.logs.slice(-(MAX_LOG_ENTRIES - 1)), failure],
        loadStatus: "error",
        loadError: message,
      }));
    }
  },
  clearLogs: () => {
    takeWaiting();
    set({ logs: [] });
    stateStorage.saveLogs([]).catch(() => undefined);
  },
}));

/** Logs one line; the store gives it an id and the current time. */
export function addLog(entry: NewLogEntry): void {
  useLogsStore.getState().addLog(entry);
}

/**
 * Logs one line of a running tool: it reaches the store once the current task is done, together
 * with the other lines of that task. The next `addLog` brings it in at once.
 */
export function addLogSoon(entry: NewLogEntry): void {
  waiting.push(makeEntry(entry));
  if (flushQueued) return;
  flushQueued = true;
  queueMicrotask(flushWaitingLogs);
}

/** Brings the lines that wait for the end of the task into the store now. */
export function flushWaitingLogs(): void {
  flushQueued = false;
  const entries = takeWaiting();
  if (entries.length === 0) return;
  useLogsStore.setState((state) => ({ logs: appended(state.logs, entries) }));
}

/**
 * A user action that failed: an `error` entry and an error toast, each with its own prefix
 * before the failure's message. Answers the message.
 */
export function reportFailure(error: unknown, logPrefix: string, toastPrefix: string): string {
  const message = errorMessage(error);
  addLog({ level: "error", message: `${logPrefix}${message}` });
  toast.error(`${toastPrefix}${message}`);
  return message;
}
