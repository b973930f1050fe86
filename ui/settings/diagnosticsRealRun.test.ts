// The log and the support ZIP after real runs of yt-dlp with -v: it echoes the argument list it
// was handed ("[debug] Command-line config: [...]"), prints its proxies, curl's command line, the
// command it runs after a download and, with --print-traffic, every request with its headers.
// None of the secrets of that list may reach either.

import { useLogsStore } from "../core/logs";
import { usePresetsStore } from "../engine/presets";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { buildDiagnosticsPayload } from "./diagnostics";
import { splitArgs } from "./presetFile";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const RUN_MS = 120_000;

describe.skipIf(realHostMissing)(`secrets of a real run ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  /**
   * Runs a download of the site's video (or of `link`) with a preset of `args`; answers its end,
   * its log, and the support ZIP's texts.
   */
  async function run(args: string[], link = suite.site.url("/pages/video.html")) {
    const engine = await suite.start();
    usePresetsStore
      .getState()
      .addPreset({ name: "Signed", description: "", isBuiltIn: false, args });
    const preset = usePresetsStore.getState().presets.at(-1)!.id;
    const id = engine.start(link, preset);
    const job = await engine.finished(id, RUN_MS - 20_000);
    const payload = buildDiagnosticsPayload({ redactUrls: true, redactPaths: true });
    const zip = `${payload.logsText}\n${JSON.stringify(payload)}`;
    const log = useLogsStore
      .getState()
      .logs.map((entry) => `${entry.message}\n${entry.command ?? ""}`)
      .join("\n");
    return { job, log, zip, logsText: payload.logsText };
  }

  it.each(["--downloader", "--external-downloader"])(
    "hides what the list signs in with, curl chosen with %s",
    async (option) => {
      const page = suite.site.url("/pages/video.html");
      const { job, log, zip } = await run([
        "-v",
        option,
        "curl",
        "--external-downloader-args",
        "curl:-u me:hunter1 --proxy-cert p.pem:hunter2",
        "-u",
        "me",
        "--passw",
        "hunter3",
        "-2",
        "hunter4",
        "--extractor-args",
        "generic:password=hunter5",
        "--downloader-args",
        "aria2c:--http-passwd=hunter6",
        "--downloader-args",
        "wget:--http-password hunter7",
        "--add-header",
        "Ocp-Apim-Subscription-Key: hunter8",
        "--exec",
        `curl -sS -o /dev/null -u me:hunter9 '${page}?id=%(id)s'`,
        "--geo-verification-proxy",
        "me:p?w/hunter10@127.0.0.1:9",
      ]);
      expect(job.status).toBe("Done");
      // yt-dlp printed the list, curl's command line and the command it ran, each hidden.
      expect(log).toContain("[debug] Command-line config: ['");
      expect(log).toContain("[debug] curl command line: curl ");
      expect(log).toContain("[Exec] Executing command: curl -sS -o /dev/null -u (REDACTED)");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides a header's value in ffmpeg's command line, whose headers yt-dlp prints one a line",
    async () => {
      const { job, log, zip } = await run([
        "-v",
        "--downloader",
        "ffmpeg",
        "--add-header",
        "Ocp-Apim-Subscription-Key: hunter12",
        // A name of one word is a header's only among the lines of that command.
        "--add-header",
        "Apikey: hunter13",
        "--print",
        "after_move:Key: C minor",
        "--progress",
      ]);
      expect(job.status).toBe("Done");
      expect(log).toContain("[debug] ffmpeg command line: ");
      expect(log).toContain("Ocp-Apim-Subscription-Key:  (REDACTED)");
      expect(log).toContain("Apikey:  (REDACTED)");
      expect(log).toMatch(/^Key: C minor$/m);
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "reads a preset typed as a shell reads it, and hides what its commands and requests sign in with",
    async () => {
      await suite.site.clearLog();
      const page = suite.site.url("/pages/video.html");
      // As a guide writes them: values in quotes, a command of a shell with && and a pipe.
      const typed = [
        `-v --print-traffic --add-header "X-Session-Token: hunter7"`,
        `--add-header "X-Api-Key: hunter1" --add-header 'Authorization: Bearer hunter2'`,
        `--add-header "Cookie: a=1; sid=hunter3" --video-password "correct hunter4"`,
        `--exec "sh -c 'curl -sS -o /dev/null -u me:hunter5 ${page}?exec=1 && echo sent | cat'"`,
        `--use-postprocessor "Exec:exec_cmd=bash -c \\"curl -sS -o /dev/null -u me:hunter6 ${page}?pp=1\\";when=after_move"`,
      ].join(" ");
      const { job, log, zip } = await run(splitArgs(typed));
      expect(job.status).toBe("Done");
      // yt-dlp was given what the user meant: each header whole, each command whole.
      const requests = await suite.site.requests();
      const page1 = requests.find((request) => request.path === "/pages/video.html");
      expect(page1?.headers).toMatchObject({
        "x-api-key": "hunter1",
        authorization: "Bearer hunter2",
        cookie: "a=1; sid=hunter3",
        "x-session-token": "hunter7",
      });
      const basic = (user: string) => `Basic ${Buffer.from(user).toString("base64")}`;
      const signed = requests.map((request) => request.headers.authorization);
      expect(signed).toEqual(expect.arrayContaining([basic("me:hunter5"), basic("me:hunter6")]));
      // What yt-dlp printed with them, each line read for its secrets.
      expect(log).toMatch(/^send: b'GET \/pages\/video\.html HTTP\/1\.1\\r\\n.*X-Api-Key: /m);
      expect(log).toContain("[Exec] Executing command: sh -c 'curl -sS -o /dev/null -u (REDACTED)");
      expect(log).toContain(
        '[Exec] Executing command: bash -c "curl -sS -o /dev/null -u (REDACTED)',
      );
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides every piece of a sign-in value an earlier editor split at its blanks, in the refusal that names it",
    async () => {
      const { job, log, zip } = await run([
        "-v",
        "--video-password",
        '"correct',
        'hunter1"',
        "-u",
        "me",
        "-p",
        "'battery",
        "staple",
        "hunter2'",
      ]);
      // yt-dlp would take the pieces for links: the run is refused, naming the first one hidden.
      expect(job.statusDetail).toBe(
        `Refused: "(REDACTED)" is no option, and yt-dlp would read it as a link. ` +
          `Edit the preset's arguments in Presets, then retry.`,
      );
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides what commands in languages the app cannot read sign in with, where each really signs in",
    async () => {
      await suite.site.clearLog();
      // Each command names a field, so that yt-dlp appends no file path to it.
      const page = `${suite.site.url("/pages/video.html")}?id=%(id)s&by`;
      const { job, log, zip } = await run([
        "-v",
        "--exec",
        `python3 -c "import os; os.system('curl -sS -o /dev/null -u me:hunter1 ${page}=py')"`,
        "--exec",
        `python3 -c "import urllib.request as u; u.urlopen(u.Request('${page}=urllib', headers={'Authorization': 'Bearer hunter2'}))"`,
        "--exec",
        `perl -e 'system("curl","-sS","-o","/dev/null","-u","me:hunter3","${page}=perl")'`,
        "--exec",
        `node -e "fetch('${page}=node',{headers:{Authorization:'Bearer hunter4'}})"`,
        "--exec",
        `eval 'curl -sS -o /dev/null -u me:hunter5 "${page}=eval"'`,
        "--exec",
        `sh -c 'curl -sS -o /dev/null -u "me:$1" "$2"' sh hunter6 '${page}=sh'`,
      ]);
      expect(job.status).toBe("Done");
      // Every command ran, and signed in with what it was given.
      const signedIn = (await suite.site.requests()).map(
        (request) => request.headers.authorization,
      );
      const basic = (n: number) => `Basic ${Buffer.from(`me:hunter${n}`).toString("base64")}`;
      expect(signedIn).toEqual(
        expect.arrayContaining([
          basic(1),
          "Bearer hunter2",
          basic(3),
          "Bearer hunter4",
          basic(5),
          basic(6),
        ]),
      );
      expect(log).toContain("[Exec] Executing command: eval 'curl -sS -o /dev/null -u (REDACTED)");
      expect(log).toContain("[debug] Command-line config: ['-v', '--exec', ");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides a command under a post-processor's key that yt-dlp refuses after it logged the list",
    async () => {
      const page = suite.site.url("/pages/video.html");
      const { job, log, zip } = await run([
        "-v",
        "--use-postprocessor",
        `Exec:exec=curl -sS -o /dev/null -u me:hunter1 ${page};when=after_move`,
      ]);
      expect(job.status).toBe("Failed");
      expect(log).toContain("Exec:exec=curl -sS -o /dev/null -u (REDACTED)");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides a signed link's token and signature in the requests and the redirect it prints",
    async () => {
      const { job, log, zip, logsText } = await run(
        ["-v", "--print-traffic"],
        suite.site.url("/signed/pages/video.html?id=1&token=hunter1&sig=hunter2"),
      );
      expect(job.status).toBe("Done");
      expect(log).toMatch(
        /send: b'GET \/signed\/pages\/video\.html\?id=1&token=\(REDACTED\)&sig=\(REDACTED\) /,
      );
      expect(log).toMatch(/header: Location: \/pages\/video\.html\?id=1&token=\(REDACTED\)/);
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
      // The support ZIP drops these links' queries as it drops every other link's.
      expect(logsText).toMatch(/send: b'GET \/signed\/pages\/video\.html HTTP/);
      expect(logsText).toMatch(/header: Location: \/pages\/video\.html$/m);
      expect(logsText).not.toContain("?id=1");
    },
    RUN_MS,
  );

  it(
    "hides a failed link's password and signed query where yt-dlp names it by its last segment",
    async () => {
      // yt-dlp names a page by its link's last segment with the query ("[generic]
      // v?id=7&token=…: Downloading webpage") when that segment has no file name's dot.
      const link = suite.site
        .url("/status/404/v?id=7&token=hunter2")
        .replace("http://", "http://me:hunter1@");
      const { job, log, zip } = await run([], link);
      expect(job.status).toBe("Failed");
      expect(log).toContain("[generic] v?id=7&token=(REDACTED): Downloading webpage");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
      expect(job.statusDetail).not.toContain("hunter");
    },
    RUN_MS,
  );

  it(
    "hides a proxy's password holding a #, with which yt-dlp signs in whole",
    async () => {
      const proxy = suite.site.baseUrl.replace("http://", "http://me:pw#hunter11@");
      const { job, log, zip } = await run(["-v", "--proxy", proxy]);
      expect(job.status).toBe("Done");
      expect(log).toContain("[debug] Proxy map: {'http': 'http://(REDACTED)@127.0.0.1:");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
      const signedIn = (await suite.site.requests()).map(
        (request) => request.headers["proxy-authorization"],
      );
      expect(signedIn).toContain(`Basic ${Buffer.from("me:pw#hunter11").toString("base64")}`);
    },
    RUN_MS,
  );
});
