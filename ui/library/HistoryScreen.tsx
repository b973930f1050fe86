// The History screen: the archive as a searchable, filterable list or grid, with presence marks
// for the files on disk, row actions, a selection bar, insights, exports and the support prompt.
// The list is virtualised, so an archive of tens of thousands of entries stays responsive.

import {
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
} from "react";
import { Archive, CheckCircle2, Copy, LayoutGrid, List, RotateCcw, Trash2 } from "lucide-react";
import { toast } from "sonner";
import { isDemoMode } from "../core/commands";
import { getSupportPromptState } from "../core/runtimeFlags";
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
import { copyTextToClipboard } from "../core/copyText";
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
import { entryMenuItems, type EntryActions } from "./HistoryEntryViews";
import { HistoryExportMenu, HistoryInsights, SupportPrompt } from "./HistoryPanels";
import { Chip, ChipGroup, DATE_CHIPS, ORDER_CHIPS, STATUS_CHIPS } from "./HistoryFilterChips";
import { GroupedEntries, gridColumnsFor, useWidth, VirtualEntries } from "./HistoryList";
import { useHistoryStore, type HistoryEntry } from "./historyStore";
import {
  activeFilterCount,
  countByStatus,
  DEFAULT_FILTERS,
  emptyArchiveText,
  entryTitleText,
  idsOf,
  isCompleted,
  outputPathOf,
  historyCacheSteps,
  plural,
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
const NO_ENTRIES: readonly HistoryEntry[] = [];

/** Runs `task` when the page is idle, with whether it may go on (time is left in that period). */
function whenIdle(task: (more: () => boolean) => void): () => void {
  if (typeof requestIdleCallback === "function") {
    // A page that never idles still gets its steps, one a tenth of a second.
    const handle = requestIdleCallback(
      (deadline) => task(() => !deadline.didTimeout && deadline.timeRemaining() > 4),
      { timeout: 100 },
    );
    return () => cancelIdleCallback(handle);
  }
  const handle = setTimeout(() => task(() => false), 0);
  return () => clearTimeout(handle);
}

/**
 * Makes what the screen needs of the whole archive (ids, counts, row keys, file owners, search
 * text) while the page is idle, one short step at a time, and again after each change of the
 * archive: opening the screen then finds it made instead of making it in one long task. Runs
 * once the screen's code is loaded, which happens at idle after start; answers a stop.
 */
export function prepare(): () => void {
  let list: readonly HistoryEntry[] | undefined;
  let steps: Iterator<void> | undefined;
  let cancel: (() => void) | undefined;
  const step = (more: () => boolean) => {
    cancel = undefined;
    const entries = useHistoryStore.getState().entries;
    if (entries !== list) {
      list = entries;
      steps = historyCacheSteps(entries);
    }
    do {
      if (steps?.next().done !== false) return;
    } while (more());
    cancel = whenIdle(step);
  };
  const unsubscribe = useHistoryStore.subscribe((state, previous) => {
    if (state.entries !== previous.entries) cancel ??= whenIdle(step);
  });
  cancel = whenIdle(step);
  return () => {
    unsubscribe();
    cancel?.();
  };
}

function Counter({ label, value, note }: { label: string; value: number; note: string }) {
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="text-xl font-semibold tabular-nums">{value}</div>
      {/* Wrapped, not cut: four counters side by side leave each little room. */}
      <div className="text-xs text-muted-foreground">{note}</div>
    </div>
  );
}

function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-1 rounded-lg border border-dashed border-border py-12 text-center">
      <Archive className="h-8 w-8 text-muted-foreground" aria-hidden />
      <div className="font-medium">{title}</div>
      {/* A kept copy's path is one long word: it wraps anywhere rather than run out of view. */}
      <div className="max-w-xl px-4 text-sm text-muted-foreground wrap-anywhere">{text}</div>
    </div>
  );
}

interface MenuTarget {
  entry: HistoryEntry;
  point: { x: number; y: number };
  variant: "row" | "card";
}

export default function HistoryScreen() {
  const entries = useHistoryStore((state) => state.entries);
  const empty = emptyArchiveText(useHistoryStore((state) => state.stored));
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

  const filters: HistoryFilters = useMemo(
    () => ({ search: deferredSearch, status, date, order, hideMissing }),
    [deferredSearch, status, date, order, hideMissing],
  );
  // Presence passes publish a new map; only "Hide missing" reads it, so only then may a pass
  // make a new list (and with it a new layout of every row).
  const filterPresence = hideMissing ? presence : NO_PRESENCE;
  const [now, visible] = useMemo(() => {
    const at = Date.now();
    return [at, shownEntries(entries, filters, filterPresence, at)] as const;
  }, [entries, filters, filterPresence]);
  const activeFilters = activeFilterCount(filters, bySource);
  const selected = useMemo(() => new Set(selection), [selection]);
  const selectedEntries = useMemo(
    () => (selected.size === 0 ? NO_ENTRIES : entries.filter((entry) => selected.has(entry.id))),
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
              note={entries.length === 0 ? empty.note : "Total stored jobs"}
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
            // Its shadow has no blur: the bar is painted again on every scroll frame, and WebKit
            // paints in software, where a blurred one took a third of the frame.
            className="sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-lg border border-border bg-card px-3 py-2 shadow-[0_1px_0_rgb(0_0_0/0.08)]"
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
          <EmptyState title={empty.title} text={empty.text} />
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
            {`Are you sure you want to permanently delete "${entryTitleText(deleting)}" from your disk? This cannot be undone.`}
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
