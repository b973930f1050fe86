import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import * as MenuPrimitive from "@radix-ui/react-dropdown-menu";
import { cx } from "./classes";

export interface MenuItem {
  label: ReactNode;
  onSelect: () => void;
  icon?: ReactNode;
  disabled?: boolean;
  destructive?: boolean;
  /** A line under the label: why the item is off, where that is not plain. */
  hint?: string;
}

// A menu taller than the room the window leaves scrolls inside itself instead of running off the
// window's edge.
const menuContentClass =
  "z-50 max-h-[var(--radix-dropdown-menu-content-available-height)] min-w-44 overflow-y-auto rounded-md border border-border bg-card p-1 text-foreground shadow-lg";

// What makes an entry the same entry from one redraw to the next: what it says.
const entryKey = (item: MenuItem, index: number) =>
  typeof item.label === "string" ? `item-${item.label}` : `index-${index}`;

/**
 * The entries as they stood when the menu opened, each acting as it does now. An open menu never
 * reflows under the pointer, whose click lands where the entry it aims at was (entries come and
 * go as a tool's checks answer: "Delete old version" slid under a pointer resting on "Revert to
 * previous"): an entry that has gone since stays in its place, disabled, and one that has come
 * waits for the next opening.
 */
function useSteadyEntries(items: ReadonlyArray<MenuItem | null>) {
  const [opened] = useState(items);
  const now = new Map<string, MenuItem>();
  items.forEach((item, index) => item && now.set(entryKey(item, index), item));
  return opened.map((item, index) => {
    if (item === null) return { key: `separator-${index}`, item };
    const key = entryKey(item, index);
    const current = now.get(key);
    const steady = current
      ? { ...item, onSelect: current.onSelect, disabled: current.disabled }
      : { ...item, disabled: true };
    return { key, item: steady };
  });
}

function MenuItems({ items }: { items: ReadonlyArray<MenuItem | null> }) {
  return useSteadyEntries(items).map(({ key, item }) =>
    item === null ? (
      <MenuPrimitive.Separator key={key} className="my-1 h-px bg-border" />
    ) : (
      <MenuPrimitive.Item
        key={key}
        disabled={item.disabled}
        onSelect={item.onSelect}
        className={cx(
          "flex cursor-default select-none items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-muted",
          item.destructive && "text-destructive",
        )}
      >
        {item.icon}
        {item.hint ? (
          <span className="flex flex-col">
            {item.label}
            <span className="max-w-64 text-xs text-muted-foreground">{item.hint}</span>
          </span>
        ) : (
          item.label
        )}
      </MenuPrimitive.Item>
    ),
  );
}

const offsets = (wrapper: HTMLElement) =>
  (wrapper.style.transform.match(/-?[\d.]+/g) ?? ["0", "0"]).map(Number);

/**
 * Keeps an open menu where it stood when the pointer came onto it. Radix moves a menu with its
 * button, and a row that grew above the button (a tool's check answering) slid the menu, and
 * another entry, under the pointer resting on one.
 */
function usePinnedUnderPointer() {
  const observer = useRef<MutationObserver | null>(null);
  useEffect(() => () => observer.current?.disconnect(), []);
  return (event: React.PointerEvent<HTMLElement>) => {
    const content = event.currentTarget;
    const wrapper = content.parentElement;
    if (observer.current || !wrapper) return;
    const [x, y] = offsets(wrapper);
    observer.current = new MutationObserver(() => {
      const [nowX, nowY] = offsets(wrapper);
      content.style.translate = `${x - nowX}px ${y - nowY}px`;
    });
    observer.current.observe(wrapper, { attributeFilter: ["style"] });
  };
}

/** The box of a menu opened from its button; mounted anew at each opening. */
function PinnedContent({ align, children }: { align: "start" | "end"; children: ReactNode }) {
  const pin = usePinnedUnderPointer();
  return (
    <MenuPrimitive.Content
      align={align}
      sideOffset={4}
      className={menuContentClass}
      onPointerMove={pin}
    >
      {children}
    </MenuPrimitive.Content>
  );
}

/** A button that opens a list of actions; `null` entries draw separators. */
export function Menu({
  trigger,
  items,
  align = "end",
}: {
  trigger: ReactNode;
  items: ReadonlyArray<MenuItem | null>;
  align?: "start" | "end";
}) {
  return (
    <MenuPrimitive.Root>
      <MenuPrimitive.Trigger asChild>{trigger}</MenuPrimitive.Trigger>
      <MenuPrimitive.Portal>
        <PinnedContent align={align}>
          <MenuItems items={items} />
        </PinnedContent>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}

/**
 * The list of actions a right click opens at the pointer. One instance can serve a whole list:
 * the caller keeps where it was opened (`point`) and for what, and clears it on `onClose`.
 */
export function ContextMenu({
  point,
  onClose,
  items,
  label,
  fromKeyboard = false,
}: {
  point: { x: number; y: number } | null;
  onClose: () => void;
  items: ReadonlyArray<MenuItem | null>;
  label: string;
  /**
   * Opened with Shift+F10 or the context-menu key: the first entry takes the focus, as in a menu
   * opened from its button with the keyboard.
   */
  fromKeyboard?: boolean;
}) {
  const entered = useRef(false);
  // Where the focus was when the menu opened: it goes back there on close, unless something the
  // chosen entry opened (a dialog) has taken it meanwhile.
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    entered.current = false;
    if (point) opener.current = document.activeElement;
  }, [point]);
  return (
    <MenuPrimitive.Root open={point !== null} onOpenChange={(open) => !open && onClose()}>
      {/* The anchor lives under the body: inside a transformed ancestor (a card growing under
          the pointer, a virtualised row) "fixed" would place it relative to that ancestor, and
          the menu would open far from the pointer, or below the window. */}
      {createPortal(
        <MenuPrimitive.Trigger asChild>
          <span
            aria-hidden
            tabIndex={-1}
            className="pointer-events-none fixed h-0 w-0"
            style={{ left: point?.x ?? 0, top: point?.y ?? 0 }}
          />
        </MenuPrimitive.Trigger>,
        document.body,
      )}
      <MenuPrimitive.Portal>
        {/* Beside the point, top edge level with it, as a desktop's context menus open. Placed
            at the side, the menu slides up or down to stay whole inside the window, which a menu
            placed below or above the point cannot do: in a short window a long menu overflowed
            both ways. A point outside the window (a card scrolled partly out of view) still
            gives a menu inside it. */}
        <MenuPrimitive.Content
          aria-label={label}
          side="right"
          align="start"
          sideOffset={2}
          collisionPadding={8}
          sticky="always"
          className={menuContentClass}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const back = opener.current;
            const lost = !document.activeElement || document.activeElement === document.body;
            if (lost && back instanceof HTMLElement && back.isConnected)
              back.focus({ preventScroll: true });
          }}
          onFocus={(event) => {
            // The menu focuses its own box as it opens; a keyboard opening moves on to the first
            // entry once. Later focus on the box (the pointer leaving an entry) stays there.
            if (!fromKeyboard || entered.current || event.target !== event.currentTarget) return;
            entered.current = true;
            event.currentTarget
              .querySelector<HTMLElement>("[role='menuitem']:not([data-disabled])")
              ?.focus({ preventScroll: true });
          }}
        >
          {/* Opened again elsewhere (another entry's menu) without closing, it starts afresh. */}
          <MenuItems key={point ? `${point.x},${point.y}` : "closed"} items={items} />
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}
