// The Logs screen: the in-app log as a console that follows new lines, filtered by level, job
// and text, and the ways to hand it on: saved as text, copied, or as the redacted support ZIP.

import { useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useShallow } from "zustand/react/shallow";
import { toast } from "sonner";
import {
  ArrowDownToLine,
  Copy,
  FileArchive,
  FileDown,
  Info,
  Loader2,
  Terminal,
  Trash2,
} from "lucide-react";
import { errorMessage, writeTextFile } from "../core/commands";
import { addLog, reportFailure, useLogsStore, type LogEntry } from "../core/logs";
import { hideLinkSecrets } from "../core/secrets";
import { dialog } from "../core/shell";
import { Button, ScreenHeader, SearchField, Select, Tooltip, cx } from "../core/ui";
import { useAppVersion } from "../core/appVersion";
import { isActiveStatus, useJobsStore } from "../engine/jobs";
import { logFileStamp, saveSupportZip } from "./diagnostics";
import {
  formatLogLines,
  isNearBottom,
  jobErrorLines,
  jobIdsInLog,
  levelFilters,
  lineCountText,
  logTimeOfDay,
  shownLogs,
  shownMessage,
  textOf,
  type JobFilter,
  type LevelFilter,
} from "./logsView";
import { copySupportInfo, useOsLabel, writeClipboardText } from "./supportCopy";

/** Longest message a row shows; saving and copying always take the whole text. */
export const SHOWN_MESSAGE_LIMIT = 2000;

const levelColour: Record<string, string> = {
  info: "text-sky-700 dark:text-sky-400",
  warn: "text-amber-700 dark:text-yellow-400",
  error: "text-red-700 dark:text-red-400",
  debug: "text-zinc-500 dark:text-zinc-400",
  command: "text-emerald-700 dark:text-emerald-400",
};

/** Copies a text with a success toast; a failure is logged and told in an error toast. */
async function copyWithLabel(text: string, label: string, description: string): Promise<void> {
  try {
    await writeClipboardText(text);
    toast.success(`${label} copied`, { description });
  } catch (error) {
    addLog({ level: "error", message: `${label} copy failed: ${errorMessage(error)}` });
    toast.error(`Could not copy ${label.toLowerCase()}`);
  }
}

// ---- state --------------------------------------------------------------------------------

function useRunningJobs() {
  const runningIds = useJobsStore(
    useShallow((state) => state.jobs.filter((job) => isActiveStatus(job.status)).map((j) => j.id)),
  );
  const jobs = useJobsStore((state) => state.jobs);
  const titles = useMemo(() => {
    const map = new Map<string, string>();
    // A title may name a link that signs in (a page titled with it).
    for (const job of jobs) if (job.title) map.set(job.id, hideLinkSecrets(job.title));
    return map;
  }, [jobs]);
  return { running: useMemo(() => new Set(runningIds), [runningIds]), titles, jobs };
}

/**
 * The job filter: the job the Downloads screen asked for, else "active" while something runs;
 * "active" falls back to "all" when the last running job ends.
 */
function useJobFilter(runningCount: number): [JobFilter, (filter: JobFilter) => void] {
  const activeJobId = useLogsStore((state) => state.activeJobId);
  const [filter, setFilter] = useState<JobFilter>(
    () => useLogsStore.getState().activeJobId ?? (runningCount > 0 ? "active" : "all"),
  );
  useEffect(() => {
    if (!activeJobId) return;
    setFilter(activeJobId);
    const tick = setTimeout(() => useLogsStore.getState().setActiveJobId(undefined), 0);
    return () => clearTimeout(tick);
  }, [activeJobId]);
  useEffect(() => {
    if (filter === "active" && runningCount === 0) setFilter("all");
  }, [filter, runningCount]);
  return [filter, setFilter];
}

/** The log's job ids, replaced only when they change, so the select keeps its items. */
function useJobIds(logs: readonly LogEntry[]): string[] {
  const kept = useRef<string[]>([]);
  return useMemo(() => {
    const next = jobIdsInLog(logs);
    const same =
      next.length === kept.current.length && next.every((id, i) => id === kept.current[i]);
    if (!same) kept.current = next;
    return kept.current;
  }, [logs]);
}

// ---- parts --------------------------------------------------------------------------------

function LogStatChip({
  count,
  label,
  tone,
}: {
  count: number;
  label: string;
  tone?: "red" | "amber";
}) {
  return (
    <span
      className={cx(
        "inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-xs",
        tone === "red" && count > 0
          ? "border-red-500/30 bg-red-500/10 text-red-700 dark:text-red-300"
          : tone === "amber" && count > 0
            ? "border-amber-500/30 bg-amber-500/10 text-amber-800 dark:text-amber-300"
            : "border-border text-muted-foreground",
      )}
    >
      <span className="font-semibold tabular-nums">{count}</span>
      {label}
    </span>
  );
}

function LogRow({
  entry,
  titles,
  jobColumn,
}: {
  entry: LogEntry;
  titles: ReadonlyMap<string, string>;
  /** Whether the list shows a job column; rows without a job keep its space, so columns align. */
  jobColumn: boolean;
}) {
  const level = textOf(entry.level);
  const message = shownMessage(textOf(entry.message));
  const jobId = entry.jobId ? textOf(entry.jobId) : "";
  const title = jobId ? titles.get(jobId) : undefined;
  const shortened = message.length > SHOWN_MESSAGE_LIMIT;
  return (
    <div
      className={cx(
        "flex gap-3 border-b border-border/50 px-3 py-1.5 font-mono text-xs",
        level === "error" && "bg-red-500/5",
      )}
    >
      <span className="shrink-0 tabular-nums text-muted-foreground">
        {logTimeOfDay(entry.timestamp)}
      </span>
      {jobColumn && (
        <span
          className="w-24 shrink-0 truncate text-muted-foreground md:w-32"
          title={jobId ? (title ?? jobId) : undefined}
        >
          {jobId ? (title ?? jobId.slice(0, 8)) : ""}
        </span>
      )}
      <span className={cx("w-16 shrink-0 font-semibold uppercase", levelColour[level])}>
        {level}
      </span>
      <div className="min-w-0 flex-1 whitespace-pre-wrap break-words">
        {shortened ? `${message.slice(0, SHOWN_MESSAGE_LIMIT)}…` : message}
        {shortened && (
          <span className="text-muted-foreground">
            {` (${message.length - SHOWN_MESSAGE_LIMIT} more characters, kept when saved or copied)`}
          </span>
        )}
        {entry.command && (
          <div className="text-emerald-700 dark:text-emerald-400">$ {textOf(entry.command)}</div>
        )}
      </div>
    </div>
  );
}

function LogList({
  lines,
  titles,
  autoScroll,
  setAutoScroll,
}: {
  lines: LogEntry[];
  titles: ReadonlyMap<string, string>;
  autoScroll: boolean;
  setAutoScroll: (on: boolean) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const lastScrolled = useRef(-1);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 35,
    overscan: 10,
    getItemKey: (index) => lines[index]?.id ?? index,
  });

  const jobColumn = useMemo(() => lines.some((entry) => Boolean(entry.jobId)), [lines]);
  const lastIndex = lines.length - 1;
  useEffect(() => {
    if (!autoScroll || lastIndex < 0 || lastIndex === lastScrolled.current) return;
    lastScrolled.current = lastIndex;
    virtualizer.scrollToIndex(lastIndex, { align: "end" });
  }, [autoScroll, lastIndex, virtualizer]);

  return (
    <div
      ref={scroller}
      data-testid="log-list"
      onScroll={(event) => setAutoScroll(isNearBottom(event.currentTarget))}
      className="min-h-0 flex-1 overflow-y-auto"
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 w-full"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <LogRow entry={lines[item.index]} titles={titles} jobColumn={jobColumn} />
          </div>
        ))}
      </div>
    </div>
  );
}

function OutputBody({ lines, children }: { lines: LogEntry[]; children: ReactNode }) {
  const loadStatus = useLogsStore((state) => state.loadStatus);
  const loadLogs = useLogsStore((state) => state.loadLogs);
  if (loadStatus === "loading") {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        <Loader2 className="h-5 w-5 animate-spin" aria-hidden />
        Initializing console...
      </div>
    );
  }
  if (loadStatus === "error") {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-sm">
        <span className="text-destructive">Failed to load logs</span>
        <Button size="sm" onClick={() => void loadLogs()}>
          Retry Connection
        </Button>
      </div>
    );
  }
  if (loadStatus !== "ready") return <div className="flex-1" />;
  if (lines.length === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-1 text-sm text-muted-foreground">
        <span className="font-medium text-foreground">No output found</span>
        Try adjusting your filters
      </div>
    );
  }
  return <>{children}</>;
}

// ---- screen -------------------------------------------------------------------------------

export default function LogsScreen() {
  const logs = useLogsStore((state) => state.logs);
  const loadStatus = useLogsStore((state) => state.loadStatus);
  const ready = loadStatus === "ready";
  const { running, titles, jobs } = useRunningJobs();
  const [jobFilter, setJobFilter] = useJobFilter(running.size);
  const [level, setLevel] = useState<LevelFilter>("all");
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [autoScroll, setAutoScroll] = useState(true);
  const [savingLines, setSavingLines] = useState(false);
  const [savingZip, setSavingZip] = useState(false);
  const [copyingInfo, setCopyingInfo] = useState(false);
  const jobIds = useJobIds(logs);
  const version = useAppVersion();
  const os = useOsLabel();

  useEffect(() => {
    if (useLogsStore.getState().loadStatus === "idle") void useLogsStore.getState().loadLogs();
  }, []);

  const lines = useMemo(
    () => shownLogs(logs, { level, job: jobFilter, search: deferredSearch }, running),
    [logs, level, jobFilter, deferredSearch, running],
  );
  const counts = useMemo(() => {
    const count = (wanted: string) => logs.filter((entry) => entry.level === wanted).length;
    return { errors: count("error"), warnings: count("warn"), commands: count("command") };
  }, [logs]);
  const selectedJob = jobs.find((job) => job.id === jobFilter);
  const failedJobSelected = selectedJob?.status === "Failed";

  const saveLines = async () => {
    setSavingLines(true);
    const text = formatLogLines(lines);
    const count = lineCountText(lines.length);
    try {
      const path = await dialog.save({
        defaultPath: `Quorvex-logs-${logFileStamp()}.txt`,
        filters: [{ name: "Text", extensions: ["txt"] }],
      });
      if (!path) return;
      await writeTextFile(path, text);
      toast.success("Saved shown logs", { description: count });
    } catch (error) {
      reportFailure(error, "Logs export failed: ", "Export failed: ");
    } finally {
      setSavingLines(false);
    }
  };

  const saveZip = async () => {
    setSavingZip(true);
    try {
      await saveSupportZip();
    } finally {
      setSavingZip(false);
    }
  };

  const copyInfo = async () => {
    setCopyingInfo(true);
    try {
      await copySupportInfo(version, os);
    } catch (error) {
      addLog({ level: "error", message: `Copy support info failed: ${errorMessage(error)}` });
    } finally {
      setCopyingInfo(false);
    }
  };

  const copyJobErrors = () => {
    if (!selectedJob) return;
    const errors = jobErrorLines(logs, selectedJob.id);
    if (errors.length === 0) {
      toast.info("No error lines found for this job");
      return;
    }
    void copyWithLabel(
      formatLogLines(errors),
      "Job errors",
      `${lineCountText(errors.length)} from the selected failed job.`,
    );
  };

  // A job opened from the Downloads screen may have no line yet; it still reads as chosen.
  const listedIds =
    jobFilter === "all" || jobFilter === "active" || jobIds.includes(jobFilter)
      ? jobIds
      : [...jobIds, jobFilter];
  const jobOptions = [
    { value: "all", label: "All Jobs" },
    { value: "active", label: `Active Only (${running.size})`, disabled: running.size === 0 },
    ...listedIds.map((id) => ({ value: id, label: titles.get(id) ?? id })),
  ];

  return (
    <div className="flex h-full flex-col gap-3 px-6 pb-4 pt-5">
      <ScreenHeader
        icon={<Terminal className="h-5 w-5" aria-hidden />}
        title="Logs"
        subtitle="Download output and error details."
      />
      {/* Six actions do not fit beside the title in a narrow window; they get a row of their own. */}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={copyingInfo} onClick={() => void copyInfo()}>
          <Info className="h-3.5 w-3.5" aria-hidden />
          Copy support info
        </Button>
        <Button size="sm" disabled={!ready || savingZip} onClick={() => void saveZip()}>
          {savingZip ? (
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
          ) : (
            <FileArchive className="h-3.5 w-3.5" aria-hidden />
          )}
          Save support ZIP
        </Button>
        <Tooltip content="Saves only the logs currently shown after search, level, and job filters.">
          <Button
            size="sm"
            disabled={!ready || savingLines || lines.length === 0}
            onClick={() => void saveLines()}
          >
            <FileDown className="h-3.5 w-3.5" aria-hidden />
            Save shown logs
          </Button>
        </Tooltip>
        <Tooltip content="Copies only the logs currently shown after search, level, and job filters.">
          <Button
            size="sm"
            disabled={!ready || lines.length === 0}
            onClick={() =>
              void copyWithLabel(
                formatLogLines(lines),
                "Shown logs",
                `${lineCountText(lines.length)} from the current filters.`,
              )
            }
          >
            <Copy className="h-3.5 w-3.5" aria-hidden />
            {lines.length > 0 ? `Copy shown logs (${lines.length})` : "Copy shown logs"}
          </Button>
        </Tooltip>
        <Tooltip content="Copies error lines for the selected failed job only.">
          <Button size="sm" disabled={!ready || !failedJobSelected} onClick={copyJobErrors}>
            <Copy className="h-3.5 w-3.5" aria-hidden />
            Copy job errors
          </Button>
        </Tooltip>
        <Button
          size="sm"
          variant="ghost"
          className="text-destructive"
          disabled={!ready}
          onClick={() => {
            useLogsStore.getState().clearLogs();
            toast.success("Logs cleared");
          }}
        >
          <Trash2 className="h-3.5 w-3.5" aria-hidden />
          Clear
        </Button>
      </div>

      <div className="flex flex-wrap items-center gap-2" aria-label="Log counts">
        <LogStatChip count={running.size} label="running" />
        <LogStatChip count={counts.errors} label="errors" tone="red" />
        <LogStatChip count={counts.warnings} label="warnings" tone="amber" />
        <LogStatChip count={counts.commands} label="commands" />
        <LogStatChip count={logs.length} label="lines" />
        <span className="text-xs text-muted-foreground">
          {lines.length === logs.length
            ? "Showing all logs"
            : `Showing ${lineCountText(lines.length)} of ${lineCountText(logs.length)}`}
        </span>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <SearchField
          label="Filter logs"
          placeholder="Filter logs..."
          value={search}
          onChange={setSearch}
          clearLabel="Clear filter"
          clearOnEscape
          className="min-w-48 flex-1"
        />
        <div role="group" aria-label="Level" className="flex gap-1">
          {levelFilters.map((value) => (
            <Button
              key={value}
              size="sm"
              variant={level === value ? "primary" : "secondary"}
              aria-pressed={level === value}
              onClick={() => setLevel(value)}
            >
              {value.toUpperCase()}
            </Button>
          ))}
        </div>
        <div className="w-48 shrink-0">
          <Select
            label="Job"
            placeholder="All Jobs"
            value={jobFilter}
            onValueChange={setJobFilter}
            options={jobOptions}
          />
        </div>
      </div>

      <section
        aria-label="Output"
        className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-lg border border-border bg-card"
      >
        <div className="flex items-center justify-between gap-2 border-b border-border px-3 py-1.5 text-xs">
          <span className="flex items-center gap-1.5 font-semibold tracking-wide">
            <Terminal className="h-3.5 w-3.5" aria-hidden />
            OUTPUT
          </span>
          <span className="flex items-center gap-3">
            <Button
              size="sm"
              variant="ghost"
              aria-pressed={autoScroll}
              onClick={() => setAutoScroll(!autoScroll)}
            >
              <ArrowDownToLine className="h-3.5 w-3.5" aria-hidden />
              {autoScroll ? "Auto-scroll On" : "Auto-scroll Off"}
            </Button>
            <span className="text-muted-foreground">{lineCountText(lines.length)}</span>
          </span>
        </div>
        <OutputBody lines={lines}>
          <LogList
            lines={lines}
            titles={titles}
            autoScroll={autoScroll}
            setAutoScroll={setAutoScroll}
          />
        </OutputBody>
      </section>
    </div>
  );
}
