// @vitest-environment jsdom (the demo mode comes from the page's address)
import type { FakeHost } from "../test/fakeHost";
import { setUpLoaderTest, startLoader, tearDownLoaderTest } from "../test/loaderHarness";
import { noteDeletedJobFiles } from "../test/deletedJobFiles";
import { testJob } from "../test/jobs";
import { useAppRuntimeStore } from "../core/appRuntime";
import { readRuntimeFlags } from "../core/runtimeFlags";
import { useJobsStore } from "./jobs";
import {
  carryOut,
  carryOutWaitingRemovals,
  finishRemovalsOfLastRun,
  removalsRecorded,
  removeJobs,
  resetRemovalsForTest,
  undoRemoval,
} from "./removals";
import { runUnderWay } from "./scheduler";
import type { DownloadJob } from "./types";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const IDS = [
  "0f8fad5b-d9cb-469f-a165-70867728950e",
  "7c9e6679-7425-40de-944b-e07fc1f90ae7",
  "16fd2706-8baf-433b-82eb-8c7fada847da",
];
const FOLDER = "/home/me/Videos";

let host: FakeHost;
let deletedFilesOf: string[][];
// The run of a started job, until the test ends it.
let endRun: () => void;

function paused(id: string, fields: Partial<DownloadJob> = {}): DownloadJob {
  return testJob({
    id,
    status: "Paused",
    statusDetail: "Paused. Resume to continue.",
    jobFolder: `${FOLDER}/Quorvex download [${id}]`,
    ...fields,
  });
}

beforeEach(() => {
  resetRemovalsForTest();
  host = setUpLoaderTest(
    () =>
      new Promise<void>((ended) => {
        endRun = ended;
      }),
  );
  host.writeState("settings.json", JSON.stringify({ defaultDownloadDir: FOLDER }));
  deletedFilesOf = noteDeletedJobFiles();
});

afterEach(async () => {
  // The flags change one after another: one left under way would hold up the next test's.
  await removalsRecorded();
  tearDownLoaderTest(host);
});

const listed = () => useJobsStore.getState().jobs.map((job) => job.id);
const kept = async () =>
  (await readRuntimeFlags()).pendingRemovals as Array<{ job: DownloadJob }> | undefined;
const storedIds = () =>
  (JSON.parse(host.readState("downloads.json")) as DownloadJob[]).map((job) => job.id);
const writtenFiles = () =>
  host.callsOf("write_text_file").map((args) => String(args.path).split("/").pop());

async function startWith(...jobs: DownloadJob[]): Promise<void> {
  host.writeState("downloads.json", JSON.stringify(jobs));
  await startLoader();
}

describe("a removal that can be taken back", () => {
  it("is kept in the flags before the list without the job is written, and deletes the files only when carried out", async () => {
    await startWith(paused(IDS[0]), paused(IDS[1]));
    const token = removeJobs([IDS[0]])!;
    expect(listed()).toEqual([IDS[1]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(storedIds()).toEqual([IDS[1]]);
    const order = writtenFiles();
    expect(order.indexOf("runtime-flags.json")).toBeLessThan(order.lastIndexOf("downloads.json"));
    expect(await kept()).toEqual([{ job: paused(IDS[0]), index: 0 }]);
    expect(deletedFilesOf).toEqual([]);

    await carryOut(token);
    expect(deletedFilesOf).toEqual([[IDS[0]]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(await kept()).toBeUndefined();
    // Carried out, it cannot be taken back.
    expect(undoRemoval(token)).toBe(false);
    expect(listed()).toEqual([IDS[1]]);
  });

  it("brings the jobs back to their places with their files, and lets the flags go once the list holds them", async () => {
    await startWith(paused(IDS[0]), paused(IDS[1]), paused(IDS[2]));
    const token = removeJobs([IDS[0], IDS[2]])!;
    const other = removeJobs([IDS[1]])!;
    expect(listed()).toEqual([]);
    expect(undoRemoval(token)).toBe(true);
    expect(listed()).toEqual([IDS[0], IDS[2]]);
    expect(undoRemoval(token)).toBe(false);
    await carryOut(token);
    await vi.advanceTimersByTimeAsync(1000);
    expect(storedIds()).toEqual([IDS[0], IDS[2]]);
    // The other removal is still open; the one taken back has left the flags.
    expect((await kept())?.map((entry) => entry.job.id)).toEqual([IDS[1]]);
    await carryOut(other);
    expect(deletedFilesOf).toEqual([[IDS[1]]]);
  });

  it("brings a running job back paused once its run has returned, and deletes nothing meanwhile", async () => {
    // The start begins the queued job's run.
    await startWith(paused(IDS[0], { status: "Queued", jobFolder: undefined }));
    await vi.advanceTimersByTimeAsync(0);
    expect(runUnderWay(IDS[0])).toBe(true);
    useJobsStore.getState().updateJob(IDS[0], { status: "Downloading", progress: 40 });
    const token = removeJobs([IDS[0]])!;
    expect(undoRemoval(token)).toBe(true);
    expect(listed()).toEqual([]);
    endRun();
    await vi.advanceTimersByTimeAsync(0);
    expect(useJobsStore.getState().jobs).toMatchObject([
      { id: IDS[0], status: "Paused", progress: 40, resumeBehavior: "continue" },
    ]);
    expect(deletedFilesOf).toEqual([]);
  });

  it("is carried out as the app ends, unless a run still holds the job's files", async () => {
    await startWith(paused(IDS[0]), paused(IDS[1], { status: "Queued", jobFolder: undefined }));
    await vi.advanceTimersByTimeAsync(0);
    expect(runUnderWay(IDS[1])).toBe(true);
    removeJobs([IDS[0]]);
    removeJobs([IDS[1]]);
    await carryOutWaitingRemovals();
    expect(deletedFilesOf).toEqual([[IDS[0]]]);
    expect((await kept())?.map((entry) => entry.job.id)).toEqual([IDS[1]]);
  });
});

describe("the removals the last run left", () => {
  function leftByLastRun(...entries: Array<{ job: DownloadJob; undone?: boolean }>) {
    host.writeState(
      "runtime-flags.json",
      JSON.stringify({ pendingRemovals: entries.map((e, index) => ({ ...e, index })) }),
    );
  }

  it("keeps a listed job's files, brings back one taken back, and deletes the others'", async () => {
    leftByLastRun(
      { job: paused(IDS[0]) },
      { job: paused(IDS[1], { status: "Downloading" }), undone: true },
      { job: paused(IDS[2]) },
    );
    // Nothing starts the job brought back: it waits in the queue as it would after any crash.
    useAppRuntimeStore.setState({ queuePaused: true });
    await startWith(paused(IDS[0]));
    expect(useJobsStore.getState().jobs).toMatchObject([
      { id: IDS[0], status: "Paused" },
      { id: IDS[1], status: "Queued", statusDetail: "Recovered after restart" },
    ]);
    expect(deletedFilesOf).toEqual([[IDS[2]]]);
    expect(await kept()).toBeUndefined();
  });

  it.each([
    ["a jobs list that cannot be read", "[not json"],
    ["a jobs list that is no list", "{}"],
  ])("are left for a later start after %s", async (_, text) => {
    leftByLastRun({ job: paused(IDS[0]) });
    host.writeState("downloads.json", text);
    await startLoader();
    expect(deletedFilesOf).toEqual([]);
    expect((await kept())?.length).toBe(1);
  });

  it("leave alone a removal made in this run before they are finished", async () => {
    await startWith(paused(IDS[0]));
    const token = removeJobs([IDS[0]])!;
    await finishRemovalsOfLastRun();
    expect(deletedFilesOf).toEqual([]);
    expect(undoRemoval(token)).toBe(true);
    expect(listed()).toEqual([IDS[0]]);
  });
});
