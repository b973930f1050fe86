import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { resetRootServicesForTest, rootServices } from "../core/services";
import { readRuntimeFlags } from "../core/runtimeFlags";
import { resetStateStorageForTest } from "../core/storage";
import { resetStores } from "../test/stores";
import { installToolMachine, type ToolMachine } from "../test/toolMachine";
import { provideToolRootServices } from "./rootServices";
import { resetSetupPromptForTest } from "./setupPrompt";
import ToolsSetupPrompt from "./ToolsSetupPrompt";
import { setAppModeForTest, useToolsStore } from "./toolsStore";
import { resetTransferForTest } from "./transfer";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let machine: ToolMachine;
let missing: string[];

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetStores(useLogsStore, useToolsStore);
  resetTransferForTest();
  resetSetupPromptForTest();
  machine = installToolMachine({ latest: { "yt-dlp": "2025.01.15", deno: "2.1.4" } });
  missing = [];
  machine.host.on("get_missing_app_managed_tools", () => [...missing]);
  machine.host.on("add_to_user_path", () => "Added to User PATH");
  setAppModeForTest("FULL");
});

afterEach(() => {
  setAppModeForTest(null);
  resetRootServicesForTest();
  machine.dispose();
});

const batch = (...items: [string, boolean, string][]) => ({
  results: items.map(([tool, success, message]) => ({ tool, success, message })),
  summary: items.every(([, success]) => success) ? "done" : "1 succeeded, 1 failed",
  allSucceeded: items.every(([, success]) => success),
});

describe("tools setup prompt", () => {
  it("never opens nor asks the host in the lite edition", async () => {
    setAppModeForTest(null);
    provideToolRootServices();
    const Prompt = rootServices().ToolsSetupPrompt!;
    const { container } = render(<Prompt />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(container).toBeEmptyDOMElement();
    expect(machine.host.callsOf("get_missing_app_managed_tools")).toEqual([]);
  });

  it("offers the missing tools and stays closed on the same set once closed", async () => {
    missing = ["deno"];
    render(<ToolsSetupPrompt />);
    const dialog = await screen.findByRole("dialog", { name: "Full Mode Setup" });
    expect(machine.host.callsOf("get_missing_app_managed_tools")[0]).toEqual({
      toolIds: ["yt-dlp", "ffmpeg", "aria2", "deno"],
    });
    expect(dialog).toHaveTextContent("1 tool need local setup");
    expect(dialog).toHaveTextContent("31MB · Will install v2.1.4");
    expect(within(dialog).getByRole("button", { name: "Install (31MB)" })).toBeEnabled();

    await userEvent.click(within(dialog).getByText("Close", { selector: "button" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    // Another probe with the same answer keeps it closed; a new set opens it again.
    act(() => useToolsStore.getState().updateTool("ffmpeg", { status: "Detected" }));
    await vi.waitFor(() =>
      expect(machine.host.callsOf("get_missing_app_managed_tools")).toHaveLength(2),
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    missing = ["aria2", "deno"];
    act(() => useToolsStore.getState().updateTool("ffmpeg", { status: "Missing" }));
    expect(await screen.findByRole("dialog", { name: "Full Mode Setup" })).toHaveTextContent(
      "2 tools need local setup",
    );
  });

  it("cannot be closed while yt-dlp is missing", async () => {
    missing = ["yt-dlp"];
    useToolsStore.getState().updateTool("yt-dlp", { status: "Detected", usingFallback: true });
    setAppModeForTest("PORTABLE");
    render(<ToolsSetupPrompt />);
    const dialog = await screen.findByRole("dialog", { name: "yt-dlp Required" });
    expect(dialog).toHaveTextContent(
      "App-managed yt-dlp is missing. A system/PATH fallback was found, but Full/Portable mode still requires a local copy. Download again to continue.",
    );
    expect(within(dialog).queryByRole("button", { name: "Close" })).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Download again" })).toBeEnabled();
    await userEvent.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "yt-dlp Required" })).toBeInTheDocument();
  });

  it("installs at once after an edition switch, and only once", async () => {
    machine.host.writeState("runtime-flags.json", '{"fullSwitchAutoInstall": true}');
    missing = ["ffmpeg", "deno"];
    machine.host.on("download_tools", () =>
      batch(["ffmpeg", true, "Installed successfully"], ["deno", true, "Installed successfully"]),
    );
    render(<ToolsSetupPrompt />);
    await vi.waitFor(() => expect(machine.restarts).toBe(1));
    expect(machine.host.callsOf("download_tools")).toEqual([
      { tools: ["ffmpeg", "deno"], channels: null },
    ]);
    expect(machine.host.callsOf("add_to_user_path")).toHaveLength(1);
    expect((await readRuntimeFlags()).fullSwitchAutoInstall).toBe(false);
    expect(screen.getByRole("dialog", { name: "Setting Up Tools" })).toHaveTextContent(
      "Tool sync completed",
    );
  });

  it("shows a partial failure with both groups, retries the run's tools, and restarts past a PATH failure", async () => {
    missing = ["yt-dlp", "ffmpeg"];
    machine.host.on("download_tools", () =>
      batch(
        ["yt-dlp", true, "Installed successfully"],
        ["ffmpeg", false, "Checksum mismatch for ffmpeg"],
      ),
    );
    render(<ToolsSetupPrompt />);
    const start = await screen.findByRole("dialog", { name: "yt-dlp Required" });
    await userEvent.click(within(start).getByRole("button", { name: "Download again" }));

    const failed = await screen.findByRole("alert");
    expect(failed).toHaveTextContent("FFmpeg failed: Checksum mismatch for ffmpeg");
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("region", { name: "Completed" })).toHaveTextContent(
      "yt-dlp: Installed successfully",
    );
    expect(within(dialog).getByRole("region", { name: "Failed" })).toHaveTextContent(
      "FFmpeg: Checksum mismatch for ffmpeg",
    );

    machine.host.on("download_tools", () => batch(["yt-dlp", true, "ok"], ["ffmpeg", true, "ok"]));
    machine.host.on("add_to_user_path", () => {
      throw "Failed to update User PATH: read-only";
    });
    await userEvent.click(within(dialog).getByRole("button", { name: "Retry Install" }));
    await vi.waitFor(() => expect(machine.restarts).toBe(1));
    expect(machine.host.callsOf("download_tools")[1]).toEqual({
      tools: ["yt-dlp", "ffmpeg"],
      channels: null,
    });
    expect(useLogsStore.getState().logs.map((entry) => entry.message)).toContain(
      "Failed to add tools to PATH: Failed to update User PATH: read-only",
    );
  });
});
