// The root view's background check for new versions of the application and the four tools. Each
// new version is announced once; the versions already announced survive restarts in the runtime
// flags.

import { isNewerVersion } from "../core/commands";
import { addLog, type NewLogEntry } from "../core/logs";
import { rootServices } from "../core/services";
import { useSettingsStore } from "../core/settings";
import {
  setLastNotifiedAppUpdateVersion,
  setLastNotifiedToolUpdateVersions,
} from "../core/runtimeFlags";
import { notify } from "../core/notify";
import { hasBuildForThisSystem } from "../tools/toolInfo";
import { useToolsStore, type ToolId, type ToolRecord } from "../tools/toolsStore";

/** The versions announced so far; the root view keeps one for the life of the page. */
export interface AnnouncedVersions {
  app: string | null;
  tools: Record<string, string>;
}

interface ToolNotice {
  id: string;
  name: string;
  current: string;
  latest: string;
}

type LatestLookup = (record: ToolRecord) => Promise<string | null> | undefined;
type Report = (entry: NewLogEntry) => void;

function lookupFor(id: ToolId, report: Report): LatestLookup {
  const services = rootServices();
  switch (id) {
    case "yt-dlp":
      return (record) => services.fetchLatestYtDlpVersion?.(record.channel || "stable", report);
    case "ffmpeg":
      return (record) => services.fetchLatestFfmpegVersion?.(record.channel || "stable", report);
    case "aria2":
      return () => services.fetchLatestAria2Version?.(report);
    case "deno":
      return () => services.fetchLatestDenoVersion?.(report);
  }
}

/**
 * Whether a failing check has been logged in this run since the last one that succeeded. Offline,
 * every check fails the same way; its warnings are worth reading once, not every few minutes.
 */
let failureLogged = false;

/** Test seam: forgets the failures logged, as after a page load. */
export function resetBackgroundUpdatesForTest(): void {
  failureLogged = false;
}

/** Logs the lines of a check, unless it failed like one already logged. */
function logCheck(lines: readonly NewLogEntry[], failed: boolean): void {
  if (failed && failureLogged) return;
  failureLogged = failed;
  for (const line of lines) addLog(line);
}

async function checkApp(announced: AnnouncedVersions): Promise<void> {
  const check = rootServices().checkForAppUpdate;
  if (!check) return;
  let version: string;
  try {
    const result = await check();
    if (result.resolved.updateAvailable !== true) return;
    version = result.resolved.latestVersion;
  } catch {
    return;
  }
  if (!version || version === announced.app) return;
  await notify(
    "Quorvex update available",
    `Version ${version} is ready to install from Settings.`,
    "info",
    {
      screen: "settings",
      targetType: "section",
      targetId: "about",
      reason: "app-update-available",
      actionLabel: "Open About",
    },
  );
  announced.app = version;
  void setLastNotifiedAppUpdateVersion(version).catch(() => undefined);
}

async function checkTools(announced: AnnouncedVersions): Promise<void> {
  const records = useToolsStore.getState().tools;
  const lines: NewLogEntry[] = [];
  const report: Report = (entry) => lines.push(entry);
  const answers = await Promise.all(
    records.map(async (record) => {
      const lookup = lookupFor(record.id, report)(record);
      if (!lookup) return { record, ok: false as const };
      try {
        return { record, ok: true as const, latest: await lookup };
      } catch {
        return { record, ok: false as const };
      }
    }),
  );
  // A lookup answers nothing rather than failing; its warnings say that it could not look.
  const failed = lines.some((line) => line.level === "warn");
  logCheck(lines, failed);

  const now = Date.now();
  const results = new Map<
    string,
    Pick<ToolRecord, "latestVersion" | "updateAvailable" | "latestCheckedAt">
  >();
  const notices: ToolNotice[] = [];
  for (const answer of answers) {
    if (!answer.ok) continue;
    const { record } = answer;
    const latest = answer.latest || undefined;
    const newer = isNewerVersion(record.version, latest);
    // A tool with no build for this system is updated with the system's packages: the Tools
    // screen, where the notice leads, could not install it.
    const installable = hasBuildForThisSystem(record.id);
    if (installable && newer === true && latest && latest !== announced.tools[record.id]) {
      notices.push({
        id: record.id,
        name: record.name || record.id,
        current: record.version || "unknown",
        latest,
      });
    }
    results.set(record.id, { latestVersion: latest, updateAvailable: newer, latestCheckedAt: now });
  }

  if (results.size > 0) {
    // Merge into the records as they are now, so a detection that ran meanwhile keeps its result.
    const merged = useToolsStore.getState().tools.map((record) => {
      const result = results.get(record.id);
      if (!result) return record;
      const next: ToolRecord = { ...record, ...result };
      if (next.latestVersion === undefined) delete next.latestVersion;
      if (next.updateAvailable === undefined) delete next.updateAvailable;
      return next;
    });
    useToolsStore.getState().setTools(merged);
  }

  if (notices.length === 1) {
    const [notice] = notices;
    await notify(
      `${notice.name} update available`,
      `Current: ${notice.current} • Latest: ${notice.latest}. Install it from the Tools screen.`,
      "info",
      {
        screen: "tools",
        targetType: "tool",
        targetId: notice.id,
        reason: "tool-update-available",
        actionLabel: "Open Tools",
      },
    );
  } else if (notices.length > 1) {
    await notify(
      `${notices.length} tool updates available`,
      notices.map((notice) => `${notice.name} ${notice.current} -> ${notice.latest}`).join(" • "),
      "info",
      { screen: "tools", reason: "multiple-tool-updates-available", actionLabel: "Open Tools" },
    );
  }
  if (notices.length > 0) {
    announced.tools = {
      ...announced.tools,
      ...Object.fromEntries(notices.map((n) => [n.id, n.latest])),
    };
    void setLastNotifiedToolUpdateVersions(announced.tools).catch(() => undefined);
  }
}

export async function runBackgroundUpdateCheck(announced: AnnouncedVersions): Promise<void> {
  const settings = useSettingsStore.getState().settings;
  if (settings.checkAppUpdatesInBackground) await checkApp(announced);
  if (settings.checkToolUpdatesInBackground) await checkTools(announced);
}
