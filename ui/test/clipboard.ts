// A web clipboard that behaves like WebKitGTK's: a write is allowed only while the click that
// asked for it is being handled, not once the handler has awaited anything (a host call, say).

import { fireEvent } from "@testing-library/react";

export interface GestureClipboard {
  /** The texts that reached the clipboard, in order. */
  written: string[];
  writeText: ReturnType<typeof vi.fn>;
  /** Clicks the element as a user would: writes during the click are allowed. */
  click: (element: Element) => void;
}

export function installGestureClipboard(): GestureClipboard {
  let clicking = false;
  const written: string[] = [];
  const writeText = vi.fn((text: string) => {
    if (!clicking) return Promise.reject(new DOMException("Not allowed", "NotAllowedError"));
    written.push(text);
    return Promise.resolve();
  });
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  return {
    written,
    writeText,
    click: (element) => {
      clicking = true;
      try {
        fireEvent.click(element);
      } finally {
        clicking = false;
      }
    },
  };
}
