import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import fs from "node:fs";
import path from "node:path";
import { toast } from "sonner";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { storedProperties } from "../library/historyView";
import { installGestureClipboard } from "../test/clipboard";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetAppStores } from "../test/stores";
import { ClipMakerDialog } from "./ClipMakerDialog";
import { PropertiesDialog } from "./PropertiesDialog";

const probe = vi.hoisted(() => vi.fn());
const createClip = vi.hoisted(() => vi.fn());
vi.mock("../engine/mediaInfo", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../engine/mediaInfo")>()),
  probeMediaInfo: probe,
}));
vi.mock("./clips", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./clips")>()),
  createClip,
}));

let host: FakeHost;
beforeEach(() => {
  resetAppStores();
  host = installFakeHost();
  probe.mockReset();
  createClip.mockReset();
  vi.spyOn(toast, "success");
  vi.spyOn(toast, "error");
});
afterEach(() => {
  host.dispose();
  vi.restoreAllMocks();
});

function entryWithFile(fields: Partial<HistoryEntry> = {}): HistoryEntry {
  const file = path.join(host.root, "Talk.mp4");
  fs.writeFileSync(file, "video");
  const entry: HistoryEntry = {
    id: "e1",
    url: "https://example.com/talk",
    title: "Talk",
    outputPath: file,
    downloadedAt: 1,
    duration: 600_000,
    domain: "example.com",
    status: "completed",
    tags: ["old"],
    ...fields,
  };
  useHistoryStore.setState({ entries: [entry] });
  return entry;
}

function showEntry(entry: HistoryEntry) {
  render(
    <PropertiesDialog
      open
      onOpenChange={() => {}}
      stored={{ title: entry.title, url: entry.url, outputPath: entry.outputPath }}
      historyEntry={entry}
      fileExists
    />,
  );
}

describe("properties dialog", () => {
  it("opens on the tag field of an entry and on Close for a job card, never on the close button", async () => {
    probe.mockResolvedValue(undefined);
    const view = render(
      <PropertiesDialog
        open
        onOpenChange={() => {}}
        stored={{ title: "Job", url: "https://e.com/v" }}
      />,
    );
    expect(screen.getAllByRole("button", { name: "Close" }).at(-1)).toHaveFocus();
    expect(screen.getAllByRole("button", { name: "Close" })[0]).not.toHaveFocus();
    view.unmount();

    const entry = entryWithFile();
    showEntry(entry);
    const tag = screen.getByRole("textbox", { name: "New tag" });
    expect(tag).toHaveFocus();
    await userEvent.keyboard("talks{Enter}");
    expect(useHistoryStore.getState().entries[0].tags).toEqual(["old", "talks"]);
    expect(toast.success).not.toHaveBeenCalledWith("Note saved");
  });

  it("shows only the media facts for a job card, probing while it waits", async () => {
    let answer: (info: unknown) => void = () => {};
    probe.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    render(
      <PropertiesDialog
        open
        onOpenChange={() => {}}
        stored={{ title: "Job", url: "https://e.com/v", outputPath: "/d/v.mp4", fileSize: 2048 }}
      />,
    );
    expect(screen.getByText(/Probing…/)).toBeInTheDocument();
    answer({ width: 640, height: 360, container: "mov" });
    expect(await screen.findByText("640×360")).toBeInTheDocument();
    expect(screen.queryByText(/Probing…/)).toBeNull();
    expect(screen.getByText("2.0 KB")).toBeInTheDocument();
    for (const section of ["Notes", "Tags", "Filename", "Make a clip", "Why this downloaded"])
      expect(screen.queryByText(section)).toBeNull();
  });

  it("renames beside the file without replacing another, and keeps the old path on failure", async () => {
    probe.mockResolvedValue(undefined);
    const entry = entryWithFile();
    const other = path.join(host.root, "Other.mp4");
    fs.writeFileSync(other, "someone else's file");
    showEntry(entry);
    await userEvent.click(screen.getByRole("button", { name: "Rename file" }));
    const field = screen.getByRole("textbox", { name: "File name" });

    await userEvent.clear(field);
    await userEvent.type(field, "Other.mp4{Enter}");
    expect(toast.error).toHaveBeenLastCalledWith("Failed to rename file");
    expect(fs.readFileSync(other, "utf8")).toBe("someone else's file");
    expect(useHistoryStore.getState().entries[0].outputPath).toBe(entry.outputPath);

    await userEvent.clear(field);
    await userEvent.type(field, "../escape.mp4{Enter}");
    expect(toast.error).toHaveBeenLastCalledWith("Failed to rename file", expect.anything());
    expect(host.callsOf("rename_file")).toEqual([
      expect.objectContaining({ to: path.join(host.root, "Other.mp4"), noReplace: true }),
    ]);

    await userEvent.clear(field);
    await userEvent.type(field, "Renamed.mp4{Enter}");
    const renamed = path.join(host.root, "Renamed.mp4");
    expect(toast.success).toHaveBeenLastCalledWith("File renamed");
    expect(fs.readFileSync(renamed, "utf8")).toBe("video");
    expect(useHistoryStore.getState().entries[0].outputPath).toBe(renamed);
    expect(screen.getByText("Renamed.mp4")).toBeInTheDocument();
    expect(host.callsOf("rename_file").every((args) => args.noReplace === true)).toBe(true);
  });

  it("adds a tag once and saves notes on leaving the field", async () => {
    probe.mockResolvedValue(undefined);
    showEntry(entryWithFile());
    const tagField = screen.getByRole("textbox", { name: "New tag" });
    await userEvent.type(tagField, " old {Enter}");
    expect(tagField).toHaveValue("");
    await userEvent.type(tagField, "new{Enter}");
    expect(useHistoryStore.getState().entries[0].tags).toEqual(["old", "new"]);
    await userEvent.type(screen.getByRole("textbox", { name: "Notes" }), "watch later");
    await userEvent.tab();
    expect(useHistoryStore.getState().entries[0].notes).toBe("watch later");
    expect(toast.success).toHaveBeenCalledWith("Note saved");
  });

  it("gates the clip on the media length, not on how long the download took", async () => {
    probe.mockResolvedValue({ container: "mov" });
    showEntry(entryWithFile({ duration: 600_000 }));
    expect(
      await screen.findByText("The original file must still be on disk and have a known duration."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Make a clip" })).toBeDisabled();
  });

  it("takes the probed length when the entry has none and opens the clip maker", async () => {
    probe.mockResolvedValue({ durationSeconds: 45 });
    showEntry(entryWithFile({ mediaDurationSeconds: undefined }));
    const button = screen.getByRole("button", { name: "Make a clip" });
    await vi.waitFor(() => expect(button).toBeEnabled());
    await userEvent.click(button);
    expect(await screen.findByTestId("clip-range")).toHaveTextContent("0:00 – 0:45");
  });
});

// A failed download's entry is titled by its link. The dialog shows it without its sign-ins in
// both rows; what it copies goes to others, the error shortened as the support ZIP does and the
// doctor's report with the link the user ticked in, each without a sign-in value.
describe("a link that signs in", () => {
  it.each(SECRET_LINK_CASES)("%s", async (_form, link, shown) => {
    probe.mockResolvedValue(undefined);
    const clipboard = installGestureClipboard();
    const entry: HistoryEntry = {
      id: "f",
      url: link,
      title: link,
      downloadedAt: 1,
      domain: "site.test",
      status: "failed",
      failReason: "HTTP Error 404",
    };
    useHistoryStore.setState({ entries: [entry] });
    render(
      <PropertiesDialog
        open
        onOpenChange={() => {}}
        stored={storedProperties(entry)}
        historyEntry={entry}
      />,
    );
    await vi.waitFor(() => expect(screen.queryByText(/Probing…/)).toBeNull());
    expect(screen.getAllByText(shown).map((row) => row.previousSibling?.textContent)).toEqual([
      "Title",
      "URL",
    ]);
    clipboard.click(screen.getByRole("button", { name: "Copy error" }));
    clipboard.click(screen.getByRole("button", { name: "Fix this download" }));
    await userEvent.click(
      await screen.findByRole("checkbox", { name: "Include this link in the report" }),
    );
    clipboard.click(screen.getByRole("button", { name: "Copy report" }));
    expect(clipboard.written[0]).toMatch(/^Title: .*\nURL: site\.test[:/]/);
    expect(clipboard.written[1]).toContain(`- Link: ${shown}\n`);
    expect(document.body.innerHTML).not.toContain("hunter");
    expect(clipboard.written.join("\n")).not.toContain("hunter");
  });
});

describe("clip maker", () => {
  const entry: HistoryEntry = {
    id: "e",
    url: "https://e.com/a",
    title: "Show",
    downloadedAt: 1,
    domain: "e.com",
    status: "completed",
    chapters: [
      { title: "Intro", startTime: 0 },
      { title: "Middle", startTime: 90 },
      { title: "End", startTime: 200 },
    ],
  };
  const open = (duration: number) =>
    render(
      <ClipMakerDialog
        open
        onOpenChange={() => {}}
        entry={entry}
        inputPath="/m/a.mp4"
        durationSeconds={duration}
      />,
    );

  it("opens on the first minute at most, and a chapter sets range and name", async () => {
    open(600);
    expect(screen.getByTestId("clip-range")).toHaveTextContent("0:00 – 1:00");
    expect(screen.getByRole("textbox")).toHaveValue("Show - clip");
    await userEvent.click(screen.getByRole("button", { name: "Middle" }));
    expect(screen.getByTestId("clip-range")).toHaveTextContent("1:30 – 3:20");
    expect(screen.getByRole("textbox")).toHaveValue("Show - Middle");
  });

  it("starts one run for two clicks, and stays open with the failure", async () => {
    let finish: (value: unknown) => void = () => {};
    createClip.mockImplementation(
      () => new Promise((_resolve, reject) => (finish = () => reject(new Error("disk full")))),
    );
    open(45);
    const create = screen.getByRole("button", { name: "Create clip" });
    await userEvent.click(create);
    await userEvent.click(create);
    expect(createClip).toHaveBeenCalledTimes(1);
    expect(createClip.mock.calls[0][0]).toMatchObject({
      startSeconds: 0,
      endSeconds: 45,
      audioOnly: false,
    });
    expect(screen.getByRole("button", { name: /Creating clip/ })).toBeDisabled();
    finish(undefined);
    await vi.waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Could not create clip", {
        description: "disk full",
      }),
    );
    expect(screen.getByRole("button", { name: "Create clip" })).toBeEnabled();
  });

  // A finished download the page never named is titled by its link.
  it.each(SECRET_LINK_CASES)(
    "names a clip of an entry titled by its link without its sign-ins: %s",
    (_f, link, shown) => {
      render(
        <ClipMakerDialog
          open
          onOpenChange={() => {}}
          entry={{ ...entry, title: link, url: link }}
          inputPath="/m/a.mp4"
          durationSeconds={600}
        />,
      );
      expect(screen.getByRole("textbox")).toHaveValue(`${shown} - clip`);
      fireEvent.click(screen.getByRole("button", { name: "Middle" }));
      expect(screen.getByRole("textbox")).toHaveValue(`${shown} - Middle`);
      expect(document.body.innerHTML).not.toContain("hunter");
    },
  );

  it("pushes the end along when the start passes it", () => {
    open(45);
    const [start] = screen.getAllByRole("slider");
    fireEvent.change(start, { target: { value: "44" } });
    expect(within(screen.getByTestId("clip-range")).getByText(/0:44 – 0:45/)).toBeInTheDocument();
  });
});
