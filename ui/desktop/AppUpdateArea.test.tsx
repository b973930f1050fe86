import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { emitForTest } from "../core/bridge";
import { resetShellProcessesForTest } from "../core/shell";
import { resetAppPathsForTest, setDesktopShellForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { useJobsStore } from "../engine/jobs";
import type { DownloadJob, JobStatus } from "../engine/types";
import { resetStores } from "../test/stores";
import { AppUpdateArea } from "./AppUpdateArea";
import { clearAppUpdate, useAppUpdateStore } from "./appUpdate";
import { defaultInstallContext } from "./installContext";
import { setTakeoverTimeoutForTest } from "./updateCheck";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const DEB = "Quorvex-Lite-v0.7.0-linux-x64.deb";
const APPIMAGE = "Quorvex-Lite-v0.7.0-linux-x64.AppImage";
const RELEASE_PAGE = "https://github.com/tivon/quorvex/releases/tag/v0.7.0";

let host: FakeHost;
let installerType: string;
let assets: string[];

function publish(tag: string, names: string[]) {
  const body = {
    tag_name: tag,
    html_url: RELEASE_PAGE,
    assets: names.map((name) => ({ name, browser_download_url: `https://dl.test/${name}` })),
  };
  vi.stubGlobal("fetch", async () => new Response(JSON.stringify(body), { status: 200 }));
}

function jobs(...statuses: JobStatus[]) {
  useJobsStore.setState({
    jobs: statuses.map((status, i) => ({ id: `j${i}`, status }) as DownloadJob),
  });
}

const calls = (cmd: string) => host.callsOf(cmd);

beforeEach(() => {
  resetAppPathsForTest();
  setDesktopShellForTest(true);
  host = installFakeHost();
  installerType = "deb";
  assets = [DEB, "sha256sums.txt"];
  host.on("get_install_context", () => ({ ...defaultInstallContext, installerType }));
  host.on("plugin:path|join", (args) => (args.paths as string[]).join("/"));
  host.on("download_and_verify_app_update", (args) => args.dest);
  host.on("plugin:opener|open_path", () => null);
  host.on("plugin:path|dirname", (args) => String(args.path).replace(/\/[^/]*$/, ""));
  host.on("plugin:process|exit", () => null);
  host.on("plugin:opener|open_url", () => null);
  host.on("is_main_window_visible", () => true);
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  clearAppUpdate();
  useAppUpdateStore.setState({ installContext: null });
  resetStores(useJobsStore, useLogsStore);
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
  publish("v0.7.0", assets);
});

afterEach(async () => {
  setTakeoverTimeoutForTest(null);
  await resetShellProcessesForTest();
  host.dispose();
  setDesktopShellForTest(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function checkNow(versionText = "0.6.0") {
  render(<AppUpdateArea versionText={versionText} />);
  await userEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
}

async function downloadVerified() {
  await checkNow();
  await userEvent.click(await screen.findByRole("button", { name: "Download Update" }));
  await screen.findByText("Update ready. SHA-256 checksum verified.");
}

describe("update area", () => {
  it("checks, downloads the verified file into the updates folder, and installs it and closes", async () => {
    await checkNow();
    expect(await screen.findByText("Update available — v0.7.0")).toBeInTheDocument();
    expect(screen.getByText(`You're on v0.6.0. Preferred package: ${DEB}`)).toBeInTheDocument();
    expect(
      screen.getByText("Package checksum will be verified before install."),
    ).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Download Update" }));
    await screen.findByText("Update ready. SHA-256 checksum verified.");
    const dest = `${host.root}/updates/${DEB}`;
    expect(calls("download_and_verify_app_update")).toEqual([
      {
        url: `https://dl.test/${DEB}`,
        dest,
        checksumUrl: "https://dl.test/sha256sums.txt",
        assetName: DEB,
      },
    ]);
    expect(toast.success).toHaveBeenCalledWith(
      "Quorvex update ready",
      expect.objectContaining({
        description: "The verified installer has been downloaded and is ready to run.",
      }),
    );
    expect(screen.getByText("Update ready to install")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Install Update" }));
    expect(await screen.findByText("Install update now?")).toBeInTheDocument();
    expect(
      screen.getByText("Quorvex will close before launching the verified DEB package."),
    ).toBeInTheDocument();
    expect(screen.getByText("Jobs active: 0")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Install and Close" }));
    await vi.waitFor(() => expect(calls("plugin:process|exit")).toEqual([{ code: 0 }]));
    expect(calls("plugin:opener|open_path")).toEqual([{ path: dest }]);
    expect(host.calls.map((call) => call.cmd).slice(-2)).toEqual([
      "plugin:opener|open_path",
      "plugin:process|exit",
    ]);
  });

  it("stays open and offers the verified file's folder when no program opens the package", async () => {
    host.on("plugin:opener|open_path", () => {
      throw "No program is set up to open Debian package files";
    });
    host.on("plugin:opener|reveal_item_in_dir", () => null);
    await downloadVerified();
    await userEvent.click(screen.getByRole("button", { name: "Install Update" }));
    await userEvent.click(await screen.findByRole("button", { name: "Install and Close" }));
    const text = "Failed to start installer: No program is set up to open Debian package files";
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(text, expect.objectContaining({})),
    );
    expect(calls("plugin:process|exit")).toEqual([]);
    // Asked once, for the file itself: nothing else was opened behind the user's back.
    expect(calls("plugin:opener|open_path")).toEqual([{ path: `${host.root}/updates/${DEB}` }]);
    expect(screen.getByRole("button", { name: "Install Update" })).toBeEnabled();

    const action = vi.mocked(toast.error).mock.calls.find(([title]) => title === text)?.[1] as {
      action: { label: string; onClick: () => void };
    };
    expect(action.action.label).toBe("Show in folder");
    action.action.onClick();
    await vi.waitFor(() =>
      expect(calls("plugin:opener|reveal_item_in_dir")).toEqual([
        { path: `${host.root}/updates/${DEB}` },
      ]),
    );
  });

  it("saves an AppImage under the name the shell may run, and leaves the exit to its takeover", async () => {
    installerType = "appimage";
    publish("v0.7.0", [APPIMAGE, "sha256sums.txt"]);
    host.on("plugin:shell|spawn", () => 4242);
    host.on("plugin:shell|kill", () => null);
    await checkNow();
    await userEvent.click(await screen.findByRole("button", { name: "Download Update" }));
    await screen.findByText("Update ready. SHA-256 checksum verified.");
    expect(calls("download_and_verify_app_update")).toEqual([
      expect.objectContaining({
        dest: `${host.root}/updates/Quorvex-update.AppImage`,
        assetName: APPIMAGE,
      }),
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Install Update" }));
    expect(
      await screen.findByText("Quorvex will close before launching the verified AppImage package."),
    ).toBeInTheDocument();
    setTakeoverTimeoutForTest(300);
    await userEvent.click(screen.getByRole("button", { name: "Install and Close" }));
    await vi.waitFor(() =>
      expect(calls("plugin:shell|spawn")).toEqual([
        expect.objectContaining({ program: "app-update", args: ["--gapplication-replace"] }),
      ]),
    );
    // The new version ends this one when it takes the application's name; the page never ends
    // it by itself. Here it never comes, so the update is called off and the new one stopped.
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        "Failed to start installer: The new version did not take over within 0.3 seconds",
        expect.objectContaining({ action: expect.objectContaining({ label: "Show in folder" }) }),
      ),
    );
    expect(calls("plugin:shell|kill")).toEqual([{ pid: 4242 }]);
    expect(calls("plugin:process|exit")).toEqual([]);
    expect(calls("plugin:opener|open_path")).toEqual([]);
  });

  it("stays open and says why when the new version ends at once", async () => {
    installerType = "appimage";
    publish("v0.7.0", [APPIMAGE, "sha256sums.txt"]);
    host.on("plugin:shell|spawn", (args) => {
      const channel = args.channel;
      setTimeout(() => {
        for (const data of ["dlopen(): error loading libfuse.so.2\n", "\n"])
          emitForTest("shell-process", { channel, pid: 4242, event: "stderr", data });
        emitForTest("shell-process", { channel, pid: 4242, event: "close", code: 1, signal: null });
      }, 20);
      return 4242;
    });
    await downloadVerified();
    await userEvent.click(screen.getByRole("button", { name: "Install Update" }));
    await userEvent.click(await screen.findByRole("button", { name: "Install and Close" }));
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        "Failed to start installer: The new version ended before it started (exit code 1): dlopen(): error loading libfuse.so.2",
        expect.objectContaining({ action: expect.objectContaining({ label: "Show in folder" }) }),
      ),
    );
    expect(calls("plugin:process|exit")).toEqual([]);
    expect(screen.getByRole("button", { name: "Install Update" })).toBeEnabled();
  });

  it("stays open and says why when the new version cannot be started", async () => {
    installerType = "appimage";
    publish("v0.7.0", [APPIMAGE, "sha256sums.txt"]);
    host.on("plugin:shell|spawn", () => {
      throw "Failed to spawn app-update: Permission denied";
    });
    await downloadVerified();
    await userEvent.click(screen.getByRole("button", { name: "Install Update" }));
    await userEvent.click(await screen.findByRole("button", { name: "Install and Close" }));
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        "Failed to start installer: Failed to spawn app-update: Permission denied",
        expect.objectContaining({}),
      ),
    );
    expect(calls("plugin:process|exit")).toEqual([]);
    expect(useLogsStore.getState().logs.at(-1)).toMatchObject({ level: "error" });
  });

  it.each([
    [["Downloading", "Post-processing", "Queued"] as JobStatus[], "2 active jobs still running."],
    [["Downloading", "Done"] as JobStatus[], "1 active job still running."],
  ])("with jobs %j holds the installation back: %s", async (statuses, text) => {
    await downloadVerified();
    act(() => jobs(...statuses));
    expect(
      await screen.findByText("Finish active downloads before installing"),
    ).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Install Update" })).toBeDisabled();
  });

  it("reports a failed verification and offers the download again", async () => {
    host.on("download_and_verify_app_update", () => {
      throw `Checksum mismatch for ${DEB} (expected aa, got bb)`;
    });
    await checkNow();
    await userEvent.click(await screen.findByRole("button", { name: "Download Update" }));
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        `Verified update failed: Checksum mismatch for ${DEB} (expected aa, got bb)`,
      ),
    );
    expect(screen.getByRole("button", { name: "Download Update" })).toBeEnabled();
    expect(screen.queryByText("Update ready to install")).toBeNull();
  });

  it.each([
    ["a portable copy", "portable", [DEB, "sha256sums.txt"], "Open Release Page"],
    ["a release without a checksum list", "deb", [DEB], "View Release"],
    ["an installation of unknown kind", "unknown", [DEB, "sha256sums.txt"], "View Release"],
  ])("sends %s to the release page", async (_name, type, names, label) => {
    installerType = type;
    publish("v0.7.0", names);
    await checkNow();
    await userEvent.click(await screen.findByRole("button", { name: label }));
    expect(calls("plugin:opener|open_url")).toEqual([{ url: RELEASE_PAGE }]);
    expect(calls("download_and_verify_app_update")).toEqual([]);
  });

  it("forgets a downloaded file when a new check finds another version", async () => {
    await downloadVerified();
    publish("v0.8.0", ["Quorvex-Lite-v0.8.0-linux-x64.deb", "sha256sums.txt"]);
    await userEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    expect(await screen.findByText("Update available — v0.8.0")).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "Download Update" })).toBeEnabled();
    expect(screen.queryByText("Update ready to install")).toBeNull();
  });

  it("shows what a background check found without a press", async () => {
    useAppUpdateStore.getState().setUpdate({
      version: "0.7.0",
      releaseUrl: null,
      downloadUrl: `https://dl.test/${DEB}`,
      assetName: DEB,
      checksumUrl: "https://dl.test/sha256sums.txt",
    });
    render(<AppUpdateArea versionText="0.6.0" />);
    expect(await screen.findByText("Update available — v0.7.0")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Download Update" })).toBeEnabled();
  });

  it("reads up to date when the release is not newer", async () => {
    publish("v0.5.0", []);
    await checkNow();
    expect(await screen.findByText("You're up to date!")).toBeInTheDocument();
    expect(screen.getByText("Quorvex v0.6.0 is the latest version.")).toBeInTheDocument();
  });

  it("takes over the update the store recorded from a check made before the version was known", async () => {
    await checkNow("...");
    expect(useAppUpdateStore.getState().updateAvailable).toBe(true);
    expect(await screen.findByText("Update available — v0.7.0")).toBeInTheDocument();
  });

  it("shows the error panel when the release cannot be fetched", async () => {
    vi.stubGlobal("fetch", async () => new Response("", { status: 503 }));
    await checkNow();
    expect(await screen.findByText("Couldn't check for updates")).toBeInTheDocument();
    expect(screen.getByText("Check your internet connection and try again.")).toBeInTheDocument();
  });
});
