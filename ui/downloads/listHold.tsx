// A hand on the job list holds it still. A job that starts, finishes or arrives elsewhere sorts
// the list anew; a card sliding under a pointer about to click gets the click, on whatever control
// of it stands there ("Resume" of a paused job turned into another job's card). So while the
// pointer is over the list, the cards keep the places and heights they were drawn at, a job that
// leaves the store keeps its place empty, and the section headers keep their height whatever they
// offer. What the user does to the list shows at once, and so does what the user's own scroll
// (the wheel or a key) brings under the pointer; what the hold keeps back waits a bounded time, or
// for as long as a card's menu or dialog stays open, since a card drawn elsewhere would close it;
// and a press on something that came under a resting pointer since is dropped, and the user told
// why.
//
// The queue side (`useHeldSections`) decides what the list draws; the list side (`HoldArea`,
// `HeldSlot`) follows the pointer, keeps the heights and guards the presses.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type HTMLAttributes,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { toast } from "sonner";
import { useJobsStore } from "../engine/jobs";
import type { DownloadJob } from "../engine/types";
import { keepPlaces, placesOf, type QueueSections, type SectionPlaces } from "./queueView";

/** How long the pointer rests off any control before the cards take their new places. */
export const SETTLE_MS = 2000;

/**
 * The longest a change waits for the hand, counted from the first change held back, whatever the
 * pointer does meanwhile. A hand that comes to rest on a button to press it does so within a
 * second or two, so a wait several times as long lets a click already on its way land where it
 * was aimed; a hand still resting after that is waiting, not aiming, and the list shows what it
 * kept back. A press that comes just as the cards move is dropped by the press guard, never
 * landed on another job, so no bound can make a click go astray.
 */
export const HOLD_LIMIT_MS = 10_000;

const CONTROLS = "button, a, input, select, textarea, [role=menuitem], [role=combobox]";

// The presses the guard looks at. A click from the keyboard (detail 0) is never the pointer's.
const PRESSES = ["pointerdown", "mousedown", "click", "dblclick", "contextmenu"] as const;

// The page answers the user's press or key inside that event's dispatch: a change of the jobs made
// there is the user's own. The host's messages, timers and finished host calls come outside any.
const USER_INPUT: ReadonlySet<string> = new Set([
  "pointerdown",
  "pointerup",
  "mousedown",
  "mouseup",
  "click",
  "dblclick",
  "auxclick",
  "contextmenu",
  "keydown",
  "keyup",
  "drop",
  "submit",
  "input",
  "change",
]);

function duringUserInput(): boolean {
  const event = window.event;
  return event !== undefined && USER_INPUT.has(event.type);
}

interface Pointer {
  screen: string;
  x: number;
  y: number;
  target: EventTarget | null;
}

/** The element under the pointer: the one it last stood on may have been replaced since. */
function underPointer({ x, y, target }: Pointer): EventTarget | null {
  return document.elementFromPoint?.(x, y) ?? target;
}

/** What a press at `element` works: its control, else its card, else nothing of the list. */
function aimOf(element: EventTarget | null): Element | null {
  if (!(element instanceof Element)) return null;
  return element.closest(CONTROLS) ?? element.closest("[data-job-id]");
}

const onControl = (at: Pointer) => aimOf(underPointer(at))?.matches(CONTROLS) === true;

/**
 * What the hand aimed at: what a press where the pointer rests worked when it came to rest. A
 * control drawn anew in its place (a field that builds itself on its first press) is the same aim
 * when it is the same kind of control with the same name for the same job; a card, when it is
 * the same job's.
 */
interface Aim {
  element: Element | null;
  key: string;
}

function aimAt(target: EventTarget | null): Aim {
  const element = aimOf(target);
  if (!element) return { element, key: "" };
  const job = element.closest("[data-job-id]")?.getAttribute("data-job-id") ?? "";
  if (!element.matches(CONTROLS)) return { element, key: `card ${job}` };
  const name = element.getAttribute("aria-label") ?? element.textContent?.trim() ?? "";
  const role = element.getAttribute("role") ?? element.tagName;
  return { element, key: `${role} ${job} ${name}` };
}

const sameAim = (aim: Aim, target: EventTarget | null) => {
  const now = aimAt(target);
  return now.element === aim.element || now.key === aim.key;
};

// One press is a run of events at one point (pointerdown, mousedown, click); the first of them
// judges it whole, since what it does may redraw what stands there before the others come.
const PRESS_ENDS: ReadonlySet<string> = new Set(["click", "contextmenu"]);

const IGNORED_TITLE = "Click ignored: the list changed under the pointer";
const IGNORED_HINT = "Move the pointer onto what you want, then click again.";

/** Says why a press did nothing; one note however often the user goes on pressing. */
export function tellIgnored() {
  toast.info(IGNORED_TITLE, { id: "click-ignored", description: IGNORED_HINT });
}

/** What the list needs of the hold; one object, new when what the list draws changes. */
export interface ListHold {
  /** The places the cards are held at, a new object at each settling; null while nothing holds. */
  holding: SectionPlaces | null;
  /** Jobs whose held places stay empty. */
  gone: ReadonlySet<string>;
  /** A held card would now be drawn at another height. */
  onSlotChanged: () => void;
  /** Where the pointer over the list stands, as the page's `clientY`; null when not over it. */
  pointerY: () => number | null;
  /** The pointer moved or pressed over the list. */
  onPointerActivity: (event: ReactPointerEvent) => void;
  /** The pointer left the list, or the list went away. */
  onPointerAway: () => void;
  /**
   * The user scrolled the page (the wheel over the list, or a key): what stands under the pointer
   * now is the hand's aim.
   */
  onOwnScroll: () => void;
  /**
   * Holds the cards where they stand while a card's menu or dialog is open, pointer or not: the
   * card drawn in another place would be drawn anew, and close them. Answers the release.
   */
  holdWhileOpen: () => () => void;
  /**
   * Whether a press goes through: not one where the pointer rests on something that came under
   * it since it came to rest.
   */
  lets: (event: Event) => boolean;
}

const NONE_GONE: ReadonlySet<string> = new Set();

/**
 * The sections as the list draws them. While the pointer is over the list, the cards keep the
 * places they were drawn at (and, through `holding`, the heights); they take their new ones when
 * the pointer leaves the list or the window is hidden, once it has rested, neither moving nor
 * pressing, for `SETTLE_MS` on a spot where a click works no control, at once after a change the
 * user made, and at the latest `HOLD_LIMIT_MS` after the first change they held back, unless a
 * card's menu or dialog is open: then they wait for it to close.
 */
export function useHeldSections(
  sections: QueueSections,
  jobs: readonly DownloadJob[],
  view: string,
): { shown: QueueSections; hold: ListHold } {
  const [places, setPlaces] = useState<SectionPlaces | null>(null);
  const shown = useMemo(
    () => (places?.view === view ? keepPlaces(places, jobs, sections) : sections),
    [places, view, jobs, sections],
  );
  const held = shown !== sections;
  const latest = useRef({ shown, sections, view, held });
  useLayoutEffect(() => {
    latest.current = { shown, sections, view, held };
  });

  const pointer = useRef<Pointer | null>(null);
  // Menus and dialogs of cards open now: the cards wait for them however long they stay open.
  const open = useRef(0);
  // What a press where the pointer rests works as the hand aimed it: taken where the pointer came
  // to rest, or pressed; undefined after the user's own scroll, until the next press or change of
  // the cards.
  const aim = useRef<Aim | undefined>(undefined);
  // How the press under way was judged, and where it came.
  const press = useRef<{ x: number; y: number; lets: boolean } | null>(null);
  const settleTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const limitTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const stopTimers = useCallback(() => {
    clearTimeout(settleTimer.current);
    clearTimeout(limitTimer.current);
    settleTimer.current = undefined;
    limitTimer.current = undefined;
  }, []);

  // The cards take the places of the current order under a pointer that stays where it is. The
  // hand's aim stays what it was, however often they do so before it moves.
  const catchUp = useCallback(
    (aimed?: Aim) => {
      stopTimers();
      const at = pointer.current;
      if (!at) return;
      aim.current ??= aimed ?? aimAt(underPointer(at));
      setPlaces(placesOf(latest.current.sections, latest.current.view));
    },
    [stopTimers],
  );
  const settleLater = useCallback(() => {
    clearTimeout(settleTimer.current);
    settleTimer.current = setTimeout(() => {
      settleTimer.current = undefined;
      if (open.current > 0 || (pointer.current && onControl(pointer.current))) return;
      catchUp();
    }, SETTLE_MS);
  }, [catchUp]);
  const holdBack = useCallback(() => {
    limitTimer.current ??= setTimeout(() => {
      limitTimer.current = undefined;
      if (open.current === 0) catchUp();
    }, HOLD_LIMIT_MS);
  }, [catchUp]);
  useEffect(() => {
    if (!held) return;
    settleLater();
    holdBack();
    return () => {
      clearTimeout(settleTimer.current);
      settleTimer.current = undefined;
    };
  }, [held, settleLater, holdBack]);
  useEffect(() => stopTimers, [stopTimers]);
  const onSlotChanged = useCallback(() => {
    if (settleTimer.current === undefined) settleLater();
    holdBack();
  }, [settleLater, holdBack]);

  const onPointerActivity = useCallback(
    (event: ReactPointerEvent) => {
      // WebKit repeats a move where the pointer stands when the page under it changes: only a
      // new place or a button counts as the hand at work.
      // It goes on doing so in a minimised window, where no hand can be.
      if (document.visibilityState === "hidden") return;
      const screen = `${event.screenX},${event.screenY}`;
      const moved = event.type !== "pointermove" || screen !== pointer.current?.screen;
      pointer.current = { screen, x: event.clientX, y: event.clientY, target: event.target };
      if (!moved) return;
      if (event.type === "pointermove") {
        aim.current = aimAt(event.target);
        press.current = null;
      }
      const { shown: drawn, view: drawnView, held: waiting } = latest.current;
      setPlaces((current) => (current?.view === drawnView ? current : placesOf(drawn, drawnView)));
      if (waiting || settleTimer.current !== undefined) settleLater();
    },
    [settleLater],
  );
  const onPointerAway = useCallback(() => {
    pointer.current = null;
    aim.current = undefined;
    press.current = null;
    stopTimers();
    if (open.current === 0) setPlaces(null);
  }, [stopTimers]);
  const onOwnScroll = useCallback(() => {
    aim.current = undefined;
    press.current = null;
  }, []);
  const holdWhileOpen = useCallback(() => {
    open.current += 1;
    const { shown: drawn, view: drawnView } = latest.current;
    setPlaces((current) => (current?.view === drawnView ? current : placesOf(drawn, drawnView)));
    return () => {
      open.current -= 1;
      if (open.current > 0) return;
      if (!pointer.current) setPlaces(null);
      else if (latest.current.held) {
        settleLater();
        holdBack();
      }
    };
  }, [settleLater, holdBack]);
  const pointerY = useCallback(() => pointer.current?.y ?? null, []);
  const lets = useCallback((event: Event) => {
    const { type, target, clientX: x, clientY: y, screenX, screenY, detail } = event as MouseEvent;
    // Enter or Space on a focused control: aimed by the focus, not the pointer.
    if ((type === "click" || type === "dblclick") && detail === 0) return true;
    const judged = press.current;
    if (PRESS_ENDS.has(type)) press.current = null;
    if (type !== "pointerdown" && judged?.x === x && judged.y === y) return judged.lets;
    const at = pointer.current;
    let lets = true;
    if (!at || Math.abs(at.x - x) >= 1 || Math.abs(at.y - y) >= 1) {
      // A press away from where the pointer rests, with no move the page saw before it (a tap, a
      // pen, an accessibility or automation tool): the hand aims anew at where it presses.
      pointer.current = { screen: `${screenX},${screenY}`, x, y, target };
      aim.current = aimAt(target);
    } else {
      aim.current ??= aimAt(target);
      lets = sameAim(aim.current, target);
      // What the hand pressed is what it aims at from now on: a control drawn anew in its place
      // (a card that left and came back) may change its name with the press itself ("Select
      // download" turning into "Deselect download"), and the next press is aimed at it all the same.
      if (lets) aim.current = aimAt(target);
    }
    if (!PRESS_ENDS.has(type)) press.current = { x, y, lets };
    if (!lets) tellIgnored();
    return lets;
  }, []);

  // A minimised or hidden window has no pointer over it.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") onPointerAway();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [onPointerAway]);

  // A change the user made shows as soon as the list draws it, the aim taken from the cards as
  // they stood when the user acted.
  const userChange = useRef<{ aim: Aim } | null>(null);
  useEffect(
    () =>
      useJobsStore.subscribe((state, previous) => {
        if (state.jobs === previous.jobs || !pointer.current || !duringUserInput()) return;
        userChange.current ??= { aim: aimAt(underPointer(pointer.current)) };
      }),
    [],
  );
  useLayoutEffect(() => {
    const change = userChange.current;
    if (!change) return;
    userChange.current = null;
    catchUp(change.aim);
  }, [jobs, catchUp]);

  const holding = places?.view === view ? places : null;
  const gone = shown.gone ?? NONE_GONE;
  const hold = useMemo(
    () => ({
      holding,
      gone,
      onSlotChanged,
      pointerY,
      onPointerActivity,
      onPointerAway,
      onOwnScroll,
      holdWhileOpen,
      lets,
    }),
    [
      holding,
      gone,
      onSlotChanged,
      pointerY,
      onPointerActivity,
      onPointerAway,
      onOwnScroll,
      holdWhileOpen,
      lets,
    ],
  );
  return { shown, hold };
}

const HoldContext = createContext<{
  holding: object | null;
  onSlotChanged: () => void;
  pointerY: () => number | null;
  holdWhileOpen: () => () => void;
}>({
  holding: null,
  onSlotChanged: () => {},
  pointerY: () => null,
  holdWhileOpen: () => () => {},
});

/** Keeps the list's cards where they stand while `open` holds (a card's menu or dialog). */
export function useHoldWhileOpen(open: boolean): void {
  const { holdWhileOpen } = useContext(HoldContext);
  useEffect(() => (open ? holdWhileOpen() : undefined), [open, holdWhileOpen]);
}

// Keys that scroll the page when nothing on it takes them first.
const SCROLL_KEYS: ReadonlySet<string> = new Set([
  "ArrowUp",
  "ArrowDown",
  "PageUp",
  "PageDown",
  "Home",
  "End",
  " ",
]);

/** Whether the key, as the page left it, scrolls the page: nothing took it, nor types it. */
function scrollsPage(event: KeyboardEvent): boolean {
  if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return false;
  if (!SCROLL_KEYS.has(event.key)) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest("input, textarea, select, [contenteditable=true], [role=menu]")) return false;
  // Space presses the button that has the focus.
  return !(event.key === " " && target?.closest("button, a, [role=button]"));
}

/**
 * The list's own area: it follows the pointer for the hold and drops a press that would land on
 * something other than what the hand aimed at before the cards moved under it.
 */
export function HoldArea({
  hold,
  children,
  ...rest
}: { hold: ListHold; children: ReactNode } & Omit<
  HTMLAttributes<HTMLDivElement>,
  "onPointerMove" | "onPointerDown" | "onPointerUp" | "onPointerLeave" | "onWheel"
>) {
  const area = useRef<HTMLDivElement>(null);
  const {
    holding,
    onSlotChanged,
    pointerY,
    onPointerActivity,
    onPointerAway,
    onOwnScroll,
    holdWhileOpen,
    lets,
  } = hold;
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    // The list's own leave is lost when the element the pointer last stood on was redrawn away
    // (a card's Resume turned into its progress): the pointer coming onto anything else of the
    // page counts too. A card's menu stands outside the list but belongs to it.
    const onOver = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.("[role=menu], [role=listbox]") || element.contains(target)) return;
      onPointerAway();
    };
    const guard = (event: Event) => {
      if (lets(event)) return;
      event.preventDefault();
      event.stopPropagation();
    };
    // The page a key scrolls moves the list under the pointer as the wheel does, by the user's
    // own hand. Heard as it leaves the page, once every part had the chance to take the key.
    const onKey = (event: KeyboardEvent) => {
      if (scrollsPage(event)) onOwnScroll();
    };
    document.addEventListener("pointerover", onOver, true);
    document.addEventListener("keydown", onKey);
    for (const type of PRESSES) element.addEventListener(type, guard, true);
    return () => {
      document.removeEventListener("pointerover", onOver, true);
      document.removeEventListener("keydown", onKey);
      for (const type of PRESSES) element.removeEventListener(type, guard, true);
      onPointerAway();
    };
  }, [onPointerAway, onOwnScroll, lets]);
  const slots = useMemo(
    () => ({ holding, onSlotChanged, pointerY, holdWhileOpen }),
    [holding, onSlotChanged, pointerY, holdWhileOpen],
  );
  return (
    <HoldContext.Provider value={slots}>
      <div
        ref={area}
        {...rest}
        onPointerMove={onPointerActivity}
        onPointerDown={onPointerActivity}
        onPointerUp={onPointerActivity}
        onPointerLeave={onPointerAway}
        onWheel={onOwnScroll}
      >
        {children}
      </div>
    </HoldContext.Provider>
  );
}

/**
 * A card's place in the list. While the pointer holds the cards, the place keeps the height its
 * card had when the hold began or last settled: a card above the pointer that grows or shrinks
 * with its status (a stopped conversion offering its preset, a download done) moves every card
 * below it, and the click aimed at one lands on another. What such a card draws beyond that
 * height is cut until the hold settles. The card under the pointer and those below it grow at
 * once (the one just paused shows its whole panel): growing there moves only what lies further
 * down. None shrinks, which at the list's end would pull the scroll back under the hand.
 */
export function HeldSlot({ children }: { children: ReactNode }) {
  const { holding, onSlotChanged, pointerY } = useContext(HoldContext);
  const slot = useRef<HTMLDivElement>(null);
  const drawn = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    setHeight(holding && drawn.current ? drawn.current.offsetHeight : null);
  }, [holding]);
  useEffect(() => {
    const card = drawn.current;
    if (height === null || !card || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const now = card.offsetHeight;
      if (now === height) return;
      const y = pointerY();
      const bottom = slot.current?.getBoundingClientRect().bottom;
      if (now > height && y !== null && bottom !== undefined && bottom > y) setHeight(now);
      else onSlotChanged();
    });
    observer.observe(card);
    return () => observer.disconnect();
  }, [height, onSlotChanged, pointerY]);
  return (
    <div
      ref={slot}
      data-held={height === null ? undefined : ""}
      style={height === null ? undefined : { height, overflow: "hidden" }}
    >
      <div ref={drawn}>{children}</div>
    </div>
  );
}
