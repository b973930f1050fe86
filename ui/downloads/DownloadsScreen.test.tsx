import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { useSettingsStore } from "../core/settings";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest } from "../engine/scheduler";
import type { PlaylistListing, UrlSupport } from "../engine/types";
import { useHistoryStore } from "../library/historyStore";
import { resetStores } from "../test/stores";
import { testHistoryEntry } from "../test/jobs";
import type { LinkPreview } from "./composeState";
import {
  DownloadsServicesContext,
  defaultDownloadsServices,
  type DownloadsServices,
} from "./downloadsServices";
import DownloadsScreen from "./DownloadsScreen";

const VIDEO = "https://www.youtube.com/watch?v=abc";
const PLAYLIST = "https://www.youtube.com/playlist?list=PL1";

const listing: PlaylistListing = {
  entries: ["One", "Two", "Three"].map((title, i) => ({
    key: `v${i}:${i + 1}`,
    id: `v${i}`,
    index: i + 1,
    title,
    url: `https://www.youtube.com/watch?v=v${i}`,
    durationSeconds: 61,
  })),
  count: 3,
  truncated: false,
};

function fakeServices(overrides: Partial<DownloadsServices> = {}): DownloadsServices {
  return {
    ...defaultDownloadsServices,
    readClipboardText: vi.fn(async () => ""),
    watchClipboard: () => () => {},
    checkUrlSupport: vi.fn(async () => "supported" as const),
    probeMediaMetadata: vi.fn(async (): Promise<LinkPreview> => ({
      title: "A talk",
      thumbnailUrl: "",
      uploader: "Ann",
      mediaDurationSeconds: 125,
      formats: [{ id: "h:720", label: "720p", filesizeBytes: 1048576 }],
    })),
    listPlaylist: vi.fn(async () => listing),
    fetchJobMetadata: vi.fn(),
    pickFolder: vi.fn(async () => "/media/usb"),
    fileExists: vi.fn(async () => true),
    openFile: vi.fn(async () => {}),
    ...overrides,
  };
}

/**
 * A listing that stays under way until the test answers it: one answered at once could replace
 * the scanning line before a busy machine lets the test look at it.
 */
function heldListing() {
  let finish: ((listing: PlaylistListing) => void) | undefined;
  return {
    listPlaylist: () => new Promise<PlaylistListing>((resolve) => (finish = resolve)),
    answer: async () => {
      await waitFor(() => expect(finish).toBeDefined());
      await act(async () => finish!(listing));
    },
  };
}

function show(services = fakeServices()) {
  render(
    <DownloadsServicesContext.Provider value={services}>
      <DownloadsScreen />
    </DownloadsServicesContext.Provider>,
  );
  return { services, box: screen.getByRole("textbox", { name: "Media URL" }) };
}

const jobs = () => useJobsStore.getState().jobs;

beforeEach(() => {
  resetStores(useJobsStore, useSettingsStore, useHistoryStore, useAppRuntimeStore);
  resetSchedulerForTest();
  useSettingsStore.getState().updateSettings({ downloadsAddMode: "queue" });
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "success");
});
afterEach(() => vi.restoreAllMocks());

describe("typing a link", () => {
  it("checks and previews it, then Enter queues it with what the preview knows", async () => {
    let answer!: (support: "supported") => void;
    const { box, services } = show(
      fakeServices({
        checkUrlSupport: vi.fn(() => new Promise<UrlSupport>((resolve) => (answer = resolve))),
      }),
    );
    box.focus();
    await userEvent.paste(VIDEO);
    expect(screen.getByText("Link looks good")).toBeInTheDocument();
    await waitFor(() => expect(answer).toBeDefined());
    act(() => answer("supported"));
    expect(await screen.findByText("Ready to download")).toBeInTheDocument();
    expect(await screen.findByText("A talk")).toBeInTheDocument();
    expect(screen.getByText("720p · 1.0 MB")).toBeInTheDocument();
    expect(services.checkUrlSupport).toHaveBeenCalledTimes(1);
    expect(services.probeMediaMetadata).toHaveBeenCalledTimes(1);

    await userEvent.keyboard("{Enter}");
    expect(jobs()).toHaveLength(1);
    expect(jobs()[0]).toMatchObject({
      url: VIDEO,
      title: "A talk",
      statusDetail: "Queued",
      mediaDurationSeconds: 125,
    });
    expect(jobs()[0].overrides).toBeUndefined();
    expect(box).toHaveValue("");
    expect(services.fetchJobMetadata).toHaveBeenCalledWith(jobs()[0].id);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("refuses text that is no web link, says why and keeps it", async () => {
    const { box, services } = show();
    box.focus();
    await userEvent.paste("ftp://files.example/a.mp4");
    await userEvent.keyboard("{Enter}");
    expect(screen.getByText("Link looks invalid")).toBeInTheDocument();
    expect(screen.getByText("Paste a full http or https media URL.")).toBeInTheDocument();
    expect(toast.error).toHaveBeenCalledWith("Only http and https links can be downloaded", {
      description: "Paste a full http or https media URL.",
    });
    expect(jobs()).toEqual([]);
    expect(box).toHaveValue("ftp://files.example/a.mp4");
    expect(services.checkUrlSupport).not.toHaveBeenCalled();
  });

  it("takes a multi-line paste like the Paste button, never as one run-together link", async () => {
    const { box } = show();
    box.focus();
    await userEvent.paste("https://a.example/1\nhttps://a.example/2");
    expect(screen.getByText("Link looks invalid")).toBeInTheDocument();
    await userEvent.type(box, "{Enter}");
    expect(jobs()).toEqual([]);
    await userEvent.clear(box);
    await userEvent.paste("see https://youtu.be/xyz\nand more");
    expect(box).toHaveValue("https://youtu.be/xyz");
  });
});

describe("a playlist link", () => {
  it("lists the entries, adds the picked ones in order and says how many", async () => {
    const held = heldListing();
    const { box } = show(fakeServices({ listPlaylist: held.listPlaylist }));
    box.focus();
    await userEvent.paste(PLAYLIST);
    expect(await screen.findByText("Scanning playlist entries…")).toBeInTheDocument();
    await held.answer();
    expect(await screen.findByText("Playlist · 3/3 selected")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add 3" })).toBeEnabled();

    await userEvent.click(screen.getByRole("checkbox", { name: "Select Two" }));
    expect(screen.getByText("Playlist · 2/3 selected")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Add 2" }));
    expect(
      jobs()
        .map((job) => job.title)
        .reverse(),
    ).toEqual(["One", "Three"]);
    expect(toast.success).toHaveBeenCalledWith("Added 2 playlist items", {
      description: "Queued for later.",
    });
    expect(screen.queryByRole("region", { name: "Playlist picker" })).not.toBeInTheDocument();
  });

  it("refuses an add with nothing picked, and while the list is still scanning", async () => {
    const held = heldListing();
    const { box } = show(fakeServices({ listPlaylist: held.listPlaylist }));
    box.focus();
    await userEvent.paste(PLAYLIST);
    await screen.findByText("Scanning playlist entries…");
    expect(screen.getByRole("button", { name: "Add" })).toBeDisabled();
    await userEvent.type(box, "{Enter}");
    expect(toast.error).toHaveBeenLastCalledWith("Still scanning playlist", {
      description: "Wait for the entry list to finish, then add selected items.",
    });
    await held.answer();
    await userEvent.click(screen.getByRole("button", { name: "None" }));
    await userEvent.type(box, "{Enter}");
    expect(toast.error).toHaveBeenLastCalledWith("Pick at least one playlist item", {
      description: undefined,
    });
    expect(jobs()).toEqual([]);
  });

  it("offers the open video alone for a video inside a list", async () => {
    const { box, services } = show();
    box.focus();
    await userEvent.paste(`${VIDEO}&list=PL1`);
    await userEvent.click(await screen.findByRole("button", { name: "This video only" }));
    expect(
      screen.getByText("Playlist list= ignored — one job for the open video."),
    ).toBeInTheDocument();
    expect(await screen.findByText("A talk")).toBeInTheDocument();
    expect(services.probeMediaMetadata).toHaveBeenCalledWith(`${VIDEO}&list=PL1`);
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(jobs().map((job) => job.url)).toEqual([VIDEO]);
    expect(toast.success).not.toHaveBeenCalled();
  });
});

describe("drafts, dropped links and the clipboard", () => {
  it("fills the form from a compose draft once, opening the options", async () => {
    useJobsStore.getState().setComposeDraft({
      url: VIDEO,
      presetId: "mp3",
      overrides: { downloadDir: "/srv/in", clipStartTime: "0:05", origin: "deeplink" },
    });
    show();
    expect(await screen.findByDisplayValue(VIDEO)).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Download location" })).toHaveValue("/srv/in");
    expect(screen.getByRole("textbox", { name: "Start Time" })).toHaveValue("0:05");
    expect(useJobsStore.getState().composeDraft).toBeUndefined();
    expect(useSettingsStore.getState().settings.downloadsSelectedPreset).toBe("mp3");
  });

  it("puts a dropped link into the box and clears it from the store", async () => {
    show();
    act(() => useJobsStore.getState().setPendingUrl(VIDEO));
    expect(await screen.findByDisplayValue(VIDEO)).toBeInTheDocument();
    expect(useJobsStore.getState().pendingUrl).toBeUndefined();
  });

  it("pastes plain clipboard text trimmed and gives the box the focus", async () => {
    const { box } = show(fakeServices({ readClipboardText: async () => "  some words  " }));
    await userEvent.click(screen.getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(box).toHaveValue("some words"));
    expect(box).toHaveFocus();
  });

  it("auto-pastes only once the stored state has loaded", async () => {
    const { box } = show(fakeServices({ readClipboardText: async () => "https://youtu.be/new" }));
    await new Promise((resolve) => setTimeout(resolve, 900));
    expect(box).toHaveValue("");
    act(() => useAppRuntimeStore.getState().setPersistenceReady(true));
    await waitFor(() => expect(box).toHaveValue("https://youtu.be/new"));
  });

  it("looks at the clipboard again when a job leaves the list, never for its progress", async () => {
    // Only the polling interval is faked, so it cannot add reads while the ticks are counted.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const id = useJobsStore.getState().addJob(VIDEO, "default");
      useAppRuntimeStore.getState().setPersistenceReady(true);
      const readClipboardText = vi.fn(async () => VIDEO);
      const { box } = show(fakeServices({ readClipboardText }));
      await waitFor(() => expect(readClipboardText).toHaveBeenCalled());
      const reads = readClipboardText.mock.calls.length;
      for (const progress of [10, 20, 30])
        await act(async () => useJobsStore.getState().updateJob(id, { progress, speed: "1MiB/s" }));
      expect(readClipboardText).toHaveBeenCalledTimes(reads);
      expect(box).toHaveValue("");

      await act(async () => useJobsStore.getState().removeJob(id));
      await waitFor(() => expect(box).toHaveValue(VIDEO));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("options and notices", () => {
  it("locks the format in preset mode, keeps the folder on a cancelled dialog and greys SponsorBlock off YouTube", async () => {
    const pickFolder = vi.fn(async (): Promise<string | null> => null);
    const { box } = show(fakeServices({ pickFolder }));
    await userEvent.click(screen.getByRole("button", { name: "Options" }));
    expect(screen.getByText("(Locked by Preset)")).toBeInTheDocument();
    const location = screen.getByRole("textbox", { name: "Download location" });
    await userEvent.click(screen.getByRole("button", { name: "Choose download folder" }));
    expect(location).toHaveValue("No default set");
    pickFolder.mockResolvedValueOnce("/media/usb");
    await userEvent.click(screen.getByRole("button", { name: "Choose download folder" }));
    await waitFor(() => expect(location).toHaveValue("/media/usb"));
    expect(screen.getByText("Custom")).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Output format" })).toBeDisabled();
    const date = screen.getByRole("button", { name: "Date" });
    const name = screen.getByRole("textbox", { name: "Output filename" });
    await userEvent.clear(name);
    await userEvent.click(date);
    await userEvent.click(date);
    expect(name).toHaveValue("%(upload_date)s%(upload_date)s");

    box.focus();
    await userEvent.paste("https://vimeo.com/1");
    const sponsorBlock = screen.getByRole("region", { name: "SponsorBlock" });
    expect(
      within(sponsorBlock).getByText("SponsorBlock only works on YouTube URLs."),
    ).toBeInTheDocument();
    expect(within(sponsorBlock).getByRole("combobox")).toBeDisabled();
  });

  it("shows a clip range kept for later adds as a chip beside the add button, and × drops it", async () => {
    const { box } = show();
    await userEvent.click(screen.getByRole("button", { name: "Options" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Start Time" }), "2");
    await userEvent.type(screen.getByRole("textbox", { name: "End Time" }), "0:04");
    await userEvent.click(screen.getByRole("button", { name: "Hide options" }));
    const chip = screen.getByRole("group", { name: "Clip range in force" });
    expect(chip).toHaveTextContent(/^Clip 0:02–0:04 ×$/);
    // Beside the add button, in the same row.
    expect(chip.parentElement).toBe(screen.getByRole("button", { name: "Add" }).parentElement);

    box.focus();
    await userEvent.paste(VIDEO);
    await userEvent.keyboard("{Enter}");
    expect(jobs()[0].overrides).toMatchObject({ clipStartTime: "2", clipEndTime: "0:04" });
    // The range stays in force, and in view, for the next add.
    expect(screen.getByRole("group", { name: "Clip range in force" })).toBeInTheDocument();

    await userEvent.click(within(chip).getByRole("button", { name: "Remove clip range" }));
    expect(screen.queryByRole("group", { name: "Clip range in force" })).toBeNull();
    box.focus();
    await userEvent.paste("https://youtu.be/other");
    await userEvent.keyboard("{Enter}");
    expect(jobs()[0].overrides).toBeUndefined();
    await userEvent.click(screen.getByRole("button", { name: "Options" }));
    expect(screen.getByRole("textbox", { name: "Start Time" })).toHaveValue("");
    expect(screen.getByRole("textbox", { name: "End Time" })).toHaveValue("");
  });

  it("says a link was downloaded before, and that its file is gone", async () => {
    const entries = [3, 2, 1].map((i) => ({
      ...testHistoryEntry(i),
      url: VIDEO,
      outputPath: `/d/${i}.mp4`,
      format: "mp4",
      fileSize: 1048576,
      downloadedAt: Date.now() - i * 60_000,
    }));
    useHistoryStore.setState({
      entries: [...entries, { ...testHistoryEntry(9), url: "https://youtu.be/z" }],
    });
    const { box, services } = show(fakeServices({ fileExists: vi.fn(async () => false) }));
    box.focus();
    await userEvent.paste(VIDEO);
    expect(await screen.findByText("Downloaded before (3 times)")).toBeInTheDocument();
    expect(await screen.findByText("3m ago · MP4 · 1.0 MB · File removed")).toBeInTheDocument();
    expect(services.fileExists).toHaveBeenCalledWith("/d/3.mp4");
    expect(screen.queryByRole("button", { name: "Open" })).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(/Downloaded before/)).not.toBeInTheDocument();
    await userEvent.clear(box);
    await userEvent.paste("https://youtu.be/z");
    expect(await screen.findByText("Downloaded before")).toBeInTheDocument();
  });

  it("checks a link on request and shows the answer only for that link", async () => {
    const { box } = show();
    box.focus();
    await userEvent.paste(VIDEO);
    await userEvent.click(screen.getByRole("button", { name: "Check this link" }));
    expect(await screen.findByText("This link can be read: A talk.")).toBeInTheDocument();
    await userEvent.type(box, "x");
    expect(screen.queryByText("This link can be read: A talk.")).not.toBeInTheDocument();
    await userEvent.type(box, "{Backspace}");
    expect(screen.getByText("This link can be read: A talk.")).toBeInTheDocument();
  });
});

describe("pasted text", () => {
  it("takes no more than a clipboard read gives", async () => {
    const { pastedLink, PASTE_TEXT_LIMIT } = await import("./DownloadComposer");
    const filler = "x".repeat(PASTE_TEXT_LIMIT);
    expect(pastedLink(`${filler} https://youtu.be/late`)).toHaveLength(PASTE_TEXT_LIMIT);
    expect(pastedLink(`words https://youtu.be/early ${filler}`)).toBe("https://youtu.be/early");
  });
});
