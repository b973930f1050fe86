import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { setTransport } from "../core/bridge";
import { useNavigationStore } from "../core/navigation";
import { useSettingsStore, type Settings } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import { resetToolDetectionsForTest } from "../tools/refresh";
import { useToolsStore, type ToolStatus } from "../tools/toolsStore";
import { installToolMachine, ok, type ToolMachine } from "../test/toolMachine";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetStores } from "../test/stores";
import {
  DownloadsServicesContext,
  defaultDownloadsServices,
  type DownloadsServices,
} from "./downloadsServices";
import QuickDownloadPanel from "./QuickDownloadPanel";

const LINK = "https://www.youtube.com/watch?v=abc";
const OTHER = "https://youtu.be/other";

let clipboard = "";
let hostCalls: string[] = [];
// Who waits for the clipboard's changes, as the host reports them.
let watching: Set<() => void>;

async function copy(text: string) {
  clipboard = text;
  watching.forEach((onChange) => onChange());
  await tick(0);
}

function open(
  options: {
    url?: string;
    settings?: Partial<Settings>;
    ytDlp?: ToolStatus;
    services?: Partial<DownloadsServices>;
  } = {},
) {
  useSettingsStore.getState().updateSettings(options.settings ?? {});
  useToolsStore.getState().updateTool("yt-dlp", { status: options.ytDlp ?? "Detected" });
  useAppRuntimeStore.getState().openQuickMode({
    url: options.url ?? "",
    presetId: "",
    startMode: "start",
    destinationMode: "default",
  });
  const services: DownloadsServices = {
    ...defaultDownloadsServices,
    readClipboardText: vi.fn(async () => clipboard),
    watchClipboard: (onChange) => {
      watching.add(onChange);
      return () => watching.delete(onChange);
    },
    probeMediaMetadata: vi.fn(async () => ({ title: " Found title ", thumbnailUrl: "" })),
    fetchJobMetadata: vi.fn(),
    pickFolder: vi.fn(async () => null),
    // The record's status is the test's; the detection itself has tests of its own below.
    detectYtDlp: async () => {},
    ...options.services,
  };
  render(
    <DownloadsServicesContext.Provider value={services}>
      <QuickDownloadPanel />
    </DownloadsServicesContext.Provider>,
  );
  return { services, field: screen.getByRole("textbox", { name: "Video URL" }) };
}

const user = () => userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });

async function tick(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  // Testing Library waits on a real timer tick after each interaction, so the fake clock also
  // moves with real time.
  vi.useFakeTimers({ shouldAdvanceTime: true });
  resetStores(
    useJobsStore,
    useSettingsStore,
    useAppRuntimeStore,
    useToolsStore,
    useNavigationStore,
  );
  resetSchedulerForTest();
  clipboard = "";
  hostCalls = [];
  watching = new Set();
  setTransport(async (cmd) => {
    hostCalls.push(cmd);
    return null;
  });
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "success");
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("clipboard", () => {
  it("fills the field from the clipboard and follows it until the user types", async () => {
    clipboard = LINK;
    const { field } = open();
    await tick(0);
    expect(field).toHaveValue(LINK);
    await copy(OTHER);
    expect(field).toHaveValue(OTHER);

    await user().type(field, "x");
    await copy(LINK);
    expect(field).toHaveValue(`${OTHER}x`);
    expect(screen.getByText("Clipboard link ready")).toBeInTheDocument();
    await user().click(screen.getByRole("button", { name: "Use" }));
    expect(field).toHaveValue(LINK);
    await copy(OTHER);
    expect(field).toHaveValue(OTHER);
  });

  it("reads the clipboard when it changes, not while it stays the same", async () => {
    clipboard = LINK;
    const { services } = open();
    await tick(10_000);
    expect(services.readClipboardText).toHaveBeenCalledTimes(1);
    await copy(OTHER);
    expect(services.readClipboardText).toHaveBeenCalledTimes(2);
  });

  it("leaves the field alone with auto-paste off and shows the extracted link on the card", async () => {
    clipboard = "have a look at https://youtu.be/abc, it's good";
    const { field } = open({ settings: { autoPasteLinks: false } });
    await tick(0);
    expect(field).toHaveValue("");
    expect(screen.getByText("https://youtu.be/abc")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Use" })).toBeEnabled();
  });

  it("keeps a link it was opened with", async () => {
    clipboard = OTHER;
    const { field } = open({ url: ` ${LINK} ` });
    await tick(0);
    await copy(OTHER);
    expect(field).toHaveValue(LINK);
  });

  it("says so when the clipboard cannot be read", async () => {
    open({ services: { readClipboardText: () => Promise.reject("Clipboard read failed") } });
    await tick(0);
    expect(screen.getByText("Could not read clipboard")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Check" })).toBeEnabled();
  });
});

// The card names the clipboard's link without its sign-ins; "Use" and Download Now take the link.
describe("a clipboard link that signs in", () => {
  const onYouTube = (text: string) => text.replace("site.test", "www.youtube.com");

  it.each(SECRET_LINK_CASES)("%s", async (_form, link, shown) => {
    clipboard = `have a look at ${onYouTube(link)}`;
    const { field } = open({ settings: { autoPasteLinks: false } });
    await tick(0);
    expect(screen.getByText(onYouTube(shown))).toHaveAttribute("title", onYouTube(shown));
    expect(document.body.innerHTML).not.toContain("hunter");
    await user().click(screen.getByRole("button", { name: "Use" }));
    expect(field).toHaveValue(onYouTube(link));
    await user().click(screen.getByRole("button", { name: "Download Now" }));
    expect(useJobsStore.getState().jobs[0].url).toBe(onYouTube(link));
  });
});

describe("the link line and the title", () => {
  it("looks the title up 450 ms after typing stops", async () => {
    let answer!: (metadata: { title: string; thumbnailUrl: string }) => void;
    const probe = vi.fn(
      () => new Promise<{ title: string; thumbnailUrl: string }>((resolve) => (answer = resolve)),
    );
    const { field } = open({ services: { probeMediaMetadata: probe } });
    field.focus();
    await user().paste(LINK);
    expect(screen.getByText("Looking up title…")).toBeInTheDocument();
    await tick(450);
    expect(probe.mock.calls).toEqual([[LINK]]);
    await act(async () => answer({ title: " Found title ", thumbnailUrl: "" }));
    expect(screen.getByText("Found title")).toBeInTheDocument();
  });

  it("downloads the link inside other words, though the line calls the text no media link", async () => {
    const { field } = open({ settings: { quickDownloadStartMode: "queue" } });
    await user().type(field, "look https://youtu.be/abc now");
    expect(screen.getByText("URL not recognized as media")).toBeInTheDocument();
    await user().click(screen.getByRole("button", { name: "Download Now" }));
    expect(useJobsStore.getState().jobs.map((job) => [job.url, job.overrides])).toEqual([
      ["https://youtu.be/abc", { origin: "tray" }],
    ]);
    expect(toast.success).toHaveBeenCalledWith("Quick download queued");
  });

  it("sends playlists to the full screen", async () => {
    const { field } = open();
    await user().type(field, "https://www.youtube.com/playlist?list=PL1");
    expect(screen.getByText("Playlist detected")).toBeInTheDocument();
    expect(screen.getByText("Playlist URL — open Advanced to pick videos.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Use Advanced for playlists" })).toBeDisabled();
    await user().type(field, "{Enter}");
    expect(toast.error).toHaveBeenCalledWith("Playlist links need the full Downloads screen", {
      description: "Use Open Advanced to pick which videos to download.",
    });
    expect(useJobsStore.getState().jobs).toEqual([]);
  });
});

describe("Download Now", () => {
  it("adds the job even with every slot busy, says it waits, and hides the window", async () => {
    setSchedulerRuntime({
      ensureYtDlpReady: async () => true,
      runJob: () => new Promise(() => {}),
    });
    useSettingsStore.getState().updateSettings({ maxConcurrency: 1 });
    useJobsStore.setState({ jobs: [] });
    const busy = useJobsStore.getState().addJob("https://x.org/busy", "default");
    useJobsStore.getState().updateJob(busy, { status: "Downloading" });
    const { field, services } = open();
    await user().type(field, LINK);
    await user().click(screen.getByRole("button", { name: "Download Now" }));
    expect(toast.success).toHaveBeenCalledWith("Queued (waiting for a free slot)");
    const added = useJobsStore.getState().jobs.find((job) => job.url === LINK)!;
    expect(services.fetchJobMetadata).toHaveBeenCalledWith(added.id);
    expect(useAppRuntimeStore.getState().windowMode).toBe("full");
    expect(hostCalls).toContain("hide_main_window_to_tray");
  });

  it("adds nothing when the folder dialog is cancelled and stays usable", async () => {
    const { field, services } = open({
      settings: { quickDownloadDestinationMode: "ask", defaultDownloadDir: "/d" },
    });
    await user().type(field, LINK);
    await user().click(screen.getByRole("button", { name: "Download Now" }));
    expect(services.pickFolder).toHaveBeenCalledWith("/d");
    expect(useJobsStore.getState().jobs).toEqual([]);
    expect(useAppRuntimeStore.getState().windowMode).toBe("quick");
    expect(screen.getByRole("button", { name: "Download Now" })).toBeEnabled();
  });

  it("holds the button while yt-dlp is being checked, but Enter still adds", async () => {
    const { field } = open({ ytDlp: "Checking", settings: { quickDownloadStartMode: "queue" } });
    await user().type(field, LINK);
    expect(screen.getByText("Checking yt-dlp…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Download Now" })).toBeDisabled();
    await user().type(field, "{Enter}");
    expect(useJobsStore.getState().jobs).toHaveLength(1);
  });

  it("refuses with yt-dlp missing", async () => {
    const { field } = open({ ytDlp: "Missing" });
    await user().type(field, `${LINK}{Enter}`);
    expect(toast.error).toHaveBeenCalledWith("yt-dlp is missing", {
      description: "Open Tools to install yt-dlp, then try again.",
    });
    expect(useJobsStore.getState().jobs).toEqual([]);
  });
});

describe("yt-dlp on a fresh start", () => {
  let machine: ToolMachine | undefined;
  beforeEach(() => resetToolDetectionsForTest());
  afterEach(() => {
    machine?.dispose();
    machine = undefined;
  });

  // The record of a fresh start reads "Missing" until something has looked.
  const openFresh = () =>
    open({
      ytDlp: "Missing",
      services: { detectYtDlp: defaultDownloadsServices.detectYtDlp },
    });

  it.each([
    ["on the PATH", { "yt-dlp": "/usr/bin/yt-dlp" }, { "path:yt-dlp": ok("2023.03.04\n") }, true],
    ["nowhere", { "yt-dlp": null }, {}, false],
  ])(
    "waits for the tools detection and uses its answer: yt-dlp %s",
    async (_c, system, runs, found) => {
      machine = installToolMachine({ system, runs });
      const { field } = openFresh();
      expect(screen.getByText("Checking yt-dlp…")).toBeInTheDocument();
      expect(screen.queryByText(/yt-dlp is missing/)).toBeNull();

      await user().type(field, LINK);
      await tick(0);
      expect(screen.queryByText("Checking yt-dlp…")).toBeNull();
      const button = screen.getByRole("button", { name: "Download Now" });
      if (found) {
        expect(useToolsStore.getState().tools[0]).toMatchObject({ status: "Detected" });
        expect(screen.queryByText(/yt-dlp is missing/)).toBeNull();
        expect(button).toBeEnabled();
      } else {
        expect(
          screen.getByText("yt-dlp is missing. Open Tools and install it before downloading."),
        ).toBeInTheDocument();
        expect(button).toBeDisabled();
      }
      // The panel's own detection raises no toast in the quick window.
      expect(toast.error).not.toHaveBeenCalled();
    },
  );

  it("takes the answer of this run's earlier detection without looking again", async () => {
    machine = installToolMachine({
      system: { "yt-dlp": "/usr/bin/yt-dlp" },
      runs: { "path:yt-dlp": ok("2023.03.04\n") },
    });
    openFresh();
    await tick(0);
    cleanup();
    const status = useToolsStore.getState().tools[0].status;
    expect(status).toBe("Detected");
    open({ ytDlp: status, services: { detectYtDlp: defaultDownloadsServices.detectYtDlp } });
    await tick(0);
    expect(machine.probes.filter((probe) => probe.key === "path:yt-dlp")).toHaveLength(1);
    expect(screen.queryByText("Checking yt-dlp…")).toBeNull();
    expect(screen.queryByText(/yt-dlp is missing/)).toBeNull();
  });
});

describe("leaving the panel", () => {
  it("hands the link to the full Downloads screen", async () => {
    const { field } = open();
    await user().type(field, "not a link");
    await user().click(screen.getByRole("button", { name: "Open Advanced" }));
    expect(useJobsStore.getState().composeDraft).toEqual({
      url: "not a link",
      presetId: "default",
      overrides: { origin: "tray" },
    });
    expect(useNavigationStore.getState().currentScreen).toBe("downloads");
    expect(useAppRuntimeStore.getState().windowMode).toBe("full");
    expect(hostCalls).toContain("restore_main_window");
  });

  it("hides on Escape", async () => {
    const { field } = open();
    await user().type(field, "{Escape}");
    expect(useAppRuntimeStore.getState().windowMode).toBe("full");
    expect(hostCalls).toEqual(["hide_main_window_to_tray"]);
  });
});
