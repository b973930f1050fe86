import { act, render, screen } from "@testing-library/react";
import { Suspense } from "react";

// Each screen's module, standing in for the real ones: what is measured here is when the code is
// asked for and whether showing the screen has to wait for it.
vi.mock("../downloads/DownloadsScreen", () => ({ default: () => <p>screen downloads</p> }));
vi.mock("../settings/PresetsScreen", () => ({ default: () => <p>screen presets</p> }));
vi.mock("../tools/ToolsScreen", () => ({ default: () => <p>screen tools</p> }));
vi.mock("../settings/LogsScreen", () => ({ default: () => <p>screen logs</p> }));
vi.mock("../library/HistoryScreen", () => ({ default: () => <p>screen history</p> }));
vi.mock("../library/LibraryScreen", () => ({ default: () => <p>screen library</p> }));
vi.mock("../settings/SettingsScreen", () => ({ default: () => <p>screen settings</p> }));

// Which screens' code is loaded is the module's own state: each test starts from a fresh copy of
// it, as a page that has loaded no screen yet, whatever ran before.
let screensModule: typeof import("./screens");
beforeEach(async () => {
  vi.resetModules();
  screensModule = await import("./screens");
});

function show(id: keyof typeof screensModule.screenComponents) {
  const Screen = screensModule.screenComponents[id];
  return render(
    <Suspense fallback={<p>waiting for code</p>}>
      <Screen />
    </Suspense>,
  );
}

/** Runs idle tasks one at a time, as the page's idle moments would, counting them. */
function idleQueue() {
  const tasks: (() => void)[] = [];
  let ran = 0;
  return {
    whenIdle: (task: () => void) => void tasks.push(task),
    get ran() {
      return ran;
    },
    async drain() {
      while (tasks.length) {
        ran += 1;
        tasks.shift()!();
        await act(async () => {
          await new Promise((resolve) => setTimeout(resolve, 0));
        });
      }
    },
  };
}

it("shows a screen whose code is not loaded yet after it arrives", async () => {
  show("library");
  expect(screen.getByText("waiting for code")).toBeInTheDocument();
  expect(await screen.findByText("screen library")).toBeInTheDocument();
});

it("loads every other screen one per idle moment, after which each shows at once", async () => {
  const { preloadScreens, screens } = screensModule;
  // "library" is shown first, so its code is loaded before the idle moments begin.
  const first = show("library");
  expect(await screen.findByText("screen library")).toBeInTheDocument();
  first.unmount();
  const idle = idleQueue();
  const done = preloadScreens(idle.whenIdle);
  await idle.drain();
  await done;
  // One idle moment per screen not yet loaded ("library" is), and one that finds none left.
  expect(idle.ran).toBe(screens.length - 1 + 1);
  for (const { id } of screens) {
    const view = show(id);
    expect(screen.queryByText("waiting for code")).toBeNull();
    expect(screen.getByText(`screen ${id}`)).toBeInTheDocument();
    view.unmount();
  }

  const again = idleQueue();
  const second = preloadScreens(again.whenIdle);
  await again.drain();
  await second;
  expect(again.ran).toBe(1);
});
