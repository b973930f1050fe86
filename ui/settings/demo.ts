// The marketing demo presentation: every store filled with fixed sample data, no state file read
// or written.

import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore, type LogEntry } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { defaultSettings, useSettingsStore } from "../core/settings";
import { seedDemoTimings } from "../core/timings";
import { useAppUpdateStore } from "../desktop/appUpdate";
import { useJobsStore } from "../engine/jobs";
import { builtInPresets, usePresetsStore } from "../engine/presets";
import type { DownloadJob } from "../engine/types";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { defaultToolRecords, useToolsStore } from "../tools/toolsStore";

export { isDemoMode } from "../core/commands";

const DEMO_TIME = Date.UTC(2025, 5, 14, 9, 30);

function demoJob(index: number, fields: Partial<DownloadJob>): DownloadJob {
  const createdAt = DEMO_TIME - index * 60_000;
  return {
    id: `00000000-0000-4000-8000-00000000000${index}`,
    url: `https://www.youtube.com/watch?v=demo${index}`,
    thumbnailStatus: "ready",
    status: "Queued",
    phase: "Resolving formats",
    statusDetail: "Start queue to begin",
    progress: 0,
    presetId: "default",
    createdAt,
    statusChangedAt: createdAt,
    queueOrder: createdAt,
    subtitleStatus: "idle",
    fallbackUsed: false,
    resumeBehavior: "continue",
    ...fields,
  };
}

function demoHistory(index: number, title: string, domain: string): HistoryEntry {
  return {
    id: `00000000-0000-4000-9000-00000000000${index}`,
    url: `https://${domain}/watch?v=sample${index}`,
    title,
    presetId: "default",
    downloadedAt: DEMO_TIME - index * 3_600_000,
    duration: 42_000 + index * 1000,
    domain,
    status: "completed",
    fileSize: 48_000_000 + index * 1_250_000,
    format: "mp4",
  };
}

export function seedDemoState(): void {
  useSettingsStore
    .getState()
    .setSettings({ ...defaultSettings, defaultDownloadDir: "/home/demo/Downloads" });
  usePresetsStore.getState().setPresets([...builtInPresets]);
  useJobsStore.getState().setJobs([
    demoJob(1, {
      title: "Mountain sunrise timelapse in 4K",
      status: "Downloading",
      phase: "Downloading streams",
      statusDetail: "Downloading",
      progress: 64,
      speed: "8.4MiB/s",
      eta: "00:12",
    }),
    demoJob(2, { title: "Studio session: live acoustic set" }),
    demoJob(3, {
      title: "Cooking basics: knife skills",
      status: "Done",
      phase: "Generating thumbnail",
      statusDetail: "Completed",
      progress: 100,
    }),
  ]);
  useHistoryStore
    .getState()
    .setEntries([
      demoHistory(1, "Cooking basics: knife skills", "youtube.com"),
      demoHistory(2, "City walk at night", "vimeo.com"),
      demoHistory(3, "Piano practice routine", "youtube.com"),
    ]);
  useLibraryStore.getState().setCollections([
    {
      id: "00000000-0000-4000-a000-000000000001",
      name: "Recipes",
      tags: [],
      createdAt: DEMO_TIME,
    },
  ]);
  const demoLogs: LogEntry[] = [
    {
      id: "demo-log-1",
      timestamp: new Date(DEMO_TIME).toISOString(),
      level: "info",
      message: "Settings loaded",
    },
    {
      id: "demo-log-2",
      timestamp: new Date(DEMO_TIME + 500).toISOString(),
      level: "info",
      message: "Download started",
    },
  ];
  useLogsStore.setState({ logs: demoLogs, loadStatus: "ready" });
  useToolsStore.getState().setTools(
    defaultToolRecords().map((tool) => ({
      ...tool,
      status: "Detected",
      version: "2025.06.09",
      variant: "Bundled",
    })),
  );
  useAppRuntimeStore.getState().setQueuePaused(false);
  useNavigationStore.getState().setScreen("downloads");
  useAppUpdateStore.setState({ updateAvailable: false, dismissed: false });
  seedDemoTimings();
  setTimeout(seedDemoTimings, 400);
}
