// @vitest-environment jsdom
import { vi } from "vitest";

// A page started hidden (at sign-in, in the tray) paints no frame until it is shown, and
// WebKit runs no animation frame for it: the root view's work must not wait for one.
describe("afterFirstFrame", () => {
  let visibility: DocumentVisibilityState;

  beforeEach(() => {
    vi.resetModules();
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    // No animation frame ever comes, as for a page nobody sees.
    vi.stubGlobal("requestAnimationFrame", vi.fn());
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const settled = async (promise: Promise<void>) => {
    let done = false;
    void promise.then(() => (done = true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    return done;
  };

  it("settles at once on a page started hidden", async () => {
    visibility = "hidden";
    const { afterFirstFrame } = await import("./firstFrame");
    expect(await settled(afterFirstFrame())).toBe(true);
  });

  it("settles every waiter when the page is hidden before its first frame", async () => {
    const { afterFirstFrame } = await import("./firstFrame");
    const waiters = [afterFirstFrame(), afterFirstFrame()];
    expect(await settled(waiters[0])).toBe(false);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(await settled(Promise.all(waiters).then(() => undefined))).toBe(true);
  });

  it("settles after the first frame of a shown page, and at once afterwards", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      frames.push(callback);
      return frames.length;
    });
    const { afterFirstFrame } = await import("./firstFrame");
    const first = afterFirstFrame();
    expect(await settled(first)).toBe(false);
    frames.forEach((callback) => callback(0));
    expect(await settled(first)).toBe(true);
    expect(await settled(afterFirstFrame())).toBe(true);
  });
});
