import { act, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { promoPages } from "../promo/pages";
import type { FakeHost } from "../test/fakeHost";

// What the page starts, through its real start and a fresh module graph each time, with every
// call of the bridge recorded.
describe("the page's start", () => {
  let host: FakeHost | undefined;
  let page: Root | undefined;

  beforeEach(() => {
    vi.stubGlobal("matchMedia", () => ({
      matches: false,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    }));
    vi.resetModules();
    document.body.innerHTML = '<div id="root"></div>';
  });

  afterEach(async () => {
    // The start loads the app's services after its first frame; a test that ends first must not
    // leave that load running into the next test's fresh modules or past the file's end.
    await import("./appServices");
    act(() => page?.unmount());
    page = undefined;
    host?.dispose();
    host = undefined;
    vi.unstubAllGlobals();
    document.body.innerHTML = "";
    window.history.replaceState(null, "", "/");
  });

  // The fake host goes into the same fresh module graph that the start loads.
  async function start(address: string): Promise<FakeHost> {
    window.history.replaceState(null, "", address);
    const { installFakeHost } = await import("../test/fakeHost");
    const fake = installFakeHost();
    host = fake;
    const { startPage } = await import("./startPage");
    await act(async () => {
      page = startPage(document.getElementById("root")!);
    });
    return fake;
  }

  it.each(["/?releasePromo=0.5.0", "/#/release-promo/0.5.0/2"])(
    "%s shows the promotion pages and starts nothing of the application",
    async (address) => {
      const fake = await start(address);
      // The pages are their own chunk; its first import can take a while in a cold test worker.
      expect(await screen.findByRole("heading", { level: 1 })).toBeInTheDocument();
      // Time for anything the application would start at mount (loader, timers, listeners).
      await act(() => new Promise((resolve) => setTimeout(resolve, 300)));

      expect(fake.calls).toEqual([]);
      expect(fake.stateFileNames()).toEqual([]);
      expect(screen.queryByRole("button", { name: "Settings" })).toBeNull();
    },
  );

  it("an ordinary address starts the application", async () => {
    const fake = await start("/");
    await waitFor(() => expect(fake.calls.length).toBeGreaterThan(0));
    expect(screen.queryByText(promoPages[0].title)).toBeNull();
  });
});
