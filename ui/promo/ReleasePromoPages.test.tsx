import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ReleasePromoPages from "./ReleasePromoPages";
import { promoPages } from "./pages";
import { isReleasePromoAddress, promoPageFromHash, promoPageHash } from "./route";

describe("promotion addresses", () => {
  it.each([
    ["?releasePromo=0.5.0", "", true],
    ["", "#/release-promo/0.5.0/2", true],
    ["", "#/release-promo/0.5.0/", true],
    ["?releasePromo=0.4.0", "", false],
    ["", "#/release-promo/0.4.0/1", false],
    ["", "#/release-promo/0.5.0", false],
    ["?demo=1", "", false],
  ])("search %j hash %j shows the pages: %s", (search, hash, expected) => {
    expect(isReleasePromoAddress({ search, hash })).toBe(expected);
  });

  it.each([
    ["#/release-promo/0.5.0/1", 0],
    ["#/release-promo/0.5.0/4", 3],
    ["#/release-promo/0.5.0/5", 0],
    ["#/release-promo/0.5.0/0", 0],
    ["#/release-promo/0.5.0/02", 0],
    ["#/release-promo/0.5.0/2x", 0],
    ["#/release-promo/0.5.0/", 0],
    ["", 0],
  ])("hash %j is page %i", (hash, index) => {
    expect(promoPageFromHash(hash, 4)).toBe(index);
  });
});

describe("the promotion pages", () => {
  let systemDark = false;

  beforeEach(() => {
    systemDark = false;
    vi.stubGlobal("matchMedia", () => ({
      matches: systemDark,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    }));
    document.documentElement.className = "";
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    window.history.replaceState(null, "", "/");
  });

  function open(address: string) {
    window.history.replaceState(null, "", address);
    render(<ReleasePromoPages />);
    return screen.getByRole("heading", { level: 1 });
  }

  it.each(promoPages.map((page, index) => [index + 1, page.title] as const))(
    "route %i shows its page",
    (number, title) => {
      expect(open(`/#/release-promo/0.5.0/${number}`)).toHaveTextContent(title);
      expect(screen.getByText(`${number} / ${promoPages.length}`)).toBeInTheDocument();
    },
  );

  it.each(["/?releasePromo=0.5.0", "/#/release-promo/0.5.0/9"])(
    "%s shows the first page and names it in the hash",
    (address) => {
      expect(open(address)).toHaveTextContent(promoPages[0].title);
      expect(window.location.hash).toBe(promoPageHash(0));
    },
  );

  it("buttons, dots and arrow keys move between pages and stop at both ends", () => {
    const heading = open("/#/release-promo/0.5.0/1");
    expect(screen.getByRole("button", { name: /Previous/ })).toBeDisabled();

    fireEvent.click(screen.getByRole("button", { name: /Next/ }));
    expect(heading).toHaveTextContent(promoPages[1].title);
    expect(window.location.hash).toBe(promoPageHash(1));

    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(heading).toHaveTextContent(promoPages[2].title);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(heading).toHaveTextContent(promoPages[1].title);

    fireEvent.click(screen.getByRole("button", { name: /^Page 4 of 4/ }));
    expect(heading).toHaveTextContent(promoPages[3].title);
    expect(screen.getByRole("button", { name: /^Page 4 of 4/ })).toHaveAttribute(
      "aria-current",
      "page",
    );
    expect(screen.getByRole("button", { name: /Next/ })).toBeDisabled();
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(heading).toHaveTextContent(promoPages[3].title);
  });

  it("follows a hash changed from outside, and names the first page for one that names none", () => {
    const heading = open("/#/release-promo/0.5.0/3");
    act(() => {
      window.location.hash = promoPageHash(0);
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading).toHaveTextContent(promoPages[0].title);

    fireEvent.click(screen.getByRole("button", { name: /Next/ }));
    act(() => {
      window.location.hash = "#/release-promo/0.5.0/8";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading).toHaveTextContent(promoPages[0].title);
    expect(window.location.hash).toBe(promoPageHash(0));
  });

  describe("scrolling a page taller than the window from the keyboard", () => {
    /** The page's text region, 400 px tall over 1000 px of content, scrolled `top` down. */
    function region(top = 0) {
      open("/#/release-promo/0.5.0/1");
      const main = screen.getByRole("main");
      let scrollTop = top;
      Object.defineProperties(main, {
        clientHeight: { configurable: true, value: 400 },
        scrollHeight: { configurable: true, value: 1000 },
        scrollTop: {
          configurable: true,
          get: () => scrollTop,
          set: (value: number) => {
            scrollTop = Math.max(0, Math.min(600, value));
          },
        },
      });
      return main;
    }

    it("is a stop of the Tab order", () => {
      expect(region()).toHaveAttribute("tabindex", "0");
    });

    it.each([
      ["ArrowDown", {}, 200, 240],
      ["ArrowUp", {}, 200, 160],
      ["PageDown", {}, 200, 550],
      ["PageUp", {}, 200, 0],
      [" ", {}, 200, 550],
      [" ", { shiftKey: true }, 200, 0],
      ["End", {}, 200, 600],
      ["Home", {}, 200, 0],
    ])("%j %j moves it from %i to %i", (key, modifiers, from, to) => {
      const main = region(from);
      fireEvent.keyDown(document.body, { key, ...modifiers });
      expect(main.scrollTop).toBe(to);
      fireEvent.keyDown(main, { key, ...modifiers });
      expect(main.scrollTop).toBe(Math.max(0, Math.min(600, to + (to - from))));
    });

    it("leaves Space to a focused button and the keys with Ctrl or Alt to the window", () => {
      const main = region(200);
      fireEvent.keyDown(screen.getByRole("button", { name: /Next/ }), { key: " " });
      fireEvent.keyDown(document.body, { key: "PageDown", ctrlKey: true });
      fireEvent.keyDown(document.body, { key: "ArrowDown", altKey: true });
      expect(main.scrollTop).toBe(200);
    });
  });

  it.each([
    [true, "dark"],
    [false, "light"],
  ])("system dark scheme %s gives the %s theme", (dark, theme) => {
    systemDark = dark;
    open("/#/release-promo/0.5.0/2");
    expect(document.documentElement.classList.contains(theme)).toBe(true);
  });
});
