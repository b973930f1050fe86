// The moment the page's first frame is on screen. Work that the first paint does not show (the
// code of the screens, the loader, the animations) waits for it, so that fetching and compiling
// that code never stands between the start and the first frame.

let drawn = false;

/**
 * Settles once the first frame has been drawn: a zero-delay timer started in the next animation
 * frame runs after that frame is painted. Later calls settle at once.
 */
export function afterFirstFrame(): Promise<void> {
  if (drawn) return Promise.resolve();
  return new Promise((resolve) =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        drawn = true;
        resolve();
      }, 0),
    ),
  );
}
