// The plain-text support info that the Logs and Settings screens copy, and the labels it and the
// About section share.
//
// Support info describes the installation, never the user's media: the last failure is given by
// its site and a cleaned error, not by the full link or the raw error text.

import { invoke } from "../core/bridge";
import { formatStartupMs, getStartupPerformance } from "../core/timings";
import { useAppUpdateStore } from "../desktop/appUpdate";
import { packageLabel } from "../desktop/installContext";
import { useJobsStore } from "../engine/jobs";
import { historyDomain, useHistoryStore } from "../library/historyStore";
import { getAppMode, useToolsStore } from "../tools/toolsStore";
import { cleanFailureText } from "./doctor";

const PLATFORM_NAMES: Record<string, string> = {
  windows: "Windows",
  macos: "macOS",
  linux: "Linux",
};
const ARCH_NAMES: Record<string, string> = { x86_64: "x64", aarch64: "ARM64" };

/** Platform, version and architecture as one label, for example "Linux 6.1.0-18-amd64 x64". */
export async function osLabel(): Promise<string> {
  try {
    const [platform, version, arch] = await Promise.all([
      invoke<string>("plugin:os|platform"),
      invoke<string>("plugin:os|version"),
      invoke<string>("plugin:os|arch"),
    ]);
    const platformName = platform ? (PLATFORM_NAMES[platform] ?? platform) : "Unknown OS";
    const archName = arch ? (ARCH_NAMES[arch] ?? arch) : "unknown arch";
    return [platformName, version, archName].filter((part) => part).join(" ");
  } catch {
    const platform = typeof navigator === "undefined" ? "" : navigator.platform;
    return platform || "Unknown OS";
  }
}

/** The package label of the install context the update store holds. */
export function currentPackageLabel(): string {
  return packageLabel(useAppUpdateStore.getState().installContext?.installerType ?? "unknown");
}

export function editionLabel(mode: string): string {
  if (mode === "FULL") return "Full";
  if (mode === "PORTABLE") return "Portable";
  return "Lite";
}

interface LastFailure {
  url: string;
  detail: string;
}

function lastFailure(): LastFailure | undefined {
  const job = useJobsStore.getState().jobs.find((candidate) => candidate.status === "Failed");
  if (job) return { url: job.url, detail: job.statusDetail || "Failed" };
  const entry = useHistoryStore
    .getState()
    .entries.find((candidate) => candidate.status === "failed");
  if (entry) return { url: entry.url, detail: entry.failReason || "Failed" };
  return undefined;
}

/** The support text: version, edition, package, OS, activity, the last failure, tools, timings. */
export function buildSupportInfo(
  version: string,
  packageName: string,
  os: string,
  userAgent?: string,
): string {
  const agent =
    userAgent ??
    ((typeof navigator === "undefined" ? "" : navigator.userAgent) || "Unknown user agent");
  const jobs = useJobsStore.getState().jobs;
  const entries = useHistoryStore.getState().entries;
  const running = jobs.filter(
    (job) => job.status === "Downloading" || job.status === "Post-processing",
  ).length;
  const completed = entries.filter((entry) => entry.status === "completed").length;
  const failed = entries.filter((entry) => entry.status === "failed").length;
  const lines = [
    "Quorvex support info",
    `Version: ${version}`,
    `Mode: ${editionLabel(getAppMode())}`,
    `Package: ${packageName}`,
    `OS: ${os}`,
    `User agent: ${agent}`,
    `Downloads running: ${running}`,
    `History: ${entries.length} total, ${completed} completed, ${failed} failed`,
  ];
  const failure = lastFailure();
  if (failure) {
    lines.push(
      "",
      "Last failed download:",
      `- Site: ${historyDomain(failure.url)}`,
      `- Error: ${cleanFailureText(failure.detail) || "Failed"}`,
    );
  }
  lines.push("", "Tools:");
  const tools = useToolsStore.getState().tools;
  if (tools.length === 0) lines.push("- No tools loaded");
  for (const tool of tools) {
    const version = tool.version?.trim();
    const state = tool.status === "Missing" ? "Missing" : version || tool.status;
    lines.push(`- ${tool.name}: ${state}`);
  }
  lines.push("", "Performance:");
  const performance = getStartupPerformance();
  if (performance.available) {
    lines.push(
      `- First usable frame: ${formatStartupMs(performance.firstUsableFrameMs)}`,
      `- Native setup: ${formatStartupMs(performance.nativeSetupCompleteMs)}`,
      `- Persistence ready: ${formatStartupMs(performance.persistenceCriticalReadyMs)}`,
    );
  } else {
    lines.push("- Startup timings: not available yet");
  }
  return lines.join("\n");
}
