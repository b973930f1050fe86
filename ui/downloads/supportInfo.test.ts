// @vitest-environment jsdom (the support info falls back to navigator's platform)
import { setTransport } from "../core/bridge";
import { markStartup, resetStartupTimingsForTest } from "../core/timings";
import { useJobsStore } from "../engine/jobs";
import { useHistoryStore } from "../library/historyStore";
import { testHistoryEntry, testJob } from "../test/jobs";
import { resetStores } from "../test/stores";
import { defaultToolRecords, useToolsStore } from "../tools/toolsStore";
import { packageLabel } from "../desktop/installContext";
import { buildSupportInfo, editionLabel, osLabel } from "./supportInfo";

beforeEach(() => {
  resetStores(useJobsStore, useHistoryStore, useToolsStore);
  resetStartupTimingsForTest();
});
afterEach(() => setTransport(null));

describe("buildSupportInfo", () => {
  it("describes an installation without failures or tools", () => {
    useToolsStore.setState({ tools: [] });
    expect(buildSupportInfo("0.6.0", "Debian package", "Linux 6.1 x64", "UA")).toBe(
      [
        "Quorvex support info",
        "Version: 0.6.0",
        "Mode: Lite",
        "Package: Debian package",
        "OS: Linux 6.1 x64",
        "User agent: UA",
        "Downloads running: 0",
        "History: 0 total, 0 completed, 0 failed",
        "",
        "Tools:",
        "- No tools loaded",
        "",
        "Performance:",
        "- Startup timings: not available yet",
      ].join("\n"),
    );
  });

  it("counts activity, names the last failure by site with a cleaned error, lists tools and timings", () => {
    useJobsStore.setState({
      jobs: [
        testJob({ id: "a", status: "Downloading" }),
        testJob({ id: "b", status: "Post-processing" }),
        testJob({
          id: "c",
          status: "Failed",
          url: "https://www.site.example/watch?v=private",
          statusDetail: "ERROR: 403 at https://cdn.site.example/x for /home/ann/v.mp4",
        }),
        testJob({
          id: "d",
          status: "Failed",
          url: "https://other.example/",
          statusDetail: "older",
        }),
      ],
    });
    useHistoryStore.setState({
      entries: [
        { ...testHistoryEntry(1), status: "failed", failReason: "history" },
        testHistoryEntry(2),
      ],
    });
    useToolsStore.setState({
      tools: defaultToolRecords().map((tool) => {
        if (tool.id === "yt-dlp") return { ...tool, status: "Detected", version: " 2023.03.04 " };
        if (tool.id === "ffmpeg") return { ...tool, status: "Missing", version: "5.1" };
        if (tool.id === "aria2") return { ...tool, status: "Checking" };
        return tool;
      }),
    });
    markStartup("first-usable-frame");

    const text = buildSupportInfo("0.6.0", "Package Unknown", "Linux", "UA");
    expect(text).toContain(
      [
        "Downloads running: 2",
        "History: 2 total, 1 completed, 1 failed",
        "",
        "Last failed download:",
        "- Site: site.example",
        "- Error: ERROR: 403 at [link removed] for /home/[name]/v.mp4",
        "",
        "Tools:",
        "- yt-dlp: 2023.03.04",
        "- FFmpeg: Missing",
        "- aria2: Checking",
        "- Deno: Missing",
        "",
        "Performance:",
      ].join("\n"),
    );
    expect(text).not.toContain("private");
    expect(text).toMatch(
      /\n- First usable frame: \d+ms\n- Native setup: n\/a\n- Persistence ready: n\/a$/,
    );
  });

  it("takes the last failure from the history when no job failed", () => {
    useHistoryStore.setState({
      entries: [testHistoryEntry(3), { ...testHistoryEntry(4), status: "failed" }],
    });
    expect(buildSupportInfo("1", "p", "o", "UA")).toContain(
      "Last failed download:\n- Site: example.com\n- Error: Failed\n",
    );
  });
});

describe("labels", () => {
  it.each([
    ["msi", "MSI"],
    ["nsis", "NSIS"],
    ["portable", "Portable ZIP"],
    ["deb", "DEB"],
    ["appimage", "AppImage"],
    ["unknown", "Package Unknown"],
  ])("package %s reads %s", (type, label) => {
    expect(packageLabel(type)).toBe(label);
  });

  it.each([
    ["FULL", "Full"],
    ["PORTABLE", "Portable"],
    ["LITE", "Lite"],
    ["full", "Lite"],
  ])("edition %s reads %s", (mode, label) => {
    expect(editionLabel(mode)).toBe(label);
  });

  it.each<[string, Record<string, string>, string]>([
    [
      "Linux on x86_64",
      { platform: "linux", version: "6.1.0-18-amd64", arch: "x86_64" },
      "Linux 6.1.0-18-amd64 x64",
    ],
    ["no version", { platform: "windows", version: "", arch: "aarch64" }, "Windows ARM64"],
    ["unknown values", { platform: "", version: "1", arch: "" }, "Unknown OS 1 unknown arch"],
    [
      "other names kept",
      { platform: "freebsd", version: "14", arch: "riscv64" },
      "freebsd 14 riscv64",
    ],
  ])("the OS label: %s", async (_case, answers, label) => {
    setTransport(async (cmd) => answers[cmd.replace("plugin:os|", "")]);
    expect(await osLabel()).toBe(label);
  });

  it("falls back to the web view's platform when the OS service cannot answer", async () => {
    setTransport(async () => Promise.reject("Command plugin:os|platform not found"));
    expect(await osLabel()).toBe(navigator.platform || "Unknown OS");
  });
});
