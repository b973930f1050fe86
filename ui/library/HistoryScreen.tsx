// The History screen: the archive as a searchable, filterable list or grid, with presence marks
// for the files on disk, row actions, a selection bar, insights, exports and the support prompt.
// The list is virtualised, so an archive of tens of thousands of entries stays responsive.

import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
} from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Archive, CheckCircle2, Copy, LayoutGrid, List, RotateCcw, Trash2 } from "lucide-react";
import { toast } from "sonner";
import { isDemoMode } from "../core/commands";
import { getSupportPromptState } from "../core/storage";
import {
  Badge,
  Button,
  Card,
  ContextMenu,
  Dialog,
  SegmentedControl,
  Tooltip,
  cx,
  SearchField,
} from "../core/ui";
import { copyTextToClipboard } from "../downloads/copyText";
import { openFileWithFallbacks, revealInFolder } from "../engine/outputFiles";
import {
  copyEntryFiles,
  copyListedFiles,
  copyablePaths,
  deleteEntryFile,
  redownloadEntries,
  redownloadEntry,
  removeFromHistory,
} from "./historyActions";
import {
  entryMenuItems,
  HistoryEntryCard,
  HistoryEntryRow,
  type EntryActions,
} from "./HistoryEntryViews";
import { HistoryExportMenu, HistoryInsights, SupportPrompt } from "./HistoryPanels";
import { useHistoryStore, type HistoryEntry } from "./historyStore";
import {
  activeFilterCount,
  countByStatus,
  DEFAULT_FILTERS,
  groupBySource,
  idsOf,
  isCompleted,
  outputPathOf,
  plural,
  prepareSearchText,
  storedProperties,
  shownEntries,
  textOf,
  type DateFilter,
  type HistoryFilters,
  type HistoryOrder,
  type PresenceMap,
  type StatusFilter,
} from "./historyView";
import { propertiesDialog } from "./propertiesDialog";
import { useFilePresence } from "./usePresence";

const NO_PRESENCE: PresenceMap = new Map();
// A list row is as tall as its thumbnail (h-16) with the row's padding and border around it: the
// text beside it and the buttons are lower. A row measured at its estimate costs the virtualizer
// nothing, while one that differs makes it lay out every row after it again.
const ROW_ESTIMATE = 90;
const GRID_ROW_ESTIMATE = 300;
const OVERSCAN = 8;
const ROW_GAP = 8;

/** Grid columns for the list's width: 4 from 1024 px, 3 from 640 px, else 2. */
export function gridColumnsFor(width: number): 2 | 3 | 4 {
  if (width >= 1024) return 4;
  if (width >= 640) return 3;
  return 2;
}

function Chip({
  active,
  onClick,
  children,
}: {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={cx(
        "rounded-full border px-2.5 py-0.5 text-xs font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring",
        active
          ? "border-primary bg-primary text-primary-foreground"
          : "border-border bg-card text-muted-foreground hover:bg-muted",
      )}
    >
      {children}
    </button>
  );
}

function ChipGroup<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<readonly [T, string]>;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-1.5">
      <span className="w-14 shrink-0 text-xs font-semibold text-muted-foreground">{label}</span>
      {options.map(([option, text]) => (
        <Chip key={option} active={value === option} onClick={() => onChange(option)}>
          {text}
        </Chip>
      ))}
    </div>
  );
}

const STATUS_CHIPS = [
  ["all", "All"],
  ["completed", "Completed"],
  ["failed", "Failed"],
] as const;
const DATE_CHIPS = [
  ["all", "All time"],
  ["24h", "Last 24h"],
  ["today", "Today"],
  ["week", "This week"],
  ["month", "This month"],
] as const;
const ORDER_CHIPS = [
  ["newest", "Newest"],
  ["oldest", "Oldest"],
  ["largest", "Largest"],
] as const;

function Counter({ label, value, note }: { label: string; value: number; note: string }) {
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="text-xl font-semibold tabular-nums">{value}</div>
      <div className="truncate text-xs text-muted-foreground">{note}</div>
    </div>
  );
}

let lastMargin = 0;

// The row keys of each list shown, made once per list: the screen shows the same list object
// again when it comes back to it (see `shownEntries`).
const rowKeys = new WeakMap<readonly HistoryEntry[], string[]>();

function rowKeysOf(entries: readonly HistoryEntry[]): string[] {
  let keys = rowKeys.get(entries);
  if (keys === undefined) {
    keys = entries.map((entry, index) => `${entry.id}:${index}`);
    rowKeys.set(entries, keys);
  }
  return keys;
}

interface ListProps {
  scroller: React.RefObject<HTMLDivElement | null>;
  entries: HistoryEntry[];
  view: "list" | "grid";
  columns: number;
  presence: PresenceMap;
  selected: ReadonlySet<string>;
  now: number;
  actions: EntryActions;
}

/**
 * The virtualised entries: rows in the list view, rows of cards in the grid view. The screen's
 * scroll area carries the list below the header, so the list's offset is its scroll margin.
 * It renders again only when what it shows changed, not on each keystroke in the search box
 * before the search itself has caught up.
 */
const VirtualEntries = memo(function VirtualEntries({
  scroller,
  entries,
  view,
  columns,
  presence,
  selected,
  now,
  actions,
}: ListProps) {
  const list = useRef<HTMLDivElement>(null);
  // A new margin lays out every row again; starting from the one the list had last time spares
  // a long list that second layout each time the screen opens.
  const [margin, setMargin] = useState(lastMargin);
  useLayoutEffect(() => {
    // Even an unchanged value set here can cost the list one more render, on every scroll frame.
    const top = list.current?.offsetTop ?? 0;
    lastMargin = top;
    if (top !== margin) setMargin(top);
  });
  const perRow = view === "grid" ? columns : 1;
  const rows = Math.ceil(entries.length / perRow);
  // The virtualizer lays out every row again whenever it is handed a new key function, and
  // from the row on whenever a row's measured height differs from its estimate; so the function
  // changes only with the list, and its keys are made once rather than on each of those passes.
  const estimateSize = useCallback(
    () => (view === "grid" ? GRID_ROW_ESTIMATE : ROW_ESTIMATE),
    [view],
  );
  const keys = useMemo(
    () =>
      perRow === 1
        ? rowKeysOf(entries)
        : Array.from({ length: rows }, (_, index) => `row-${index}`),
    [entries, perRow, rows],
  );
  const getItemKey = useCallback((index: number) => keys[index], [keys]);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scroller.current,
    estimateSize,
    overscan: OVERSCAN,
    scrollMargin: margin,
    gap: ROW_GAP,
    getItemKey,
  });
  const renderEntry = (entry: HistoryEntry, index: number) => {
    const Component = view === "grid" ? HistoryEntryCard : HistoryEntryRow;
    return (
      <Component
        key={`${entry.id}:${index}`}
        entry={entry}
        present={presence.get(entry.id)}
        selected={selected.has(entry.id)}
        now={now}
        actions={actions}
      />
    );
  };
  return (
    <div
      ref={list}
      data-testid="history-list"
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
    >
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          className="absolute left-0 top-0 w-full"
          style={{ transform: `translateY(${item.start - virtualizer.options.scrollMargin}px)` }}
        >
          {perRow === 1 ? (
            renderEntry(entries[item.index], item.index)
          ) : (
            <div
              className="grid gap-2"
              style={{ gridTemplateColumns: `repeat(${perRow}, minmax(0, 1fr))` }}
            >
              {entries
                .slice(item.index * perRow, item.index * perRow + perRow)
                .map((entry, offset) => renderEntry(entry, item.index * perRow + offset))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
});

function GroupedEntries({
  entries,
  presence,
  selected,
  now,
  actions,
}: Omit<ListProps, "scroller" | "view" | "columns">) {
  const groups = useMemo(() => groupBySource(entries), [entries]);
  return (
    <div className="space-y-4">
      {groups.map((group) => (
        <section key={group.domain} className="space-y-2">
          <h3 className="text-sm font-semibold">
            {group.domain} • {group.entries.length}
          </h3>
          {group.entries.map((entry, index) => (
            <HistoryEntryRow
              key={`${entry.id}:${index}`}
              entry={entry}
              present={presence.get(entry.id)}
              selected={selected.has(entry.id)}
              now={now}
              actions={actions}
            />
          ))}
        </section>
      ))}
    </div>
  );
}

function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-1 rounded-lg border border-dashed border-border py-12 text-center">
      <Archive className="h-8 w-8 text-muted-foreground" aria-hidden />
      <div className="font-medium">{title}</div>
      <div className="text-sm text-muted-foreground">{text}</div>
    </div>
  );
}

function useWidth(element: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    setWidth(target.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(target.clientWidth));
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

interface MenuTarget {
  entry: HistoryEntry;
  point: { x: number; y: number };
  variant: "row" | "card";
}

export default function HistoryScreen() {
  const entries = useHistoryStore((state) => state.entries);
  const demo = useMemo(() => isDemoMode(), []);
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [status, setStatus] = useState<StatusFilter>(DEFAULT_FILTERS.status);
  const [date, setDate] = useState<DateFilter>(DEFAULT_FILTERS.date);
  const [order, setOrder] = useState<HistoryOrder>(DEFAULT_FILTERS.order);
  const [hideMissing, setHideMissing] = useState(false);
  const [view, setView] = useState<"list" | "grid">("list");
  const [bySource, setBySource] = useState(false);
  const [insightsOpen, setInsightsOpen] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const [sheet, setSheet] = useState<HistoryEntry | null>(null);
  const [deleting, setDeleting] = useState<HistoryEntry | null>(null);
  const [propertiesId, setPropertiesId] = useState<string | null>(null);
  const [promptShown, setPromptShown] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const width = useWidth(scroller);
  const { presence, recheck } = useFilePresence(entries, demo);
  const Properties = propertiesDialog();

  // The prompt's flags are read once, when the screen opens; a failed read counts as not set.
  useEffect(() => {
    if (demo) return;
    let live = true;
    void getSupportPromptState().then(
      (flags) =>
        live && setPromptShown(!flags.dismissedAt && !flags.starredAt && !flags.feedbackAt),
      () => live && setPromptShown(true),
    );
    return () => {
      live = false;
    };
  }, [demo]);

  // Changing what is shown clears the selection; ids that left the archive leave it too.
  // Keeping the same empty list spares the whole screen a second render on every keystroke.
  useEffect(
    () => setSelection((current) => (current.length === 0 ? current : [])),
    [deferredSearch, status, date, hideMissing],
  );
  useEffect(() => {
    setSelection((current) => {
      if (current.length === 0) return current;
      const ids = idsOf(entries);
      const kept = current.filter((id) => ids.has(id));
      return kept.length === current.length ? current : kept;
    });
  }, [entries]);

  useEffect(() => prepareSearchText(entries), [entries]);

  const filters: HistoryFilters = { search: deferredSearch, status, date, order, hideMissing };
  // Presence passes publish a new map; only "Hide missing" reads it, so only then may a pass
  // make a new list (and with it a new layout of every row).
  const filterPresence = hideMissing ? presence : NO_PRESENCE;
  const [now, visible] = useMemo(() => {
    const at = Date.now();
    return [at, shownEntries(entries, filters, filterPresence, at)] as const;
  }, [entries, deferredSearch, status, date, order, hideMissing, filterPresence]);
  const activeFilters = activeFilterCount(filters, bySource);
  const selected = useMemo(() => new Set(selection), [selection]);
  const selectedEntries = useMemo(
    () => entries.filter((entry) => selected.has(entry.id)),
    [entries, selected],
  );
  const counts = countByStatus(entries);
  const copyable = useCallback(
    (list: readonly HistoryEntry[]) =>
      list.filter((entry) => isCompleted(entry) && presence.get(entry.id) === true),
    [presence],
  );

  const actions = useMemo<EntryActions>(
    () => ({
      redownload: redownloadEntry,
      open: (entry) => void openFileWithFallbacks(outputPathOf(entry)),
      reveal: (entry) => void revealInFolder(outputPathOf(entry)),
      copyFiles: (entry) => void copyEntryFiles(entry),
      copyUrl: (entry) => void copyTextToClipboard(textOf(entry.url), "URL copied"),
      copyPath: (entry) => void copyTextToClipboard(outputPathOf(entry), "Path copied"),
      showContactSheet: setSheet,
      properties: Properties ? (entry) => setPropertiesId(entry.id) : undefined,
      toggleFavorite: (entry) => useHistoryStore.getState().toggleFavorite(entry.id),
      remove: removeFromHistory,
      deleteFile: setDeleting,
      select: (entry, checked) =>
        setSelection((current) =>
          checked
            ? current.includes(entry.id)
              ? current
              : [...current, entry.id]
            : current.filter((id) => id !== entry.id),
        ),
      openMenu: (entry: HistoryEntry, event: MouseEvent, variant) => {
        event.preventDefault();
        setMenu({ entry, point: { x: event.clientX, y: event.clientY }, variant });
      },
    }),
    [Properties],
  );

  const hasEntries = entries.length > 0;
  // The dialog follows the entry as the archive changes (a note saved, a file renamed).
  const propertiesOf = propertiesId
    ? entries.find((entry) => entry.id === propertiesId)
    : undefined;
  const copySource = selection.length > 0 ? selectedEntries : visible;
  // Counting the files walks the whole view; a keystroke that has not yet changed it must not.
  // Until a file is known to be on disk there is nothing to copy, and nothing to walk.
  const copyCount = useMemo(
    () => ([...presence.values()].includes(true) ? copyablePaths(copyable(copySource)).length : 0),
    [copySource, copyable, presence],
  );

  return (
    <div ref={scroller} data-testid="history-scroll" className="h-full overflow-y-auto">
      <div className="mx-auto flex w-full max-w-6xl flex-col gap-4 p-4 sm:p-6">
        <header
          className={cx("flex flex-wrap items-start justify-between gap-3", demo && "items-center")}
        >
          <div className="min-w-0">
            <Badge tone="info">Archive</Badge>
            <h1 className="mt-1 text-xl font-semibold">History</h1>
            {!demo && (
              <p className="text-sm text-muted-foreground">
                Review finished jobs, grab files again fast, and rerun anything worth keeping.
              </p>
            )}
          </div>
          {hasEntries && (
            <div className="flex flex-wrap items-center gap-2">
              <SegmentedControl
                label="View"
                value={view}
                onValueChange={(value) => setView(value as "list" | "grid")}
                options={[
                  { value: "list", label: "List", icon: <List className="h-3.5 w-3.5" /> },
                  { value: "grid", label: "Grid", icon: <LayoutGrid className="h-3.5 w-3.5" /> },
                ]}
              />
              <Button
                size="sm"
                variant="destructive"
                onClick={() => {
                  useHistoryStore.getState().clearHistory();
                  toast.success("History cleared");
                }}
              >
                <Trash2 className="h-3.5 w-3.5" aria-hidden />
                Clear Archive
              </Button>
            </div>
          )}
        </header>

        {!demo && (
          <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
            <Counter
              label="Archived"
              value={entries.length}
              note={entries.length === 0 ? "Nothing saved yet" : "Total stored jobs"}
            />
            <Counter label="Completed" value={counts.completed} note="Ready to reopen or copy" />
            <Counter
              label="Showing"
              value={visible.length}
              note={
                activeFilters > 0 ? `${plural(activeFilters, "filter")} active` : "Current view"
              }
            />
            <Counter
              label="Failed"
              value={counts.failed}
              note={selection.length > 0 ? `${selection.length} selected` : "Available for retry"}
            />
          </div>
        )}

        {hasEntries && (
          <Card className="space-y-3">
            <div className="flex items-center gap-2">
              <SearchField
                label="Search history"
                placeholder="Search titles, links, or sources"
                value={search}
                onChange={setSearch}
                clearLabel="Clear search"
                className="flex-1"
              />
              <span className="shrink-0 text-xs text-muted-foreground">
                {activeFilters > 0
                  ? `${plural(activeFilters, "filter")} active`
                  : "All results visible"}
              </span>
            </div>
            <div className="grid gap-2 lg:grid-cols-2">
              <ChipGroup
                label="Status"
                value={status}
                options={STATUS_CHIPS}
                onChange={setStatus}
              />
              <ChipGroup label="When" value={date} options={DATE_CHIPS} onChange={setDate} />
              <ChipGroup label="Order" value={order} options={ORDER_CHIPS} onChange={setOrder} />
              <div
                role="group"
                aria-label="Options"
                className="flex flex-wrap items-center gap-1.5"
              >
                <span className="w-14 shrink-0 text-xs font-semibold text-muted-foreground">
                  Options
                </span>
                <Chip active={bySource} onClick={() => setBySource(!bySource)}>
                  By source
                </Chip>
                <Chip active={hideMissing} onClick={() => setHideMissing(!hideMissing)}>
                  Hide missing
                </Chip>
              </div>
            </div>
          </Card>
        )}

        {!demo && (
          <HistoryInsights
            entries={entries}
            presence={presence}
            open={insightsOpen}
            onOpenChange={setInsightsOpen}
            onFileDeleted={recheck}
          />
        )}

        {visible.length > 0 && (
          <div
            role="toolbar"
            aria-label="Selection"
            // Opaque: WebKitGTK draws no backdrop blur, so rows scrolling under it showed through.
            className="sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-lg border border-border bg-card px-3 py-2 shadow-sm"
          >
            <span className="mr-auto text-sm">
              {selection.length > 0
                ? `${plural(selection.length, "item")} selected`
                : `Current view: ${plural(visible.length, "item")} shown`}
            </span>
            <Tooltip
              content={
                selection.length > 0
                  ? "Copies files from checked history rows only."
                  : "Copies files from the current search and filters only."
              }
            >
              <Button
                size="sm"
                disabled={copyCount === 0}
                onClick={() => void copyListedFiles(copyable(copySource), selection.length > 0)}
              >
                <Copy className="h-3.5 w-3.5" aria-hidden />
                {selection.length > 0 ? "Copy selected files" : "Copy filtered files"} ({copyCount})
              </Button>
            </Tooltip>
            <Button size="sm" onClick={() => setSelection(visible.map((entry) => entry.id))}>
              <CheckCircle2 className="h-3.5 w-3.5" aria-hidden />
              {selection.length > 0 ? "Select all shown" : "Select shown"}
            </Button>
            {selection.length > 0 && (
              <>
                <Button size="sm" variant="ghost" onClick={() => setSelection([])}>
                  Clear selection
                </Button>
                <Button size="sm" onClick={() => redownloadEntries(selectedEntries)}>
                  <RotateCcw className="h-3.5 w-3.5" aria-hidden />
                  Re-download ({selection.length})
                </Button>
              </>
            )}
            <HistoryExportMenu entries={entries} />
          </div>
        )}

        {!hasEntries ? (
          <EmptyState
            title="No archived downloads yet"
            text="Completed and failed downloads will be saved here."
          />
        ) : visible.length === 0 ? (
          <EmptyState
            title="No results match your filters"
            text="Try adjusting your search or filter criteria."
          />
        ) : bySource ? (
          <GroupedEntries
            entries={visible}
            presence={presence}
            selected={selected}
            now={now}
            actions={actions}
          />
        ) : (
          <VirtualEntries
            scroller={scroller}
            entries={visible}
            view={view}
            columns={gridColumnsFor(width)}
            presence={presence}
            selected={selected}
            now={now}
            actions={actions}
          />
        )}

        {promptShown && !demo && visible.length > 0 && counts.completed >= 3 && (
          <SupportPrompt completed={counts.completed} onDone={() => setPromptShown(false)} />
        )}
      </div>

      <ContextMenu
        label="History entry actions"
        point={menu?.point ?? null}
        onClose={() => setMenu(null)}
        items={
          menu ? entryMenuItems(menu.entry, presence.get(menu.entry.id), actions, menu.variant) : []
        }
      />
      <Dialog
        open={sheet !== null}
        onOpenChange={(open) => !open && setSheet(null)}
        title="Contact Sheet"
        className="max-w-3xl"
      >
        {sheet && (
          <img
            src={textOf(sheet.thumbnailSheet)}
            alt="Thumbnail contact sheet"
            className="w-full rounded"
          />
        )}
      </Dialog>
      <Dialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title="Delete File from Disk"
        footer={
          <>
            {/* Enter must never delete a file: the dialog opens on Cancel. */}
            <Button data-autofocus onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                const entry = deleting;
                setDeleting(null);
                if (entry) void deleteEntryFile(entry);
              }}
            >
              Delete
            </Button>
          </>
        }
      >
        {deleting && (
          <p className="text-sm">
            {`Are you sure you want to permanently delete "${textOf(deleting.title)}" from your disk? This cannot be undone.`}
          </p>
        )}
      </Dialog>
      {Properties && propertiesOf && (
        <Properties
          open
          onOpenChange={(open) => !open && setPropertiesId(null)}
          stored={storedProperties(propertiesOf)}
          historyEntry={propertiesOf}
          fileExists={presence.get(propertiesOf.id)}
        />
      )}
    </div>
  );
}
