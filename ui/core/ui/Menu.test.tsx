import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ContextMenu, Menu, type MenuItem } from "./Menu";

// jsdom lays nothing out: the window, the point's anchor and the menu get the sizes a 1000×600
// window and a menu of ten entries have, so the placement runs on real numbers.
const WINDOW = { width: 1000, height: 600 };
const MENU = { width: 200, height: 360 };
const EDGE = 8;

function stubLayout(menu: { width: number; height: number }) {
  const restore: Array<() => void> = [];
  const stub = (target: object, key: string, descriptor: PropertyDescriptor) => {
    const previous = Object.getOwnPropertyDescriptor(target, key);
    Object.defineProperty(target, key, { configurable: true, ...descriptor });
    restore.push(() =>
      previous ? Object.defineProperty(target, key, previous) : Reflect.deleteProperty(target, key),
    );
  };
  const html = document.documentElement;
  stub(html, "clientWidth", { get: () => WINDOW.width });
  stub(html, "clientHeight", { get: () => WINDOW.height });
  const isMenuBox = (element: Element) => element.hasAttribute("data-radix-popper-content-wrapper");
  stub(HTMLElement.prototype, "offsetWidth", {
    get(this: HTMLElement) {
      return isMenuBox(this) ? menu.width : 0;
    },
  });
  stub(HTMLElement.prototype, "offsetHeight", {
    get(this: HTMLElement) {
      return isMenuBox(this) ? menu.height : 0;
    },
  });
  // The anchor is the only element placed by its style: a point where the menu was asked for.
  stub(Element.prototype, "getBoundingClientRect", {
    value(this: HTMLElement) {
      const anchor = this.classList.contains("fixed") && this.style.left !== "";
      const x = anchor ? parseFloat(this.style.left) : 0;
      const y = anchor ? parseFloat(this.style.top) : 0;
      return DOMRect.fromRect({ x, y, width: 0, height: 0 });
    },
  });
  return () => restore.reverse().forEach((undo) => undo());
}

/** Where the menu box was placed, once it has been. */
async function placedBox(menu = MENU) {
  const wrapper = (await screen.findByRole("menu")).closest<HTMLElement>(
    "[data-radix-popper-content-wrapper]",
  )!;
  await vi.waitFor(() => expect(wrapper.style.transform).toMatch(/^translate\(/));
  const [left, top] = wrapper.style.transform.match(/-?[\d.]+/g)!.map(Number);
  const room = parseFloat(wrapper.style.getPropertyValue("--radix-popper-available-height"));
  return { left, top, right: left + menu.width, bottom: top + menu.height, room };
}

function openMenu(point: { x: number; y: number }) {
  render(
    <ContextMenu
      point={point}
      onClose={() => {}}
      label="Job actions"
      items={Array.from({ length: 10 }, (_, index) => ({
        label: `Entry ${index + 1}`,
        onSelect: () => {},
      }))}
    />,
  );
}

describe("context menu placement", () => {
  let unstub: (() => void) | undefined;
  afterEach(() => unstub?.());

  it.each([
    ["with room below the point", { x: 300, y: 100 }, { left: 302, top: 100 }],
    ["in the middle of the window", { x: 300, y: 320 }, { left: 302, top: 232 }],
    ["near the bottom edge", { x: 300, y: 590 }, { left: 302, top: 232 }],
    ["above the window", { x: 300, y: -40 }, { left: 302, top: EDGE }],
    ["below the window", { x: 300, y: 640 }, { left: 302, top: 232 }],
    ["near the right edge", { x: 950, y: 100 }, { left: 748, top: 100 }],
  ])("opened %s, it lies whole inside the window", async (_case, point, expected) => {
    unstub = stubLayout(MENU);
    openMenu(point);
    const box = await placedBox();
    expect(box).toMatchObject(expected);
    expect(box.top).toBeGreaterThanOrEqual(EDGE);
    expect(box.bottom).toBeLessThanOrEqual(WINDOW.height - EDGE);
    expect(box.left).toBeGreaterThanOrEqual(EDGE);
    expect(box.right).toBeLessThanOrEqual(WINDOW.width - EDGE);
  });

  it("taller than the window, it starts at the top edge and gets the window's height to scroll in", async () => {
    const tall = { width: 200, height: 900 };
    unstub = stubLayout(tall);
    openMenu({ x: 300, y: 320 });
    const box = await placedBox(tall);
    expect(box.top).toBe(EDGE);
    expect(box.room).toBe(WINDOW.height - 2 * EDGE);
    expect(screen.getByRole("menu").className).toContain(
      "max-h-[var(--radix-dropdown-menu-content-available-height)]",
    );
  });
});

describe("a menu whose entries change while it is open", () => {
  // A tool's menu gains and loses entries as its checks answer. An open menu must not reflow:
  // a real pointer's click lands where it was aimed, and "Revert to previous" must never turn
  // into the "Delete old version" or "Set custom path..." that slid under it.
  type Entry = [label: string, disabled?: boolean];
  const chosen: string[] = [];
  const entries = (list: Entry[]): MenuItem[] =>
    list.map(([label, disabled]) => ({ label, disabled, onSelect: () => chosen.push(label) }));
  const menus = {
    "a context menu": (list: Entry[]) => (
      <ContextMenu point={{ x: 10, y: 10 }} onClose={() => {}} label="Tool" items={entries(list)} />
    ),
    "a menu opened from its button": (list: Entry[]) => (
      <Menu trigger={<button type="button">More</button>} items={entries(list)} />
    ),
  };
  const open = async (kind: keyof typeof menus) => {
    if (kind === "a menu opened from its button")
      await userEvent.click(screen.getByRole("button", { name: "More" }));
  };
  const shown = () =>
    screen
      .getAllByRole("menuitem")
      .map((item) => `${item.textContent}${item.hasAttribute("data-disabled") ? " (off)" : ""}`);
  beforeEach(() => chosen.splice(0));

  it.each(
    (Object.keys(menus) as Array<keyof typeof menus>).flatMap((kind) => [
      [
        kind,
        "an entry appears above the one aimed at, which turns on",
        [["Refresh"], ["Revert", true], ["Delete"]] as Entry[],
        [["Refresh"], ["Update"], ["Revert"], ["Delete"]] as Entry[],
        ["Refresh", "Revert", "Delete"],
      ],
      [
        kind,
        "an entry above the one aimed at goes",
        [["Refresh"], ["Update"], ["Revert"], ["Delete"]] as Entry[],
        [["Refresh"], ["Revert"], ["Delete"]] as Entry[],
        ["Refresh", "Update (off)", "Revert", "Delete"],
      ],
    ]),
  )("%s keeps its entries in place when %s", async (kind, _case, before, after, expected) => {
    const { rerender } = render(menus[kind](before));
    await open(kind);
    const revert = screen.getByRole("menuitem", { name: "Revert" });
    revert.focus();
    rerender(menus[kind](after));
    expect(shown()).toEqual(expected);
    expect(revert.isConnected).toBe(true);
    expect(document.activeElement).toBe(revert);
    fireEvent.click(revert);
    expect(chosen).toEqual(["Revert"]);
    if (kind === "a menu opened from its button") {
      await open(kind);
      expect(shown()).toEqual(after.map(([label]) => label));
    }
  });

  it("stays where it stood when the pointer came onto it while its button moves", async () => {
    render(menus["a menu opened from its button"]([["Revert"]]));
    await open("a menu opened from its button");
    const menu = screen.getByRole("menu");
    const wrapper = menu.parentElement!;
    await vi.waitFor(() => expect(wrapper.style.transform).toMatch(/^translate\(/));
    const [x, y] = wrapper.style.transform.match(/-?[\d.]+/g)!.map(Number);
    fireEvent.pointerMove(menu);
    wrapper.style.transform = `translate(${x}px, ${y + 20}px)`;
    await vi.waitFor(() => expect(menu.style.translate).toBe("0px -20px"));
  });

  it("starts afresh when opened at another point without closing", () => {
    const at = (point: { x: number; y: number }, list: Entry[]) => (
      <ContextMenu point={point} onClose={() => {}} label="Entry" items={entries(list)} />
    );
    const { rerender } = render(at({ x: 10, y: 10 }, [["Open File"], ["Remove"]]));
    rerender(at({ x: 10, y: 90 }, [["Retry"], ["Remove"]]));
    expect(shown()).toEqual(["Retry", "Remove"]);
  });
});
