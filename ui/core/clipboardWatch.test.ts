import { setTransport } from "./bridge";
import { resetClipboardWatchForTest, watchClipboard } from "./clipboardWatch";

interface Waiting {
  afterChange: unknown;
  answer: (value: unknown) => void;
  fail: (error: string) => void;
}

let waiting: Waiting[];
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetClipboardWatchForTest();
  waiting = [];
  setTransport(
    (cmd, args) =>
      new Promise((answer, fail) => {
        expect(cmd).toBe("read_text_from_clipboard");
        waiting.push({ afterChange: args.afterChange, answer, fail });
      }),
  );
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe("clipboard watch", () => {
  it("keeps one call waiting in the host for every listener, and tells each of every change", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = watchClipboard(first, 750);
    watchClipboard(second, 900);
    await flush();
    expect(waiting.map((w) => w.afterChange)).toEqual([0]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(first).not.toHaveBeenCalled();

    waiting[0].answer({ change: 3 });
    await flush();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(waiting.map((w) => w.afterChange)).toEqual([0, 3]);

    stopFirst();
    waiting[1].answer({ change: 4 });
    await flush();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("waits for nothing more once nobody listens", async () => {
    const stop = watchClipboard(vi.fn(), 750);
    await flush();
    stop();
    waiting[0].answer({ change: 1 });
    await flush();
    expect(waiting).toHaveLength(1);
  });

  it("looks on each listener's own interval where the host cannot report changes", async () => {
    const downloads = vi.fn();
    const panel = vi.fn();
    const stopDownloads = watchClipboard(downloads, 750);
    await flush();
    waiting[0].fail("Clipboard changes are not reported on this display");
    await flush();
    watchClipboard(panel, 900);
    await vi.advanceTimersByTimeAsync(1800);
    expect(downloads).toHaveBeenCalledTimes(2);
    expect(panel).toHaveBeenCalledTimes(2);
    stopDownloads();
    await vi.advanceTimersByTimeAsync(1800);
    expect(downloads).toHaveBeenCalledTimes(2);
    expect(waiting).toHaveLength(1);
  });
});
