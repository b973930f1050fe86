import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Profiler } from "react";
import { setTransport } from "../core/bridge";
import { useNavigationStore } from "../core/navigation";
import { AUTO_NARROW_BELOW_PX } from "./narrowWindow";
import { Sidebar, downloadsBadge, queueCounts } from "./Sidebar";
import { useAppUpdateStore } from "../desktop/appUpdate";
import { useJobsStore } from "../engine/jobs";
import type { DownloadJob, JobStatus } from "../engine/types";

function jobs(...entries: [JobStatus, number?][]): DownloadJob[] {
  return entries.map(
    ([status, progress], i) => ({ id: `j${i}`, status, progress: progress ?? 0 }) as DownloadJob,
  );
}

beforeEach(() => {
  useNavigationStore.setState({ currentScreen: "downloads", sidebarCollapsed: false });
  useJobsStore.setState({ jobs: [] });
  useAppUpdateStore.setState({ updateAvailable: false, dismissed: false });
  setTransport(async (cmd) => (cmd === "plugin:app|version" ? "0.6.0" : null));
});

afterEach(() => setTransport(null));

describe("queue summary", () => {
  it.each([
    ["one active and two queued", jobs(["Downloading"], ["Queued"], ["Queued"]), 3, "sky"],
    ["two waiting and one failed", jobs(["Queued"], ["Paused"], ["Failed"]), 2, "amber"],
    ["only failed", jobs(["Failed"], ["Failed"]), 2, "red"],
    ["only finished", jobs(["Done"]), 0, "plain"],
    ["nothing", [], 0, "plain"],
  ])("with %s shows %j in %s", (_label, list, count, tone) => {
    expect(downloadsBadge(queueCounts(list))).toMatchObject({ count, tone });
  });

  it("averages the progress of active jobs, counting a non-number as zero", () => {
    const list = jobs(
      ["Downloading", 10],
      ["Post-processing", 20],
      ["Downloading", Number.NaN],
      ["Queued", 90],
    );
    expect(queueCounts(list).meanProgress).toBe(10);
  });
});

describe("sidebar", () => {
  it("switches screens, shows the version and edition, and is narrow on Settings", async () => {
    render(<Sidebar />);
    expect(await screen.findByText("v0.6.0 LITE")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(useNavigationStore.getState().currentScreen).toBe("settings");
    expect(screen.getByRole("navigation")).toHaveAttribute("data-narrow", "true");
    const collapse = screen.getByRole("button", { name: "Expand Sidebar" });
    expect(collapse).toBeDisabled();
    expect(collapse).toHaveAttribute("title", "Settings uses compact navigation");
    expect(screen.queryByText("Quorvex")).not.toBeInTheDocument();
  });

  it("shows the progress card off the Downloads screen only", async () => {
    useJobsStore.setState({ jobs: jobs(["Downloading", 40], ["Queued"]) });
    const { rerender } = render(<Sidebar />);
    await screen.findByText("v0.6.0 LITE");
    expect(screen.queryByTestId("progress-card")).not.toBeInTheDocument();
    act(() => useNavigationStore.setState({ currentScreen: "history" }));
    rerender(<Sidebar />);
    const card = screen.getByTestId("progress-card");
    expect(within(card).getByText("1 active • 1 waiting")).toBeInTheDocument();
    expect(within(card).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "40");
    expect(screen.getByTestId("downloads-count")).toHaveTextContent("2");
  });

  it("does not redraw for progress ticks while the card is hidden", async () => {
    useJobsStore.setState({ jobs: jobs(["Downloading", 40]) });
    let renders = 0;
    render(
      <Profiler id="sidebar" onRender={() => (renders += 1)}>
        <Sidebar />
      </Profiler>,
    );
    await screen.findByText("v0.6.0 LITE");
    const before = renders;
    act(() => useJobsStore.setState({ jobs: jobs(["Downloading", 55]) }));
    expect(renders).toBe(before);
    act(() => useNavigationStore.setState({ currentScreen: "history" }));
    act(() => useJobsStore.setState({ jobs: jobs(["Downloading", 70]) }));
    expect(within(screen.getByTestId("progress-card")).getByRole("progressbar")).toHaveAttribute(
      "aria-valuenow",
      "70",
    );
  });

  it("marks an update on Settings until it is dismissed", async () => {
    useAppUpdateStore.setState({ updateAvailable: true });
    const { rerender } = render(<Sidebar />);
    await screen.findByText("v0.6.0 LITE");
    expect(screen.getByTestId("update-mark")).toHaveTextContent("Update");
    act(() => useAppUpdateStore.getState().dismiss());
    rerender(<Sidebar />);
    expect(screen.queryByTestId("update-mark")).not.toBeInTheDocument();
  });

  it("shows unknown when the version cannot be read", async () => {
    setTransport(async () => {
      throw "plugin:app|version is not available";
    });
    render(<Sidebar />);
    expect(await screen.findByText("vunknown LITE")).toBeInTheDocument();
  });

  describe("in a narrow window", () => {
    // A window whose width the test sets; the media query follows it as the browser's would.
    let width = 1000;
    const listeners = new Set<() => void>();
    const resizeTo = (next: number) => {
      width = next;
      act(() => listeners.forEach((listener) => listener()));
    };

    beforeEach(() => {
      width = 1000;
      listeners.clear();
      vi.stubGlobal("matchMedia", (query: string) => {
        const limit = Number(/max-width:\s*([\d.]+)px/.exec(query)?.[1] ?? Number.NaN);
        return {
          get matches() {
            return width <= limit;
          },
          addEventListener: (_: string, listener: () => void) => listeners.add(listener),
          removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
        };
      });
    });
    afterEach(() => vi.unstubAllGlobals());

    it("narrows by itself below its width and gives the user's choice back above it", async () => {
      render(<Sidebar />);
      await screen.findByText("v0.6.0 LITE");
      const nav = screen.getByRole("navigation");
      expect(nav).toHaveAttribute("data-narrow", "false");

      resizeTo(AUTO_NARROW_BELOW_PX - 1);
      expect(nav).toHaveAttribute("data-narrow", "true");
      const expand = screen.getByRole("button", { name: "Expand Sidebar" });
      expect(expand).toBeDisabled();
      expect(expand).toHaveAttribute("title", "Widen the window to expand the sidebar");
      expect(screen.getByRole("button", { name: "Downloads" })).toHaveAttribute(
        "title",
        "Downloads",
      );

      resizeTo(AUTO_NARROW_BELOW_PX);
      expect(nav).toHaveAttribute("data-narrow", "false");
      await userEvent.click(screen.getByRole("button", { name: "Collapse Sidebar" }));
      expect(nav).toHaveAttribute("data-narrow", "true");
      resizeTo(AUTO_NARROW_BELOW_PX - 200);
      resizeTo(1400);
      // The collapsed choice outlives the narrow spell.
      expect(nav).toHaveAttribute("data-narrow", "true");
      expect(screen.getByRole("button", { name: "Expand Sidebar" })).toBeEnabled();
    });
  });
});
