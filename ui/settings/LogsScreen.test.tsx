import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { toast } from "sonner";
import { installGestureClipboard } from "../test/clipboard";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { testJob } from "../test/jobs";
import { giveElementsSize } from "../test/layout";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetStores } from "../test/stores";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore, type LogEntry } from "../core/logs";
import { resetStateStorageForTest } from "../core/storage";
import { useJobsStore } from "../engine/jobs";
import LogsScreen from "./LogsScreen";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
MotionGlobalConfig.skipAnimations = true;

let host: FakeHost;
let clipboard: ReturnType<typeof vi.fn>;

const T = "2026-03-29T10:00:00.000Z";
let counter = 0;
function line(fields: Partial<LogEntry> & Pick<LogEntry, "level" | "message">): LogEntry {
  counter += 1;
  return { id: `e${counter}`, timestamp: T, ...fields };
}

function showLog(logs: LogEntry[]) {
  useLogsStore.setState({ logs, loadStatus: "ready" });
}

const logMessages = () => useLogsStore.getState().logs.map((e) => `${e.level}: ${e.message}`);
const jobSelect = () => screen.getByRole("combobox", { name: "Job" });
const button = (name: string | RegExp) => screen.getByRole("button", { name });

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetStores(useLogsStore, useJobsStore);
  host = installFakeHost();
  giveElementsSize();
  Element.prototype.scrollTo = vi.fn();
  clipboard = vi.fn(async () => undefined);
  Object.defineProperty(navigator, "clipboard", {
    value: { writeText: clipboard },
    configurable: true,
  });
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
});

afterEach(() => {
  host.dispose();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("job filter", () => {
  it("opens on the job the Downloads screen asked for, even while others run", async () => {
    useJobsStore.setState({
      jobs: [
        testJob({ id: "run", status: "Downloading", title: "Running one" }),
        testJob({ id: "done", status: "Done", title: "Finished one" }),
      ],
    });
    showLog([
      line({ level: "info", message: "from run", jobId: "run" }),
      line({ level: "info", message: "from done", jobId: "done" }),
    ]);
    useLogsStore.getState().setActiveJobId("done");
    render(<LogsScreen />);
    expect(jobSelect()).toHaveTextContent("Finished one");
    await waitFor(() => expect(useLogsStore.getState().activeJobId).toBeUndefined());
    expect(await screen.findByText("from done")).toBeInTheDocument();
    expect(screen.queryByText("from run")).not.toBeInTheDocument();
  });

  it("shows the running jobs first and everything once the last one finishes", async () => {
    useJobsStore.setState({ jobs: [testJob({ id: "run", status: "Downloading" })] });
    showLog([line({ level: "info", message: "idle line" })]);
    render(<LogsScreen />);
    expect(jobSelect()).toHaveTextContent("Active Only (1)");
    expect(screen.getByText("No output found")).toBeInTheDocument();
    act(() => useJobsStore.getState().updateJob("run", { status: "Done" }));
    expect(jobSelect()).toHaveTextContent("All Jobs");
    expect(await screen.findByText("idle line")).toBeInTheDocument();
  });
});

// A job's title is what the page named it; one that names a link that signs in (the link itself,
// a page titled with it) labels the job's lines and its choice without the sign-ins.
describe("a job titled with a link that signs in", () => {
  it.each(SECRET_LINK_CASES)("%s", async (_form, link, shown) => {
    useJobsStore.setState({ jobs: [testJob({ id: "j", status: "Failed", title: link })] });
    showLog([line({ level: "error", message: "HTTP Error 404", jobId: "j" })]);
    useLogsStore.getState().setActiveJobId("j");
    render(<LogsScreen />);
    expect(jobSelect()).toHaveTextContent(shown);
    expect(await screen.findByTitle(shown)).toHaveTextContent(shown);
    expect(document.body.innerHTML).not.toContain("hunter");
  });
});

describe("saving and copying", () => {
  beforeEach(() => {
    showLog([
      line({ level: "info", message: "first", timestamp: T }),
      line({ level: "error", message: "broken", timestamp: T }),
    ]);
  });

  it("saves the shown lines under a stamped name", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 2, 9, 5, 3));
    host.on("plugin:dialog|save", () => "/home/me/out.txt");
    host.on("write_text_file", () => null);
    render(<LogsScreen />);
    fireEvent.click(button("ERROR"));
    fireEvent.click(button("Save shown logs"));
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Saved shown logs", { description: "1 line" }),
    );
    expect(host.callsOf("plugin:dialog|save")[0]).toMatchObject({
      defaultPath: "Quorvex-logs-2026-03-02_09-05-03.txt",
      filters: [{ name: "Text", extensions: ["txt"] }],
    });
    expect(host.callsOf("write_text_file")).toEqual([
      { path: "/home/me/out.txt", contents: `[${T}] [ERROR] broken` },
    ]);
  });

  it.each([
    ["the save dialog", "plugin:dialog|save", "No display to show a dialog on"],
    ["the write", "write_text_file", "Failed to write file: Permission denied (os error 13)"],
  ])("ends a failure of %s in a log entry and an error toast", async (_case, cmd, text) => {
    host.on("plugin:dialog|save", () => "/read-only/logs.txt");
    host.on(cmd, () => {
      throw text;
    });
    render(<LogsScreen />);
    fireEvent.click(button("Save shown logs"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(`Export failed: ${text}`));
    expect(logMessages()).toContain(`error: Logs export failed: ${text}`);
    expect(button("Save shown logs")).toBeEnabled();
  });

  it("copies the shown lines and says how many", async () => {
    render(<LogsScreen />);
    fireEvent.change(screen.getByLabelText("Filter logs"), { target: { value: "FIRST" } });
    const copy = await screen.findByRole("button", { name: "Copy shown logs (1)" });
    fireEvent.click(copy);
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Shown logs copied", {
        description: "1 line from the current filters.",
      }),
    );
    expect(clipboard).toHaveBeenCalledWith(`[${T}] [INFO] first`);
    fireEvent.keyDown(screen.getByLabelText("Filter logs"), { key: "Escape" });
    expect(await screen.findByRole("button", { name: "Copy shown logs (2)" })).toBeInTheDocument();
  });

  it("logs a failed clipboard write and names what could not be copied", async () => {
    clipboard.mockRejectedValue(new Error("Document is not focused"));
    render(<LogsScreen />);
    fireEvent.click(button(/^Copy shown logs/));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Could not copy shown logs"));
    expect(logMessages()).toContain("error: Shown logs copy failed: Document is not focused");
  });

  it("copies the support info with the click that asked for it", async () => {
    host.on("plugin:app|version", () => "0.6.0");
    host.on("plugin:os|platform", () => "linux");
    host.on("plugin:os|version", () => "6.1.0");
    host.on("plugin:os|arch", () => "x86_64");
    const clipboard = installGestureClipboard();
    render(<LogsScreen />);
    // What the screen reads of the host when it opens has arrived long before a user clicks.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    clipboard.click(button("Copy support info"));
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Support info copied", {
        description: "Paste it into a GitHub issue if you need help.",
      }),
    );
    expect(clipboard.written).toHaveLength(1);
    expect(clipboard.written[0]).toMatch(/^Quorvex support info\nVersion: 0\.6\.0\n/);
    expect(clipboard.written[0]).toContain("\nOS: Linux 6.1.0 x64\n");
  });

  it("logs a failed support info copy", async () => {
    host.on("plugin:app|version", () => "0.6.0");
    clipboard.mockRejectedValue(new Error("Document is not focused"));
    render(<LogsScreen />);
    fireEvent.click(button("Copy support info"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Could not copy support info"));
    expect(logMessages()).toContain("error: Copy support info failed: Document is not focused");
  });

  it("clears the log and its file", async () => {
    render(<LogsScreen />);
    fireEvent.click(button("Clear"));
    expect(useLogsStore.getState().logs).toEqual([]);
    expect(toast.success).toHaveBeenCalledWith("Logs cleared");
    await waitFor(() => expect(host.readState("logs.json")).toBe("[]"));
  });
});

describe("job errors", () => {
  beforeEach(() => {
    useJobsStore.setState({ jobs: [testJob({ id: "bad", status: "Failed", title: "Bad" })] });
    useLogsStore.getState().setActiveJobId("bad");
  });

  it("copies a failed job's error lines even when the search hides them", async () => {
    showLog([
      line({ level: "info", message: "started", jobId: "bad" }),
      line({ level: "error", message: "HTTP Error 403", jobId: "bad" }),
      line({ level: "error", message: "other job", jobId: "else" }),
    ]);
    render(<LogsScreen />);
    fireEvent.change(screen.getByLabelText("Filter logs"), { target: { value: "started" } });
    fireEvent.click(button("Copy job errors"));
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Job errors copied", {
        description: "1 line from the selected failed job.",
      }),
    );
    expect(clipboard).toHaveBeenCalledWith(`[${T}] [ERROR] [job:bad] HTTP Error 403`);
  });

  it("says so when the failed job has no error line", async () => {
    showLog([line({ level: "info", message: "started", jobId: "bad" })]);
    render(<LogsScreen />);
    fireEvent.click(button("Copy job errors"));
    expect(toast.info).toHaveBeenCalledWith("No error lines found for this job");
    expect(clipboard).not.toHaveBeenCalled();
  });
});

describe("console", () => {
  it("offers to retry when the log could not be loaded", async () => {
    useLogsStore.setState({ loadStatus: "error" });
    render(<LogsScreen />);
    expect(screen.getByText("Failed to load logs")).toBeInTheDocument();
    expect(button("Save support ZIP")).toBeDisabled();
    host.writeState("logs.json", JSON.stringify([line({ level: "warn", message: "kept" })]));
    fireEvent.click(button("Retry Connection"));
    expect(await screen.findByText("kept")).toBeInTheDocument();
  });

  it("stops following new lines when scrolled up and follows again at the bottom", async () => {
    showLog([line({ level: "info", message: "one" })]);
    render(<LogsScreen />);
    const list = await screen.findByTestId("log-list");
    const scrollTo = (top: number) => {
      Object.defineProperty(list, "scrollHeight", { value: 5000, configurable: true });
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
    scrollTo(5000 - 2000 - 150);
    expect(button("Auto-scroll Off")).toBeInTheDocument();
    scrollTo(5000 - 2000 - 50);
    expect(button("Auto-scroll On")).toBeInTheDocument();
  });

  it("shortens a megabyte-long message on screen but keeps it whole in what it saves", async () => {
    const long = "x".repeat(1_000_000);
    showLog([line({ level: "info", message: long })]);
    render(<LogsScreen />);
    expect(await screen.findByText(/998000 more characters/)).toBeInTheDocument();
    fireEvent.click(button(/^Copy shown logs/));
    await waitFor(() => expect(clipboard).toHaveBeenCalled());
    expect(String(clipboard.mock.calls[0][0])).toHaveLength(`[${T}] [INFO] `.length + long.length);
  });

  it("counts lines, errors and warnings in its chips", () => {
    showLog([
      line({
        level: "warn",
        message: "Could not read logs.json; it was moved to logs.json.unreadable-x",
      }),
      line({ level: "error", message: "e" }),
      line({ level: "debug", message: "d" }),
    ]);
    render(<LogsScreen />);
    const chips = within(screen.getByLabelText("Log counts"));
    // A chip's own text is its label; the count stands beside it.
    expect(chips.getByText("errors")).toHaveTextContent("1errors");
    expect(chips.getByText("warnings")).toHaveTextContent("1warnings");
    expect(chips.getByText("lines")).toHaveTextContent("3lines");
    expect(chips.getByText("Showing all logs")).toBeInTheDocument();
    fireEvent.click(button("WARN"));
    expect(chips.getByText("Showing 1 line of 3 lines")).toBeInTheDocument();
  });
});
