// The History screen over a stand-in host whose file services work on a real temporary folder.

import fs from "node:fs";
import path from "node:path";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { toast } from "sonner";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { resetStateStorageForTest } from "../core/storage";
import { useJobsStore } from "../engine/jobs";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { giveElementsSize } from "../test/layout";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetAppStores } from "../test/stores";
import HistoryScreen, { prepare } from "./HistoryScreen";
import { useHistoryStore, type HistoryEntry, type StoredHistory } from "./historyStore";
import { CSV_HEADER } from "./insights";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

// Every key function the list hands its virtualizer: a new one makes it lay out all rows again;
// and how often the list renders.
const keyFunctions = new Set<unknown>();
let listRenders = 0;
vi.mock("@tanstack/react-virtual", async (importOriginal) => {
  const real = await importOriginal<typeof import("@tanstack/react-virtual")>();
  return {
    ...real,
    useVirtualizer: ((options) => {
      keyFunctions.add(options.getItemKey);
      listRenders += 1;
      return real.useVirtualizer(options);
    }) as typeof real.useVirtualizer,
  };
});
MotionGlobalConfig.skipAnimations = true;

let host: FakeHost;
let saveAnswer: string | null | (() => never);
let existsCalls: string[];

const DAY = 86_400_000;

function file(relative: string, contents = "media"): string {
  const target = path.join(host.root, "media", relative);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, contents);
  return target;
}

function entry(id: string, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    url: `https://example.com/watch/${id}`,
    title: `Clip ${id}`,
    downloadedAt: Date.now() - 60_000,
    domain: "example.com",
    status: "completed",
    ...fields,
  };
}

const row = (title: string) => screen.getByText(title).closest("[data-entry-id]") as HTMLElement;
const entries = () => useHistoryStore.getState().entries;
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetAppStores();
  host = installFakeHost();
  giveElementsSize();
  saveAnswer = null;
  existsCalls = [];
  host.on("plugin:fs|exists", (args) => {
    existsCalls.push(String(args.path));
    return fs.existsSync(String(args.path));
  });
  host.on("plugin:fs|read_dir", (args) =>
    fs.readdirSync(String(args.path)).map((name) => ({ name, isFile: true, isDirectory: false })),
  );
  host.on("delete_file", (args) => {
    fs.rmSync(String(args.path), { force: true });
    return null;
  });
  host.on("plugin:dialog|save", () =>
    typeof saveAnswer === "function" ? saveAnswer() : saveAnswer,
  );
  host.on("copy_files_to_clipboard", () => null);
  Object.defineProperty(navigator, "clipboard", {
    value: { writeText: vi.fn(async () => undefined) },
    configurable: true,
  });
  for (const kind of ["error", "success", "info"] as const) vi.mocked(toast[kind]).mockClear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});

afterEach(() => {
  vi.useRealTimers();
  host.dispose();
  vi.restoreAllMocks();
});

describe("an empty archive", () => {
  it.each<[string, StoredHistory, string, string]>([
    [
      "read",
      { state: "read" },
      "No archived downloads yet",
      "Completed and failed downloads will be saved here.",
    ],
    [
      "still being read",
      { state: "reading" },
      "Reading your history",
      "Archived downloads show here once history.json has been read.",
    ],
    [
      "kept aside as unreadable",
      { state: "unreadable", copy: "/data/state/history.json.unreadable-2026-01-02T03-04-05.678Z" },
      "History could not be read",
      "history.json was damaged, so its content is kept as /data/state/history.json.unreadable-2026-01-02T03-04-05.678Z. Downloads that end from now on are saved here.",
    ],
    [
      "left alone",
      { state: "unread" },
      "History was not read",
      "history.json is left as it is, and nothing is saved to it in this run; Logs says why.",
    ],
  ])(
    "says what became of the stored history when it was %s",
    async (_label, stored, title, text) => {
      useHistoryStore.getState().setStored(stored);
      render(<HistoryScreen />);
      await settle();
      expect(screen.getByText(title)).toBeTruthy();
      expect(screen.getByText(text)).toBeTruthy();
      if (stored.state !== "read")
        expect(screen.queryByText("No archived downloads yet")).toBeNull();
    },
  );
});

describe("a long archive", () => {
  it("keeps the list's layout while it scrolls and while the files are checked", async () => {
    const media = file("clip.mp4");
    useHistoryStore
      .getState()
      .setEntries(
        Array.from({ length: 500 }, (_, i) =>
          entry(`e${i}`, { title: `Clip ${i}`, outputPath: media }),
        ),
      );
    render(<HistoryScreen />);
    await settle();
    expect(screen.getAllByText("On disk").length).toBeGreaterThan(0);
    keyFunctions.clear();
    listRenders = 0;
    const scroller = screen.getByTestId("history-scroll");
    const steps = [300, 600, 900, 1200];
    for (const top of steps) {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
      await settle();
    }
    // One render a scroll step, not a second one for the list's unchanged offset.
    expect(listRenders).toBeLessThanOrEqual(steps.length);
    // The next presence pass publishes a new map; with "Hide missing" off it changes no row.
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(keyFunctions.size).toBeLessThanOrEqual(1);
  });
});

describe("opening with a long archive", () => {
  it("finds the archive's caches made at idle, and reads only the rows it shows and checks", async () => {
    const read = new Set<HistoryEntry>();
    const archive = Array.from({ length: 3_000 }, (_, i) => {
      const target = entry(`e${i}`, { title: `Clip ${i}`, outputPath: `/gone/clip-${i}.mp4` });
      const counted: HistoryEntry = new Proxy(target, {
        get: (object, key, receiver) => {
          read.add(counted);
          return Reflect.get(object, key, receiver) as unknown;
        },
      });
      return counted;
    });
    const stop = prepare();
    useHistoryStore.getState().setEntries(archive);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    read.clear();
    render(<HistoryScreen />);
    await settle();
    expect(screen.getByText("Clip 0")).toBeTruthy();
    // The rows drawn and the first 120 finished entries whose files are checked, not all 3,000.
    expect(read.size).toBeLessThan(400);
    stop();
  });
});

describe("scrolling", () => {
  it("repaints no blurred shadow each frame: neither on the bar that stays nor on the rows", async () => {
    useHistoryStore
      .getState()
      .setEntries(Array.from({ length: 50 }, (_, i) => entry(`e${i}`, { title: `Clip ${i}` })));
    render(<HistoryScreen />);
    await settle();
    // WebKit paints in software here, and a blurred shadow costs a scroll frame more than the
    // rows under it; a shadow without blur (a ring, a hairline) costs about nothing.
    const blurred = /(^|\s)shadow(-(2xs|xs|sm|md|lg|xl|2xl))?(\s|$)/;
    const painted = [
      screen.getByRole("toolbar", { name: "Selection" }),
      ...document.querySelectorAll("[data-entry-id]"),
    ];
    expect(painted.length).toBeGreaterThan(2);
    const shadowed = painted.flatMap((element) =>
      [element, ...element.querySelectorAll("*")].filter((item) =>
        blurred.test(item.getAttribute("class") ?? ""),
      ),
    );
    expect(shadowed).toHaveLength(0);
  });
});

describe("presence of files", () => {
  it("repairs a stale path at once and calls a file removed only after three checks 2 s apart", async () => {
    const merged = file("video.f137.mp4");
    const gone = path.join(host.root, "media", "gone.mp4");
    useHistoryStore
      .getState()
      .setEntries([
        entry("a", { title: "Merged", outputPath: `${merged}.part` }),
        entry("b", { title: "Gone", outputPath: gone }),
        entry("c", { title: "Failed one", status: "failed", outputPath: gone }),
      ]);
    render(<HistoryScreen />);
    await settle();
    expect(row("Merged")).toHaveTextContent("On disk");
    expect(entries()[0].outputPath).toBe(merged);
    expect(row("Gone")).not.toHaveTextContent(/On disk|File removed/);

    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(existsCalls.filter((p) => p === gone)).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(existsCalls.filter((p) => p === gone)).toHaveLength(2);
    expect(row("Gone")).not.toHaveTextContent("File removed");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(row("Gone")).toHaveTextContent("File removed");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    // Three tries, and a failed entry is never checked.
    expect(existsCalls.filter((p) => p === gone)).toHaveLength(3);
    expect(row("Failed one")).not.toHaveTextContent(/On disk|File removed/);
  });

  it("never repoints a deleted episode to the kept one whose name begins the same", async () => {
    const kept = file("Episode 10.mp4");
    const deleted = path.join(host.root, "media", "Episode 1.mp4");
    useHistoryStore
      .getState()
      .setEntries([
        entry("one", { title: "Episode 1", outputPath: deleted }),
        entry("ten", { title: "Episode 10", outputPath: kept }),
      ]);
    render(<HistoryScreen />);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(row("Episode 1")).toHaveTextContent("File removed");
    expect(entries().map((item) => item.outputPath)).toEqual([deleted, kept]);

    // Deleting from disk is not offered for the missing file, so Episode 10 cannot go with it.
    fireEvent.contextMenu(row("Episode 1"), { clientX: 10, clientY: 10 });
    await settle();
    expect(screen.queryByRole("menuitem", { name: "Delete File from Disk" })).toBeNull();
    expect(fs.existsSync(kept)).toBe(true);
  });

  it("deletes the output file only after confirming, and drops the entry", async () => {
    const main = file("talk.mp4");
    const subtitles = file("talk.en.vtt");
    useHistoryStore
      .getState()
      .setEntries([
        entry("a", { title: "Talk", outputPath: main, outputPaths: [main, subtitles] }),
      ]);
    render(<HistoryScreen />);
    await settle();
    fireEvent.contextMenu(row("Talk"), { clientX: 10, clientY: 10 });
    await settle();
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete File from Disk" }));
    await settle();
    expect(
      screen.getByText(
        'Are you sure you want to permanently delete "Talk" from your disk? This cannot be undone.',
      ),
    ).toBeInTheDocument();
    expect(fs.existsSync(main)).toBe(true);
    fireEvent.click(button("Delete"));
    await settle();
    expect(fs.existsSync(main)).toBe(false);
    expect(fs.existsSync(subtitles)).toBe(true);
    expect(entries()).toEqual([]);
    expect(vi.mocked(toast.success).mock.calls.map((call) => call[0])).toEqual([
      "Removed from history",
      "File deleted from disk",
    ]);
  });

  it("says a download found the user's file in the folder, and offers no way to delete it", async () => {
    const mine = file("Nice clip.mp4");
    const written = file("Talk.mp4");
    useHistoryStore.getState().setEntries([
      entry("mine", {
        title: "Nice clip",
        outputPath: mine,
        fileSize: 9e9,
        outputFoundInPlace: true,
      }),
      entry("written", { title: "Talk", outputPath: written, fileSize: 8e9 }),
    ]);
    render(<HistoryScreen />);
    await settle();
    expect(row("Nice clip")).toHaveTextContent("On diskAlready in the folder");
    expect(row("Talk")).not.toHaveTextContent("Already in the folder");

    fireEvent.contextMenu(row("Nice clip"), { clientX: 10, clientY: 10 });
    await settle();
    for (const kept of ["Play / Open", "Delete from History"])
      expect(screen.getByRole("menuitem", { name: kept })).toBeInTheDocument();
    expect(screen.queryByRole("menuitem", { name: "Delete File from Disk" })).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();

    fireEvent.click(button("Grid"));
    await settle();
    expect(row("Nice clip")).toHaveTextContent("Already in the folder");
    expect(row("Talk")).not.toHaveTextContent("Already in the folder");
    fireEvent.click(button("List"));
    await settle();

    fireEvent.click(button("Insights"));
    await settle();
    const largest = screen.getByText("Largest files").parentElement!;
    const item = (title: string) => within(largest).getByTitle(title).closest("li")!;
    expect(within(item("Nice clip")).queryByRole("button", { name: "Delete file" })).toBeNull();
    expect(item("Nice clip")).toHaveTextContent("Already in the folder");
    expect(within(item("Talk")).getByRole("button", { name: "Delete file" })).toBeInTheDocument();
    expect(fs.existsSync(mine)).toBe(true);
  });
});

describe("a failed download's link", () => {
  it("is the title and tooltip without its user, password and signed query", async () => {
    const url = "https://me:hunter1@site.test/v?token=hunter2";
    const shown = "https://(REDACTED)@site.test/v?token=(REDACTED)";
    // The archive titles a failed download with its link when the page never named it.
    useHistoryStore
      .getState()
      .setEntries([
        entry("titled", { title: url, url, status: "failed" }),
        entry("untitled", { title: "", url, status: "failed" }),
      ]);
    render(<HistoryScreen />);
    await settle();
    const titles = screen.getAllByTitle(shown);
    expect(titles.map((title) => title.textContent)).toEqual([shown, shown]);
    expect(screen.getAllByRole("checkbox", { name: `Select ${shown}` })).toHaveLength(2);
    expect(document.body.innerHTML).not.toContain("hunter");
  });
});

// An entry titled by its link that signs in (a download whose page never named it): the screen,
// its confirmations and its notes name it without the sign-ins; "Copy URL" and "Re-download"
// use the link itself.
describe("a link that signs in, as an entry's title", () => {
  it.each(SECRET_LINK_CASES)("%s", async (_form, link, shown) => {
    const media = file("v.mp4");
    useHistoryStore
      .getState()
      .setEntries([entry("a", { title: link, url: link, outputPath: media, fileSize: 9e9 })]);
    render(<HistoryScreen />);
    await settle();
    fireEvent.click(within(row(shown)).getByRole("button", { name: "Re-download" }));
    expect(useJobsStore.getState().jobs[0].url).toBe(link);
    fireEvent.contextMenu(row(shown), { clientX: 10, clientY: 10 });
    await settle();
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy URL" }));
    expect(navigator.clipboard.writeText).toHaveBeenLastCalledWith(link);
    fireEvent.contextMenu(row(shown), { clientX: 10, clientY: 10 });
    await settle();
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete File from Disk" }));
    await settle();
    expect(
      screen.getByText(
        `Are you sure you want to permanently delete "${shown}" from your disk? This cannot be undone.`,
      ),
    ).toBeInTheDocument();
    expect(document.body.innerHTML).not.toContain("hunter");
    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Insights"));
    await settle();
    const largest = screen.getByText("Largest files").parentElement!;
    fireEvent.click(within(largest).getByRole("button", { name: "Delete file" }));
    await settle();
    expect(fs.existsSync(media)).toBe(false);
    expect(toast.success).toHaveBeenCalledWith("Re-download queued", { description: shown });
    expect(toast.success).toHaveBeenCalledWith("File deleted", { description: shown });
    expect(JSON.stringify(vi.mocked(toast.success).mock.calls)).not.toContain("hunter");
  });

  // An archive written by hand may hold a link that is no web link: the refusal names it too.
  it.each(SECRET_LINK_CASES)("refused as no web link: %s", async (_form, link, shown) => {
    const ftp = (text: string) => text.replace(/^https?/, "ftp");
    useHistoryStore.getState().setEntries([entry("a", { title: "Talk", url: ftp(link) })]);
    render(<HistoryScreen />);
    await settle();
    fireEvent.click(within(row("Talk")).getByRole("button", { name: "Re-download" }));
    expect(toast.error).toHaveBeenCalledWith("Could not queue the download", {
      description: `Only http and https links can be downloaded: ${ftp(shown)}`,
    });
    expect(JSON.stringify(useLogsStore.getState().logs)).not.toContain("hunter");
  });
});

describe("filters and selection", () => {
  it("shows this week's failures only, and a filter change clears the selection", async () => {
    const now = Date.now();
    useHistoryStore
      .getState()
      .setEntries([
        entry("new-ok", { title: "Recent success" }),
        entry("new-fail", { title: "Recent failure", status: "failed", downloadedAt: now - DAY }),
        entry("old-fail", { title: "Old failure", status: "failed", downloadedAt: now - 9 * DAY }),
      ]);
    render(<HistoryScreen />);
    await settle();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Recent success" }));
    expect(screen.getByText("1 item selected")).toBeInTheDocument();

    fireEvent.click(within(screen.getByRole("group", { name: "Status" })).getByText("Failed"));
    fireEvent.click(within(screen.getByRole("group", { name: "When" })).getByText("This week"));
    await settle();
    expect(screen.getByText("Current view: 1 item shown")).toBeInTheDocument();
    expect(screen.getByText("Recent failure")).toBeInTheDocument();
    expect(screen.queryByText("Old failure")).not.toBeInTheDocument();
    expect(screen.getAllByText("2 filters active")).not.toHaveLength(0);
  });

  it("re-downloads a row with its preset and options and switches to Downloads", async () => {
    useHistoryStore
      .getState()
      .setEntries([
        entry("a", { title: "Again", presetId: "audio-mp3", overrides: { format: "mp3" } }),
      ]);
    useNavigationStore.getState().setScreen("history");
    render(<HistoryScreen />);
    await settle();
    fireEvent.click(within(row("Again")).getByRole("button", { name: "Re-download" }));
    expect(useJobsStore.getState().jobs[0]).toMatchObject({
      url: "https://example.com/watch/a",
      presetId: "audio-mp3",
      overrides: { format: "mp3" },
      status: "Queued",
    });
    expect(useNavigationStore.getState().currentScreen).toBe("downloads");
    expect(toast.success).toHaveBeenCalledWith("Re-download queued", { description: "Again" });
  });
});

describe("an archive written by hand", () => {
  it("shows entries whose members have the wrong types, and searches and groups past them", async () => {
    const junk = [
      entry("good", { title: "Readable clip" }),
      { id: "t", title: 42, url: null, status: "completed", tags: "x", outputPaths: "no" },
      { id: "d", title: "No date", url: "https://example.com/d", domain: 7, status: 3 },
      { ...entry("w", { title: "Odd date" }), downloadedAt: "yesterday", fileSize: "big" },
    ] as unknown as HistoryEntry[];
    useHistoryStore.getState().setEntries(junk);
    render(<HistoryScreen />);
    await settle();
    expect(screen.getByText("Current view: 4 items shown")).toBeInTheDocument();
    for (const title of ["Readable clip", "No date", "Odd date"])
      expect(screen.getByText(title)).toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText("Search titles, links, or sources"), {
      target: { value: "odd" },
    });
    await settle();
    expect(screen.getByText("Current view: 1 item shown")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("Search titles, links, or sources"), {
      target: { value: "" },
    });
    fireEvent.click(button("Insights"));
    await settle();
    expect(screen.getByText("Success Rate")).toBeInTheDocument();
  });
});

describe("exports", () => {
  const exportAs = async (item: string) => {
    fireEvent.pointerDown(button("Export Archive"), { button: 0, ctrlKey: false });
    await settle();
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    await settle();
  };

  it("saves the CSV where the user chooses, and nothing when the dialog is cancelled", async () => {
    useHistoryStore.getState().setEntries([entry("a", { title: "=cmd()" })]);
    render(<HistoryScreen />);
    await settle();
    await exportAs("Export as CSV");
    expect(host.callsOf("write_text_file")).toEqual([]);
    expect(toast.success).not.toHaveBeenCalled();

    const target = path.join(host.root, "out", "history.csv");
    saveAnswer = target;
    await exportAs("Export as CSV");
    expect(host.callsOf("plugin:dialog|save").at(-1)).toMatchObject({
      defaultPath: "quorvex-history.csv",
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
    const written = fs.readFileSync(target, "utf8").split("\n");
    expect(written[0]).toBe(CSV_HEADER);
    expect(written[1].startsWith(`"'=cmd()","https://example.com/watch/a",`)).toBe(true);
    expect(toast.success).toHaveBeenCalledWith("Exported successfully", { description: target });
  });

  it("reports a failed save as an error toast and an error log line", async () => {
    useHistoryStore.getState().setEntries([entry("a")]);
    saveAnswer = () => {
      throw "The dialog could not be shown";
    };
    render(<HistoryScreen />);
    await settle();
    await exportAs("Export as JSON");
    expect(toast.error).toHaveBeenCalledWith("Export failed", {
      description: "The dialog could not be shown",
    });
    expect(useLogsStore.getState().logs.at(-1)).toMatchObject({
      level: "error",
      message: "History export failed: The dialog could not be shown",
    });
  });

  it("copies every link and says how many, without a singular form", async () => {
    useHistoryStore.getState().setEntries([entry("a")]);
    render(<HistoryScreen />);
    await settle();
    await exportAs("Copy all URLs");
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("https://example.com/watch/a");
    expect(toast.success).toHaveBeenCalledWith("1 URLs copied to clipboard");
  });
});

describe("support prompt", () => {
  it("asks after three finished downloads, and never again after Not now", async () => {
    useHistoryStore.getState().setEntries([entry("a"), entry("b"), entry("c")]);
    const first = render(<HistoryScreen />);
    await settle();
    expect(screen.getByText("Quorvex has helped with 3 downloads")).toBeInTheDocument();
    fireEvent.click(button("Not now"));
    await settle();
    expect(screen.queryByText(/has helped with/)).not.toBeInTheDocument();
    expect(JSON.parse(host.readState("runtime-flags.json"))).toEqual({
      supportPromptDismissedAt: expect.any(Number),
    });
    first.unmount();
    render(<HistoryScreen />);
    await settle();
    expect(screen.queryByText(/has helped with/)).not.toBeInTheDocument();
  });
});
