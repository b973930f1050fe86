// What the root view does with the host's events: tray clicks and menu choices, and launch links
// of the "quorvex" scheme (from a second launch, a desktop notification or the start command).

import { toast } from "sonner";
import { useAppRuntimeStore, type QuickDraft } from "../core/appRuntime";
import {
  errorMessage,
  exitApp,
  hideMainWindowToTray,
  readTextFromClipboard,
  restoreMainWindow,
  showQuickDownloadWindow,
} from "../core/commands";
import { addLog } from "../core/logs";
import { useNavigationStore } from "../core/navigation";
import { rootServices } from "../core/services";
import { useSettingsStore } from "../core/settings";
import { isAttentionScreen, openAttentionTarget, parseAttentionLink } from "../core/attention";
import { useJobsStore } from "../engine/jobs";
import {
  UNDOWNLOADABLE_LINK_MESSAGE,
  extractSupportedUrl,
  isDownloadableUrl,
} from "../engine/links";
import { resolvePresetSelection, usePresetsStore } from "../engine/presets";
import { fillQueueSlots } from "../engine/scheduler";
import { loadQuickPanel } from "./quickPanel";

const ignore = () => undefined;

/** The preset for tray and link downloads: the given id, else the quick-download setting. */
function quickPreset(id?: string | null): string {
  const fallback = useSettingsStore.getState().settings.quickDefaultPreset || "default";
  return resolvePresetSelection(usePresetsStore.getState().presets, id || fallback, "default");
}

function quickValues(): QuickDraft {
  const settings = useSettingsStore.getState().settings;
  return {
    url: "",
    presetId: quickPreset(),
    startMode: settings.quickDownloadStartMode,
    destinationMode: settings.quickDownloadDestinationMode,
  };
}

async function openQuickPanel(): Promise<void> {
  await loadQuickPanel().catch(ignore);
  useAppRuntimeStore.getState().openQuickMode(quickValues());
  void showQuickDownloadWindow().catch(ignore);
}

function fetchMetadataInBackground(jobId: string): void {
  const fetchJobMetadata = rootServices().fetchJobMetadata;
  if (fetchJobMetadata) void fetchJobMetadata(jobId).catch(ignore);
}

export const CLIPBOARD_HAS_NO_LINK = "Clipboard does not contain a supported media URL.";

export async function downloadFromClipboard(): Promise<string> {
  const url = extractSupportedUrl(await readTextFromClipboard());
  if (!url) throw new Error(CLIPBOARD_HAS_NO_LINK);
  const jobId = useJobsStore.getState().addJob(url, quickPreset(), { origin: "tray" });
  if (useSettingsStore.getState().settings.quickDownloadStartMode === "start") {
    fillQueueSlots([jobId], { ignoreQueuePaused: true });
  }
  fetchMetadataInBackground(jobId);
  return jobId;
}

export async function handleTrayAction(action: string): Promise<void> {
  const runtime = useAppRuntimeStore.getState();
  switch (action) {
    case "open-app":
      runtime.restoreFullMode();
      await restoreMainWindow().catch(ignore);
      return;
    case "hide-window":
      runtime.restoreFullMode();
      await hideMainWindowToTray().catch(ignore);
      return;
    // The host asks before it ends the process (the tray's Quit, the window closed, a signal),
    // so that what is pending is written first; it ends the process itself if no answer comes.
    case "quit":
      await exitApp(0).catch(ignore);
      return;
    case "quick-download":
      await openQuickPanel();
      return;
    case "download-clipboard":
      if (useSettingsStore.getState().settings.quickActionBehavior === "instant") {
        try {
          await downloadFromClipboard();
          return;
        } catch (error) {
          toast.error(errorMessage(error) || "Clipboard download failed");
        }
      }
      await openQuickPanel();
      return;
    case "pause-queue": {
      runtime.setQueuePaused(true);
      const jobs = useJobsStore.getState().jobs;
      useJobsStore
        .getState()
        .setJobs(
          jobs.map((job) =>
            job.status === "Queued" ? { ...job, statusDetail: "Queue paused" } : job,
          ),
        );
      return;
    }
    case "resume-queue": {
      runtime.setQueuePaused(false);
      const jobs = useJobsStore.getState().jobs;
      useJobsStore
        .getState()
        .setJobs(
          jobs.map((job) =>
            job.status === "Queued" && job.statusDetail === "Queue paused"
              ? { ...job, statusDetail: "Start queue to begin" }
              : job,
          ),
        );
      fillQueueSlots();
      return;
    }
    // Not choices of the user: the host tells whether a tray shows the icon at all.
    case "tray-available":
    case "tray-unavailable":
      runtime.setTrayHostAvailable(action === "tray-available");
      return;
    case "check-updates":
      useNavigationStore.getState().setScreen("settings");
      runtime.restoreFullMode("settings");
      await restoreMainWindow().catch(ignore);
      return;
    default:
      return;
  }
}

function ignoreLink(text: string, why: string): void {
  const shown = text.length > 200 ? `${text.slice(0, 200)}…` : text;
  addLog({ level: "warn", message: `Launch link ignored (${why}): ${shown}` });
}

async function openDownloadLink(text: string, query: URLSearchParams): Promise<void> {
  const url = query.get("url");
  if (!url) return ignoreLink(text, "no url");
  // yt-dlp reads anything that is not a web link as a file or an option; such a link is refused.
  if (!isDownloadableUrl(url)) {
    addLog({
      level: "warn",
      message: `Download link refused: ${UNDOWNLOADABLE_LINK_MESSAGE} (${url})`,
    });
    return;
  }
  const presetId = quickPreset(query.get("preset"));
  const overrides = { origin: "deeplink" as const };
  if (query.get("advanced") === "1") {
    useJobsStore.getState().setComposeDraft({ url, presetId, overrides });
    useNavigationStore.getState().setScreen("downloads");
    useAppRuntimeStore.getState().restoreFullMode("downloads");
    await restoreMainWindow().catch(ignore);
    return;
  }
  const jobId = useJobsStore.getState().addJob(url, presetId, overrides);
  if (query.get("start") !== "queue") fillQueueSlots([jobId], { ignoreQueuePaused: true });
  fetchMetadataInBackground(jobId);
}

async function handleLaunchUrl(text: string): Promise<void> {
  let link: URL;
  try {
    link = new URL(text);
  } catch {
    return ignoreLink(text, "not a link");
  }
  // Host names are case-insensitive, but the parser keeps the case of an unknown scheme's host.
  const host = (link.hostname || link.pathname.replace(/^\/+/, "")).toLowerCase();
  const query = link.searchParams;
  switch (host) {
    case "open": {
      const screen = query.get("screen");
      if (isAttentionScreen(screen)) {
        useNavigationStore.getState().setScreen(screen);
      }
      useAppRuntimeStore.getState().restoreFullMode();
      await restoreMainWindow().catch(ignore);
      return;
    }
    case "attention": {
      const target = parseAttentionLink(query);
      if (target) await openAttentionTarget(target, { restoreWindow: true });
      else ignoreLink(text, "incomplete attention target");
      return;
    }
    case "download":
      await openDownloadLink(text, query);
      return;
    default:
      return ignoreLink(text, "unknown action");
  }
}

/** Opens launch links one by one, in order; a link that fails is reported and skipped. */
export async function handleLaunchUrls(urls: unknown): Promise<void> {
  if (!Array.isArray(urls)) return;
  for (const text of urls) {
    if (typeof text !== "string") continue;
    try {
      await handleLaunchUrl(text);
    } catch (error) {
      console.error("Launch link failed", error);
    }
  }
}
