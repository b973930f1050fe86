// Cards that stay where they are under the pointer. A job that starts, finishes or is added
// elsewhere sorts the list anew; a card sliding under a pointer about to click gets the click, on
// whatever control of it stands there ("Resume" of a paused job turned into another job's card).

import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent } from "react";
import type { DownloadJob } from "../engine/types";
import { keepPlaces, placesOf, type QueueSections, type SectionPlaces } from "./queueView";

/** How long the pointer rests off any control before the cards take their new places. */
export const SETTLE_MS = 2000;

const CONTROLS = "button, a, input, select, textarea, [role=menuitem], [role=combobox]";

interface Pointer {
  screen: string;
  x: number;
  y: number;
  target: EventTarget | null;
}

/** Whether a click where the pointer stands would work a control. */
function onControl({ x, y, target }: Pointer): boolean {
  // The element last under the pointer may have been replaced since (the card it was on redrawn).
  const under = document.elementFromPoint?.(x, y) ?? target;
  return under instanceof Element && under.closest(CONTROLS) !== null;
}

/**
 * The sections as the list draws them. While the pointer is over the list, the cards keep the
 * places they were drawn at (and, through `holding`, the heights: see `HeldSlot`); they take their new ones when the pointer leaves the list, or once
 * it has rested, neither moving nor pressing, for `SETTLE_MS` on a spot where a click works no
 * control. A pointer resting on a button holds them until it moves off it.
 */
export function useSteadySections(
  sections: QueueSections,
  jobs: readonly DownloadJob[],
  view: string,
) {
  const [places, setPlaces] = useState<SectionPlaces | null>(null);
  const shown = useMemo(
    () => (places?.view === view ? keepPlaces(places, jobs, sections) : sections),
    [places, view, jobs, sections],
  );
  const held = shown !== sections;
  const latest = useRef({ shown, sections, view, held });
  useEffect(() => {
    latest.current = { shown, sections, view, held };
  });

  const pointer = useRef<Pointer | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const settleLater = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      if (pointer.current && onControl(pointer.current)) return;
      setPlaces(placesOf(latest.current.sections, latest.current.view));
    }, SETTLE_MS);
  }, []);
  const stopSettling = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
  }, []);
  useEffect(() => {
    if (!held) return;
    settleLater();
    return stopSettling;
  }, [held, settleLater, stopSettling]);
  useEffect(() => stopSettling, [stopSettling]);
  // A card held at its height that would now be drawn taller or shorter: settle as for a new order.
  const onSlotChanged = useCallback(() => {
    if (timer.current === undefined) settleLater();
  }, [settleLater]);

  const onPointerActivity = useCallback(
    (event: PointerEvent) => {
      // WebKit repeats a move where the pointer stands when the page under it changes: only a
      // new place or a button counts as the hand at work.
      const screen = `${event.screenX},${event.screenY}`;
      const moved = event.type !== "pointermove" || screen !== pointer.current?.screen;
      pointer.current = { screen, x: event.clientX, y: event.clientY, target: event.target };
      if (!moved) return;
      const { shown: drawn, view: drawnView, held: waiting } = latest.current;
      setPlaces((current) => (current?.view === drawnView ? current : placesOf(drawn, drawnView)));
      if (waiting || timer.current !== undefined) settleLater();
    },
    [settleLater],
  );
  const onPointerAway = useCallback(() => {
    pointer.current = null;
    setPlaces(null);
  }, []);
  // The places the cards are held at, a new object at each settling; null while nothing holds them.
  const holding = places?.view === view ? places : null;
  return { shown, holding, onSlotChanged, onPointerActivity, onPointerAway };
}
