import { act, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { ToastHost } from "./chrome";

beforeEach(() =>
  vi.stubGlobal("matchMedia", () => ({
    matches: false,
    addEventListener: () => {},
    removeEventListener: () => {},
  })),
);
afterEach(() => vi.unstubAllGlobals());

describe("toast host", () => {
  it.each([
    ["error", () => toast.error("Export failed: disk full"), "text-destructive"],
    ["success", () => toast.success("Saved support ZIP"), "text-emerald-600"],
  ])("gives the %s icon its own colour", async (_kind, raise, colour) => {
    render(<ToastHost />);
    act(() => void raise());
    const item = (await screen.findByRole("listitem")) as HTMLElement;
    expect(item.querySelector("[data-icon] svg")).toHaveClass(colour);
    act(() => void toast.dismiss());
  });
});
