import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { AnimatePresence } from "motion/react";
import { toast } from "sonner";
import { PageTransition, QuickPanelTransition, ToastHost } from "./chrome";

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

describe("screen transition", () => {
  // WebKit paints the whole screen through an offscreen buffer while any filter is set, even a
  // blur of 0 px, so every scroll frame of a settled screen paid for it.
  it("leaves no filter on a screen once it has entered", async () => {
    render(
      <AnimatePresence>
        <PageTransition key="screen">
          <p>Screen</p>
        </PageTransition>
      </AnimatePresence>,
    );
    const frame = screen.getByText("Screen").parentElement!;
    await waitFor(() => expect(frame.style.opacity).toBe("1"));
    await waitFor(() => expect(frame.style.filter).toBe("none"));
  });

  it("still blurs a settled screen as it leaves", async () => {
    const shown = (name: string) => (
      <AnimatePresence>
        <PageTransition key={name}>
          <p>{name}</p>
        </PageTransition>
      </AnimatePresence>
    );
    const { rerender } = render(shown("First"));
    const frame = screen.getByText("First").parentElement!;
    await waitFor(() => expect(frame.style.filter).toBe("none"));
    const seen = new Set<string>();
    new MutationObserver(() => seen.add(frame.style.filter)).observe(frame, {
      attributeFilter: ["style"],
    });
    rerender(shown("Second"));
    await waitFor(() => expect(screen.queryByText("First")).toBeNull());
    expect([...seen]).toContain("blur(4px)");
  });
});

// A quick back-and-forth between screens leaves the screens it passed still on their way out, on
// screen where the current one's controls are: a click or a key there must reach the current one.
describe.each([
  ["screen", PageTransition],
  ["quick panel", QuickPanelTransition],
])("a %s that is leaving", (_kind, Frame) => {
  const shown = (name: string) => (
    <AnimatePresence mode="popLayout">
      <Frame key={name}>
        <input aria-label={name} />
      </Frame>
    </AnimatePresence>
  );

  it("takes no input and keeps no focus until it is gone, and takes input again when it comes back", async () => {
    const { rerender } = render(shown("First"));
    const first = screen.getByLabelText("First");
    first.focus();
    rerender(shown("Second"));
    expect(first.parentElement).toHaveAttribute("inert");
    expect(document.activeElement).not.toBe(first);
    expect(screen.getByLabelText("Second").parentElement).not.toHaveAttribute("inert");

    rerender(shown("First"));
    expect(screen.getByLabelText("First").parentElement).not.toHaveAttribute("inert");
    await waitFor(() => expect(screen.queryByLabelText("Second")).toBeNull());
    expect(screen.getByLabelText("First").parentElement).not.toHaveAttribute("inert");
  });

  it("hands the focus it held to the one that came in, whose inside the next Tab reaches", async () => {
    const frameTurn = () => act(() => new Promise((done) => requestAnimationFrame(done)));
    const { rerender } = render(shown("First"));
    await frameTurn();
    expect(document.activeElement).toBe(document.body);
    screen.getByLabelText("First").focus();
    rerender(shown("Second"));
    await frameTurn();
    const second = screen.getByLabelText("Second");
    expect(document.activeElement).toBe(second.parentElement);
    await userEvent.tab();
    expect(second).toHaveFocus();

    // One left without the focus hands nothing over.
    second.blur();
    rerender(shown("Third"));
    await frameTurn();
    expect(document.activeElement).toBe(document.body);
  });
});
