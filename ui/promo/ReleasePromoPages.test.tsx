import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import type { FakeHost } from "../test/fakeHost";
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

// The pages are reached through the page's real start, so the test also shows that it starts
// nothing of the application for them.
describe("the page's start on a promotion address", () => {
  let host: FakeHost | undefined;
  let page: Root | undefined;
  let systemDark = false;

  beforeEach(() => {
    systemDark = false;
    vi.stubGlobal("matchMedia", () => ({
      matches: systemDark,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    }));
    vi.resetModules();
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.className = "";
  });

  afterEach(() => {
    act(() => page?.unmount());
    page = undefined;
    host?.dispose();
    host = undefined;
    vi.unstubAllGlobals();
    document.body.innerHTML = "";
    window.history.replaceState(null, "", "/");
  });

  // Every call of the entry's bridge is recorded: the fake host is installed into the same fresh
  // module graph that the entry script loads.
  async function openEntry(address: string): Promise<FakeHost> {
    window.history.replaceState(null, "", address);
    const { installFakeHost } = await import("../test/fakeHost");
    const fake = installFakeHost();
    host = fake;
    const { startPage } = await import("../startPage");
    await act(async () => {
      page = startPage(document.getElementById("root")!);
    });
    return fake;
  }

  it.each(promoPages.map((page, index) => [index + 1, page.title] as const))(
    "route %i shows its page",
    async (number, title) => {
      await openEntry(`/#/release-promo/0.5.0/${number}`);
      expect(await screen.findByRole("heading", { level: 1, name: title })).toBeInTheDocument();
      expect(screen.getByText(`${number} / ${promoPages.length}`)).toBeInTheDocument();
    },
  );

  it("the query shows the first page and names it in the hash; an unknown page is the first", async () => {
    await openEntry("/?releasePromo=0.5.0");
    expect(await screen.findByRole("heading", { level: 1 })).toHaveTextContent(promoPages[0].title);
    expect(window.location.hash).toBe(promoPageHash(0));

    act(() => page?.unmount());
    host?.dispose();
    document.body.innerHTML = '<div id="root"></div>';
    vi.resetModules();
    await openEntry("/#/release-promo/0.5.0/9");
    expect(await screen.findByRole("heading", { level: 1 })).toHaveTextContent(promoPages[0].title);
    expect(window.location.hash).toBe(promoPageHash(0));
  });

  it("buttons, dots and arrow keys move between pages and stop at both ends", async () => {
    await openEntry("/#/release-promo/0.5.0/1");
    const heading = await screen.findByRole("heading", { level: 1 });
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

    // A hash changed from outside (the browser's back button) is followed.
    act(() => {
      window.location.hash = promoPageHash(0);
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading).toHaveTextContent(promoPages[0].title);

    act(() => {
      window.location.hash = "#/release-promo/0.5.0/8";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(heading).toHaveTextContent(promoPages[0].title);
    expect(window.location.hash).toBe(promoPageHash(0));
  });

  it.each([
    [true, "dark"],
    [false, "light"],
  ])("system dark scheme %s gives the %s theme", async (dark, theme) => {
    systemDark = dark;
    await openEntry("/#/release-promo/0.5.0/3");
    await screen.findByRole("heading", { level: 1 });
    expect(document.documentElement.classList.contains(theme)).toBe(true);
  });

  it("calls no host command, touches no state file and mounts no part of the application", async () => {
    const fake = await openEntry("/#/release-promo/0.5.0/2");
    await screen.findByRole("heading", { level: 1 });
    fireEvent.click(screen.getByRole("button", { name: /Next/ }));
    // Time for anything the application would start at mount (loader, timers, listeners).
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));

    expect(fake.calls).toEqual([]);
    expect(fake.stateFileNames()).toEqual([]);
    expect(screen.queryByRole("navigation", { name: /sidebar/i })).toBeNull();
    expect(screen.queryByText("Downloads")).toBeNull();
  });

  it("an ordinary address still starts the application", async () => {
    const fake = await openEntry("/");
    await waitFor(() => expect(fake.calls.length).toBeGreaterThan(0));
    expect(screen.queryByText(promoPages[0].title)).toBeNull();
  });
});
