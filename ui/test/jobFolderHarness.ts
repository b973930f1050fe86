// A job's folder in a fake host's download folder, for the tests of that folder and of the
// placement of its files: the test's engine, the folder's path, and the plans a placement kept.

import fs from "node:fs";
import path from "node:path";
import type { FileCollision } from "../core/settings";
import { jobFolderName } from "../engine/jobFolder";
import { carryOutPlacement, releasePlacement } from "../engine/placement";
import { planPlacement } from "../engine/placementPlan";
import type { PlacementRecord } from "../engine/types";
import { setUpEngineTest, tearDownEngineTest, type EngineTest } from "./engineHarness";

export { fileTree as tree } from "./fileTree";

export const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
export let t: EngineTest;
export let own: string;
/** The plans the placement kept with the job, in order: what the job's record held on disk. */
export let recorded: PlacementRecord[];
export const record = async (plan: PlacementRecord) => void recorded.push(structuredClone(plan));

/** Registers the hooks that give each test its engine, its job's folder path and no plans kept. */
export function jobFolderSuite(): void {
  beforeEach(() => {
    t = setUpEngineTest();
    own = path.join(t.downloadDir, jobFolderName(ID));
    recorded = [];
  });

  afterEach(() => tearDownEngineTest(t));
}

export function write(folder: string, files: Record<string, string>): void {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
}

export const log = () => undefined;

/** The plan of a run in `jobFolder` that reported `reported` (the main one last). */
export async function planFor(
  policy: FileCollision,
  reported = ["Clip.mp4"],
  keepsStreams = false,
  jobFolder = own,
) {
  const paths = reported.map((name) => (name.startsWith("/") ? name : path.join(jobFolder, name)));
  const planned = await planPlacement({
    jobFolder,
    policy,
    reported: paths,
    keepsStreams,
    log,
  });
  if (!planned.ok) throw new Error(planned.reason);
  await record(planned.plan);
  return planned.plan;
}

/**
 * Plans and carries out the placement of a run that reported `reported` (the main one last), and
 * lets go of the job's folder as the job's end does; `between` acts after the plan is kept and
 * before anything moves.
 */
export async function place(
  policy: FileCollision,
  reported = ["Clip.mp4"],
  keepsStreams = false,
  between?: (plan: PlacementRecord) => void,
) {
  const plan = await planFor(policy, reported, keepsStreams);
  between?.(plan);
  const placed = await carryOutPlacement({ jobId: ID, jobFolder: own, plan }, log, record);
  await releasePlacement(ID, own, placed.files);
  return placed;
}
