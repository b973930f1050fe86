// The moment the page's first frame is on screen. Work that the first paint does not show (the
// code of the screens, the loader, the animations) waits for it, so that fetching and compiling
// that code never stands between the start and the first frame.

let firstFrame: Promise<void> | undefined;

/**
 * Settles once the first frame has been drawn: a zero-delay timer started in the next animation
 * frame runs after that frame is painted. A hidden page (started at sign-in into the tray) paints
 * nothing and gets no animation frame until it is shown, so there it settles at once, and as soon
 * as the page is hidden before its first frame. Later calls settle at once.
 */
export function afterFirstFrame(): Promise<void> {
  firstFrame ??= new Promise((resolve) => {
    const hidden = () => document.visibilityState === "hidden";
    const done = () => {
      document.removeEventListener("visibilitychange", whenHidden);
      resolve();
    };
    const whenHidden = () => {
      if (hidden()) done();
    };
    if (hidden()) return done();
    document.addEventListener("visibilitychange", whenHidden);
    requestAnimationFrame(() => setTimeout(done, 0));
  });
  return firstFrame;
}
