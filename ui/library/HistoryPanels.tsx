// The parts of the History screen that work on the whole archive: insights with disk usage and
// frequent sources, the "Export Archive" menu, and the prompt that asks for a star or feedback.

import { useMemo, useState } from "react";
import {
  BarChart3,
  ChevronDown,
  Download,
  HardDrive,
  MessageSquare,
  RotateCcw,
  Star,
  Trash2,
  TrendingUp,
} from "lucide-react";
import { Button, Card, Menu, ProgressBar, cx } from "../core/ui";
import {
  dismissSupportPrompt,
  markSupportPromptFeedback,
  markSupportPromptStarred,
} from "../core/runtimeFlags";
import { copyTextToClipboard } from "../core/copyText";
import { PROJECT_REPOSITORY_URL } from "../core/project";
import { openExternalUrl } from "../core/openExternal";
import { wroteOutputFile } from "../engine/outputFiles";
import { FoundInFolderMark } from "./HistoryEntryViews";
import { deleteLargeFile, exportHistoryFile, redownloadEntries } from "./historyActions";
import type { HistoryEntry } from "./historyStore";
import { entryTitleText, plural, type PresenceMap } from "./historyView";
import {
  buildHistoryCsv,
  buildHistoryJson,
  buildUrlList,
  diskUsage,
  failedThisWeek,
  frequentSources,
  historyInsights,
  insightSizeText,
} from "./insights";

/** The desktop the prompt speaks of; the text names the platform its readers use. */
export const PLATFORM_USERS = "Linux users";

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md border border-border bg-background/50 p-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="text-lg font-semibold tabular-nums">{value}</div>
    </div>
  );
}

function DiskUsagePanel({
  entries,
  presence,
  onDeleted,
}: {
  entries: readonly HistoryEntry[];
  presence: PresenceMap;
  onDeleted: (id: string) => void;
}) {
  const usage = useMemo(() => diskUsage(entries, presence), [entries, presence]);
  if (usage.completed === 0) return null;
  return (
    <Card
      title={
        <span className="flex items-center gap-2">
          <HardDrive className="h-4 w-4" aria-hidden />
          Disk usage
        </span>
      }
    >
      <div className="flex flex-wrap items-baseline gap-x-3 gap-y-1 text-sm">
        <span>
          {usage.present} of {usage.completed} files on disk
        </span>
        <span className="text-muted-foreground">{insightSizeText(usage.presentSize)} total</span>
        {usage.removed > 0 && (
          <span className="text-amber-700 dark:text-amber-400">
            {plural(usage.removed, "file")} removed
          </span>
        )}
      </div>
      <ProgressBar
        className="mt-2"
        value={(usage.present / usage.completed) * 100}
        label="Files on disk"
      />
      {usage.largest.length > 0 && (
        <div className="mt-3">
          <div className="mb-1 text-xs font-semibold text-muted-foreground">Largest files</div>
          <ul className="space-y-1">
            {usage.largest.map((entry) => (
              <li key={entry.id} className="flex items-center gap-2 text-sm">
                <span className="min-w-0 flex-1 truncate" title={entryTitleText(entry)}>
                  {entryTitleText(entry)}
                </span>
                <span className="shrink-0 tabular-nums text-muted-foreground">
                  {insightSizeText(entry.fileSize ?? 0)}
                </span>
                {wroteOutputFile(entry) ? (
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label="Delete file"
                    title="Delete file"
                    onClick={() => void deleteLargeFile(entry).then(() => onDeleted(entry.id))}
                  >
                    <Trash2 className="h-4 w-4" />
                  </Button>
                ) : (
                  <FoundInFolderMark entry={entry} className="shrink-0 text-xs" />
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </Card>
  );
}

function FrequentSourcesPanel({ entries }: { entries: readonly HistoryEntry[] }) {
  // The time is taken once, when the panel first shows.
  const [now] = useState(() => Date.now());
  const sources = useMemo(() => frequentSources(entries), [entries]);
  const failures = useMemo(() => failedThisWeek(entries, now), [entries, now]);
  if (sources.length === 0 && failures.length === 0) return null;
  return (
    <Card
      title={
        <span className="flex items-center gap-2">
          <TrendingUp className="h-4 w-4" aria-hidden />
          Frequent Sources
        </span>
      }
    >
      {sources.length > 0 && (
        <ul className="space-y-1 text-sm">
          {sources.map((source) => (
            <li key={source.domain} className="flex justify-between gap-2">
              <span className="truncate">{source.domain || "Unknown"}</span>
              <span className="shrink-0 text-muted-foreground">{source.count} downloads</span>
            </li>
          ))}
        </ul>
      )}
      {failures.length > 0 && (
        <div className="mt-3">
          <div className="mb-1 flex items-center justify-between gap-2">
            <span className="text-xs font-semibold text-destructive">
              {plural(failures.length, "failed download")} this week
            </span>
            <Button size="sm" onClick={() => redownloadEntries(failures, "re-download")}>
              <RotateCcw className="h-3.5 w-3.5" aria-hidden />
              Retry All
            </Button>
          </div>
          <ul className="space-y-0.5 text-xs text-muted-foreground">
            {failures.map((entry) => (
              <li key={entry.id} className="truncate">
                {entryTitleText(entry)}
              </li>
            ))}
          </ul>
        </div>
      )}
    </Card>
  );
}

export function HistoryInsights({
  entries,
  presence,
  open,
  onOpenChange,
  onFileDeleted,
}: {
  entries: readonly HistoryEntry[];
  presence: PresenceMap;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onFileDeleted: (id: string) => void;
}) {
  const figures = useMemo(() => (open ? historyInsights(entries) : undefined), [entries, open]);
  if (entries.length === 0) return null;
  return (
    <div className="space-y-3">
      <Button size="sm" aria-expanded={open} onClick={() => onOpenChange(!open)}>
        <BarChart3 className="h-3.5 w-3.5" aria-hidden />
        Insights
        <ChevronDown
          className={cx("h-3.5 w-3.5 transition-transform", open && "rotate-180")}
          aria-hidden
        />
      </Button>
      {open && figures && (
        <>
          <Card>
            <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
              <Figure label="Completed" value={String(figures.completed)} />
              <Figure label="Failed" value={String(figures.failed)} />
              <Figure label="Total Size" value={insightSizeText(figures.totalSize)} />
              <Figure label="Success Rate" value={`${figures.successRate}%`} />
            </div>
            <div className="mt-3 grid gap-3 sm:grid-cols-2">
              <div>
                <div className="mb-1 text-xs font-semibold text-muted-foreground">Top Sources</div>
                <ul className="space-y-1.5">
                  {figures.topSources.map((source) => (
                    <li key={source.domain} className="text-sm">
                      <div className="flex justify-between gap-2">
                        <span className="truncate">{source.domain || "Unknown"}</span>
                        <span className="shrink-0 tabular-nums text-muted-foreground">
                          {source.count} ({source.percent}%)
                        </span>
                      </div>
                      <ProgressBar value={source.percent} label={`${source.domain} share`} />
                    </li>
                  ))}
                </ul>
              </div>
              <div className="space-y-2 text-sm">
                <div className="flex flex-wrap gap-x-3">
                  <span className="text-muted-foreground">Format:</span>
                  {figures.formats.video > 0 && <span>Video {figures.formats.video}</span>}
                  {figures.formats.audio > 0 && <span>Audio {figures.formats.audio}</span>}
                  {figures.formats.other > 0 && <span>Other {figures.formats.other}</span>}
                </div>
                {figures.averageSeconds !== undefined && (
                  <div>Avg download: {figures.averageSeconds}s</div>
                )}
              </div>
            </div>
          </Card>
          <div className="grid gap-3 md:grid-cols-2">
            <DiskUsagePanel entries={entries} presence={presence} onDeleted={onFileDeleted} />
            <FrequentSourcesPanel entries={entries} />
          </div>
        </>
      )}
    </div>
  );
}

export function HistoryExportMenu({ entries }: { entries: readonly HistoryEntry[] }) {
  if (entries.length === 0) return null;
  return (
    <Menu
      trigger={
        <Button size="sm">
          <Download className="h-3.5 w-3.5" aria-hidden />
          Export Archive
        </Button>
      }
      items={[
        {
          label: "Export as JSON",
          onSelect: () =>
            void exportHistoryFile(
              buildHistoryJson(entries),
              "quorvex-history.json",
              "JSON",
              "json",
            ),
        },
        {
          label: "Export as CSV",
          onSelect: () =>
            void exportHistoryFile(buildHistoryCsv(entries), "quorvex-history.csv", "CSV", "csv"),
        },
        {
          label: "Export URL list",
          onSelect: () =>
            void exportHistoryFile(buildUrlList(entries), "quorvex-urls.txt", "Text", "txt"),
        },
        {
          label: "Copy all URLs",
          onSelect: () =>
            void copyTextToClipboard(
              buildUrlList(entries),
              `${entries.length} URLs copied to clipboard`,
            ),
        },
      ]}
    />
  );
}

const ignore = () => undefined;

export function SupportPrompt({ completed, onDone }: { completed: number; onDone: () => void }) {
  const act = (record: () => Promise<void>, page?: string) => {
    onDone();
    void record().catch(ignore);
    if (page) void openExternalUrl(page).catch(ignore);
  };
  return (
    <Card className="flex flex-wrap items-center gap-3">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">Quorvex has helped with {completed} downloads</div>
        <p className="text-xs text-muted-foreground">
          A GitHub star or quick feedback note helps more {PLATFORM_USERS} find the project.
        </p>
      </div>
      <div className="flex gap-2">
        <Button size="sm" onClick={() => act(markSupportPromptStarred, PROJECT_REPOSITORY_URL)}>
          <Star className="h-3.5 w-3.5" aria-hidden />
          Star
        </Button>
        <Button
          size="sm"
          onClick={() =>
            act(markSupportPromptFeedback, `${PROJECT_REPOSITORY_URL}/issues/new/choose`)
          }
        >
          <MessageSquare className="h-3.5 w-3.5" aria-hidden />
          Feedback
        </Button>
        <Button size="sm" variant="ghost" onClick={() => act(dismissSupportPrompt)}>
          Not now
        </Button>
      </div>
    </Card>
  );
}
