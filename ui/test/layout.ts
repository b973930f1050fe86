// jsdom lays nothing out, so a virtualised list would think it has no room and draw no rows.
// This gives every element a size: rows of a virtualised list (marked with `data-index`) are
// `rowHeight` high, everything else is a `viewportHeight` high area.

export function giveElementsSize(viewportHeight = 2000, rowHeight = 100): void {
  const heightOf = (element: HTMLElement) =>
    element.hasAttribute("data-index") ? rowHeight : viewportHeight;
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return heightOf(this);
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return heightOf(this);
  });
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(1000);
}
