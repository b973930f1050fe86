import { useSettingsStore } from "../core/settings";
import { classifyFailureText, GENERIC_FAILURE_REASON } from "../engine/classifier";
import { SECRET_LINK_CASES } from "../test/secretLinks";
import { resetStores } from "../test/stores";
import { defaultToolRecords, type ToolRecord } from "../tools/toolsStore";
import {
  buildIssueUrl,
  buildProblemReport,
  classifyDownloadProblem,
  cleanFailureText,
  type ProblemReportInput,
} from "./doctor";
import { setHomeDirForRedaction } from "./redaction";

beforeEach(() => resetStores(useSettingsStore));
afterEach(() => setHomeDirForRedaction(null));

describe("classifyDownloadProblem", () => {
  it.each([
    ["ERROR: [youtube] abc: Sign in to confirm your age", "sign-in"],
    ["HTTP Error 429: Too Many Requests", "site-blocked"],
    ["Requested format is not available", "tooling"],
    ["No space left on device", "storage"],
    ["Connection reset by peer", "network"],
    ["Private video (network error)", "sign-in"],
    ["rate-limit exceeded", "site-blocked"],
    ["ratelimit exceeded", "unknown"],
    ["missing information", "tooling"],
    [
      "ERROR: unable to open for writing: [Errno 30] Read-only file system: '/media/x.part'",
      "storage",
    ],
    ["something odd", "unknown"],
    // yt-dlp's own words for an HTTP error, pasted or checked again.
    ["HTTP Error 404: Not Found", "not-found"],
    ["HTTP Error 500: Internal Server Error", "site-error"],
    ["HTTP Error 405: Method Not Allowed", "site-refused"],
    ["HTTP Error 401: Unauthorized", "sign-in"],
  ])("%s is %s", (text, kind) => {
    expect(classifyDownloadProblem(text).kind).toBe(kind);
  });

  // What the doctor is really given: the engine's failure reason for a real yt-dlp error.
  it.each([
    ["ERROR: [youtube] abc: Sign in to confirm you’re not a bot", "sign-in"],
    ["ERROR: HTTP Error 429: Too Many Requests", "site-blocked"],
    [
      "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
      "network",
    ],
    ["ERROR: [generic] Unsupported URL: http://127.0.0.1:8765/plain.html", "tooling"],
    ["ERROR: aria2c exited with code 29", "tooling"],
    ["ERROR: This video is not available in your country", "unknown"],
    // The site answered with an error of HTTP: it was reached.
    ["ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found", "not-found"],
    ["ERROR: [generic] None: Unable to download webpage: HTTP Error 410: Gone", "not-found"],
    ["ERROR: unable to download video data: HTTP Error 503: Service Unavailable", "site-error"],
    [
      "ERROR: [generic] None: Unable to download webpage: HTTP Error 400: Bad Request",
      "site-refused",
    ],
    ["ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden", "sign-in"],
  ])("the engine's reason for %s is %s", (stderr, kind) => {
    const reason = classifyFailureText(stderr) ?? GENERIC_FAILURE_REASON;
    expect(classifyDownloadProblem(reason).kind).toBe(kind);
  });

  it("names the next step for the problems that have one", () => {
    expect(classifyDownloadProblem("HTTP Error 429")).toEqual({
      kind: "site-blocked",
      title: "The site is blocking this request",
      summary:
        "This is usually temporary. Wait a while before retrying; a sign-in file may help only when the site itself requires login.",
      action: "retry",
      actionLabel: "Retry now",
    });
    expect(classifyDownloadProblem("odd")).not.toHaveProperty("action");
  });
});

describe("cleanFailureText", () => {
  it.each([
    [
      "links, with a bracket after them",
      "ERROR: (https://www.youtube.com/watch?v=abc) and HTTP://x.example/y",
      "ERROR: ([link removed]) and [link removed]",
    ],
    [
      "a Windows user folder whose name holds a blank",
      "open d:\\users\\Ann Lee\\x.mp4 failed",
      "open C:\\Users\\[name] Lee\\x.mp4 failed",
    ],
    ["a Linux user folder", "open /home/ann/x.mp4 failed", "open /home/[name]/x.mp4 failed"],
    [
      "header values to the end of their line",
      "Cookie= a=b; c\nnext line",
      "Cookie: [removed] next line",
    ],
    ["authorization", "authorization : Bearer x", "authorization: [removed]"],
    [
      "cookies options",
      "yt-dlp --cookies-from-browser chrome --cookies c.txt x",
      "yt-dlp --cookies [removed] --cookies [removed] x",
    ],
    ["white space collapsed and trimmed", "  a \n\t b  ", "a b"],
  ])("%s", (_case, text, expected) => {
    expect(cleanFailureText(text)).toBe(expected);
  });

  it("removes the cookies file and a home folder outside /home", () => {
    useSettingsStore.getState().updateSettings({ cookiesFilePath: "/srv/keys/c.txt" });
    setHomeDirForRedaction("/root");
    expect(cleanFailureText("cannot read '/srv/keys/c.txt' from /root/x")).toBe(
      "cannot read '(path redacted)' from /[name]/x",
    );
  });

  it("cuts to 600 characters after collapsing, never inside a character", () => {
    expect(cleanFailureText("a  ".repeat(500))).toBe("a ".repeat(300));
    const cut = cleanFailureText("😀".repeat(1000));
    expect([...cut]).toHaveLength(600);
    expect(encodeURIComponent(cut)).toBeTruthy();
  });
});

describe("buildProblemReport", () => {
  const tools: ToolRecord[] = defaultToolRecords().map((tool) =>
    tool.id === "yt-dlp" ? { ...tool, status: "Detected", version: "2023.03.04" } : tool,
  );
  const input: ProblemReportInput = {
    link: "https://www.Site.example/watch?v=secret",
    failureText: "ERROR: 429 at https://www.site.example/watch?v=secret",
    appVersion: "0.6.0",
    osLabel: "Linux 6.1.0 x64",
    tools,
    includeLink: false,
  };

  it("leaves the link out unless asked, and cleans the failure", () => {
    const report = buildProblemReport({ ...input, mediaTitle: "A talk" });
    expect(report).toBe(
      [
        "## Download problem",
        "",
        "- Quorvex: 0.6.0",
        "- OS: Linux 6.1.0 x64",
        "- Site: site.example",
        "- yt-dlp: Detected (2023.03.04)",
        "- FFmpeg: Missing",
        "- Media title: A talk",
        "- Link: not included",
        "",
        "### What happened",
        "ERROR: 429 at [link removed]",
        "",
        "### What I tried",
        "- Used Quorvex Download Doctor",
        "",
        "### Expected result",
        "The media should download successfully.",
      ].join("\n"),
    );
    expect(report).not.toContain("secret");
    expect(buildProblemReport({ ...input, includeLink: true })).toContain(
      "- Link: https://www.Site.example/watch?v=secret",
    );
  });

  it("stands in for what is missing", () => {
    const report = buildProblemReport({ ...input, link: "nope", failureText: "   ", tools: [] });
    expect(report).toContain(
      "- Site: unknown\n- yt-dlp: not checked\n- FFmpeg: not checked\n- Link",
    );
    expect(report).toContain("### What happened\nDownload failed without an error message.\n");
    expect(report).not.toContain("Media title");
  });
});

// The report goes to a public page: a link that signs in is left out as every link is, and one the
// user ticks in goes without its sign-ins; a title that is the link (a failed download's in
// History) is no exception.
describe("a link that signs in, in the report", () => {
  const input: ProblemReportInput = {
    link: "",
    failureText: "",
    appVersion: "0.6.0",
    osLabel: "Linux",
    tools: [],
    includeLink: false,
  };

  it.each(SECRET_LINK_CASES)("%s", (_form, link, shown) => {
    const report = (includeLink: boolean) =>
      buildProblemReport({
        ...input,
        link,
        mediaTitle: link,
        failureText: `ERROR: [generic] Unable to download webpage: ${link} (HTTP 404)`,
        includeLink,
      });
    expect(report(false)).toContain(
      "- Media title: [link removed]\n- Link: not included\n\n### What happened\n" +
        "ERROR: [generic] Unable to download webpage: [link removed] (HTTP 404)\n",
    );
    expect(report(true)).toContain(`- Media title: ${shown}\n- Link: ${shown}\n`);
    const title = new URL(buildIssueUrl(report(true), link)).searchParams.get("title");
    expect(title).toBe("Download problem: [link removed]");
    expect(`${report(false)}${report(true)}${title}`).not.toContain("hunter");
  });
});

describe("buildIssueUrl", () => {
  it("form-encodes the title and the report", () => {
    const url = new URL(buildIssueUrl("## A b\n*(x)!~'", "Tom's talk"));
    expect(url.pathname.endsWith("/issues/new")).toBe(true);
    expect(url.search).toBe(
      "?title=Download+problem%3A+Tom%27s+talk&body=%23%23+A+b%0A*%28x%29%21%7E%27",
    );
    expect(url.searchParams.get("body")).toBe("## A b\n*(x)!~'");
    expect(new URL(buildIssueUrl("r")).searchParams.get("title")).toBe("Download problem");
  });

  it("takes the first 72 characters of a long title, whole characters only", () => {
    const title = "😀" + "t".repeat(99);
    const sent = new URL(buildIssueUrl("r", title)).searchParams.get("title");
    expect(sent).toBe(`Download problem: ${"😀" + "t".repeat(71)}`);
  });
});
