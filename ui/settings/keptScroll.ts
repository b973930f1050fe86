// A scrolling area that keeps its place: the offset is recorded on every scroll and put back
// after every render, so that opening a section, a commit or a store change never moves what the
// user is reading.

import { useCallback, useLayoutEffect, useRef, type UIEvent } from "react";

export function useKeptScroll<E extends HTMLElement>(onScrolled?: (area: E) => void) {
  const ref = useRef<E>(null);
  const offset = useRef(0);
  const onScroll = useCallback(
    (event: UIEvent<E>) => {
      offset.current = event.currentTarget.scrollTop;
      onScrolled?.(event.currentTarget);
    },
    [onScrolled],
  );
  useLayoutEffect(() => {
    const area = ref.current;
    // Only a real difference is put back: setting the same offset would stop a smooth scroll.
    if (area && Math.abs(area.scrollTop - offset.current) > 1) area.scrollTop = offset.current;
  });
  return { ref, onScroll };
}
