import { act, render } from "@testing-library/react";
import type { FakeHost } from "../test/fakeHost";
import { setUpLoaderTest, tearDownLoaderTest } from "../test/loaderHarness";
import { deferred } from "../test/toolMachine";
import { useAppRuntimeStore } from "../core/appRuntime";
import { PersistenceManager } from "./PersistenceManager";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let host: FakeHost;

beforeEach(() => {
  host = setUpLoaderTest();
  // The desktop's scheme is light: the default theme ("system") would draw the page light.
  vi.stubGlobal("matchMedia", () => ({
    matches: false,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
});

afterEach(() => {
  tearDownLoaderTest(host);
  vi.unstubAllGlobals();
  document.documentElement.className = "";
});

// The host starts the page in the stored theme; the settings store holds its defaults until the
// settings file is read, and those must not draw the page in another theme meanwhile.
it("keeps the theme the page started in until the stored settings are read", async () => {
  host.writeState("settings.json", JSON.stringify({ theme: "dark" }));
  const settingsRead = deferred<void>();
  const read = host.handlers.get("read_text_file")!;
  host.on("read_text_file", async (args) => {
    if (String(args.path).endsWith("settings.json")) await settingsRead.promise;
    return read(args);
  });
  const root = document.documentElement;
  root.className = "dark";
  const classes = new Set<string>();
  new MutationObserver(() => classes.add(root.className)).observe(root, {
    attributeFilter: ["class"],
  });

  const { unmount } = render(<PersistenceManager />);
  await act(() => vi.advanceTimersByTimeAsync(100));
  expect(root.className).toBe("dark");

  settingsRead.resolve();
  await act(() =>
    vi.waitFor(() => expect(useAppRuntimeStore.getState().persistenceReady).toBe(true)),
  );
  expect(root.className).toBe("dark");
  expect([...classes].filter((name) => name.includes("light"))).toEqual([]);
  unmount();
});
