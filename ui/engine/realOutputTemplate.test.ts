// Where the real yt-dlp puts files for each kind of template, against the judgement of
// outputTemplate.ts, with hostile values in every field the templates use.
//
// yt-dlp reads a playlist from an info file (--load-info-json), the step after a site's page has
// been read: one entry for each hostile value ("..", "../..", "/", names with slashes, values
// that yt-dlp's cleaning of names turns into dots, lists), set as the entry's title, uploader,
// channel and description, and as its id and extension where yt-dlp takes such a value there.
// One run names the file of every entry with one template, as a download would; the runs go
// through yt-dlp's own command line, many in one Python process (test/yt_dlp_runs.py).

import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { REPO_ROOT } from "../test/repo";
import { FILE_TITLE_ARGS, withFileTitle } from "./names";
import {
  fieldGuardArgs,
  normalizeOutputTemplate,
  templateGuard,
  unhiddenTemplate,
} from "./outputTemplate";

const ytDlpMissing = fs.existsSync("/usr/bin/yt-dlp") ? undefined : "skipped: no yt-dlp";

const HOSTILE: unknown[] = [
  "..",
  ".",
  "../..",
  "..x",
  "x..",
  "/",
  "a/b",
  "../../.config",
  "\t..",
  "\n -..",
  "?..",
  "€..",
  "\u2025",
  "\uff0e.",
  "é",
  [".."],
  ["..", ".."],
  "",
];

/** A playlist of one entry per hostile value; the playlist's own fields are ".." too. */
function hostileInfo(): object {
  const entries = HOSTILE.map((value, i) => {
    // yt-dlp ends an entry whose id is empty or whose extension is not a text.
    const text = typeof value === "string" && value !== "" ? value : undefined;
    return {
      id: text ?? `v${i}`,
      ext: text ?? "mp4",
      title: value,
      uploader: value,
      channel: value,
      description: value,
      upload_date: "20240102",
      // Never fetched: the runs only name files.
      url: `http://127.0.0.1:9/v${i}.mp4`,
      webpage_url: `http://127.0.0.1:9/v${i}`,
      extractor: "generic",
      extractor_key: "Generic",
    };
  });
  return {
    _type: "playlist",
    id: "..",
    title: "..",
    uploader: "..",
    description: "..",
    webpage_url: "http://127.0.0.1:9/list",
    extractor: "generic",
    extractor_key: "Generic",
    entries,
  };
}

/** Every file below a folder. */
function filesBelow(folder: string): string[] {
  if (!fs.existsSync(folder)) return [];
  return fs
    .readdirSync(folder, { recursive: true, encoding: "utf8" })
    .map((name) => path.join(folder, name))
    .filter((file) => fs.statSync(file).isFile());
}

// Dozens of yt-dlp runs in one process: a minute or so on a loaded machine.
const SLOW = 180_000;

describe.skipIf(ytDlpMissing)(`output templates with the real yt-dlp ${ytDlpMissing ?? ""}`, () => {
  let root: string;
  let infoFile: string;
  beforeAll(() => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-templates-"));
    fs.mkdirSync(path.join(root, "home"));
    infoFile = path.join(root, "hostile.info.json");
    fs.writeFileSync(infoFile, JSON.stringify(hostileInfo()));
  });
  afterAll(() => {
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  interface Run {
    stdout: string;
    stderr: string;
  }

  /** Runs yt-dlp on the hostile playlist once for each argument list; answers each run's output. */
  function ytDlp(runs: string[][]): Promise<Run[]> {
    const env = {
      ...process.env,
      HOME: path.join(root, "home"),
      LANG: "C.UTF-8",
      HOSTILE_FOLDER: "../../..",
    };
    const input = JSON.stringify(
      runs.map((args) => [
        "--ignore-config",
        "--no-clean-info-json",
        ...args,
        "--load-info-json",
        infoFile,
      ]),
    );
    const driver = path.join(REPO_ROOT, "ui", "test", "yt_dlp_runs.py");
    return new Promise((resolve, reject) => {
      const child = execFile(
        "/usr/bin/python3",
        [driver],
        { env, timeout: SLOW - 10_000, maxBuffer: 64 * 1024 * 1024 },
        (error, stdout, stderr) =>
          error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout)),
      );
      child.stdin!.end(input);
    });
  }

  /** The arguments that name every entry's file with the template, joined to the run's folder. */
  const folderOf = (run: string) => path.join(root, run, "a", "b", "c");
  const naming = (run: string, template: string, extra: string[] = []) => [
    "--simulate",
    "--print",
    "%(playlist_index)s %(filename)s",
    "-o",
    path.join(folderOf(run), template),
    ...extra,
  ];

  /**
   * Each named entry's path inside the run's folder, in order: nothing for a path outside, or for
   * the folder itself (a name "." alone).
   */
  function named(run: string, { stdout }: Run) {
    return stdout
      .split("\n")
      .filter(Boolean)
      .map((line) => {
        const space = line.indexOf(" ");
        const relative = path.relative(folderOf(run), path.resolve(line.slice(space + 1)));
        const outside =
          relative === "" || relative === ".." || relative.startsWith(`..${path.sep}`);
        return { entry: Number(line.slice(0, space)), name: outside ? undefined : relative };
      })
      .sort((a, b) => a.entry - b.entry);
  }

  it(
    "a refused template really leaves its folder for some hostile value",
    async () => {
      const refused = [
        "%(uploader.:2)s/x",
        "%(uploader.-2:)s/x",
        "%(uploader.:2:1)s/x",
        "%(uploader.-1)s%(uploader.-1)s/x",
        "%(uploader,channel)s/x",
        "%(uploader)S/x",
        "%(uploader)+U/x",
        "%(nope|..)s/%(nope|..)s/x",
        "%(title&..|)s/x",
        "%(epoch>..)s/x",
        ".%(nope|.)s/x",
        "%(nope|..).1s./x",
        ".%(title).1B./x",
        "../.config/autostart/%(ext)s/../evil.desktop",
        "a/$HOSTILE_FOLDER/x",
      ];
      const runs = await ytDlp(
        refused.map((template, index) => naming(`refused-${index}`, template)),
      );
      const found = refused.map((template, index) => {
        const leaves = named(`refused-${index}`, runs[index]).some(({ name }) => !name);
        const row = { template, refused: templateGuard(template).leaves, leaves };
        return leaves ? row : { ...row, stderr: runs[index].stderr };
      });
      expect(found).toEqual(refused.map((template) => ({ template, refused: true, leaves: true })));
    },
    SLOW,
  );

  it(
    "the placeholder of a field the entries lack leads out of the folder where the check says so",
    async () => {
      // The entries have no album. The folder goes in as "-P", which yt-dlp joins to the name the
      // template makes as it joins the working folder the app runs it in: "/x" stays absolute. A
      // refused template runs as it is, a kept one with the field guard the app adds.
      const rows: [placeholder: string, template: string, refused: boolean][] = [
        ["", "%(album)s/x", true],
        ["..", "%(album)s/x", true],
        [".", "%(album)s./x", true],
        ["", "%(album)s%(artist)s/x", true],
        ["", "by %(album)s/x", false],
        ["", "%(id)s%(album)s/x", false],
        ["..", "%(album)s.%(ext)s", false],
        ["unknown", "%(album)s/x", false],
      ];
      const guards = rows.map(([placeholder, template]) => templateGuard(template, placeholder));
      const runs = await ytDlp(
        rows.map(([placeholder, template], index) => {
          const guard = guards[index];
          return [
            "--simulate",
            "--print",
            "%(playlist_index)s %(filename)s",
            "-P",
            folderOf(`placeholder-${index}`),
            "-o",
            template,
            "--output-na-placeholder",
            placeholder,
            ...fieldGuardArgs(guard.leaves ? [] : guard.guardedFields),
          ];
        }),
      );
      const found = rows.map(([placeholder, template], index) => ({
        placeholder,
        template,
        refused: guards[index].leaves,
        leaves: named(`placeholder-${index}`, runs[index]).some(({ name }) => !name),
      }));
      expect(found).toEqual(
        rows.map(([placeholder, template, refused]) => ({
          placeholder,
          template,
          refused,
          leaves: refused,
        })),
      );
    },
    SLOW,
  );

  // Each row: a template as typed, and how many folder names it makes.
  const kept: [string, number][] = [
    ["%(uploader)s/x.%(ext)s", 1],
    ["%(uploader)s%(channel)s/x", 1],
    ["%(title)s/%(title)s", 1],
    ["%(title)s./x", 1],
    [".%(uploader).4B./x", 1],
    ["%(uploader).50s/x", 1],
    ["by %(uploader)s/x", 1],
    ["%(id)s/%(uploader)s/x", 2],
    ["%(playlist_index)03d/%(title)s", 1],
    ["%%(uploader.:2)s/%(title)s", 1],
    ["%(uploader.:2)s", 0],
    ["%(uploader.-2:)s", 0],
    ["%(uploader.:2:1)s", 0],
    ["%(uploader.-1)s%(uploader.-1)s", 0],
    ["%(uploader.0)s", 0],
    ["%(uploader,channel)s", 0],
    ["%(.{uploader,channel})s", 0],
    ["%(nope|../..)s", 0],
    ["%(uploader&../..|)s", 0],
    ["%(uploader|../..)s", 0],
    ["%(epoch>%Y/..)s", 0],
    ["%(upload_date>%Y)s.%(ext)s", 0],
    ["%(duration-1)d", 0],
    ["%(uploader)j", 0],
    ["%(uploader)r", 0],
    ["%(uploader)l", 0],
    ["%(uploader)q", 0],
    ["%(uploader)h", 0],
    ["%(uploader)+U", 0],
    ["%(uploader)#S", 0],
    ["%(uploader)c", 0],
    ["%(title).1B", 0],
    ["%(description)s - %(title)s [%(id)s]", 0],
    ["%(title)s", 0],
    [".%(title)s", 0],
    ["%(uploader,channel)s - %(title)s", 0],
    ["%(upload_date>%Y-%m-%d)s %(title)s", 0],
    ["%(playlist_index)03d %(title)s", 0],
  ];

  it.each([
    ["as yt-dlp cleans names by default", []],
    ["with --restrict-filenames", ["--restrict-filenames"]],
  ])(
    "a kept template, with the options the app adds, keeps every name in its folder and visible %s",
    async (_mode, mode) => {
      // The command builder's own steps: the extension, the cut title, the visible file name and
      // the field guard.
      const planned = kept.map(([typed]) => {
        const named = withFileTitle(normalizeOutputTemplate(typed));
        const guard = templateGuard(named);
        const visible = unhiddenTemplate(named);
        const fields = guard.leaves ? [] : [...guard.guardedFields, ...visible.guardedFields];
        return {
          template: visible.template,
          kept: !guard.leaves,
          extra: [...FILE_TITLE_ARGS, ...fieldGuardArgs([...new Set(fields)])],
        };
      });
      const runName = (index: number) => `kept-${mode.length}-${index}`;
      const runs = await ytDlp(
        planned.map(({ template, extra }, index) =>
          naming(runName(index), template, [...mode, ...extra]),
        ),
      );
      const found = kept.map(([typed, folders], index) => {
        const names = named(runName(index), runs[index]);
        const { stderr } = runs[index];
        // A name inside has one part more than the template's folder names; a field that made a
        // slash or a name of dots alone would change the count.
        const parts = [...new Set(names.map(({ name }) => name?.split(path.sep).length))];
        // Every entry is named, or refused by yt-dlp with an error of its own.
        const accounted = names.length + (stderr.match(/^ERROR:/gm)?.length ?? 0);
        // A file manager hides a name that begins with a dot.
        const hidden = names.flatMap(({ name }) =>
          name && path.basename(name).startsWith(".") ? [path.basename(name)] : [],
        );
        const row = { template: typed, kept: planned[index].kept, parts, accounted, hidden };
        const right = parts.length === 1 && parts[0] === folders + 1 && hidden.length === 0;
        return right && accounted === HOSTILE.length ? row : { ...row, stderr };
      });
      expect(found).toEqual(
        kept.map(([template, folders]) => ({
          template,
          kept: true,
          parts: [folders + 1],
          accounted: HOSTILE.length,
          hidden: [],
        })),
      );
    },
    SLOW,
  );

  it(
    "the playlist's own metadata files do not leave the folder through its unguarded fields",
    async () => {
      const template = withFileTitle(normalizeOutputTemplate("%(uploader)s/%(title)s"));
      const guard = templateGuard(template);
      expect(guard).toEqual({ leaves: false, guardedFields: ["uploader"] });
      const folder = path.join(root, "metadata", "a", "b", "c");
      const [{ stderr }] = await ytDlp([
        [
          "--skip-download",
          "--write-info-json",
          "--write-description",
          "-o",
          path.join(folder, template),
          ...FILE_TITLE_ARGS,
          ...fieldGuardArgs(guard.leaves ? [] : guard.guardedFields),
        ],
      ]);
      const written = filesBelow(path.join(root, "metadata"));
      expect(written.length, stderr).toBeGreaterThan(0);
      expect(written.filter((file) => !file.startsWith(`${folder}${path.sep}`))).toEqual([]);
    },
    SLOW,
  );
});
