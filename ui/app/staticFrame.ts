// The root view's first frame as plain markup in the page's HTML, and the small script that starts
// the page's code once the window has painted it. A module script holds the page's load, and the
// window paints nothing of a page before its load unless the page is large; so without this the
// first paint waited for the whole entry to be fetched, compiled and rendered. The build writes
// both into the page (vite.config.ts); the markup comes from staticFrame.html, which a test keeps
// equal to what the root view renders first. This module imports nothing of the page's code, so
// that the build can load it.

import { NARROW_WINDOW_QUERY } from "./narrowWindow.ts";

/**
 * The root view's first render made into the page's static frame: inert, and without the names
 * that users and tests reach the sidebar's items by, so that nothing finds or clicks a button of
 * the picture in the moment before the live frame replaces it.
 */
export function staticFrameMarkup(rendered: string): string {
  return rendered
    .replace(/ (aria-label|aria-current|data-testid)="[^"]*"/g, "")
    .replace(/^<div /, '<div inert="" ');
}

/**
 * Whether the static frame is what the page's first render draws: the plain start address (a
 * query or fragment can ask for the demo or the promotion pages) in a window wide enough for the
 * wide sidebar. Self-contained, as the page runs its text before any module.
 */
export function frameInPage(
  address: { search: string; hash: string },
  narrow: () => boolean,
): boolean {
  return address.search === "" && address.hash === "" && !narrow();
}

function startPageCode(entry: string, narrowQuery: string, keepFrame: typeof frameInPage): void {
  const load = () => {
    const script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entry;
    document.head.append(script);
  };
  const narrow = () => typeof matchMedia === "function" && matchMedia(narrowQuery).matches;
  if (!keepFrame(location, narrow)) {
    // The first render would differ from the picture: start blank, as without it.
    document.getElementById("root")?.replaceChildren();
    load();
  } else if (document.visibilityState === "hidden") {
    load();
  } else {
    // A zero-delay timer started in the next animation frame runs once that frame is painted.
    requestAnimationFrame(() => setTimeout(load, 0));
  }
}

/** The text of the page's inline script that starts the entry module `entry`. */
export function startPageScript(entry: string): string {
  const args = [JSON.stringify(entry), JSON.stringify(NARROW_WINDOW_QUERY), frameInPage.toString()];
  return `(${startPageCode.toString()})(${args.join(", ")});`;
}
