// What a download's progress tick redraws on the Downloads screen: the running card's bar and
// its two texts, and nothing else. Renders are counted through functions that the screen, the
// list and each card call once per drawing.

import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest } from "../engine/scheduler";
import { useHistoryStore } from "../library/historyStore";
import { testJob } from "../test/jobs";
import { giveElementsSize } from "../test/layout";
import { resetStores } from "../test/stores";
import * as composeState from "./composeState";
import DownloadsScreen from "./DownloadsScreen";
import { useClock } from "./DownloadsQueue";
import { DownloadsServicesContext, defaultDownloadsServices } from "./downloadsServices";
import * as queueView from "./queueView";

vi.mock("./composeState", async (original) => {
  const actual = await original<typeof import("./composeState")>();
  return { ...actual, composeSummary: vi.fn(actual.composeSummary) };
});
vi.mock("./queueView", async (original) => {
  const actual = await original<typeof import("./queueView")>();
  return {
    ...actual,
    buildSections: vi.fn(actual.buildSections),
    cardDetailText: vi.fn(actual.cardDetailText),
  };
});

const RUNNING = "running-1";

function show() {
  const services = {
    ...defaultDownloadsServices,
    readClipboardText: async () => "",
    watchClipboard: () => () => {},
    fetchJobMetadata: vi.fn(),
  };
  render(
    <DownloadsServicesContext.Provider value={services}>
      <DownloadsScreen />
    </DownloadsServicesContext.Provider>,
  );
}

const drawings = () => ({
  screen: vi.mocked(composeState.composeSummary).mock.calls.length,
  list: vi.mocked(queueView.buildSections).mock.calls.length,
  cards: vi.mocked(queueView.cardDetailText).mock.calls.length,
});

beforeEach(() => {
  resetStores(useJobsStore, useSettingsStore, useHistoryStore);
  resetSchedulerForTest();
  giveElementsSize();
  const now = Date.now();
  useJobsStore.getState().setJobs([
    testJob({
      id: RUNNING,
      title: "Running",
      status: "Downloading",
      phase: "Downloading streams",
      statusDetail: "Downloading media streams",
      progress: 10,
      speed: "1.00MiB/s",
      eta: "00:50",
      createdAt: now,
      statusChangedAt: now,
    }),
    ...["Waiting one", "Waiting two"].map((title, i) =>
      testJob({ id: `queued-${i}`, title, status: "Queued", createdAt: now - i - 1 }),
    ),
    testJob({ id: "done-1", title: "Finished", status: "Done", progress: 100, createdAt: 5 }),
  ]);
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("a progress tick", () => {
  it("redraws the running card's bar and texts and nothing else of the screen", async () => {
    show();
    const card = await screen.findByRole("article", { name: "Running" });
    // The list draws two new cards a frame: the count starts once it has drawn them all.
    await waitFor(() => expect(document.querySelector("[data-waiting-card]")).toBeNull());
    vi.clearAllMocks();

    for (const [progress, speed, eta] of [
      [20, "2.00MiB/s", "00:40"],
      [30, "3.00MiB/s", "00:30"],
    ] as const)
      act(() => useJobsStore.getState().updateJob(RUNNING, { progress, speed, eta }));

    expect(drawings()).toEqual({ screen: 0, list: 0, cards: 0 });
    const bar = within(card).getByRole("progressbar", { name: "Download progress" });
    expect(bar).toHaveAttribute("aria-valuenow", "30");
    expect(within(card).getByText("3.00MiB/s")).toBeInTheDocument();
    expect(within(card).getByText("00:30")).toBeInTheDocument();
  });

  // WebKitGTK's display timer starts whenever a text node is edited in place, and keeps
  // ticking for half a second after: texts edited twice a second would keep it running.
  it("puts the running card's changed texts in new nodes instead of editing them in place", async () => {
    show();
    const card = await screen.findByRole("article", { name: "Running" });
    const observer = new MutationObserver(() => {});
    observer.observe(card, { characterData: true, subtree: true });

    act(() =>
      useJobsStore
        .getState()
        .updateJob(RUNNING, { progress: 20, speed: "2.00MiB/s", eta: "00:40" }),
    );

    const edits = observer.takeRecords().filter((record) => record.type === "characterData");
    observer.disconnect();
    expect(edits.map((record) => record.target.textContent)).toEqual([]);
    expect(within(card).getByText("2.00MiB/s")).toBeInTheDocument();
    expect(within(card).getByText("00:40")).toBeInTheDocument();
  });

  it("still redraws the list when a job's status changes", async () => {
    show();
    await screen.findByRole("article", { name: "Running" });
    vi.clearAllMocks();
    act(() => useJobsStore.getState().updateJob(RUNNING, { status: "Done", progress: 100 }));
    expect(drawings().list).toBeGreaterThan(0);
    expect(
      within(screen.getByRole("article", { name: "Running" })).getByTestId("job-status"),
    ).toHaveTextContent("Done");
  });
});

describe("the cards' clock", () => {
  const MINUTE = 60_000;

  it("ticks each minute while shown, rests while hidden and catches up when shown", () => {
    vi.useFakeTimers();
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const turn = (to: DocumentVisibilityState) => {
      visibility = to;
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
    };
    const { result } = renderHook(() => useClock(true));
    const start = result.current;
    act(() => vi.advanceTimersByTime(59_999));
    expect(result.current).toBe(start);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(start + MINUTE);

    turn("hidden");
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5 * MINUTE));
    expect(result.current).toBe(start + MINUTE);

    turn("visible");
    expect(result.current).toBe(start + 6 * MINUTE);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("rests while no card shows a time, and catches up when one comes", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ shown }) => useClock(shown), {
      initialProps: { shown: false },
    });
    const start = result.current;
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(3 * MINUTE));
    expect(result.current).toBe(start);

    rerender({ shown: true });
    expect(result.current).toBe(start + 3 * MINUTE);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("arms no timer on an empty Downloads screen", async () => {
    vi.useFakeTimers();
    show();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    act(() => useJobsStore.getState().setJobs([]));
    await act(async () => vi.advanceTimersByTimeAsync(2 * MINUTE));
    expect(vi.getTimerCount()).toBe(0);
  });
});
