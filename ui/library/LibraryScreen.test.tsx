// The Library screen over a stand-in host: yt-dlp's listing is answered from a table, the save
// dialog and the folder ZIP command from the test.

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { toast } from "sonner";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { resetStateStorageForTest } from "../core/storage";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest } from "../engine/scheduler";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetAppStores } from "../test/stores";
import { resetFollowCheckerForTest } from "./followChecker";
import { useHistoryStore, type HistoryEntry } from "./historyStore";
import LibraryScreen from "./LibraryScreen";
import { useLibraryStore } from "./libraryStore";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
MotionGlobalConfig.skipAnimations = true;

let host: FakeHost;

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetAppStores();
  resetSchedulerForTest();
  resetFollowCheckerForTest();
  host = installFakeHost();
  for (const kind of ["error", "success", "info"] as const) vi.mocked(toast[kind]).mockClear();
});

afterEach(() => host.dispose());

const button = (name: string | RegExp, within_: HTMLElement = document.body) =>
  within(within_).getByRole("button", { name });
const follows = () => useLibraryStore.getState().watchlists;
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });

function type(label: string, text: string) {
  fireEvent.change(screen.getByRole("textbox", { name: label }), { target: { value: text } });
}

describe("following", () => {
  it("refuses a link that is not on YouTube's own hosts and saves one that is", async () => {
    render(<LibraryScreen />);
    type("YouTube channel or playlist link", "https://m.youtube.com/@someone");
    fireEvent.click(button("Follow"));
    expect(toast.error).toHaveBeenCalledWith(
      "Following is currently for YouTube channels and playlists. Paste a YouTube link.",
    );
    expect(follows()).toEqual([]);

    type("YouTube channel or playlist link", "https://www.youtube.com/watch?v=x&list=PL1");
    fireEvent.click(button("Follow"));
    expect(follows()).toEqual([
      expect.objectContaining({
        label: "YouTube playlist",
        kind: "youtube-playlist",
        intervalHours: 6,
        maxItemsPerCheck: 25,
        firstRunMode: "future-only",
        deliveryMode: "queue",
      }),
    ]);
    expect(toast.success).toHaveBeenCalledWith("YouTube follow saved", {
      description: "Checked every 6 hours.",
    });
    expect(screen.getByRole("textbox", { name: "YouTube channel or playlist link" })).toHaveValue(
      "",
    );
    expect(screen.getByText("YouTube playlist")).toBeInTheDocument();
    expect(screen.getByText("Following")).toBeInTheDocument();
  });

  it("checks a paused follow on Check now and says what it added", async () => {
    host.on("resolve_app_bin_tool", () => "/managed/yt-dlp");
    host.on("run_app_bin_tool", () => ({
      code: 0,
      stdout: [1, 2]
        .map((n) =>
          JSON.stringify([n, `v${n}`, `Video ${n}`, `https://www.youtube.com/watch?v=v${n}`, "NA"]),
        )
        .join("\n"),
      stderr: "",
    }));
    useLibraryStore.getState().addWatchlist({
      label: "Paused one",
      url: "https://www.youtube.com/@p",
      kind: "youtube-channel",
      enabled: false,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "backlog",
    });
    render(<LibraryScreen />);
    fireEvent.click(button("Check now"));
    await settle();
    await vi.waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("YouTube checked", {
        description: "2 new uploads added.",
      }),
    );
    expect(useJobsStore.getState().jobs).toHaveLength(2);
    expect(screen.getByText("2 new items queued")).toBeInTheDocument();
  });

  it("shows only the failure of a Check now that failed", async () => {
    host.on("resolve_app_bin_tool", () => "/managed/yt-dlp");
    host.on("run_app_bin_tool", () => ({
      code: 1,
      stdout: "",
      stderr: "ERROR: [youtube:tab] This channel does not exist.",
    }));
    useLibraryStore.getState().addWatchlist({
      label: "Gone",
      url: "https://www.youtube.com/@gone",
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "backlog",
    });
    render(<LibraryScreen />);
    fireEvent.click(button("Check now"));
    await settle();
    await vi.waitFor(() =>
      expect(
        screen.getByText("Last problem: ERROR: [youtube:tab] This channel does not exist."),
      ).toBeInTheDocument(),
    );
    await vi.waitFor(() => expect(button("Check now")).toBeEnabled());
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("pauses with an activity line, and stops following at once", () => {
    const id = useLibraryStore.getState().addWatchlist({
      label: "Someone",
      url: "https://www.youtube.com/@s",
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "future-only",
    });
    render(<LibraryScreen />);
    fireEvent.click(button("Pause"));
    expect(follows()[0].enabled).toBe(false);
    expect(useLibraryStore.getState().activity[0]).toMatchObject({
      watchlistId: id,
      kind: "paused",
      detail: "YouTube follow paused",
    });
    expect(screen.getByText("YouTube follow paused")).toBeInTheDocument();
    fireEvent.click(button("Stop following"));
    expect(follows()).toEqual([]);
    expect(
      screen.getByText("You are not following any YouTube channels or playlists yet."),
    ).toBeInTheDocument();
  });

  it("keeps the first check on an edit of the interval, and restarts it for a new link", () => {
    const id = useLibraryStore.getState().addWatchlist({
      label: "Someone",
      url: "https://www.youtube.com/@s",
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "future-only",
      initializedAt: 10,
      lastSuccessAt: 20,
    });
    render(<LibraryScreen />);
    fireEvent.click(button("Edit"));
    const dialog = screen.getByRole("dialog", { name: "Edit YouTube follow" });
    // A check that ends while the dialog is open keeps its result.
    useLibraryStore.getState().updateWatchlist(id, { lastSuccessAt: 30, lastQueuedCount: 2 });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Name" }), {
      target: { value: "Renamed" },
    });
    fireEvent.click(button("Save changes", dialog));
    expect(follows()[0]).toMatchObject({
      label: "Renamed",
      initializedAt: 10,
      lastSuccessAt: 30,
      lastQueuedCount: 2,
    });
    expect(toast.success).toHaveBeenLastCalledWith("Follow updated", {
      description: "Your changes will apply to the next check.",
    });

    fireEvent.click(button("Edit"));
    const again = screen.getByRole("dialog", { name: "Edit YouTube follow" });
    fireEvent.change(
      within(again).getByRole("textbox", { name: "YouTube channel or playlist link" }),
      { target: { value: "https://www.youtube.com/@other" } },
    );
    fireEvent.click(button("Save changes", again));
    expect(follows()[0]).not.toHaveProperty("initializedAt");
    expect(follows()[0]).not.toHaveProperty("lastSuccessAt");
    expect(toast.success).toHaveBeenLastCalledWith("Follow updated", {
      description: "The new source will use the selected first-check behavior.",
    });
  });
});

// A follow's link from a library file written by hand or by an earlier version may sign in: the
// row shows it without its sign-ins, the edit field keeps the link itself.
describe("a followed link that signs in", () => {
  it.each(SECRET_LINK_CASES)("%s", async (_form, link, shown) => {
    useLibraryStore.getState().addWatchlist({
      label: "Someone",
      url: link,
      kind: "youtube-channel",
      enabled: true,
      intervalHours: 6,
      maxItemsPerCheck: 25,
      firstRunMode: "future-only",
    });
    render(<LibraryScreen />);
    // The line, and its tooltip once it has the focus.
    fireEvent.focus(screen.getByText(shown));
    expect(await screen.findByRole("tooltip")).toHaveTextContent(shown);
    expect(document.body.innerHTML).not.toContain("hunter");
    fireEvent.click(button("Edit"));
    const dialog = screen.getByRole("dialog", { name: "Edit YouTube follow" });
    expect(
      within(dialog).getByRole("textbox", { name: "YouTube channel or playlist link" }),
    ).toHaveValue(link);
  });
});

function entry(id: string, fields: Partial<HistoryEntry>): HistoryEntry {
  return {
    id,
    url: `https://example.com/${id}`,
    title: id,
    downloadedAt: 1,
    domain: "example.com",
    status: "completed",
    ...fields,
  };
}

describe("folders", () => {
  const openFolders = () => {
    render(<LibraryScreen />);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Folders" }));
  };

  it("creates, counts and deletes folders without touching the history", () => {
    useHistoryStore
      .getState()
      .setEntries([
        entry("a", { collectionId: "f1" }),
        entry("b", { collectionId: "f1", status: "failed" }),
        entry("c", { collectionId: "f1" }),
      ]);
    useLibraryStore
      .getState()
      .setCollections([{ id: "f1", name: "Talks", tags: [], createdAt: 1 }]);
    openFolders();
    expect(screen.getByText("2 completed downloads")).toBeInTheDocument();
    fireEvent.click(button("Create"));
    expect(toast.error).toHaveBeenCalledWith("Give the folder a name.");
    type("Folder name", "  Friday lectures ");
    fireEvent.click(button("Create"));
    expect(useLibraryStore.getState().collections.map((c) => c.name)).toEqual([
      "Talks",
      "Friday lectures",
    ]);
    expect(screen.getByText("0 completed downloads")).toBeInTheDocument();
    fireEvent.click(button("Delete folder", screen.getByText("Talks").closest("li")!));
    expect(useLibraryStore.getState().collections.map((c) => c.name)).toEqual(["Friday lectures"]);
    expect(useHistoryStore.getState().entries.map((e) => e.collectionId)).toEqual([
      "f1",
      "f1",
      "f1",
    ]);
  });

  it("exports a folder's finished files as a ZIP and says what was left out", async () => {
    useHistoryStore.getState().setEntries([
      entry("new", {
        collectionId: "f1",
        outputPath: "/v/new.mp4",
        outputPaths: ["/v/new.mp4", "/v/new.en.vtt"],
      }),
      entry("failed", { collectionId: "f1", status: "failed", outputPath: "/v/failed.mp4" }),
      entry("other", { collectionId: "f2", outputPath: "/v/other.mp4" }),
      entry("old", { collectionId: "f1", outputPath: "/v/old.mp4" }),
    ]);
    useLibraryStore
      .getState()
      .setCollections([{ id: "f1", name: "Friday lectures / 2024", tags: [], createdAt: 1 }]);
    host.on("plugin:dialog|save", () => "/out/lectures.zip");
    host.on("export_collection_zip", (args) => ({
      outputPath: args.outputPath,
      added: 2,
      skipped: ["/v/new.en.vtt"],
    }));
    openFolders();
    fireEvent.click(button("Export ZIP"));
    await settle();
    expect(host.callsOf("plugin:dialog|save")[0]).toMatchObject({
      defaultPath: "Friday-lectures-2024.zip",
      filters: [{ name: "ZIP", extensions: ["zip"] }],
    });
    expect(host.callsOf("export_collection_zip")).toEqual([
      { outputPath: "/out/lectures.zip", files: ["/v/new.mp4", "/v/new.en.vtt", "/v/old.mp4"] },
    ]);
    expect(toast.success).toHaveBeenCalledWith("ZIP created", {
      description: "2 files added; 1 could not be added.",
    });

    host.on("export_collection_zip", () => {
      throw "Failed to create ZIP: Permission denied (os error 13)";
    });
    fireEvent.click(button("Export ZIP"));
    await settle();
    expect(toast.error).toHaveBeenCalledWith("Could not create the ZIP", {
      description: "Failed to create ZIP: Permission denied (os error 13)",
    });
    expect(useLogsStore.getState().logs.at(-1)).toMatchObject({
      level: "error",
      message: "Folder ZIP export failed: Failed to create ZIP: Permission denied (os error 13)",
    });
  });

  it.each([
    ["Friday lectures / 2024", "Friday-lectures-2024.zip"],
    ["!!!", "-.zip"],
    ["", "Quorvex-folder.zip"],
  ])(
    "suggests a ZIP name for %j, and says when a folder has nothing to pack",
    async (name, file) => {
      useHistoryStore
        .getState()
        .setEntries([entry("a", { collectionId: "f1", outputPath: "/v/a.mp4" })]);
      useLibraryStore.getState().setCollections([
        { id: "f1", name, tags: [], createdAt: 1 },
        { id: "empty", name: "Empty", tags: [], createdAt: 1 },
      ]);
      host.on("plugin:dialog|save", () => null);
      openFolders();
      fireEvent.click(screen.getAllByRole("button", { name: "Export ZIP" })[0]);
      await settle();
      expect(host.callsOf("plugin:dialog|save")[0]).toMatchObject({ defaultPath: file });
      expect(host.callsOf("export_collection_zip")).toEqual([]);
      fireEvent.click(screen.getAllByRole("button", { name: "Export ZIP" })[1]);
      await settle();
      expect(toast.info).toHaveBeenCalledWith("There are no completed files in this folder yet.");
    },
  );
});
