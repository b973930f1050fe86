// Work the root view starts but other modules carry out: the follow checker, the update checks,
// the metadata probe of a new job and the tools setup prompt. Each module hands its function in
// here when it loads; until one has, the root view skips that step.

import type { ComponentType } from "react";
import type { NewLogEntry } from "./logs";

type LogReport = (entry: NewLogEntry) => void;

export interface AppUpdateCheckResult {
  currentVersion: string;
  resolved: { latestVersion: string; updateAvailable?: boolean };
}

export interface RootServices {
  /** Checks every follow that is due; never throws. */
  runDueWatchlistChecks?: () => Promise<void>;
  /** One application update check; records its result in the update store. */
  checkForAppUpdate?: () => Promise<AppUpdateCheckResult>;
  /** The newest version of a tool; `report` takes the lookup's log lines instead of the log. */
  fetchLatestYtDlpVersion?: (channel: string, report?: LogReport) => Promise<string | null>;
  fetchLatestFfmpegVersion?: (channel: string, report?: LogReport) => Promise<string | null>;
  fetchLatestAria2Version?: (report?: LogReport) => Promise<string | null>;
  fetchLatestDenoVersion?: (report?: LogReport) => Promise<string | null>;
  /** Probes a job's title, thumbnail and formats; reports into the job and the log. */
  fetchJobMetadata?: (jobId: string) => Promise<void>;
  /** The dialog that offers to install missing tools. */
  ToolsSetupPrompt?: ComponentType;
}

let services: RootServices = {};

export function provideRootServices(next: Partial<RootServices>): void {
  services = { ...services, ...next };
}

export function rootServices(): RootServices {
  return services;
}

/** Test seam: forgets every provided service. */
export function resetRootServicesForTest(): void {
  services = {};
}
