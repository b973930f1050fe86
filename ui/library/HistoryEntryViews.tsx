// One archived download as a list row (`HistoryEntryRow`) or a grid card (`HistoryEntryCard`),
// and the actions both offer: as buttons, and in the right-click menu the screen opens for them.

import { memo, type MouseEvent } from "react";
import {
  CheckCircle2,
  Copy,
  FileText,
  FolderOpen,
  Image as ImageIcon,
  Info,
  Link2,
  Play,
  RotateCcw,
  Star,
  Trash2,
  XCircle,
} from "lucide-react";
import { Button, Checkbox, cx, type MenuItem } from "../core/ui";
import { FILE_MANAGER_NAME, wroteOutputFile } from "../engine/outputFiles";
import { jobDisplayThumbnail } from "../engine/probes";
import { AlreadyInFolderMark } from "./AlreadyInFolderMark";
import type { HistoryEntry } from "./historyStore";
import {
  entryTitleText,
  formatOf,
  formatRelativeTime,
  isCompleted,
  outputPathOf,
  rowSizeText,
  sizeOf,
  textOf,
  timeOf,
} from "./historyView";

/** What a row or card can do with its entry; the screen provides it. */
export interface EntryActions {
  redownload: (entry: HistoryEntry) => void;
  open: (entry: HistoryEntry) => void;
  reveal: (entry: HistoryEntry) => void;
  copyFiles: (entry: HistoryEntry) => void;
  copyUrl: (entry: HistoryEntry) => void;
  copyPath: (entry: HistoryEntry) => void;
  showContactSheet: (entry: HistoryEntry) => void;
  /** Missing while no Properties dialog is available. */
  properties?: (entry: HistoryEntry) => void;
  toggleFavorite: (entry: HistoryEntry) => void;
  remove: (entry: HistoryEntry) => void;
  deleteFile: (entry: HistoryEntry) => void;
  select: (entry: HistoryEntry, checked: boolean) => void;
  openMenu: (entry: HistoryEntry, event: MouseEvent, variant: "row" | "card") => void;
}

const SHOW_IN_FOLDER = `Show in ${FILE_MANAGER_NAME}`;

/** The right-click menu of an entry, in its fixed order; items that do not apply are left out. */
export function entryMenuItems(
  entry: HistoryEntry,
  present: boolean | undefined,
  actions: EntryActions,
  variant: "row" | "card",
): Array<MenuItem | null> {
  const onDisk = isCompleted(entry) && present === true;
  const hasPath = outputPathOf(entry) !== "";
  const groups: Array<Array<MenuItem | false>> = [
    [
      {
        label: "Re-download",
        icon: <RotateCcw className="h-4 w-4" />,
        onSelect: () => actions.redownload(entry),
      },
    ],
    [
      onDisk && {
        label: "Play / Open",
        icon: <Play className="h-4 w-4" />,
        onSelect: () => actions.open(entry),
      },
      hasPath && {
        label: SHOW_IN_FOLDER,
        icon: <FolderOpen className="h-4 w-4" />,
        onSelect: () => actions.reveal(entry),
      },
      onDisk && {
        label: "Copy",
        icon: <Copy className="h-4 w-4" />,
        onSelect: () => actions.copyFiles(entry),
      },
    ],
    [
      {
        label: "Copy URL",
        icon: <Link2 className="h-4 w-4" />,
        onSelect: () => actions.copyUrl(entry),
      },
      hasPath && {
        label: "Copy File Path",
        icon: <FileText className="h-4 w-4" />,
        onSelect: () => actions.copyPath(entry),
      },
    ],
    [
      variant === "row" &&
        textOf(entry.thumbnailSheet) !== "" && {
          label: "View Contact Sheet",
          icon: <ImageIcon className="h-4 w-4" />,
          onSelect: () => actions.showContactSheet(entry),
        },
      actions.properties !== undefined && {
        label: "Properties",
        icon: <Info className="h-4 w-4" />,
        onSelect: () => actions.properties?.(entry),
      },
    ],
    [
      {
        label: entry.isFavorite ? "Unfavorite" : "Favorite",
        icon: <Star className="h-4 w-4" />,
        onSelect: () => actions.toggleFavorite(entry),
      },
      {
        label: "Delete from History",
        icon: <Trash2 className="h-4 w-4" />,
        onSelect: () => actions.remove(entry),
      },
      onDisk &&
        wroteOutputFile(entry) && {
          label: "Delete File from Disk",
          icon: <Trash2 className="h-4 w-4" />,
          destructive: true,
          onSelect: () => actions.deleteFile(entry),
        },
    ],
  ];
  const items: Array<MenuItem | null> = [];
  for (const group of groups) {
    const shown = group.filter((item): item is MenuItem => item !== false);
    if (shown.length === 0) continue;
    if (items.length > 0) items.push(null);
    items.push(...shown);
  }
  return items;
}

function Thumbnail({ entry, className }: { entry: HistoryEntry; className: string }) {
  const source = jobDisplayThumbnail({
    outputPath: textOf(entry.outputPath) || undefined,
    outputPaths: Array.isArray(entry.outputPaths) ? entry.outputPaths : undefined,
    thumbnail: textOf(entry.thumbnail) || undefined,
  });
  const failed = entry.status === "failed";
  return (
    <div className={cx("relative shrink-0 overflow-hidden rounded-md bg-muted", className)}>
      {source ? (
        <img src={source} alt="" loading="lazy" className="h-full w-full object-cover" />
      ) : (
        <div className="flex h-full w-full items-center justify-center text-muted-foreground">
          <ImageIcon className="h-5 w-5" aria-hidden />
        </div>
      )}
      <span
        className={cx(
          // A ring, not a blurred shadow: each scroll frame paints the rows again, in software.
          "absolute bottom-1 left-1 rounded-full bg-card p-0.5 ring-1 ring-black/10",
          failed ? "text-destructive" : "text-emerald-600 dark:text-emerald-400",
        )}
        title={failed ? "Failed" : "Completed"}
      >
        {failed ? <XCircle className="h-3.5 w-3.5" /> : <CheckCircle2 className="h-3.5 w-3.5" />}
      </span>
    </div>
  );
}

function presenceText(entry: HistoryEntry, present: boolean | undefined): string | undefined {
  if (!isCompleted(entry) || !outputPathOf(entry) || present === undefined) return undefined;
  return present ? "On disk" : "File removed";
}

/** Said of a completed download that found its file in the folder instead of writing it. */
export function FoundInFolderMark({
  entry,
  className = "truncate",
}: {
  entry: HistoryEntry;
  className?: string;
}) {
  if (!isCompleted(entry) || wroteOutputFile(entry)) return null;
  return <AlreadyInFolderMark className={className} />;
}

interface EntryViewProps {
  entry: HistoryEntry;
  present: boolean | undefined;
  selected: boolean;
  now: number;
  actions: EntryActions;
}

function IconButton({
  label,
  onClick,
  children,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <Button variant="ghost" size="icon" aria-label={label} title={label} onClick={onClick}>
      {children}
    </Button>
  );
}

export const HistoryEntryRow = memo(function HistoryEntryRow({
  entry,
  present,
  selected,
  now,
  actions,
}: EntryViewProps) {
  const onDisk = isCompleted(entry) && present === true;
  const time = timeOf(entry);
  const format = formatOf(entry);
  const facts = [
    time === undefined ? "" : formatRelativeTime(time, now),
    textOf(entry.domain),
    rowSizeText(sizeOf(entry)),
    format.toUpperCase(),
  ].filter(Boolean);
  const mark = presenceText(entry, present);
  return (
    <div
      data-entry-id={entry.id}
      onContextMenu={(event) => actions.openMenu(entry, event, "row")}
      onDoubleClick={() => onDisk && actions.open(entry)}
      className={cx(
        "group flex items-center gap-3 rounded-lg border border-border bg-card p-3 transition-colors hover:bg-muted/40",
        selected && "border-primary/50 bg-primary/5",
      )}
    >
      <Checkbox
        checked={selected}
        onCheckedChange={(checked) => actions.select(entry, checked)}
        label={`Select ${entryTitleText(entry)}`}
      />
      <Thumbnail entry={entry} className="h-12 w-20 md:h-16 md:w-28" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate text-sm font-medium" title={entryTitleText(entry)}>
            {entryTitleText(entry)}
          </span>
          {entry.isFavorite && (
            <Star
              className="h-3.5 w-3.5 shrink-0 fill-amber-400 text-amber-400"
              aria-label="Favorite"
            />
          )}
        </div>
        <div className="mt-1 flex flex-wrap items-center gap-x-2 gap-y-0.5 text-xs text-muted-foreground">
          {facts.map((fact, index) => (
            <span key={index}>{fact}</span>
          ))}
          {mark && (
            <span
              className={cx(
                "font-medium",
                present
                  ? "text-emerald-700 dark:text-emerald-400"
                  : "text-amber-700 dark:text-amber-400",
              )}
            >
              {mark}
            </span>
          )}
          <FoundInFolderMark entry={entry} />
        </div>
        {entry.status === "failed" && textOf(entry.failReason) && (
          <p className="mt-1 truncate text-xs text-destructive" title={textOf(entry.failReason)}>
            {textOf(entry.failReason)}
          </p>
        )}
      </div>
      <div className="flex shrink-0 items-center opacity-70 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        {onDisk && (
          <IconButton label="Play / Open File" onClick={() => actions.open(entry)}>
            <Play className="h-4 w-4" />
          </IconButton>
        )}
        <IconButton
          label={entry.isFavorite ? "Remove from favorites" : "Add to favorites"}
          onClick={() => actions.toggleFavorite(entry)}
        >
          <Star className={cx("h-4 w-4", entry.isFavorite && "fill-amber-400 text-amber-400")} />
        </IconButton>
        <IconButton label="Re-download" onClick={() => actions.redownload(entry)}>
          <RotateCcw className="h-4 w-4" />
        </IconButton>
        {onDisk && (
          <IconButton label={SHOW_IN_FOLDER} onClick={() => actions.reveal(entry)}>
            <FolderOpen className="h-4 w-4" />
          </IconButton>
        )}
        {actions.properties && (
          <IconButton label="Properties" onClick={() => actions.properties?.(entry)}>
            <Info className="h-4 w-4" />
          </IconButton>
        )}
        <IconButton label="Remove from history" onClick={() => actions.remove(entry)}>
          <Trash2 className="h-4 w-4" />
        </IconButton>
      </div>
    </div>
  );
});

export const HistoryEntryCard = memo(function HistoryEntryCard({
  entry,
  present,
  selected,
  now,
  actions,
}: EntryViewProps) {
  const onDisk = isCompleted(entry) && present === true;
  const time = timeOf(entry);
  const size = rowSizeText(sizeOf(entry));
  return (
    <div
      data-entry-id={entry.id}
      onContextMenu={(event) => actions.openMenu(entry, event, "card")}
      onDoubleClick={() => onDisk && actions.open(entry)}
      className={cx(
        "flex h-full flex-col overflow-hidden rounded-lg border border-border bg-card",
        selected && "border-primary/50 ring-1 ring-primary/30",
      )}
    >
      <div className="relative">
        <Thumbnail entry={entry} className="aspect-video w-full rounded-none" />
        <div className="absolute left-2 top-2 rounded bg-card/80 p-1">
          <Checkbox
            checked={selected}
            onCheckedChange={(checked) => actions.select(entry, checked)}
            label={`Select ${entryTitleText(entry)}`}
          />
        </div>
        {onDisk && (
          <Button
            variant="secondary"
            size="icon"
            aria-label="Play / Open File"
            title="Play / Open File"
            className="absolute bottom-2 right-2 rounded-full ring-1 ring-black/10"
            onClick={() => actions.open(entry)}
          >
            <Play className="h-4 w-4" />
          </Button>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-1 p-3">
        <div className="flex items-start gap-1">
          <button
            type="button"
            className="min-w-0 flex-1 text-left text-sm font-medium hover:underline"
            title={entryTitleText(entry)}
            onClick={() => actions.properties?.(entry)}
          >
            {/* WebKitGTK does not clamp the lines of a button itself, only of a box inside it. */}
            <span className="line-clamp-2 break-words">{entryTitleText(entry)}</span>
          </button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={entry.isFavorite ? "Remove from favorites" : "Add to favorites"}
            onClick={() => actions.toggleFavorite(entry)}
          >
            <Star className={cx("h-4 w-4", entry.isFavorite && "fill-amber-400 text-amber-400")} />
          </Button>
        </div>
        <div className="mt-auto flex min-w-0 gap-2 whitespace-nowrap text-xs text-muted-foreground">
          {time !== undefined && <span>{formatRelativeTime(time, now)}</span>}
          {size && <span>{size}</span>}
          <FoundInFolderMark entry={entry} />
        </div>
      </div>
    </div>
  );
});
