// @vitest-environment jsdom (the host's events arrive as the window's DOM events)
import { BODY_THRESHOLD, encodeRequest, listen } from "./bridge";

describe("requests to the relay", () => {
  it("are one JSON line with the id first while every argument is short", () => {
    const text = encodeRequest(7, "write_text_file", { path: "/a", contents: "x\ny" });
    expect(text).toBe('{"id":7,"cmd":"write_text_file","args":{"path":"/a","contents":"x\\ny"}}');
  });

  it("carry the longest long text after the JSON line, as it is", () => {
    const contents = `[\n  "é 🎵"\n]${"x".repeat(BODY_THRESHOLD)}`;
    const note = "n".repeat(BODY_THRESHOLD);
    const text = encodeRequest(8, "write_text_file", { path: "/a", note, contents, version: "v1" });
    const cut = text.indexOf("\n");
    expect(JSON.parse(text.slice(0, cut))).toEqual({
      id: 8,
      cmd: "write_text_file",
      args: { path: "/a", note, version: "v1" },
      body: "contents",
    });
    expect(text.startsWith('{"id":8,')).toBe(true);
    expect(text.slice(cut + 1)).toBe(contents);
  });
});

function hostSends(event: string, payload: unknown): void {
  window.dispatchEvent(
    new CustomEvent("quorvex:event", { detail: JSON.stringify({ event, payload }) }),
  );
}

describe("host events", () => {
  it("hand tray clicks that came before any listener to the first one, once and in order, and drop the rest", async () => {
    hostSends("tray-action", { action: "quick-download" });
    hostSends("tray-action", { action: "open-app" });
    hostSends("download-progress", { downloaded: 1 });
    const first = vi.fn();
    const later = vi.fn();
    const progress = vi.fn();
    const stops = [await listen("tray-action", first), await listen("download-progress", progress)];
    await Promise.resolve();
    stops.push(await listen("tray-action", later));
    await Promise.resolve();
    expect(first.mock.calls).toEqual([[{ action: "quick-download" }], [{ action: "open-app" }]]);
    expect(later).not.toHaveBeenCalled();
    expect(progress).not.toHaveBeenCalled();

    hostSends("tray-action", { action: "hide-window" });
    expect(first).toHaveBeenLastCalledWith({ action: "hide-window" });
    expect(later).toHaveBeenCalledWith({ action: "hide-window" });
    stops.forEach((stop) => stop());
  });
});

describe("the page's word that it listens", () => {
  it("comes once, when an event the host sends in answer is already heard", async () => {
    vi.resetModules();
    const answer = vi.fn(() => hostSends("tray-action", { action: "open-app" }));
    window.addEventListener("quorvex:listening", answer);
    const bridge = await import("./bridge");
    await bridge.listen("download-progress", () => {});
    window.removeEventListener("quorvex:listening", answer);
    expect(answer).toHaveBeenCalledTimes(1);

    const heard = vi.fn();
    const stop = await bridge.listen("tray-action", heard);
    await Promise.resolve();
    expect(heard.mock.calls).toEqual([[{ action: "open-app" }]]);
    stop();
  });
});
