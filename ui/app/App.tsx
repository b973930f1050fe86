// The root of the front end: lays out the window, hosts the parts without a screen of their own,
// and is the front end's end of the host's events, the tray and the background timers. Its first
// paint is the frame alone (the sidebar beside an empty main area), drawn from the page's entry;
// everything else of it (the screen and its transition, the loader, the host's events, the
// timers, the overlays) is in rootParts, fetched once that frame is on screen.

import { Suspense, lazy, useEffect, useState } from "react";
import { useAppRuntimeStore } from "../core/appRuntime";
import { isScreenId, useNavigationStore } from "../core/navigation";
import { finalizeStartupSummary, markStartup } from "../core/timings";
import { afterFirstFrame } from "./firstFrame";
import { loadScreen } from "./screens";
import { Sidebar } from "./Sidebar";

let firstRenderMarked = false;

function useStartupMarks(): boolean {
  const [firstFrame, setFirstFrame] = useState(false);
  useEffect(() => {
    if (!firstRenderMarked) {
      firstRenderMarked = true;
      markStartup("app-first-render");
      requestAnimationFrame(() =>
        setTimeout(() => {
          markStartup("first-usable-frame");
          void finalizeStartupSummary();
        }, 0),
      );
    }
    // Every mount (the development double mount included) still learns of the first frame.
    let live = true;
    requestAnimationFrame(() => setTimeout(() => live && setFirstFrame(true), 0));
    return () => {
      live = false;
    };
  }, []);
  return firstFrame;
}

/**
 * The parts of rootParts as components, made once per root view. Their code is asked for after
 * the first frame, together with the current screen's (so the two arrive side by side rather
 * than one after the other), and `prepare` runs before any of them shows. The main area waits
 * for the screen's code as well, so that the first screen enters at once rather than after the
 * loading placeholder.
 */
function useRootParts(prepare: (() => Promise<void>) | undefined) {
  const [parts] = useState(() => {
    let screenLoaded: Promise<unknown> = Promise.resolve();
    const loaded = afterFirstFrame()
      .then(() => {
        const current = useNavigationStore.getState().currentScreen;
        // A screen whose code fails to load reports it when it is shown.
        screenLoaded = loadScreen(isScreenId(current) ? current : "downloads").catch(() => null);
        return Promise.all([import("./rootParts"), prepare?.()]);
      })
      .then(([module]) => module);
    const withScreen = loaded.then((module) => screenLoaded.then(() => module));
    return {
      RootWork: lazy(() => loaded.then((module) => ({ default: module.RootWork }))),
      MainAreaContent: lazy(() =>
        withScreen.then((module) => ({ default: module.MainAreaContent })),
      ),
      RootOverlays: lazy(() => loaded.then((module) => ({ default: module.RootOverlays }))),
    };
  });
  return parts;
}

/**
 * `prepare` wires what the parts stand on (the engine, the services of the features); the page's
 * start hands it in, and it has finished before the loader, the host's events or a screen run.
 */
export function App({ prepare }: { prepare?: () => Promise<void> }) {
  const firstFrame = useStartupMarks();
  const { RootWork, MainAreaContent, RootOverlays } = useRootParts(prepare);
  const windowMode = useAppRuntimeStore((s) => s.windowMode);
  const currentScreen = useNavigationStore((s) => s.currentScreen);
  const scrolls = !isScreenId(currentScreen) || currentScreen === "downloads";

  return (
    <div className="flex h-full w-full bg-background text-foreground">
      <Suspense fallback={null}>
        <RootWork />
      </Suspense>
      {windowMode === "full" && <Sidebar />}
      {/* A screen that scrolls itself gets a clipped area, not a hidden one: a hidden area can
          still be scrolled by the page, and anything passing below its edge (a bar sliding in)
          would let a scroll into view push the whole screen up under its header. */}
      {/* The scroll bar stays when the page no longer needs it (an empty track, drawn clear): a
          bar that went as a download finished moved every control anchored to the right under a
          resting pointer. WebKitGTK keeps no room for a styled bar under "scrollbar-gutter". */}
      <main
        className={`relative min-w-0 flex-1 ${scrolls ? "overflow-y-scroll" : "overflow-clip"}`}
      >
        <Suspense fallback={null}>
          <MainAreaContent />
        </Suspense>
      </main>
      <Suspense fallback={null}>
        <RootOverlays firstFrame={firstFrame} />
      </Suspense>
    </div>
  );
}
