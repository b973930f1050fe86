import { fireEvent, render, screen } from "@testing-library/react";
import { ContextMenu, type MenuItem } from "./Menu";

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
  // A tool's menu gains and loses entries as its checks answer. The entry under the pointer or
  // the keyboard's highlight must stay the one it was: "Revert to previous" must never turn into
  // "Delete old version" between the aim and the click.
  it.each([
    ["an entry appears above it", ["Refresh", "Update", "Revert", "Delete"]],
    ["an entry above it goes", ["Revert", "Delete"]],
  ])("keeps each entry's node its own when %s", (_case, after) => {
    const chosen: string[] = [];
    const entries = (labels: string[]): MenuItem[] =>
      labels.map((label) => ({ label, onSelect: () => chosen.push(label) }));
    const menu = (labels: string[]) => (
      <ContextMenu
        point={{ x: 10, y: 10 }}
        onClose={() => {}}
        label="Tool"
        items={entries(labels)}
      />
    );
    const { rerender } = render(menu(["Refresh", "Revert", "Delete"]));
    const revert = screen.getByRole("menuitem", { name: "Revert" });
    revert.focus();
    rerender(menu(after));
    expect(revert.isConnected).toBe(true);
    expect(revert.textContent).toBe("Revert");
    expect(document.activeElement).toBe(revert);
    fireEvent.click(revert);
    expect(chosen).toEqual(["Revert"]);
  });
});
