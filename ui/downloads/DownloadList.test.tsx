import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useAttentionStore } from "../core/attention";
import { useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import { fs as shellFs } from "../core/shell";
import { resetRemovalsForTest, UNDO_WINDOW_MS } from "../engine/removals";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import type { DownloadJob, JobPhase } from "../engine/types";
import { noteDeletedJobFiles } from "../test/deletedJobFiles";
import { testJob } from "../test/jobs";
import { giveElementsSize } from "../test/layout";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetAppStores } from "../test/stores";
import { DownloadList, NEW_CARDS_PER_FRAME, cardVariants } from "./DownloadList";
import { useDownloadsQueue } from "./DownloadsQueue";
import { JobCard } from "./JobCard";
import { resetRemovalNoteForTest } from "./queueActions";
import { QueueToolbar } from "./QueueToolbar";

function Queue() {
  const { toolbar, list } = useDownloadsQueue();
  return (
    <>
      <QueueToolbar {...toolbar} />
      <DownloadList {...list} />
    </>
  );
}

const clipboard = vi.fn(async (_text: string) => undefined);

beforeEach(() => {
  resetAppStores();
  resetSchedulerForTest();
  giveElementsSize();
  clipboard.mockClear();
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: clipboard },
  });
  vi.spyOn(toast, "success");
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "info");
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

let serial = 0;
function job(fields: Partial<DownloadJob>): DownloadJob {
  serial += 1;
  const at = fields.statusChangedAt ?? serial;
  return testJob({
    id: `job-${serial}`,
    title: `Job ${serial}`,
    createdAt: at,
    queueOrder: at,
    ...fields,
  });
}

// The list mounts a few new cards per frame; the others wait as empty rows.
const allCardsDrawn = () =>
  waitFor(() => expect(document.querySelector("[data-waiting-card]")).toBeNull());

const noop = () => {};
const cardCallbacks = {
  onToggleSelection: noop,
  onRemove: noop,
  onViewLogs: noop,
  onRetry: noop,
  onPause: noop,
  onStop: noop,
  onResume: noop,
  onChangePreset: noop,
};

function renderCard(fields: Partial<DownloadJob>, extra: Record<string, unknown> = {}) {
  const theJob = job(fields);
  render(
    <JobCard
      job={theJob}
      isSelected={false}
      formatRelativeTime={() => "just now"}
      {...cardCallbacks}
      {...extra}
    />,
  );
  return screen.getByRole("article");
}

// A click as a hand gives it: the pointer comes to a point of its own on the element first.
// (user-event otherwise puts every press at one point of the page, and the list takes a press
// at the point where the pointer rests on something new as aimed at what stood there before.)
let handX = 0;
async function handClick(element: Element) {
  handX += 10;
  const coords = { clientX: handX, clientY: 10, screenX: handX, screenY: 10 };
  await userEvent.pointer([
    { target: element, coords },
    { keys: "[MouseLeft]", target: element, coords },
  ]);
}

const litSegments = (card: HTMLElement) =>
  card.querySelectorAll('[aria-label="Phases"] [data-lit="true"]').length;

describe("the paused card's preset field", () => {
  beforeEach(() => {
    // jsdom lays nothing out; the open list scrolls to its chosen entry and captures the pointer.
    Element.prototype.scrollIntoView = () => {};
    Element.prototype.hasPointerCapture = () => false;
    Element.prototype.releasePointerCapture = () => {};
  });

  it.each(["pointer", "keyboard"])("opens its full list on first %s use", async (way) => {
    const onChangePreset = vi.fn();
    const card = renderCard({ status: "Paused", presetId: "default" }, { onChangePreset });
    const field = within(card).getByRole("combobox", { name: "Preset" });
    const chosen = usePresetsStore.getState().presets.find((p) => p.id === "default");
    expect(field).toHaveTextContent(String(chosen?.name));
    if (way === "pointer") fireEvent.pointerDown(field, { button: 0, pointerType: "mouse" });
    else fireEvent.keyDown(field, { key: "Enter" });
    const options = await screen.findAllByRole("option");
    const other = options.find((option) => option.getAttribute("aria-selected") !== "true")!;
    await userEvent.click(other);
    expect(onChangePreset).toHaveBeenCalledTimes(1);
    expect(onChangePreset.mock.calls[0][0]).not.toBe("default");
  });
});

describe("the card's entry", () => {
  it("starts a new card below its place, unseen, and brings it in", async () => {
    const card = renderCard(
      { status: "Paused" },
      { itemVariants: cardVariants, animateEntry: true },
    );
    expect(card.style.opacity).toBe("0");
    expect(card.style.transform).toBe("translateY(10px) scale(0.98)");
    await waitFor(() => expect(card.style.opacity).toBe("1"));
    await waitFor(() => expect(card.style.transform).toBe("none"));
  });

  it("draws a card that has been seen in place at once", () => {
    const card = renderCard({ status: "Paused" }, { itemVariants: cardVariants });
    expect(card.getAttribute("style")).toBeNull();
  });
});

describe("job card by status and phase", () => {
  it.each<
    [
      string,
      Partial<DownloadJob>,
      { texts: string[]; lit?: number; buttons: string[]; absent: string[] },
    ]
  >([
    [
      "downloading before the first progress",
      { status: "Downloading", phase: undefined as unknown as JobPhase },
      {
        texts: ["Preparing", "Working...", "0 KB/s", "--:--"],
        lit: 0,
        buttons: ["Pause"],
        absent: ["Stop for Now"],
      },
    ],
    [
      "downloading streams",
      {
        status: "Downloading",
        phase: "Downloading streams",
        progress: 42,
        speed: "1.2MiB/s",
        eta: "00:10",
      },
      {
        texts: ["Downloading streams", "1.2MiB/s", "00:10"],
        lit: 2,
        buttons: ["Pause"],
        absent: [],
      },
    ],
    [
      "downloading after it started its partial file over",
      {
        status: "Downloading",
        phase: "Downloading streams",
        startedOver: "which downloader wrote its partial file is not known",
      },
      {
        texts: ["Started over: which downloader wrote its partial file is not known"],
        lit: 2,
        buttons: ["Pause"],
        absent: [],
      },
    ],
    [
      "an Instagram link downloading",
      {
        status: "Downloading",
        phase: "Downloading streams",
        url: "https://www.instagram.com/p/abc/",
      },
      { texts: [], buttons: [], absent: ["Pause", "Stop for Now"] },
    ],
    [
      "merging",
      { status: "Post-processing", phase: "Merging streams" },
      { texts: ["Merging..."], lit: 3, buttons: ["Stop for Now"], absent: ["Pause"] },
    ],
    [
      "converting with known progress",
      {
        status: "Post-processing",
        phase: "Converting with FFmpeg",
        ffmpegProgressKnown: true,
        progress: 41.6,
      },
      { texts: ["42%", "Converting..."], lit: 4, buttons: ["Stop for Now"], absent: [] },
    ],
    [
      "generating the thumbnail",
      { status: "Post-processing", phase: "Generating thumbnail" },
      { texts: [], lit: 5, buttons: [], absent: ["Pause", "Stop for Now"] },
    ],
    [
      "paused with its partial data",
      { status: "Paused", resumeBehavior: "continue", statusDetail: "" },
      {
        texts: ["Resume Preset", "Paused with resumable partial data kept in place."],
        buttons: ["Resume"],
        absent: ["Restart"],
      },
    ],
    [
      "paused after a preset change",
      { status: "Paused", resumeBehavior: "restart" },
      {
        texts: [
          "Preset changed. This one restarts from the beginning so the old partial state does not carry over.",
        ],
        buttons: ["Restart"],
        absent: ["Resume"],
      },
    ],
    [
      "stopped",
      { status: "Stopped", resumeBehavior: "continue" },
      {
        texts: [
          "Restart Preset",
          "Stopped during FFmpeg or post-processing. Restart begins again from the start of the job.",
        ],
        buttons: ["Restart"],
        absent: ["Resume"],
      },
    ],
    [
      "failed",
      { status: "Failed", statusDetail: "" },
      {
        texts: ["Download failed"],
        buttons: [
          "Fix",
          "Copy error details",
          "View job logs",
          "Retry download",
          "Remove failed download",
        ],
        absent: [],
      },
    ],
  ])("%s", (_name, fields, expected) => {
    const card = renderCard(fields);
    for (const text of expected.texts)
      expect(within(card).getAllByText(text).length).toBeGreaterThan(0);
    if (expected.lit !== undefined) expect(litSegments(card)).toBe(expected.lit);
    for (const name of expected.buttons)
      expect(
        within(card).getByRole("button", { name: new RegExp(`^${name}$`) }),
      ).toBeInTheDocument();
    for (const name of expected.absent)
      expect(within(card).queryByRole("button", { name: new RegExp(`^${name}$`) })).toBeNull();
  });

  const OWN = "/home/me/Downloads/Quorvex download [own]";
  const ID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  it.each<[string, Partial<DownloadJob>, string | undefined]>([
    [
      "paused",
      { status: "Paused", statusDetail: "Paused by you", jobFolder: OWN, progress: 29 },
      OWN,
    ],
    ["stopped", { status: "Stopped", jobFolder: OWN }, OWN],
    [
      "failed",
      { status: "Failed", statusDetail: "HTTP Error 403", jobFolder: OWN, progress: 29 },
      OWN,
    ],
    [
      "failed in a folder of its own choice",
      { status: "Failed", jobFolder: "/media/usb/Clips/Quorvex download [own]", progress: 29 },
      "/media/usb/Clips/Quorvex download [own]",
    ],
    [
      "failed in the root folder",
      { status: "Failed", jobFolder: "/Quorvex download [own]", progress: 29 },
      "/Quorvex download [own]",
    ],
    [
      "paused on a Windows drive",
      {
        status: "Paused",
        jobFolder: "C:\\Users\\me\\Videos\\Quorvex download [own]",
        progress: 29,
      },
      "C:\\Users\\me\\Videos\\Quorvex download [own]",
    ],
    // The id in the folder's name, shortened to what tells it among the others.
    [
      "paused under its own id",
      { status: "Paused", jobFolder: `/home/me/Downloads/Quorvex download [${ID}]`, progress: 29 },
      "/home/me/Downloads/Quorvex download [0f1e2d3c…]",
    ],
    // A run that never began made no folder.
    [
      "failed before it ran",
      { status: "Failed", statusDetail: "yt-dlp is not available" },
      undefined,
    ],
    ["queued", { status: "Queued", jobFolder: OWN }, undefined],
    [
      "downloading",
      { status: "Downloading", phase: "Downloading streams", jobFolder: OWN },
      undefined,
    ],
    ["done", { status: "Done", outputPath: "/home/me/Downloads/a.mp4" }, undefined],
  ])(
    "names the folder a %s job keeps its partial files in",
    (_name, fields, shown) => {
      const card = renderCard(fields);
      const line = within(card)
        .queryByText(/^Partial files:/)
        ?.closest("p");
      if (shown === undefined) return expect(line).toBeUndefined();
      expect(line).toHaveTextContent(`Partial files: ${shown}`);
      expect(line).toHaveAttribute("title", fields.jobFolder);
    },
    10_000,
  );

  it("shows no speed or time left under the full bar once the transfer is over", () => {
    const card = renderCard({
      status: "Post-processing",
      phase: "Generating thumbnail",
      statusDetail: "Finalizing download",
      progress: 100,
    });
    expect(within(card).getByText("Finalizing download")).toBeInTheDocument();
    expect(within(card).queryByText("0 KB/s")).toBeNull();
    expect(within(card).queryByText("--:--")).toBeNull();
  });

  it("reads a finished carousel's files: counts, picture and size tooltip", () => {
    const card = renderCard(
      {
        status: "Done",
        fileSize: 3 * 1048576,
        outputPath: "/d/a.jpg",
        outputPaths: ["/d/a.jpg", "/d/b.jpg", "/d/c.mp4"],
      },
      { section: "recent" },
    );
    expect(within(card).getByText("1 video, 2 images")).toBeInTheDocument();
    expect(within(card).getByText("3.0 MB")).toHaveAttribute(
      "title",
      "Total output size across 3 files",
    );
    expect(within(card).getByAltText("Thumbnail")).toHaveAttribute(
      "src",
      `asset://localhost/${encodeURIComponent("/d/a.jpg")}`,
    );
  });

  it("copies the job record and the error details through the context menu", async () => {
    const failed = job({
      status: "Failed",
      statusDetail: "HTTP Error 404",
      url: "https://e.com/x",
    });
    useJobsStore.setState({ jobs: [failed] });
    for (let i = 0; i < 12; i++)
      useLogsStore.getState().addLog({
        level: i % 2 ? "warn" : "error",
        message: `STDERR:  line ${i}`,
        jobId: failed.id,
      });
    useLogsStore.getState().addLog({ level: "info", message: "not a hint", jobId: failed.id });
    render(
      <JobCard job={failed} isSelected={false} formatRelativeTime={() => ""} {...cardCallbacks} />,
    );

    fireEvent.contextMenu(screen.getByRole("article"), { clientX: 5, clientY: 5 });
    await userEvent.click(await screen.findByRole("menuitem", { name: "Copy Debug Info" }));
    expect(clipboard).toHaveBeenLastCalledWith(JSON.stringify(failed, null, 2));
    expect(toast.success).toHaveBeenLastCalledWith("Job details copied");

    await userEvent.click(screen.getByRole("button", { name: "Copy error details" }));
    const copied = clipboard.mock.calls.at(-1)![0];
    expect(copied).toBe(
      [
        `Title: ${failed.title}`,
        "URL: e.com/x",
        "Error: HTTP Error 404",
        "",
        "Recent log lines:",
        ...[4, 5, 6, 7, 8, 9, 10, 11].map((i) => `- line ${i}`),
      ].join("\n"),
    );
    expect(toast.success).toHaveBeenLastCalledWith("Error details copied");
  });

  it("shows a file's name made of a signed link without its signature; the file keeps its name", async () => {
    const outputPath = "/home/me/Videos/clip [clip.mp4？sig=hunter1&filename=video].mp4";
    const done = job({ status: "Done", outputPath, title: "clip" });
    useJobsStore.setState({ jobs: [done] });
    render(
      <JobCard job={done} isSelected={false} formatRelativeTime={() => ""} {...cardCallbacks} />,
    );
    const name = screen.getByText("clip [clip.mp4？sig=(REDACTED)&filename=video].mp4");
    expect(name).toHaveAttribute(
      "title",
      "/home/me/Videos/clip [clip.mp4？sig=(REDACTED)&filename=video].mp4",
    );
    expect(document.body.innerHTML).not.toContain("hunter");
    fireEvent.contextMenu(screen.getByRole("article"), { clientX: 5, clientY: 5 });
    await userEvent.click(await screen.findByRole("menuitem", { name: "Copy Debug Info" }));
    expect(clipboard).toHaveBeenLastCalledWith(
      JSON.stringify({ ...done, outputPath: name.getAttribute("title") }, null, 2),
    );
    expect(useJobsStore.getState().jobs[0].outputPath).toBe(outputPath);
  });

  // "Copy Link" hands on the link itself, which is what the user takes it for; "Copy Debug Info"
  // is a support text, as the support ZIP is: its record goes without the link's sign-ins. The
  // Properties show the link as the card does.
  it.each(SECRET_LINK_CASES)(
    "hands on a link that signs in as each copy needs: %s",
    async (_f, link, shown) => {
      const failed = job({
        status: "Failed",
        statusDetail: "HTTP Error 404",
        url: link,
        title: "",
      });
      useJobsStore.setState({ jobs: [failed] });
      render(
        <JobCard
          job={failed}
          isSelected={false}
          formatRelativeTime={() => ""}
          {...cardCallbacks}
        />,
      );
      const choose = async (name: string) => {
        fireEvent.contextMenu(screen.getByRole("article"), { clientX: 5, clientY: 5 });
        await userEvent.click(await screen.findByRole("menuitem", { name }));
      };
      await choose("Copy Link");
      expect(clipboard).toHaveBeenLastCalledWith(link);
      await choose("Copy Debug Info");
      expect(clipboard).toHaveBeenLastCalledWith(
        JSON.stringify({ ...failed, url: shown }, null, 2),
      );
      await choose("Properties");
      expect((await screen.findByText("URL")).nextSibling).toHaveTextContent(shown);
      expect(document.body.innerHTML).not.toContain("hunter");
    },
  );

  it("shows and copies a failed link that signs in without its user, password and signed query", async () => {
    const url = "https://me:hunter1@site.test/v?id=7&token=hunter2&sig=hunter3";
    const failed = job({ status: "Failed", statusDetail: "HTTP Error 404", url, title: "" });
    useLogsStore.getState().addLog({
      level: "error",
      message: `STDERR: ERROR: [generic] Unable to download webpage: ${url}`,
      jobId: failed.id,
    });
    render(
      <JobCard job={failed} isSelected={false} formatRelativeTime={() => ""} {...cardCallbacks} />,
    );
    const card = screen.getByRole("article");
    const shown = "https://(REDACTED)@site.test/v?id=7&token=(REDACTED)&sig=(REDACTED)";
    expect(card).toHaveAccessibleName(shown);
    expect(within(card).getByRole("heading")).toHaveTextContent(shown);
    expect(within(card).getByRole("heading")).toHaveAttribute("title", shown);
    expect(card.outerHTML).not.toContain("hunter");

    await userEvent.click(screen.getByRole("button", { name: "Copy error details" }));
    // The copied report goes to others as the support ZIP does: its links are shortened there.
    expect(clipboard.mock.calls.at(-1)![0]).toBe(
      [
        "URL: site.test/v",
        "Error: HTTP Error 404",
        "",
        "Recent log lines:",
        "- ERROR: [generic] Unable to download webpage: site.test/v",
      ].join("\n"),
    );
  });

  it("says a download found the user's file in the folder, and offers no way to delete it", async () => {
    const card = renderCard(
      { status: "Done", outputPath: "/d/Nice clip.mp4", outputFoundInPlace: true },
      { section: "recent" },
    );
    expect(card).toHaveTextContent("Nice clip.mp4Already in the folder");
    fireEvent.contextMenu(card, { clientX: 5, clientY: 5 });
    const entries = within(await screen.findByRole("menu"))
      .getAllByRole("menuitem")
      .map((item) => item.textContent);
    expect(entries).toContain("Open File");
    expect(entries.at(-1)).toBe("Remove from List");
    expect(entries).not.toContain("Delete File");
  });
});

describe("queue toolbar and list", () => {
  it("shows five recent results, sends the rest to History, and empties under a filter", async () => {
    const done = Array.from({ length: 5 }, (_, i) =>
      job({ status: "Done", statusChangedAt: 100 + i }),
    );
    const failed = [
      job({ status: "Failed", statusChangedAt: 1 }),
      job({ status: "Failed", statusChangedAt: 2 }),
    ];
    useJobsStore.setState({ jobs: [...done, ...failed] });
    render(<Queue />);
    await allCardsDrawn();
    const recent = screen.getByRole("region", { name: "Recent Results" });
    expect(within(recent).getAllByRole("article")).toHaveLength(5);
    expect(within(recent).getByText("Latest")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "+2 more in History" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: /^Failed/ }));
    expect(screen.getByText("Filter Active")).toBeInTheDocument();
    expect(screen.getByText("No failed jobs in view")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^Failed/ })).toHaveTextContent("2");
    expect(screen.queryByRole("button", { name: "Actions" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Show all jobs" }));
    expect(screen.getAllByRole("article")).toHaveLength(5);
  });

  it("says Waiting with the place in the queue while a job runs, and hides Start Queue", async () => {
    useJobsStore.setState({
      jobs: [
        job({ status: "Downloading", phase: "Downloading streams" }),
        ...[3, 2, 1].map((order) => job({ status: "Queued", queueOrder: order })),
      ],
    });
    render(<Queue />);
    await allCardsDrawn();
    const queued = screen.getAllByRole("article").filter((a) => a.dataset.jobStatus === "Queued");
    expect(
      queued.map((card) => within(card).getByText(/Starts automatically/).textContent),
    ).toEqual([
      "Starts automatically when a slot opens • #1 in queue",
      "Starts automatically when a slot opens • #2 in queue",
      "Starts automatically when a slot opens • #3 in queue",
    ]);
    expect(within(queued[0]).getByTestId("job-status")).toHaveTextContent("Waiting");
    expect(screen.queryByRole("button", { name: "Start Queue" })).toBeNull();
  });

  it("offers Start Queue only for Queued jobs, never for paused or stopped ones alone", () => {
    useJobsStore.setState({ jobs: [job({ status: "Paused" }), job({ status: "Stopped" })] });
    const { unmount } = render(<Queue />);
    expect(screen.queryByRole("button", { name: "Start Queue" })).toBeNull();
    unmount();
    useJobsStore.setState({ jobs: [job({ status: "Queued" })] });
    render(<Queue />);
    const card = screen.getByRole("article");
    expect(within(card).getByTestId("job-status")).toHaveTextContent("Queued");
    expect(within(card).getByText("Start queue to begin")).toBeInTheDocument();
    expect(within(card).queryByRole("button", { name: "Move up" })).toBeNull();
    expect(screen.getByRole("button", { name: "Start Queue" })).toBeInTheDocument();
  });

  it("keeps its buttons while the pointer is over the toolbar: one that goes stays, disabled, and one that comes waits", () => {
    const waiting = job({ status: "Queued" });
    useJobsStore.setState({ jobs: [waiting] });
    render(<Queue />);
    const bar = screen.getByRole("toolbar", { name: "Queue" });
    const buttons = () =>
      within(bar)
        .getAllByRole("button")
        .filter((button) => ["Retry", "Start Queue"].includes(button.textContent ?? ""))
        .map((button) => `${button.textContent}${button.hasAttribute("disabled") ? " (off)" : ""}`);
    expect(buttons()).toEqual(["Start Queue"]);
    fireEvent.pointerEnter(bar);
    const becomes = (status: DownloadJob["status"]) =>
      act(() => useJobsStore.getState().updateJob(waiting.id, { status }));
    becomes("Downloading");
    expect(buttons()).toEqual(["Start Queue (off)"]);
    becomes("Failed");
    expect(buttons()).toEqual(["Start Queue (off)"]);
    fireEvent.pointerLeave(bar);
    expect(buttons()).toEqual(["Retry"]);
  });

  it("shows a Start Queue that became due under a pointer on the toolbar once the list's bound has passed, and drops a press it came under", () => {
    vi.useFakeTimers();
    const running = job({ status: "Downloading", phase: "Downloading streams" });
    const waiting = job({ status: "Queued" });
    useJobsStore.setState({ jobs: [running, waiting] });
    render(<Queue />);
    const bar = screen.getByRole("toolbar", { name: "Queue" });
    const done = within(bar).getByRole("button", { name: /^Done/ });
    const at = { clientX: 300, clientY: 20, screenX: 300, screenY: 20, detail: 1 };
    fireEvent.pointerEnter(bar, at);
    fireEvent.pointerMove(done, at);
    act(() => useJobsStore.getState().updateJob(running.id, { status: "Done" }));
    const start = () => within(bar).queryByRole("button", { name: "Start Queue" });
    act(() => void vi.advanceTimersByTime(10_000 - 1));
    expect(start()).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(start()).toBeEnabled();
    // Where the pointer rests, Start Queue may stand now: a press there is dropped, and told.
    fireEvent.click(start()!, at);
    expect(useJobsStore.getState().jobs.find((j) => j.id === waiting.id)?.status).toBe("Queued");
    expect(toast.info).toHaveBeenCalledWith(
      "Click ignored: the list changed under the pointer",
      expect.anything(),
    );
    // What stood there before still takes the press; a pointer that moved aims anew.
    fireEvent.click(done, at);
    expect(done).toHaveAttribute("aria-pressed", "true");
    fireEvent.pointerMove(start()!, { ...at, screenX: 301, clientX: 301 });
    fireEvent.click(start()!, { ...at, clientX: 301 });
    expect(useJobsStore.getState().jobs.find((j) => j.id === waiting.id)?.status).not.toBe(
      "Queued",
    );
  });

  it("labels bulk removal by what is selected, and removes with one toast", async () => {
    const queued = [job({ status: "Queued" }), job({ status: "Queued" })];
    const done = job({ status: "Done" });
    useJobsStore.setState({ jobs: [...queued, done] });
    render(<Queue />);
    await allCardsDrawn();
    const select = (id: string) =>
      handClick(
        within(document.querySelector(`[data-job-id="${id}"]`)!).getByRole("button", {
          name: "Select download",
        }),
      );
    await select(queued[0].id);
    await select(queued[1].id);
    expect(screen.getByText("2 selected")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel & remove" })).toBeInTheDocument();
    await select(done.id);
    await handClick(screen.getByRole("button", { name: "Remove" }));
    expect(useJobsStore.getState().jobs).toEqual([]);
    expect(toast.success).toHaveBeenCalledWith("Removed 3 downloads");
  });

  it("keeps Retry Failed disabled while every slot is taken, and says so when the queue is paused", async () => {
    useSettingsStore.getState().updateSettings({ maxConcurrency: 1 });
    const failed = [job({ status: "Failed" }), job({ status: "Failed" })];
    const running = job({ status: "Downloading", phase: "Downloading streams" });
    useJobsStore.setState({ jobs: [running, ...failed] });
    render(<Queue />);
    await userEvent.click(screen.getByRole("button", { name: /^Failed/ }));
    for (const card of screen.getAllByRole("article"))
      await handClick(within(card).getByRole("button", { name: "Select download" }));
    expect(screen.getByRole("button", { name: "Retry Failed (2)" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Retry" })).toBeDisabled();

    const runJob = vi.fn(async () => {});
    setSchedulerRuntime({ ensureYtDlpReady: async () => true, runJob });
    act(() => useJobsStore.getState().removeJob(running.id));
    act(() => useAppRuntimeStore.getState().setQueuePaused(true));
    await handClick(screen.getByRole("button", { name: "Retry Failed (2)" }));
    expect(toast.info).toHaveBeenCalledWith("The queue is paused", expect.anything());
    expect(toast.success).not.toHaveBeenCalled();
    expect(useJobsStore.getState().jobs.every((j) => j.status === "Failed")).toBe(true);

    act(() => useAppRuntimeStore.getState().setQueuePaused(false));
    await handClick(screen.getByRole("button", { name: "Retry Failed (2)" }));
    expect(toast.success).toHaveBeenCalledWith("Retrying 2 downloads");
    expect(useJobsStore.getState().jobs.filter((j) => j.status === "Downloading")).toHaveLength(1);
  });

  it("draws only the cards in view of a long queue", async () => {
    useJobsStore.setState({ jobs: Array.from({ length: 2000 }, () => job({ status: "Queued" })) });
    render(<Queue />);
    await allCardsDrawn();
    const drawn = screen.getAllByRole("article").length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(60);
    expect(screen.getByText("2000 in queue")).toBeInTheDocument();
  });

  it("draws the new cards of a long list a few per frame until every row in view has one", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    useJobsStore.setState({
      jobs: Array.from({ length: 10_000 }, () => job({ status: "Queued" })),
    });
    render(<Queue />);
    const drawn = () => screen.queryAllByRole("article").length;
    const rows = () => document.querySelectorAll("[data-index]").length;
    expect(rows()).toBeGreaterThan(2 * NEW_CARDS_PER_FRAME);
    expect(drawn()).toBe(NEW_CARDS_PER_FRAME);
    for (let frame = 0; frames.length > 0 && frame < 50; frame += 1) {
      const before = drawn();
      act(() => frames.splice(0).forEach((callback) => callback(performance.now())));
      expect(drawn() - before).toBeLessThanOrEqual(NEW_CARDS_PER_FRAME);
    }
    expect(drawn()).toBe(rows());
  });

  it("draws a change of the jobs first with the list it had, then the new list in a render of its own", () => {
    const drawn: number[] = [];
    function Counted() {
      const { list } = useDownloadsQueue();
      drawn.push(list.liveJobs.length);
      return null;
    }
    render(<Counted />);
    act(() => useJobsStore.getState().setJobs(Array.from({ length: 400 }, () => job({}))));
    // The urgent redraw (the toolbar, the link box) does not wait for the queue's new sections.
    expect(drawn).toEqual([0, 0, 400]);
  });

  it("spotlights a finished job for 4200 ms and keeps its Latest mark", () => {
    vi.useFakeTimers();
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    const finished = job({ status: "Done", statusChangedAt: 50 });
    useJobsStore.setState({ jobs: [job({ status: "Done", statusChangedAt: 10 }), finished] });
    render(<Queue />);
    act(() => {
      useAttentionStore.getState().setTarget({
        screen: "downloads",
        reason: "download-finished",
        targetType: "job",
        targetId: finished.id,
      });
    });
    expect(useAttentionStore.getState().target).toBeNull();
    act(() => void vi.advanceTimersByTime(0));
    const card = document.querySelector(`[data-job-id="${finished.id}"]`) as HTMLElement;
    expect(within(card).getByText("Just finished")).toBeInTheDocument();
    expect(within(card).getByText("Latest")).toBeInTheDocument();
    // The scroll waits for the next animation frame.
    act(() => void vi.advanceTimersByTime(20));
    expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "center" });
    expect(scrolled.mock.contexts[0]).toBe(card);
    act(() => void vi.advanceTimersByTime(4179));
    expect(within(card).getByText("Just finished")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(1));
    expect(within(card).queryByText("Just finished")).toBeNull();
    expect(within(card).getByText("Latest")).toBeInTheDocument();
  });

  it.each([
    ["on the toolbar", () => screen.getByRole("toolbar", { name: "Queue" }), false],
    ["on the sidebar", () => document.querySelector("nav")!, true],
  ])(
    "lights a finished job with a pointer resting %s, scrolling to it only off the page",
    (_, at, scrolls) => {
      vi.useFakeTimers();
      const scrolled = vi.fn();
      Element.prototype.scrollIntoView = scrolled;
      const finished = job({ status: "Done", statusChangedAt: 50 });
      useJobsStore.setState({ jobs: [finished] });
      render(
        <>
          <nav>Sidebar</nav>
          <main>
            <Queue />
          </main>
        </>,
      );
      fireEvent.pointerOver(at());
      act(() =>
        useAttentionStore.getState().setTarget({
          screen: "downloads",
          reason: "download-finished",
          targetType: "job",
          targetId: finished.id,
        }),
      );
      act(() => void vi.advanceTimersByTime(20));
      const card = document.querySelector(`[data-job-id="${finished.id}"]`) as HTMLElement;
      expect(within(card).getByText("Just finished")).toBeInTheDocument();
      expect(scrolled).toHaveBeenCalledTimes(scrolls ? 1 : 0);
    },
  );

  it("offers the ready panel and no Actions menu on an empty store", () => {
    render(<Queue />);
    expect(screen.getByText("Queue is ready")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Actions" })).toBeNull();
  });
});

describe("cards under the pointer", () => {
  // What the hold keeps back shows at the latest 10 s after the first change it kept; a pointer
  // resting off any control lets it show after 2 s.
  const HOLD_LIMIT_MS = 10_000;
  const SETTLE_MS = 2_000;
  const order = () =>
    [...document.querySelectorAll<HTMLElement>("article[data-job-id]")].map(
      (card) => card.dataset.jobId,
    );
  const list = () => screen.getByRole("region", { name: "Queue" });
  const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  let x = 0;
  // Below the cards, which jsdom draws nowhere.
  const movePointer = () => {
    x += 1;
    fireEvent.pointerMove(list(), { screenX: x, screenY: 40, clientY: 400 });
  };
  // A paused job on top and two queued ones below; starting them sorts them above it.
  function showQueue() {
    vi.useFakeTimers();
    const jobs = [
      job({ status: "Paused", statusChangedAt: 30 }),
      job({ status: "Queued", statusChangedAt: 20 }),
      job({ status: "Queued", statusChangedAt: 10 }),
    ];
    useJobsStore.setState({ jobs });
    render(<Queue />);
    wait(100);
    return jobs.map((j) => j.id);
  }
  const change = (update: (jobs: DownloadJob[]) => DownloadJob[]) =>
    act(() => useJobsStore.getState().setJobs(update(useJobsStore.getState().jobs)));
  const start = (ids: string[]) =>
    change((jobs) =>
      jobs.map((j) =>
        ids.includes(j.id)
          ? { ...j, status: "Downloading", statusChangedAt: 100 + j.queueOrder! }
          : j,
      ),
    );

  it("keeps the cards in place while the pointer rests, and moves them once it has rested a while", () => {
    const [paused, a, b] = showQueue();
    movePointer();
    start([a, b]);
    expect(order()).toEqual([paused, a, b]);
    expect(document.querySelector(`[data-job-id="${a}"]`)).toHaveAttribute(
      "data-job-status",
      "Downloading",
    );
    wait(SETTLE_MS - 1);
    expect(order()).toEqual([paused, a, b]);
    wait(1);
    expect(order()).toEqual([a, b, paused]);
  });

  it("waits again after each move of the pointer, and moves the cards as soon as it leaves", () => {
    const [paused, a, b] = showQueue();
    movePointer();
    start([a, b]);
    wait(SETTLE_MS - 100);
    movePointer();
    // The same place again is no move: WebKit repeats it when the page under the pointer changes.
    fireEvent.pointerMove(list(), { screenX: x, screenY: 40 });
    wait(SETTLE_MS - 100);
    expect(order()).toEqual([paused, a, b]);
    fireEvent.pointerDown(list(), { screenX: x, screenY: 40 });
    wait(SETTLE_MS - 100);
    expect(order()).toEqual([paused, a, b]);
    fireEvent.pointerLeave(list());
    expect(order()).toEqual([a, b, paused]);
  });

  it("moves the cards once the pointer is over another part of the page, its leave unseen", () => {
    const [paused, a, b] = showQueue();
    movePointer();
    start([a, b]);
    fireEvent.pointerOver(document.body);
    expect(order()).toEqual([a, b, paused]);
  });

  it("holds the cards while the pointer rests on a button, until it moves off it", () => {
    const [paused, a, b] = showQueue();
    const resume = within(
      document.querySelector<HTMLElement>(`[data-job-id="${paused}"]`)!,
    ).getByRole("button", { name: "Resume" });
    fireEvent.pointerMove(resume, { screenX: 300, screenY: 90 });
    start([a, b]);
    wait(3 * SETTLE_MS);
    expect(order()).toEqual([paused, a, b]);
    movePointer();
    wait(SETTLE_MS);
    expect(order()).toEqual([a, b, paused]);
  });

  // jsdom lays nothing out: a card is as tall as `heights` says (100 px unless named), its place
  // stands `top` px down the page with its held height, and a resize is told by hand.
  function layOut(top: Record<string, number> = {}) {
    const told: Array<(entries: []) => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private tell: (entries: []) => void) {}
        observe() {
          told.push(this.tell);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    const heights: Record<string, number> = {};
    const idOf = (element: HTMLElement) => element.querySelector("article")?.dataset.jobId ?? "";
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return heights[idOf(this)] ?? 100;
    });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const y = top[idOf(this)] ?? 0;
      return DOMRect.fromRect({ x: 0, y, width: 600, height: parseFloat(this.style.height) || 0 });
    });
    const resize = (id: string, height: number) => {
      heights[id] = height;
      act(() => told.forEach((tell) => tell([])));
    };
    return resize;
  }
  const slot = (id: string) =>
    document.querySelector<HTMLElement>(`[data-job-id="${id}"]`)!.parentElement!.parentElement!;
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("keeps each card's height while the pointer rests, and takes a new one when the cards settle", () => {
    const resize = layOut();
    const [, a] = showQueue();
    expect(slot(a).style.height).toBe("");
    movePointer();
    expect(slot(a).style.height).toBe("100px");
    resize(a, 150);
    wait(SETTLE_MS - 1);
    expect(slot(a).style.height).toBe("100px");
    wait(1);
    expect(slot(a).style.height).toBe("150px");
    fireEvent.pointerLeave(list());
    expect(slot(a).style.height).toBe("");
  });

  it("lets the card under the pointer and those below it grow at once, and none shrink", () => {
    const top: Record<string, number> = {};
    const resize = layOut(top);
    const [paused, a, b] = showQueue();
    Object.assign(top, { [paused]: 0, [a]: 100, [b]: 200 });
    // The pointer rests on the middle card, 150 px down.
    x += 1;
    fireEvent.pointerMove(list(), { screenX: x, screenY: 150, clientY: 150 });
    expect(slot(a).style.height).toBe("100px");
    resize(a, 160);
    resize(b, 130);
    resize(paused, 140);
    // The one above would push the aimed card down: it waits for the cards to settle.
    expect([paused, a, b].map((id) => slot(id).style.height)).toEqual(["100px", "160px", "130px"]);
    resize(b, 90);
    expect(slot(b).style.height).toBe("130px");
    wait(SETTLE_MS);
    expect([paused, a, b].map((id) => slot(id).style.height)).toEqual(["140px", "160px", "90px"]);
  });

  // The queue's rows, each its card's id or "" for a place kept empty.
  const rows = () =>
    [...list().querySelectorAll<HTMLElement>("[data-index]")].map(
      (row) => row.querySelector<HTMLElement>("article")?.dataset.jobId ?? "",
    );

  it("keeps the place of a job that left the store empty and brings an added one in when the cards settle", () => {
    const [paused, a, b] = showQueue();
    movePointer();
    const added = job({ status: "Queued", statusChangedAt: 50 });
    change((jobs) => [added, ...jobs.filter((j) => j.id !== a)]);
    expect(rows()).toEqual([paused, "", b]);
    expect(screen.getByRole("region", { name: "Queue" })).toHaveTextContent(/^Queue3/);
    wait(SETTLE_MS);
    expect(rows()).toEqual([added.id, paused, b]);
  });

  // Each answers the press on the card's control, as the user's hand gives it.
  const press = (element: HTMLElement) => fireEvent.click(element, { detail: 1 });
  const control = (id: string, name: string) =>
    within(document.querySelector<HTMLElement>(`[data-job-id="${id}"]`)!).getByRole("button", {
      name,
    });
  const restOn = (element: HTMLElement) => {
    x += 1;
    fireEvent.pointerMove(element, { screenX: x, screenY: 90 });
  };

  it("shows a move the user made at once, and drops a second press on the card that came under the pointer", () => {
    const [, a, b] = showQueue();
    const moveUp = control(b, "Move up");
    restOn(moveUp);
    press(moveUp);
    expect(order().slice(1)).toEqual([b, a]);
    // The pointer has not moved: it now stands on the Move up of the card the move put there.
    press(control(a, "Move up"));
    expect(order().slice(1)).toEqual([b, a]);
    expect(useJobsStore.getState().jobs.find((j) => j.id === b)!.queueOrder).toBeGreaterThan(
      useJobsStore.getState().jobs.find((j) => j.id === a)!.queueOrder!,
    );
    // The keyboard's press is not the pointer's; and once the pointer moves, it aims anew.
    fireEvent.click(control(a, "Move up"), { detail: 0 });
    expect(order().slice(1)).toEqual([a, b]);
    restOn(control(a, "Move down"));
    press(control(a, "Move down"));
    expect(order().slice(1)).toEqual([b, a]);
  });

  it("lets a job the user removes go at once, its place closing under the pointer", () => {
    const [paused, a, b] = showQueue();
    const remove = control(a, "Remove from queue");
    restOn(remove);
    press(remove);
    expect(rows()).toEqual([paused, b]);
    // The same spot now holds the next card's Remove: the press that follows goes nowhere.
    press(control(b, "Remove from queue"));
    expect(rows()).toEqual([paused, b]);
  });

  it.each([
    ["with Enter in the link box", "keydown"],
    ["with a press on Add", "click"],
  ])("shows a job the user adds %s at once while the pointer rests on a button", (_how, input) => {
    const [paused, a, b] = showQueue();
    restOn(control(paused, "Resume"));
    const added = job({ status: "Queued", statusChangedAt: 50 });
    const add = () => useJobsStore.setState({ jobs: [added, ...useJobsStore.getState().jobs] });
    document.addEventListener(input, add, { once: true });
    fireEvent(document.body, new Event(input, { bubbles: true }));
    expect(order()).toEqual([added.id, paused, a, b]);
  });

  it("shows what it held back once the bound has passed, the pointer resting on a button, and drops a press there", () => {
    const [paused, a, b] = showQueue();
    const resume = control(paused, "Resume");
    restOn(resume);
    const added = job({ status: "Queued", statusChangedAt: 50 });
    change((jobs) => [added, ...jobs]);
    wait(HOLD_LIMIT_MS - 1);
    expect(order()).toEqual([paused, a, b]);
    wait(1);
    expect(order()).toEqual([added.id, paused, a, b]);
    // The added card now stands under the pointer: a press there is dropped until it moves.
    const select = control(added.id, "Select download");
    press(select);
    expect(screen.queryByText("1 selected")).toBeNull();
    restOn(select);
    press(select);
    expect(screen.getByText("1 selected")).toBeInTheDocument();
  });

  // A press as the hand gives it, every event of it at one point of the page.
  const pressAt = (element: HTMLElement, clientX: number, clientY: number) => {
    const at = { clientX, clientY, screenX: clientX, screenY: clientY, button: 0, detail: 1 };
    fireEvent.pointerDown(element, { ...at, pointerType: "mouse" });
    fireEvent.mouseDown(element, at);
    fireEvent.pointerUp(element, { ...at, pointerType: "mouse" });
    fireEvent.mouseUp(element, at);
    fireEvent.click(element, at);
  };
  const restAt = (element: HTMLElement, clientX: number, clientY: number) =>
    fireEvent.pointerMove(element, { clientX, clientY, screenX: clientX, screenY: clientY });
  const IGNORED = "Click ignored: the list changed under the pointer";
  const told = () =>
    vi.mocked(toast.info).mock.calls.filter(([message]) => message === IGNORED).length;
  // jsdom lays nothing out: what stands under the pointer is what the test says.
  function standingUnder(first: Element) {
    let under = first;
    Object.defineProperty(document, "elementFromPoint", {
      configurable: true,
      value: () => under,
    });
    return (element: Element) => (under = element);
  }
  afterEach(() => {
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it("never lets a still pointer's presses act on what came under it, however often the cards catch up, and says why", () => {
    const [paused, a, b] = showQueue();
    const resume = control(paused, "Resume");
    const standsUnder = standingUnder(resume);
    restAt(resume, 300, 90);
    const first = job({ status: "Queued", statusChangedAt: 50 });
    change((jobs) => [first, ...jobs]);
    wait(HOLD_LIMIT_MS);
    expect(order()).toEqual([first.id, paused, a, b]);
    const select = control(first.id, "Select download");
    standsUnder(select);
    pressAt(select, 300, 90);
    expect(screen.queryByText("1 selected")).toBeNull();
    expect(told()).toBe(1);
    // A job placed last, below the pointer: shown in turn, it moves nothing under it.
    const last = job({ status: "Queued", statusChangedAt: 1 });
    change((jobs) => [...jobs, last]);
    wait(HOLD_LIMIT_MS);
    expect(order()).toEqual([first.id, paused, a, b, last.id]);
    for (let n = 0; n < 3; n += 1) pressAt(select, 300, 90);
    expect(screen.queryByText("1 selected")).toBeNull();
    expect(told()).toBe(4);
    // Back where it was aimed, the press works again; so does any press once the pointer moved.
    standsUnder(resume);
    pressAt(resume, 300, 90);
    expect(useJobsStore.getState().jobs.find((j) => j.id === paused)?.status).not.toBe("Paused");
    restAt(select, 300, 91);
    pressAt(select, 300, 91);
    expect(screen.getByText("1 selected")).toBeInTheDocument();
    expect(told()).toBe(4);
  });

  it("takes a press away from where the pointer rested as a new aim, with no move before it", () => {
    const [paused, a, b] = showQueue();
    restAt(control(b, "Move up"), 300, 190);
    pressAt(control(b, "Move up"), 300, 190);
    expect(order()).toEqual([paused, b, a]);
    // A tap, a pen or a tool's click: the next press comes elsewhere with no move first.
    pressAt(control(b, "Move down"), 330, 90);
    expect(order()).toEqual([paused, a, b]);
    pressAt(control(a, "Remove from queue"), 360, 90);
    expect(order()).toEqual([paused, b]);
    pressAt(control(b, "Select download"), 20, 190);
    pressAt(screen.getByRole("button", { name: "Cancel & remove" }), 100, 20);
    expect(order()).toEqual([paused]);
    pressAt(screen.getByRole("button", { name: "Actions" }), 600, 20);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    expect(told()).toBe(0);
  });

  it("drops a press on a button of the selection bar that came under the resting pointer", () => {
    const [paused, a] = showQueue();
    fireEvent.click(control(paused, "Select download"), { detail: 0 });
    fireEvent.click(control(a, "Select download"), { detail: 0 });
    const remove = screen.getByRole("button", { name: "Cancel & remove" });
    restAt(remove, 200, 20);
    change((jobs) =>
      jobs.map((j) => (j.id === a ? { ...j, status: "Failed", statusDetail: "Network error" } : j)),
    );
    const retry = screen.getByRole("button", { name: "Retry Failed (1)" });
    pressAt(retry, 200, 20);
    expect(useJobsStore.getState().jobs.find((j) => j.id === a)?.status).toBe("Failed");
    expect(told()).toBe(1);
    pressAt(screen.getByRole("button", { name: "Remove" }), 200, 20);
    expect(useJobsStore.getState().jobs.map((j) => j.id)).not.toContain(a);
  });

  it("drops a press on Stop for Now that took the place of Pause as the download went on to merge", () => {
    const running = job({ status: "Downloading", phase: "Downloading streams" });
    useJobsStore.setState({ jobs: [running] });
    const stopJob = vi.fn();
    function Listed() {
      const { list } = useDownloadsQueue();
      return <DownloadList {...list} onStopJob={stopJob} />;
    }
    render(<Listed />);
    restAt(control(running.id, "Pause"), 400, 120);
    change((jobs) =>
      jobs.map((j) => ({ ...j, status: "Post-processing", phase: "Merging streams" })),
    );
    pressAt(control(running.id, "Stop for Now"), 400, 120);
    expect(stopJob).not.toHaveBeenCalled();
    expect(told()).toBe(1);
  });

  it("ends the hold when the window is hidden, and takes no hold while it is", () => {
    const [paused, a, b] = showQueue();
    restOn(control(paused, "Resume"));
    start([a]);
    expect(order()).toEqual([paused, a, b]);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(order()).toEqual([a, paused, b]);
    // WebKit repeats the pointer's last move when the page changes, in a minimised window too.
    movePointer();
    start([b]);
    expect(order()).toEqual([a, b, paused]);
    visibility.mockRestore();
  });

  it("moves the cards at once while the pointer is elsewhere", () => {
    const [paused, a, b] = showQueue();
    start([a, b]);
    expect(order()).toEqual([a, b, paused]);
  });

  it.each([
    ["PageDown", "PageDown", true],
    ["an arrow key", "ArrowDown", true],
    ["Space", " ", true],
    ["a key the focused field takes", "ArrowDown", false],
  ])("takes the user's scroll with %s as a new aim, as the wheel's", (_, key, scrolls) => {
    const [paused, a] = showQueue();
    const select = control(paused, "Select download");
    const standsUnder = standingUnder(select);
    restAt(select, 20, 90);
    const field = document.createElement("input");
    document.body.append(field);
    fireEvent.keyDown(scrolls ? document.body : field, { key });
    field.remove();
    // The page scrolled a card up: the next one's Select stands under the pointer now.
    const next = control(a, "Select download");
    standsUnder(next);
    pressAt(next, 20, 90);
    expect(screen.queryByText("1 selected") !== null).toBe(scrolls);
    expect(told()).toBe(scrolls ? 0 : 1);
  });

  it("takes every press on a control drawn anew under the pointer, whose name the press changes", () => {
    const [paused] = showQueue();
    change((jobs) => [...jobs, job({ status: "Done", statusChangedAt: 5 })]);
    const standsUnder = standingUnder(control(paused, "Select download"));
    restAt(control(paused, "Select download"), 20, 90);
    // The filter, from the keyboard, takes the card away and brings it back, drawn anew, while
    // the list stays under the pointer.
    fireEvent.click(screen.getByRole("button", { name: /^Done/ }), { detail: 0 });
    fireEvent.click(screen.getByRole("button", { name: /^All/ }), { detail: 0 });
    for (const selected of ["1 selected", null, "1 selected"]) {
      const select = within(document.querySelector<HTMLElement>(`[data-job-id="${paused}"]`)!)
        .getAllByRole("button")
        .find((button) => /elect download$/.test(button.getAttribute("aria-label") ?? ""))!;
      standsUnder(select);
      pressAt(select, 20, 90);
      expect(screen.queryByText("1 selected")?.textContent ?? null).toBe(selected);
    }
    expect(told()).toBe(0);
  });

  it.each([
    ["the pointer", true],
    ["the keyboard", false],
  ])(
    "keeps the cards, and a card's menu open, however long the menu opened with %s stays open",
    async (_, pointer) => {
      const [paused, a, b] = showQueue();
      const card = document.querySelector<HTMLElement>(`[data-job-id="${paused}"]`)!;
      if (pointer) {
        movePointer();
        fireEvent.contextMenu(card, { clientX: 5, clientY: 5 });
      } else fireEvent.keyDown(card, { key: "F10", shiftKey: true });
      start([a, b]);
      wait(3 * HOLD_LIMIT_MS);
      expect(order()).toEqual([paused, a, b]);
      expect(screen.getByRole("menu")).toBeInTheDocument();
      fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
      if (pointer) {
        expect(order()).toEqual([paused, a, b]);
        wait(SETTLE_MS);
      }
      expect(order()).toEqual([a, b, paused]);
    },
  );
});

describe("keyboard reach", () => {
  const finished = {
    status: "Done" as const,
    outputPath: "/d/Talk.mp4",
    url: "https://e.com/talk",
  };

  it.each([
    ["Shift+F10", "{Shift>}{F10}{/Shift}"],
    ["the context-menu key", "{ContextMenu}"],
  ])("a finished card takes the focus and opens its menu with %s", async (_key, keys) => {
    const card = renderCard(finished, { section: "recent" });
    await userEvent.tab();
    expect(card).toHaveFocus();
    await userEvent.keyboard(keys);
    const menu = await screen.findByRole("menu");
    const entries = within(menu)
      .getAllByRole("menuitem")
      .map((item) => item.textContent);
    for (const entry of ["Open File", "Show in file manager", "Properties", "Copy Link"])
      expect(entries).toContain(entry);
    expect(entries.at(-2)).toBe("Delete File");
    expect(within(menu).getByRole("menuitem", { name: "Open File" })).toHaveFocus();

    // Open File, Show in file manager, Copy, then Copy Link.
    await userEvent.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{Enter}");
    expect(clipboard).toHaveBeenLastCalledWith("https://e.com/talk");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(card).toHaveFocus());
  });

  it("reaches Properties from the keyboard and comes back to the card", async () => {
    const card = renderCard(finished, { section: "recent" });
    card.focus();
    await userEvent.keyboard("{Shift>}{F10}{/Shift}");
    const menu = await screen.findByRole("menu");
    within(menu).getByRole("menuitem", { name: "Properties" }).focus();
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByRole("dialog")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(card).toHaveFocus());
  });

  it("leaves keys inside the card's dialogs to the dialogs", async () => {
    const card = renderCard(finished, { section: "recent" });
    card.focus();
    await userEvent.keyboard("{ContextMenu}");
    await userEvent.click(await screen.findByRole("menuitem", { name: "Properties" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.keyDown(dialog, { key: "F10", shiftKey: true });
    fireEvent.contextMenu(dialog);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  // Looked up by selector, not by role: a wait runs its lookup after every change of the page, and
  // a lookup by role works out the styles of the whole list each time, seconds on a busy machine
  // while the list draws its cards a few at a time.
  const cards = () => [...document.querySelectorAll<HTMLElement>("article[data-job-id]")];
  const cardIds = () => cards().map((a) => a.dataset.jobId);

  // The rows of the queue stand where the list moves them; Tab follows the page's order.
  const rowTops = () =>
    cards()
      .filter((card) => card.dataset.jobStatus === "Queued")
      .map((card) =>
        Number(
          /translateY\((-?[\d.]+)px\)/.exec(
            card.closest<HTMLElement>("[data-index]")!.style.transform,
          )![1],
        ),
      );

  it("takes the focus card by card in list order, and keeps a focused card drawn", async () => {
    // A short window: a few cards in view, each drawn on its own frame's turn.
    giveElementsSize(600);
    const queued = Array.from({ length: 60 }, (_, i) =>
      job({ status: "Queued", queueOrder: 1000 - i }),
    );
    useJobsStore.setState({ jobs: [...queued, job({ status: "Done", statusChangedAt: 5 })] });
    render(<Queue />);
    await allCardsDrawn();
    const drawn = cards();
    expect(drawn.every((card) => card.tabIndex === 0)).toBe(true);
    expect(cardIds().slice(0, 3)).toEqual(queued.slice(0, 3).map((q) => q.id));
    // From a card, Tab passes that card's own controls and then reaches the next card.
    drawn[0].focus();
    for (let i = 0; i < 10 && document.activeElement !== drawn[1]; i += 1) await userEvent.tab();
    expect(drawn[1]).toHaveFocus();

    // Scrolled far down, the focused card is still there, still focused, and still first.
    act(() => {
      document.documentElement.scrollTop = 5_600;
      document.documentElement.dispatchEvent(new Event("scroll"));
    });
    await waitFor(() => expect(cardIds()).toContain(queued[55].id));
    expect(drawn[1].isConnected).toBe(true);
    expect(drawn[1]).toHaveFocus();
    const tops = rowTops();
    expect(tops).toEqual([...tops].sort((a, b) => a - b));
  });

  it("hands the focus to the next card when the focused card's job is removed", async () => {
    const jobs = [1, 2, 3].map((n) => job({ status: "Done", statusChangedAt: 10 - n }));
    useJobsStore.setState({ jobs });
    render(<Queue />);
    const [a, b] = cardIds();
    document.querySelector<HTMLElement>(`article[data-job-id="${a}"]`)!.focus();
    await userEvent.keyboard("{ContextMenu}");
    const menu = await screen.findByRole("menu");
    within(menu).getByRole("menuitem", { name: "Remove from List" }).focus();
    await userEvent.keyboard("{Enter}");
    expect(cardIds()).not.toContain(a);
    await waitFor(() =>
      expect(document.activeElement).toBe(document.querySelector(`article[data-job-id="${b}"]`)),
    );
  });
});

describe("a removal that throws fetched data away", () => {
  // A paused job that fetched part of its download, below another job.
  const fetched = { status: "Paused" as const, progress: 29 };
  let deleted: string[][];
  // What each job folder holds, in bytes; a folder not named is not there.
  let folderBytes: Map<string, number>;
  beforeEach(() => {
    deleted = noteDeletedJobFiles();
    folderBytes = new Map();
    vi.spyOn(shellFs, "exists").mockImplementation(async (path) => folderBytes.has(path));
    vi.spyOn(shellFs, "size").mockImplementation(async (path) => folderBytes.get(path) ?? 0);
    vi.spyOn(toast, "dismiss");
  });
  afterEach(() => {
    resetRemovalsForTest();
    resetRemovalNoteForTest();
  });

  const cardOf = (id: string) => document.querySelector<HTMLElement>(`[data-job-id="${id}"]`)!;
  const buttonOf = (id: string, name: string) => within(cardOf(id)).getByRole("button", { name });
  const listed = () => useJobsStore.getState().jobs.map((j) => j.id);
  // The options of the last success toast that offers Undo.
  const undoOffer = () =>
    vi
      .mocked(toast.success)
      .mock.calls.map(([, options]) => options)
      .filter((options) => options?.action)
      .at(-1);
  // The hand leaves the list for the note, and takes its Undo.
  const takeBack = () => {
    fireEvent.pointerOver(document.body);
    act(() => (undoOffer()!.action as unknown as { onClick: () => void }).onClick());
  };

  function showJobs() {
    const above = job({ status: "Done", outputPath: "/d/Talk.mp4" });
    const held = job(fetched);
    useJobsStore.setState({ jobs: [above, held] });
    render(<Queue />);
    return { above: above.id, held: held.id };
  }

  it.each<[string, (id: string) => Promise<void>]>([
    ["the card's button", (id) => handClick(buttonOf(id, "Remove paused job"))],
    [
      "the card's button, from the keyboard",
      async (id) => {
        buttonOf(id, "Remove paused job").focus();
        await userEvent.keyboard("{Enter}");
      },
    ],
    [
      "the card's menu",
      async (id) => {
        fireEvent.contextMenu(cardOf(id), { clientX: 5, clientY: 5 });
        await userEvent.click(await screen.findByRole("menuitem", { name: "Remove from Queue" }));
      },
    ],
    [
      "the selection bar",
      async (id) => {
        await handClick(buttonOf(id, "Select download"));
        await handClick(screen.getByRole("button", { name: "Cancel & remove" }));
      },
    ],
  ])(
    "from %s deletes nothing at once, and Undo brings the job back to its place",
    async (_, remove) => {
      const { above, held } = showJobs();
      await allCardsDrawn();
      await remove(held);
      expect(listed()).toEqual([above]);
      await waitFor(() =>
        expect(toast.success).toHaveBeenLastCalledWith(
          "Removed 1 download",
          expect.objectContaining({
            description: "What was downloaded so far is deleted when this note closes.",
            action: expect.objectContaining({ label: "Undo" }),
          }),
        ),
      );
      expect(deleted).toEqual([]);
      takeBack();
      expect(listed()).toEqual([above, held]);
      await waitFor(() => expect(cardOf(held)).toHaveAttribute("data-job-status", "Paused"));
      expect(deleted).toEqual([]);
    },
  );

  it("deletes what was fetched once the note has had its time, or at once when it is closed", async () => {
    // Only the timers: jsdom's animation frames do not come back from fake ones.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { held } = showJobs();
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.click(buttonOf(held, "Remove paused job"), { detail: 0 });
    await act(() => vi.advanceTimersByTimeAsync(UNDO_WINDOW_MS - 1));
    expect(deleted).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(deleted).toEqual([[held]]);
    expect(toast.dismiss).toHaveBeenCalledWith(undoOffer()!.id);
    // Too late to take back.
    takeBack();
    expect(listed()).not.toContain(held);

    const again = job(fetched);
    act(() => useJobsStore.setState({ jobs: [again, ...useJobsStore.getState().jobs] }));
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.click(buttonOf(again.id, "Remove paused job"), { detail: 0 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => undoOffer()!.onDismiss!({ id: undoOffer()!.id! }));
    expect(deleted).toEqual([[held], [again.id]]);

    // Each removal the note takes in gives it its whole time again, for every removal it holds.
    const [first, second] = [job(fetched), job(fetched)];
    act(() => useJobsStore.setState({ jobs: [first, second] }));
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.click(buttonOf(first.id, "Remove paused job"), { detail: 0 });
    await act(() => vi.advanceTimersByTimeAsync(UNDO_WINDOW_MS - 1_000));
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.click(buttonOf(second.id, "Remove paused job"), { detail: 0 });
    await act(() => vi.advanceTimersByTimeAsync(UNDO_WINDOW_MS - 1));
    expect(deleted).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(deleted.slice(2)).toEqual([[first.id], [second.id]]);
  });

  it("offers Undo when clearing finished jobs takes a failed one's partial data, and nothing for what fetched nothing", async () => {
    const failed = job({ status: "Failed", progress: 40 });
    const done = job({ status: "Done", outputPath: "/d/Talk.mp4" });
    const fresh = job({ status: "Queued" });
    useJobsStore.setState({ jobs: [fresh, failed, done] });
    render(<Queue />);
    await allCardsDrawn();
    await handClick(screen.getByRole("button", { name: "Actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Clear Completed" }));
    await waitFor(() =>
      expect(toast.success).toHaveBeenLastCalledWith(
        "Cleared completed downloads",
        expect.objectContaining({ description: "2 downloads", action: expect.anything() }),
      ),
    );
    expect(deleted).toEqual([]);
    takeBack();
    expect(listed()).toEqual([fresh.id, failed.id, done.id]);

    // A queued job that never ran holds nothing: it goes at once, without a word.
    vi.mocked(toast.success).mockClear();
    await handClick(buttonOf(fresh.id, "Remove from queue"));
    expect(listed()).toEqual([failed.id, done.id]);
    await waitFor(() => expect(deleted).toEqual([[fresh.id]]));
    expect(toast.success).not.toHaveBeenCalled();
  });

  it.each([
    ["a 404 that left its folder empty", 0, false],
    ["a run paused before it told its progress, beside an earlier run's partial", 4096, true],
  ])(
    "tells from the folder whether a job that shows no progress fetched anything: %s",
    async (_, bytes, note) => {
      const id = "3f2a9c1b-7d4e-4a8f-9b6c-2e1d0f3a5b7c";
      const folder = `/d/Quorvex download [${id}]`;
      folderBytes.set(folder, bytes);
      const failed = job({ id, status: "Failed", progress: 0, jobFolder: folder });
      useJobsStore.setState({ jobs: [failed] });
      render(<Queue />);
      await allCardsDrawn();
      expect(cardOf(id).textContent?.includes("Partial files")).toBe(note);
      await handClick(buttonOf(id, "Remove failed download"));
      expect(listed()).toEqual([]);
      if (note) {
        await waitFor(() => expect(undoOffer()).toBeDefined());
        expect(deleted).toEqual([]);
      } else {
        await waitFor(() => expect(deleted).toEqual([[id]]));
        expect(toast.success).not.toHaveBeenCalled();
      }
    },
  );

  it("holds four removals in one note whose Undo brings every job back to its place", async () => {
    const jobs = [1, 2, 3, 4].map(() => job(fetched));
    useJobsStore.setState({ jobs });
    render(<Queue />);
    await allCardsDrawn();
    for (const [n, removed] of jobs.entries()) {
      await handClick(buttonOf(removed.id, "Remove paused job"));
      await waitFor(() =>
        expect(toast.success).toHaveBeenLastCalledWith(
          n === 0 ? "Removed 1 download" : `Removed ${n + 1} downloads`,
          expect.objectContaining({ action: expect.objectContaining({ label: "Undo" }) }),
        ),
      );
    }
    const notes = new Set(vi.mocked(toast.success).mock.calls.map(([, options]) => options?.id));
    expect(notes.size).toBe(1);
    expect(listed()).toEqual([]);
    takeBack();
    expect(listed()).toEqual(jobs.map((j) => j.id));
    expect(deleted).toEqual([]);
  });
});
