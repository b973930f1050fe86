// The History screen's entries: virtualised rows in the list view, rows of cards in the grid view,
// and the entries grouped by source. An archive of tens of thousands of entries stays
// responsive because only the rows in view are drawn.

import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { HistoryEntryCard, HistoryEntryRow, type EntryActions } from "./HistoryEntryViews";
import type { HistoryEntry } from "./historyStore";
import { groupBySource, rowKeysOf, type PresenceMap } from "./historyView";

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

let lastMargin = 0;

interface ListProps {
  scroller: React.RefObject<HTMLDivElement | null>;
  entries: readonly HistoryEntry[];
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
export const VirtualEntries = memo(function VirtualEntries({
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
  // After every render, on purpose: what lies above the list can move it with any render, and
  // the margin is set only when it changed, so the render it causes measures the same and stops.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- measured after each render, see above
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
  // changes only with the list. A row is keyed by its entry (ids are unique in the archive), so a
  // download added in front keeps the rows and the heights measured of all others.
  const estimateSize = useCallback(
    () => (view === "grid" ? GRID_ROW_ESTIMATE : ROW_ESTIMATE),
    [view],
  );
  const keys = perRow === 1 ? rowKeysOf(entries) : undefined;
  const getItemKey = useCallback(
    (index: number) => (keys === undefined ? `row-${index}` : keys[index]),
    [keys],
  );
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scroller.current,
    estimateSize,
    overscan: OVERSCAN,
    scrollMargin: margin,
    gap: ROW_GAP,
    getItemKey,
  });
  const renderEntry = (entry: HistoryEntry) => {
    const Component = view === "grid" ? HistoryEntryCard : HistoryEntryRow;
    return (
      <Component
        key={entry.id}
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
            renderEntry(entries[item.index])
          ) : (
            <div
              className="grid gap-2"
              style={{ gridTemplateColumns: `repeat(${perRow}, minmax(0, 1fr))` }}
            >
              {entries.slice(item.index * perRow, item.index * perRow + perRow).map(renderEntry)}
            </div>
          )}
        </div>
      ))}
    </div>
  );
});

export function GroupedEntries({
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

/** The element's width, followed as it changes, for the grid's columns. */
export function useWidth(element: React.RefObject<HTMLElement | null>): number {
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
