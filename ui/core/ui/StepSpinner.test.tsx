import { act, render, screen } from "@testing-library/react";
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
    act(() => vi.advanceTimersByTime(125 * 3));
    for (const label of ["First", "Second"]) {
      expect(screen.getByLabelText(label).style.transform).toBe("rotate(135deg)");
    }
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
