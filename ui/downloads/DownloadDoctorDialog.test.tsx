import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { toast } from "sonner";
import { setTransport } from "../core/bridge";
import { setDesktopShellForTest } from "../core/commands";
import { useNavigationStore } from "../core/navigation";
import { DownloadDoctorDialog, type LinkCheckOutcome } from "./DownloadDoctorDialog";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const LINK = "https://www.site.example/watch?v=private-id";
let opened: string[];
let openFails: boolean;
let copied: string[];

function Harness(props: {
  failureText: string;
  onRetry?: () => void;
  checkLink?: (link: string) => Promise<LinkCheckOutcome>;
}) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>Reopen</button>
      <DownloadDoctorDialog
        open={open}
        onOpenChange={setOpen}
        mediaTitle="A talk"
        link={LINK}
        failureText={props.failureText}
        onRetry={props.onRetry}
        checkLink={props.checkLink ?? (async () => ({ ok: true, message: "fine" }))}
      />
    </>
  );
}

beforeEach(() => {
  opened = [];
  copied = [];
  openFails = false;
  useNavigationStore.setState({ currentScreen: "downloads" });
  setDesktopShellForTest(true);
  setTransport(async (cmd, args) => {
    if (cmd === "plugin:app|version") return "0.6.0";
    if (cmd === "plugin:os|platform") return "linux";
    if (cmd === "plugin:os|version") return "6.1.0";
    if (cmd === "plugin:os|arch") return "x86_64";
    if (cmd === "plugin:path|resolve_directory") return "/home/me";
    if (cmd === "plugin:opener|open_url") {
      if (openFails) throw "No program opens this address";
      opened.push(String(args.url));
      return null;
    }
    throw `Command ${cmd} not found`;
  });
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text: string) => void copied.push(text) },
  });
  vi.mocked(toast.success).mockClear();
});

afterEach(() => {
  setTransport(null);
  setDesktopShellForTest(null);
});

describe("DownloadDoctorDialog", () => {
  it("names the problem and retries the job through its action", async () => {
    const onRetry = vi.fn();
    render(<Harness failureText="HTTP Error 429: Too Many Requests" onRetry={onRetry} />);
    expect(screen.getByText("The site is blocking this request")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Quorvex checks for safe fixes first. It will never send your link or sign-in file without your permission.",
      ),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Retry now" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Fix this download")).not.toBeInTheDocument();
  });

  it.each([
    ["Requested format is not available", "Open Tools", "tools"],
    ["No space left on device", "Open download settings", "settings"],
    ["HTTP Error 429", "Retry now", "downloads"],
  ])("for %s, %s leads to %s and closes", async (failure, label, target) => {
    render(<Harness failureText={failure} />);
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(useNavigationStore.getState().currentScreen).toBe(target);
    expect(screen.queryByText("Fix this download")).not.toBeInTheDocument();
  });

  it("checks the link again, judges by that answer, and forgets it when closed", async () => {
    let answer!: (outcome: LinkCheckOutcome) => void;
    const checkLink = vi.fn(() => new Promise<LinkCheckOutcome>((resolve) => (answer = resolve)));
    render(<Harness failureText="something odd" checkLink={checkLink} />);
    expect(screen.getByText("Quorvex could not safely fix this")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Check link again" }));
    expect(checkLink).toHaveBeenCalledWith(LINK);
    expect(screen.getByRole("button", { name: "Checking link…" })).toBeDisabled();
    await act(async () =>
      answer({ ok: false, message: "Network error while contacting the site." }),
    );
    expect(screen.getByText("Quorvex could not reach the site")).toBeInTheDocument();
    expect(
      screen.getByText("Latest safe check: Network error while contacting the site."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Check link again" })).toBeEnabled();

    await userEvent.click(screen.getAllByRole("button", { name: "Close" })[0]);
    await userEvent.click(screen.getByRole("button", { name: "Reopen" }));
    expect(screen.getByText("Quorvex could not safely fix this")).toBeInTheDocument();
    expect(screen.queryByText(/Latest safe check/)).not.toBeInTheDocument();
  });

  it("copies a report without the link unless it is ticked in", async () => {
    render(<Harness failureText={`ERROR: 403 for ${LINK}`} />);
    await screen.findByText("Fix this download");
    await act(async () => undefined);
    await userEvent.click(screen.getByRole("button", { name: "Copy report" }));
    expect(copied[0]).toContain("- Quorvex: 0.6.0\n- OS: Linux 6.1.0 x64\n- Site: site.example");
    expect(copied[0]).toContain("- Link: not included");
    expect(copied[0]).toContain("ERROR: 403 for [link removed]");
    expect(copied[0]).not.toContain("private-id");
    expect(toast.success).toHaveBeenCalledWith("Report copied");

    await userEvent.click(
      screen.getByRole("checkbox", { name: "Include this link in the report" }),
    );
    await userEvent.click(screen.getByRole("button", { name: "Copy report" }));
    expect(copied[1]).toContain(`- Link: ${LINK}`);
  });

  it("opens the report as a new issue, and copies it when that fails", async () => {
    render(<Harness failureText="odd" />);
    await userEvent.click(screen.getByRole("button", { name: "Open GitHub report" }));
    const url = new URL(opened[0]);
    expect(url.pathname.endsWith("/issues/new")).toBe(true);
    expect(url.searchParams.get("title")).toBe("Download problem: A talk");
    expect(url.searchParams.get("body")).toContain("- Link: not included");

    openFails = true;
    await userEvent.click(screen.getByRole("button", { name: "Open GitHub report" }));
    expect(copied).toHaveLength(1);
    expect(toast.success).toHaveBeenCalledWith("Report copied — paste it into a GitHub issue");
  });
});
