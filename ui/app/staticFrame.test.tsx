import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "@testing-library/react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { frameInPage, startPageScript, staticFrameMarkup } from "./staticFrame";
import { useAppRuntimeStore } from "../core/appRuntime";
import { useNavigationStore } from "../core/navigation";

// The root view's parts wait for the first frame; here they never arrive, so what is rendered
// is that first frame alone and nothing keeps loading after the test.
vi.mock("./firstFrame", () => ({ afterFirstFrame: () => new Promise<void>(() => undefined) }));

const FRAME_FILE = path.resolve(__dirname, "staticFrame.html");

let narrowWindow = false;

beforeEach(() => {
  narrowWindow = false;
  useNavigationStore.setState({ currentScreen: "downloads", sidebarCollapsed: false });
  useAppRuntimeStore.setState(useAppRuntimeStore.getInitialState(), true);
  vi.stubGlobal("matchMedia", () => ({
    matches: narrowWindow,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function renderedFirstFrame(): string {
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(<App />));
  const markup = container.innerHTML;
  act(() => root.unmount());
  return markup;
}

// The page's HTML carries a picture of the root view's first frame, which the window paints
// before any script runs; the script's first render replaces it. Were the two to differ, the
// start would flash from one to the other.
it("the page's static frame is the root view's first frame", async () => {
  await expect(staticFrameMarkup(renderedFirstFrame())).toMatchFileSnapshot(FRAME_FILE);
});

it("the static frame names nothing a user or a test could reach before the live one", () => {
  const frame = readFileSync(FRAME_FILE, "utf8");
  expect(frame).toMatch(/^<div inert="" /);
  expect(frame).not.toMatch(/aria-label=|aria-current=|data-testid=/);
  expect(frame).toContain(">Downloads</span>");
});

it.each([
  ["the plain start address, a wide window", "", "", false, true],
  ["a narrow window", "", "", true, false],
  ["an address with a query", "?demo=1", "", false, false],
  ["an address with a fragment", "", "#/release-promo/0.5.0/1", false, false],
])("for %s the static frame is kept: %s", (_, search, hash, narrow, kept) => {
  expect(frameInPage({ search, hash }, () => narrow)).toBe(kept);
});

describe("the page's start script", () => {
  const ENTRY = "/assets/index-test.js";
  const entryScripts = () =>
    [...document.head.querySelectorAll('script[type="module"]')].map((s) => s.getAttribute("src"));
  const frame = () => document.getElementById("root")?.innerHTML;

  beforeEach(() => {
    document.head.replaceChildren();
    document.body.innerHTML = '<div id="root"><div inert="">the frame</div></div>';
  });

  afterEach(() => {
    document.head.replaceChildren();
    document.body.replaceChildren();
  });

  it("keeps the frame and starts the entry only after the next frame is painted", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "setTimeout"] });
    new Function(startPageScript(ENTRY))();
    expect(entryScripts()).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(entryScripts()).toEqual([ENTRY]);
    expect(frame()).toBe('<div inert="">the frame</div>');
  });

  it("drops the frame and starts the entry at once where the first render would differ", () => {
    narrowWindow = true;
    new Function(startPageScript(ENTRY))();
    expect(entryScripts()).toEqual([ENTRY]);
    expect(frame()).toBe("");
  });
});
