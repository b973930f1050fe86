// The log and the support ZIP after real runs of yt-dlp with -v: it echoes the argument list it
// was handed ("[debug] Command-line config: [...]"), prints its proxies, curl's command line and
// the command it runs after a download. None of the secrets of that list may reach either.

import { useLogsStore } from "../core/logs";
import { usePresetsStore } from "../engine/presets";
import { realEngineSuite } from "../test/realEngine";
import { realHostMissing } from "../test/realHost";
import { buildDiagnosticsPayload } from "./diagnostics";

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }) }));

const RUN_MS = 120_000;

describe.skipIf(realHostMissing)(`secrets of a real run ${realHostMissing ?? ""}`, () => {
  const suite = realEngineSuite();

  /** Runs a download of the site's video with a preset of `args`; answers its end and its log. */
  async function run(args: string[]) {
    const engine = await suite.start();
    usePresetsStore
      .getState()
      .addPreset({ name: "Signed", description: "", isBuiltIn: false, args });
    const preset = usePresetsStore.getState().presets.at(-1)!.id;
    const id = engine.start(suite.site.url("/pages/video.html"), preset);
    const job = await engine.finished(id, RUN_MS - 20_000);
    const zip = buildDiagnosticsPayload({ redactUrls: true, redactPaths: true }).logsText;
    const log = useLogsStore
      .getState()
      .logs.map((entry) => `${entry.message}\n${entry.command ?? ""}`)
      .join("\n");
    return { job, log, zip };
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
      ]);
      expect(job.status).toBe("Done");
      expect(log).toContain("[debug] ffmpeg command line: ");
      expect(log).toContain("Ocp-Apim-Subscription-Key:  (REDACTED)");
      expect(log).not.toContain("hunter");
      expect(zip).not.toContain("hunter");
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
