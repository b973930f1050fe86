import { readStoredJobs } from "./storedJobs";
import { isUuid } from "./jobs";
import type { DownloadJob, JobStatus } from "./types";
import { testJob } from "../test/jobs";

function job(id: string, status: JobStatus, queueOrder: number): DownloadJob {
  return testJob({ id, url: `https://example.com/${id}`, status, queueOrder });
}

// A jobs list restored from a backup, copied from another machine or edited by hand can name any
// folder as a job's own and any moves as its placement: only what the app itself makes is kept.
describe("readStoredJobs with what a record names on disk", () => {
  const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const OTHER = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const VIDEOS = "/home/me/Videos";
  const OWN = `${VIDEOS}/Quorvex download [${ID}]`;
  const move = (from: string, to: string, main?: boolean) => ({ from, to, main });
  const PLAN = {
    moves: [
      move(`${OWN}/Clip.mp4`, `${VIDEOS}/Clip.mp4`, true),
      move(`${OWN}/a/b.vtt`, `${VIDEOS}/a/b.vtt`),
    ],
    main: `${VIDEOS}/Clip.mp4`,
    foundInPlace: false,
    policy: "rename",
  };
  const restore = (fields: Record<string, unknown>) => {
    const notes: string[] = [];
    const stored = [{ ...job(ID, "Post-processing", 1), title: "Clip", ...fields }];
    const [restored] = readStoredJobs(stored, (note) => notes.push(note), 5000)!;
    return { restored: restored as unknown as Record<string, unknown>, notes };
  };

  it.each<[string, unknown]>([
    ["a folder of the user's", `${VIDEOS}/Holiday`],
    ["the home folder", "/home/me"],
    ["the download folder itself", VIDEOS],
    ["another job's folder", `${VIDEOS}/Quorvex download [${OTHER}]`],
    [
      "a folder of its name below one of the user's",
      `${VIDEOS}/Holiday/Quorvex download [${ID}]/x`,
    ],
    ["a climbing path", `${VIDEOS}/Holiday/../Quorvex download [${ID}]`],
    ["a path through the same folder", `${VIDEOS}/./Quorvex download [${ID}]`],
    ["a relative path", `Quorvex download [${ID}]`],
    // A backslash is part of a name here: this is the user's folder "x\Quorvex download […]".
    [
      "a folder whose name ends in the job folder's after a backslash",
      `${VIDEOS}/x\\Quorvex download [${ID}]`,
    ],
    ["no text", 42],
  ])("ignores %s as the job's folder, with its plan", (_, jobFolder) => {
    const { restored, notes } = restore({ jobFolder, placement: PLAN });
    expect("jobFolder" in restored || "placement" in restored).toBe(false);
    expect(notes).toEqual([
      `Ignored jobFolder of the download Clip in downloads.json: ${JSON.stringify(jobFolder)} is not a folder the app made for it`,
    ]);
  });

  it.each<[string, unknown]>([
    [
      "takes a file of the user's",
      {
        ...PLAN,
        moves: [move(`${VIDEOS}/Holiday/holiday.mp4`, `${VIDEOS}/stolen.mp4`, true)],
        main: `${VIDEOS}/stolen.mp4`,
      },
    ],
    [
      "climbs out of the job's folder",
      {
        ...PLAN,
        moves: [move(`${OWN}/../Holiday/holiday.mp4`, `${VIDEOS}/stolen.mp4`, true)],
        main: `${VIDEOS}/stolen.mp4`,
      },
    ],
    [
      "writes outside the download folder",
      { ...PLAN, moves: [...PLAN.moves, move(`${OWN}/x.txt`, "/home/me/Documents/letter.txt")] },
    ],
    [
      "writes into the home folder",
      { ...PLAN, moves: [...PLAN.moves, move(`${OWN}/x.txt`, "/home/me/escaped.txt")] },
    ],
    [
      "climbs out of the download folder",
      { ...PLAN, moves: [...PLAN.moves, move(`${OWN}/x.txt`, `${VIDEOS}/../escaped.txt`)] },
    ],
    [
      "moves into the job's folder",
      { ...PLAN, moves: [...PLAN.moves, move(`${OWN}/x.txt`, `${OWN}/y.txt`)] },
    ],
    ["names a main file it does not move", { ...PLAN, main: `${VIDEOS}/holiday.mp4` }],
    [
      "names a main file outside the download folder",
      { ...PLAN, moves: [], main: "/home/me/letter.txt", foundInPlace: true },
    ],
    [
      "puts a file of its folder at another name, to replace that",
      {
        moves: [move(`${OWN}/Clip.mp4`, `${VIDEOS}/holiday.mp4`, true)],
        main: `${VIDEOS}/holiday.mp4`,
        foundInPlace: false,
        policy: "overwrite",
      },
    ],
    [
      "puts a file of its folder into another folder",
      { ...PLAN, moves: [move(`${OWN}/Clip.mp4`, `${VIDEOS}/a/Clip.mp4`, true), PLAN.moves[1]] },
    ],
    [
      "numbers a download it makes under overwrite",
      {
        ...PLAN,
        moves: [
          move(`${OWN}/Clip.mp4`, `${VIDEOS}/Clip (2).mp4`, true),
          move(`${OWN}/a/b.vtt`, `${VIDEOS}/a/b (2).vtt`),
        ],
        main: `${VIDEOS}/Clip (2).mp4`,
        policy: "overwrite",
      },
    ],
    [
      "gives one download's files two numbers",
      {
        ...PLAN,
        moves: [
          move(`${OWN}/Clip.mp4`, `${VIDEOS}/Clip (2).mp4`, true),
          move(`${OWN}/a/b.vtt`, `${VIDEOS}/a/b (3).vtt`),
        ],
        main: `${VIDEOS}/Clip (2).mp4`,
      },
    ],
    [
      "takes a file beside its folder whose name begins with the folder's and a backslash",
      {
        ...PLAN,
        moves: [move(`${OWN}\\Clip.mp4`, `${VIDEOS}/Clip.mp4`, true)],
      },
    ],
    [
      "keeps a file in a folder beside the download folder that shares its name's start",
      { moves: [], main: `${VIDEOS}2/Clip.mp4`, foundInPlace: true, policy: "skip" },
    ],
    [
      "keeps the user's file at the main name and still moves files",
      { ...PLAN, foundInPlace: true },
    ],
    ...[
      ["another job's folder", `Quorvex download [${OTHER}]`],
      ["its own folder", `Quorvex download [${ID}]`],
      ["a job's folder below a folder of the download's", `a/Quorvex download [${OTHER}]`],
    ].flatMap(([what, folder]): [string, unknown][] => [
      [
        `puts a file of its folder into ${what}, where the end of a job deletes it or its partial file is`,
        {
          moves: [
            move(`${OWN}/${folder}/Clip.mp4.part`, `${VIDEOS}/${folder}/Clip.mp4.part`, true),
          ],
          main: `${VIDEOS}/${folder}/Clip.mp4.part`,
          foundInPlace: false,
          policy: "overwrite",
        },
      ],
      [
        `keeps a file in ${what} as the user's`,
        { moves: [], main: `${VIDEOS}/${folder}/Clip.mp4`, foundInPlace: true, policy: "skip" },
      ],
    ]),
    ["holds no list of moves", { ...PLAN, moves: "all" }],
    ["is no record", "move everything"],
  ])("ignores a plan that %s, and keeps the job's own folder", (_, placement) => {
    const { restored, notes } = restore({ jobFolder: OWN, placement });
    expect(restored.jobFolder).toBe(OWN);
    expect("placement" in restored).toBe(false);
    expect(notes).toEqual([
      "Ignored placement of the download Clip in downloads.json: it is not a plan the app makes for the files of its folder",
    ]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["the job's own folder and its plan", { jobFolder: OWN, placement: PLAN }],
    [
      "a plan that keeps the user's file at the main name",
      { jobFolder: OWN, placement: { moves: [], main: `${VIDEOS}/Clip.mp4`, foundInPlace: true } },
    ],
    [
      "a plan that gives the whole download the next number",
      {
        jobFolder: OWN,
        placement: {
          ...PLAN,
          moves: [
            move(`${OWN}/Clip.mp4`, `${VIDEOS}/Clip (12).mp4`, true),
            move(`${OWN}/a/b.vtt`, `${VIDEOS}/a/b (12).vtt`),
            move(`${OWN}/Clip.en.vtt`, `${VIDEOS}/Clip (12).en.vtt`),
          ],
          main: `${VIDEOS}/Clip (12).mp4`,
        },
      },
    ],
    [
      "a plan of subtitles alone, numbered, kept before plans held their policy",
      {
        jobFolder: OWN,
        placement: {
          moves: [
            move(`${OWN}/Clip.en.vtt`, `${VIDEOS}/Clip (2).en.vtt`),
            move(`${OWN}/Clip.jpg`, `${VIDEOS}/Clip (2).jpg`),
          ],
          foundInPlace: false,
          subtitlesOnly: true,
        },
      },
    ],
    ["its own folder in the root folder", { jobFolder: `/Quorvex download [${ID}]` }],
    [
      "a folder whose name holds a backslash",
      { jobFolder: `${VIDEOS}/a\\b/Quorvex download [${ID}]` },
    ],
  ])("keeps %s", (_, fields) => {
    const { restored, notes } = restore(fields);
    expect(restored).toMatchObject(fields);
    expect(notes).toEqual([]);
  });
});

// A merged list, a restored backup or a second instance can write two records of one id: both
// would take the one folder that id names, and what one's end lets go of is the other's work.
describe("readStoredJobs with two records of one id", () => {
  const ID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const OWN = `/home/me/Videos/Quorvex download [${ID}]`;
  const record = (status: JobStatus, title: string) => ({
    ...job(ID, status, 1),
    title,
    jobFolder: OWN,
    thumbnail: "/cache/thumb.jpg",
  });

  it.each<[string, JobStatus[], number]>([
    ["a done one first: the paused one keeps it", ["Done", "Paused"], 1],
    ["a paused one first: it keeps it", ["Paused", "Done"], 0],
    ["two paused ones: the first keeps it", ["Paused", "Paused"], 0],
    ["two done ones: the first keeps it", ["Done", "Done"], 0],
  ])("the folder goes to one of them, %s; the other takes a new id", (_, statuses, keeper) => {
    const notes: string[] = [];
    const stored = statuses.map((status, i) => record(status, `Clip ${i}`));
    const restored = readStoredJobs(stored, (note) => notes.push(note), 5000)!;
    expect(restored.map((each) => each.status)).toEqual(statuses);
    expect(restored[keeper]).toMatchObject({ id: ID, jobFolder: OWN });
    const other = restored[1 - keeper];
    expect(isUuid(other.id) && other.id !== ID).toBe(true);
    expect(other).toMatchObject({ title: `Clip ${1 - keeper}`, thumbnailStatus: "pending" });
    expect("jobFolder" in other || "thumbnail" in other).toBe(false);
    expect(notes).toEqual([
      `Gave the download Clip ${1 - keeper} in downloads.json the new id ${other.id}: another download there has its id ${ID}`,
    ]);
  });
});
