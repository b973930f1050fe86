// Where the real yt-dlp puts a file for each kind of template, against the judgement of
// outputTemplate.ts: a refused template really leaves the folder, and a kept one, with its guard,
// stays inside even when the site's title is "..".

import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startMediaSite, type MediaSite } from "../test/mediaSite";
import { fieldGuardArgs, templateGuard } from "./outputTemplate";

const ytDlpMissing = fs.existsSync("/usr/bin/yt-dlp") ? undefined : "skipped: no yt-dlp";

describe.skipIf(ytDlpMissing)(`output templates with the real yt-dlp ${ytDlpMissing ?? ""}`, () => {
  let site: MediaSite;
  let root: string;
  beforeAll(async () => {
    site = await startMediaSite();
    root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-templates-"));
    fs.mkdirSync(path.join(root, "home"));
  }, 120_000);
  afterAll(async () => {
    await site?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });
  // A run still going when its test ends (at its time limit) ends with it.
  let runs = new AbortController();
  afterEach(() => {
    runs.abort();
    runs = new AbortController();
  });

  /** The file yt-dlp would write for the template in <root>/a/b, the site's title being "..". */
  function plannedFile(template: string, extra: string[]): Promise<string> {
    const folder = path.join(root, "a", "b");
    const args = [
      "--ignore-config",
      "--no-playlist",
      "--simulate",
      "--print",
      "filename",
      "--replace-in-metadata",
      "title",
      "^.*$",
      "..",
      "-o",
      `${folder}/${template}`,
      ...extra,
      site.url("/pages/video.html"),
    ];
    const env = { ...process.env, HOME: path.join(root, "home"), LANG: "C.UTF-8" };
    return new Promise((resolve, reject) =>
      execFile("/usr/bin/yt-dlp", args, { env, signal: runs.signal }, (error, stdout) =>
        error ? reject(error) : resolve(path.resolve(stdout.trim())),
      ),
    );
  }

  const inside = (file: string) => file.startsWith(`${path.join(root, "a", "b")}/`);

  // Each row runs yt-dlp once, about 3 s of CPU; the rows run side by side, and took half a
  // minute together on a machine at load 27, where a minute for each was too little at load 30.
  const SLOW = 180_000;

  it(
    "a refused template really leaves the folder",
    async () => {
      const refused = [
        "../.config/autostart/%(ext)s/../evil.desktop",
        "%(nope|..)s/%(nope|..)s/x",
        "%(title&..|)s/x",
        "%(epoch>..)s/x",
        ".%(nope|.)s/x",
        "%(nope|..).1s./x",
      ];
      const found = await Promise.all(
        refused.map(async (template) => [
          template,
          templateGuard(template).leaves,
          inside(await plannedFile(template, [])),
        ]),
      );
      expect(found).toEqual(refused.map((template) => [template, true, false]));
    },
    SLOW,
  );

  it(
    "a kept template stays inside with its guard, the site's title being '..'",
    async () => {
      const kept = [
        "%(title)s/x.%(ext)s",
        "%(title)s./x",
        "%(title)s%(title)s/x",
        "%(title)s.%(ext)s",
      ];
      const found = await Promise.all(
        kept.map(async (template) => {
          const guard = templateGuard(template);
          const guardArgs = fieldGuardArgs(guard.leaves ? [] : guard.guardedFields);
          return [template, guard.leaves, inside(await plannedFile(template, guardArgs))];
        }),
      );
      expect(found).toEqual(kept.map((template) => [template, false, true]));
    },
    SLOW,
  );
});
