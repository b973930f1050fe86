import { setTransport } from "./bridge";
import { setDesktopShellForTest } from "./commands";
import {
  finalizeStartupSummary,
  formatPerformanceReport,
  formatStartupMs,
  getStartupSummary,
  markStartup,
  resetStartupTimingsForTest,
  startupMarkMs,
  subscribeStartupSummary,
} from "./timings";

beforeEach(() => {
  resetStartupTimingsForTest();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  setTransport(null);
  setDesktopShellForTest(null);
  vi.restoreAllMocks();
});

describe("start-up timings", () => {
  it("has no summary and a two-line report before anything is known", () => {
    expect(getStartupSummary()).toBeNull();
    expect(formatPerformanceReport()).toBe(
      "Quorvex performance report\nStartup timings: not available yet",
    );
  });

  it("notifies subscribers of marks only once the summary has been finalised", async () => {
    setDesktopShellForTest(false);
    const seen: number[] = [];
    subscribeStartupSummary((summary) => seen.push(summary?.marks.length ?? -1));
    markStartup("bundle-ready");
    expect(seen).toEqual([]);
    await finalizeStartupSummary();
    markStartup("first-usable-frame");
    expect(seen).toEqual([1, 2]);
  });

  it("puts each mark on the page's performance timeline too, where profiles of the start read it", () => {
    performance.clearMarks();
    markStartup("bundle-ready");
    markStartup("app-first-render");
    expect(performance.getEntriesByType("mark").map((entry) => entry.name)).toEqual([
      "bundle-ready",
      "app-first-render",
    ]);
  });

  it("outside the desktop shell asks the host nothing and reports the native time as n/a", async () => {
    setDesktopShellForTest(false);
    const calls: string[] = [];
    setTransport(async (cmd) => void calls.push(cmd));
    vi.spyOn(performance, "now").mockReturnValueOnce(212.4).mockReturnValueOnce(300.5);
    markStartup("bundle-ready");
    markStartup("persistence-critical-ready");
    const summary = await finalizeStartupSummary();
    expect(calls).toEqual([]);
    const report = formatPerformanceReport(summary).split("\n");
    expect(report[1]).toMatch(/^Captured at: \d{4}-/);
    expect(report.slice(2)).toEqual([
      "- First usable frame: n/a",
      "- Native setup: n/a",
      "- Persistence ready: 301ms",
      "",
      "All marks:",
      "- bundle-ready: 212ms",
      "- persistence-critical-ready: 301ms",
    ]);
  });

  it.each([
    [{ setupCompleteMs: 54 }, 54],
    ["fails", null],
  ])("takes the host setup time from %j", async (reply, expected) => {
    setDesktopShellForTest(true);
    setTransport(async () => {
      if (reply === "fails") throw "Runtime state lock poisoned";
      return reply;
    });
    markStartup("bundle-ready");
    const summary = await finalizeStartupSummary();
    expect(summary?.nativeSetupCompleteMs).toBe(expected);
  });

  it("asks the host for its setup time until it has one, and then no more", async () => {
    setDesktopShellForTest(true);
    const replies: unknown[] = [{}, { setupCompleteMs: 54 }, { setupCompleteMs: 99 }];
    let calls = 0;
    setTransport(async () => replies[calls++]);
    markStartup("bundle-ready");
    expect((await finalizeStartupSummary())?.nativeSetupCompleteMs).toBeNull();
    expect((await finalizeStartupSummary())?.nativeSetupCompleteMs).toBe(54);
    expect((await finalizeStartupSummary())?.nativeSetupCompleteMs).toBe(54);
    expect(calls).toBe(2);
  });

  it.each([
    [12.6, "13ms"],
    [12.5, "13ms"],
    [null, "n/a"],
    [Number.NaN, "n/a"],
  ])("formats %j as %j", (value, text) => {
    expect(formatStartupMs(value)).toBe(text);
  });

  it("reads the first of two marks with the same name", () => {
    const summary = {
      nativeSetupCompleteMs: null,
      capturedAt: "",
      marks: [
        { name: "a", ms: 1 },
        { name: "a", ms: 2 },
      ],
    };
    expect(startupMarkMs(summary, "a")).toBe(1);
    expect(startupMarkMs(null, "a")).toBeNull();
  });
});
