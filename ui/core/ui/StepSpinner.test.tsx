import { act, render, screen } from "@testing-library/react";
import { ProgressBar } from "./ProgressBar";
import { StepSpinner } from "./StepSpinner";

describe("stepped spinner", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("turns every spinner shown by one eighth each step, and stops its timer once none is left", () => {
    const { unmount } = render(
      <>
        <StepSpinner label="First" />
        <StepSpinner label="Second" />
      </>,
    );
    expect(vi.getTimerCount()).toBe(1);
    // The spinners share one step, which earlier spinners have turned already: what counts is
    // how far these turn from their first step on.
    const degrees = (label: string) =>
      Number(/^rotate\((\d+)deg\)$/.exec(screen.getByLabelText(label).style.transform)?.[1]);
    act(() => vi.advanceTimersByTime(125));
    const first = degrees("First");
    expect(first % 45).toBe(0);
    act(() => vi.advanceTimersByTime(125 * 3));
    for (const label of ["First", "Second"]) expect(degrees(label)).toBe((first + 135) % 360);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
  it("turns only with a bar while it moves twice a second, and by itself once the bar rests", () => {
    const card = (progress: number) => (
      <>
        <StepSpinner label="Loading thumbnail" />
        <ProgressBar value={progress} label="Download progress" />
      </>
    );
    const { rerender } = render(card(1));
    const spinner = screen.getByLabelText("Loading thumbnail");
    const angle = () => spinner.style.transform;
    for (let progress = 2; progress <= 9; progress += 1) {
      const before = angle();
      rerender(card(progress));
      // The step comes with the bar's move, in the frame drawn for it ...
      expect(angle()).not.toBe(before);
      const moved = angle();
      act(() => vi.advanceTimersByTime(499));
      // ... and none in between.
      expect(angle()).toBe(moved);
    }
    const resting = angle();
    act(() => vi.advanceTimersByTime(600 + 125 * 3));
    expect(angle()).not.toBe(resting);
  });
});
