import { setTransport } from "../core/bridge";
import { useAppRuntimeStore } from "../core/appRuntime";
import { handleLaunchUrls } from "./hostActions";
import { useLogsStore } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { resetRootServicesForTest } from "../core/services";
import { useAttentionStore } from "../core/attention";
import { useJobsStore } from "../engine/jobs";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import { resetStores } from "../test/stores";

let hostCalls: string[];

beforeEach(() => {
  resetStores(
    useJobsStore,
    useAppRuntimeStore,
    useNavigationStore,
    useLogsStore,
    useAttentionStore,
  );
  hostCalls = [];
  setTransport(async (cmd) => {
    hostCalls.push(cmd);
    if (cmd === "restore_main_window") throw "Window is gone";
    return null;
  });
  resetSchedulerForTest();
  setSchedulerRuntime({
    ensureYtDlpReady: async () => true,
    runJob: () => new Promise(() => undefined),
  });
  resetRootServicesForTest();
});

afterEach(() => setTransport(null));

interface Outcome {
  screen?: string;
  jobUrls?: string[];
  restored?: boolean;
  warning?: string;
}

describe("odd launch links", () => {
  it.each<[string, Outcome]>([
    // Repeated or missing query keys: the first value counts, a missing one is reported.
    [
      "quorvex://download?url=https://vimeo.com/1&url=https://vimeo.com/2",
      { jobUrls: ["https://vimeo.com/1"] },
    ],
    ["quorvex://download", { warning: "Launch link ignored (no url): quorvex://download" }],
    ["quorvex://download?url=&start=queue", { warning: "Launch link ignored (no url)" }],
    ["quorvex://open", { restored: true }],
    ["quorvex://open?screen=&screen=tools", { restored: true }],
    ["quorvex://open?screen=logs&screen=tools", { screen: "logs", restored: true }],
    [
      "quorvex://attention?screen=tools",
      { warning: "Launch link ignored (incomplete attention target)" },
    ],
    // Host names are case-insensitive, in both spellings of a link.
    ["QUORVEX://OPEN?screen=history", { screen: "history", restored: true }],
    ["quorvex:Open?screen=settings", { screen: "settings", restored: true }],
    ["quorvex://DownLoad?url=https://vimeo.com/3", { jobUrls: ["https://vimeo.com/3"] }],
    // Broken percent-encoding: decoded leniently, refused by the link check, or not a link.
    [
      "quorvex://download?url=https%3A%2F%2Fvimeo.com%2F4%E0%A4",
      { jobUrls: ["https://vimeo.com/4\uFFFD"] },
    ],
    ["quorvex://download?url=%", { warning: "Download link refused" }],
    ["quorvex://download?url=%zz%3A%2F%2Fvimeo.com", { warning: "Download link refused" }],
    ["quorvex://op%65n?screen=tools", { warning: "Launch link ignored (unknown action)" }],
    ["quorvex://op en", { warning: "Launch link ignored (not a link): quorvex://op en" }],
  ])("%s", async (link, outcome) => {
    await expect(handleLaunchUrls([link])).resolves.toBeUndefined();
    expect(useNavigationStore.getState().currentScreen).toBe(outcome.screen ?? "downloads");
    expect(useJobsStore.getState().jobs.map((job) => job.url)).toEqual(outcome.jobUrls ?? []);
    expect(hostCalls.includes("restore_main_window")).toBe(outcome.restored ?? false);
    const warnings = useLogsStore
      .getState()
      .logs.filter((entry) => entry.level === "warn")
      .map((entry) => entry.message);
    if (outcome.warning) {
      expect(warnings).toHaveLength(1);
      expect(warnings[0].startsWith(outcome.warning)).toBe(true);
    } else {
      expect(warnings).toEqual([]);
    }
    expect(useAttentionStore.getState().target).toBeNull();
  });

  it("skips payloads that are no list of texts and carries on after a bad link", async () => {
    await expect(handleLaunchUrls("quorvex://open?screen=tools")).resolves.toBeUndefined();
    await expect(handleLaunchUrls({ url: "x" })).resolves.toBeUndefined();
    expect(useNavigationStore.getState().currentScreen).toBe("downloads");
    await handleLaunchUrls([null, 5, { link: 1 }, "::::", "quorvex://open?screen=presets"]);
    expect(useNavigationStore.getState().currentScreen).toBe("presets");
  });

  it("shortens a very long ignored link in its log entry", async () => {
    await handleLaunchUrls([`quorvex://nowhere?x=${"a".repeat(5000)}`]);
    const [entry] = useLogsStore.getState().logs;
    expect(entry.message.length).toBeLessThan(300);
    expect(entry.message.endsWith("…")).toBe(true);
  });
});
