// The update area of About: "Check for Updates" at the right of the product card's first row, the
// status panels under it, and the dialog that starts the verified installer and closes Quorvex.
// The Settings screen mounts it inside its product card and hands it the version text it shows.

import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import {
  AlertTriangle,
  CheckCircle2,
  Download,
  ExternalLink,
  FolderOpen,
  Loader2,
  RefreshCw,
  ShieldCheck,
} from "lucide-react";
import { errorMessage, exitApp } from "../core/commands";
import { addLog } from "../core/logs";
import { Badge, Button, Dialog, cx } from "../core/ui";
import { isActiveStatus, useJobsStore } from "../engine/jobs";
import { revealInFolder } from "../engine/outputFiles";
import { openExternalUrl } from "../core/openExternal";
import { packageLabel } from "./installContext";
import { getAppMode } from "../tools/toolsStore";
import { useAppUpdateStore } from "./appUpdate";
import { notify } from "../core/notify";
import { appReleasesPageUrl } from "./releases";
import {
  checkForAppUpdate,
  downloadVerifiedAppUpdate,
  startVerifiedAppUpdate,
} from "./updateCheck";

type CheckStatus = "idle" | "checking" | "update-available" | "up-to-date" | "error";

interface Release {
  latestVersion: string | null;
  releaseUrl: string;
  downloadUrl: string | null;
  assetName: string | null;
  checksumUrl: string | null;
}

// What the checksum shows, and what it does not: the list comes from the same release as the
// file, so a match proves an intact, listed download, not who published it.
const CHECKSUM_SCOPE =
  "The SHA-256 checksum shows the file matches the release's checksum list; it does not prove who published the release.";

const ignore = () => undefined;

function openAddress(url: string): void {
  void openExternalUrl(url).catch(ignore);
}

function useUpdateArea(versionText: string) {
  const [release, setRelease] = useState<Release>(() => ({
    latestVersion: null,
    releaseUrl: appReleasesPageUrl(),
    downloadUrl: null,
    assetName: null,
    checksumUrl: null,
  }));
  const [status, setStatus] = useState<CheckStatus>("idle");
  const [installerPath, setInstallerPath] = useState<string | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);

  const stored = useAppUpdateStore();
  const installerType = stored.installContext?.installerType;
  const portable = getAppMode() === "PORTABLE" || installerType === "portable";
  const activeJobs = useJobsStore((s) => s.jobs.filter((job) => isActiveStatus(job.status)).length);
  const readyToInstall = activeJobs === 0 && installerPath !== null;

  // A background check that found an update shows here without pressing the button.
  useEffect(() => {
    const timer = setTimeout(() => {
      const now = useAppUpdateStore.getState();
      if (!now.updateAvailable || !now.latestVersion) return;
      setRelease({
        latestVersion: now.latestVersion,
        releaseUrl: now.releaseUrl ?? appReleasesPageUrl(),
        downloadUrl: now.downloadUrl,
        assetName: now.assetName,
        checksumUrl: now.checksumUrl,
      });
      setStatus("update-available");
    }, 0);
    return () => clearTimeout(timer);
  }, [
    stored.updateAvailable,
    stored.latestVersion,
    stored.releaseUrl,
    stored.downloadUrl,
    stored.assetName,
    stored.checksumUrl,
  ]);

  // A downloaded file belongs to one release file; another one makes it stale.
  useEffect(() => {
    const timer = setTimeout(() => {
      setInstallerPath(null);
      setDialogOpen(false);
    }, 0);
    return () => clearTimeout(timer);
  }, [release.assetName, release.latestVersion]);

  async function check() {
    setStatus("checking");
    try {
      const { resolved } = await checkForAppUpdate(versionText);
      setRelease({
        latestVersion: resolved.latestVersion,
        releaseUrl: resolved.releaseUrl,
        downloadUrl: resolved.downloadUrl,
        assetName: resolved.assetName,
        checksumUrl: resolved.checksumUrl,
      });
      const known = versionText !== "..." && versionText !== "unknown";
      setStatus(
        resolved.latestVersion && known && resolved.updateAvailable === true
          ? "update-available"
          : "up-to-date",
      );
    } catch {
      setStatus("error");
    }
  }

  async function download() {
    if (portable || !release.downloadUrl || !release.assetName || !release.checksumUrl) {
      openAddress(release.releaseUrl);
      return;
    }
    setDownloading(true);
    try {
      const path = await downloadVerifiedAppUpdate(
        release.downloadUrl,
        release.assetName,
        release.checksumUrl,
      );
      await notify(
        "Quorvex update ready",
        "The verified installer has been downloaded and is ready to run.",
        "success",
        {
          screen: "settings",
          targetType: "section",
          targetId: "about",
          reason: "app-update-ready",
          actionLabel: "Open About",
        },
      );
      setInstallerPath(path);
    } catch (error) {
      const message = errorMessage(error);
      addLog({ level: "error", message: `Verified update failed: ${message}` });
      toast.error(`Verified update failed: ${message}`);
    } finally {
      setDownloading(false);
    }
  }

  async function install() {
    if (!installerPath) return;
    if (activeJobs > 0) {
      toast.error("Finish active downloads before installing the update.");
      setDialogOpen(false);
      return;
    }
    setInstalling(true);
    try {
      // Quorvex ends only once the update has really been handed over; otherwise it stays, so
      // the user is not left with neither the old version nor the new one.
      if (await startVerifiedAppUpdate(installerPath)) await exitApp(0);
    } catch (error) {
      const message = errorMessage(error);
      addLog({ level: "error", message: `Failed to start installer: ${message}` });
      const verified = installerPath;
      toast.error(`Failed to start installer: ${message}`, {
        action: { label: "Show in folder", onClick: () => void revealInFolder(verified) },
      });
    } finally {
      setInstalling(false);
      setDialogOpen(false);
    }
  }

  return {
    versionText,
    release,
    status,
    installerPath,
    downloading,
    installing,
    dialogOpen,
    setDialogOpen,
    portable,
    packageName: packageLabel(installerType ?? "unknown"),
    activeJobs,
    readyToInstall,
    check,
    download,
    install,
  };
}

type UpdateArea = ReturnType<typeof useUpdateArea>;

const panelTones = {
  green: "border-emerald-500/40 bg-emerald-500/10",
  blue: "border-sky-500/40 bg-sky-500/10",
  amber: "border-amber-500/40 bg-amber-500/10",
  red: "border-destructive/40 bg-destructive/10",
} as const;

function Panel({
  tone,
  icon,
  title,
  children,
  label,
}: {
  tone: keyof typeof panelTones;
  icon: ReactNode;
  title: ReactNode;
  children?: ReactNode;
  label: string;
}) {
  return (
    <div
      role="status"
      aria-label={label}
      className={cx("mt-3 flex gap-3 rounded-md border p-3 text-sm", panelTones[tone])}
    >
      <span className="mt-0.5 shrink-0">{icon}</span>
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-medium">{title}</p>
        {children}
      </div>
    </div>
  );
}

function UpdateAvailablePanel({ area }: { area: UpdateArea }) {
  const { release, installerPath, portable, downloading, installing } = area;
  const downloadable = Boolean(release.downloadUrl && release.checksumUrl);
  return (
    <Panel
      tone="blue"
      label="Update available"
      icon={<Download className="h-4 w-4 text-sky-600 dark:text-sky-300" />}
      title={`Update available — v${release.latestVersion}`}
    >
      <p className="text-muted-foreground">
        {`You're on v${area.versionText}. `}
        {release.assetName
          ? `Preferred package: ${release.assetName}`
          : "A newer version is ready."}
      </p>
      {release.assetName && (
        <p className="max-w-full overflow-x-auto rounded bg-muted px-2 py-1 font-mono text-xs">
          {release.assetName}
        </p>
      )}
      {installerPath && <p>Update ready. SHA-256 checksum verified.</p>}
      {portable && <p>Portable builds update manually from GitHub Releases.</p>}
      {!portable && !installerPath && release.checksumUrl && (
        <p>Package checksum will be verified before install.</p>
      )}
      {!portable && (installerPath || release.checksumUrl) && (
        <p className="text-xs text-muted-foreground">{CHECKSUM_SCOPE}</p>
      )}
      <div className="flex flex-wrap gap-2 pt-1">
        {portable ? (
          <Button size="sm" onClick={() => openAddress(release.releaseUrl)}>
            <ExternalLink className="h-3.5 w-3.5" />
            Open Release Page
          </Button>
        ) : installerPath ? (
          <>
            <Button
              size="sm"
              variant="primary"
              disabled={!area.readyToInstall || installing}
              onClick={() => area.setDialogOpen(true)}
            >
              {installing ? (
                <Loader2 className="h-3.5 w-3.5 animate-spin" />
              ) : (
                <ShieldCheck className="h-3.5 w-3.5" />
              )}
              Install Update
            </Button>
            <Button size="sm" onClick={() => void revealInFolder(installerPath)}>
              <FolderOpen className="h-3.5 w-3.5" />
              Open Folder
            </Button>
          </>
        ) : (
          <Button
            size="sm"
            variant={downloadable ? "primary" : "secondary"}
            disabled={downloading}
            onClick={() => void area.download()}
          >
            {downloading ? (
              <Loader2 className="h-3.5 w-3.5 animate-spin" />
            ) : downloadable ? (
              <Download className="h-3.5 w-3.5" />
            ) : (
              <ExternalLink className="h-3.5 w-3.5" />
            )}
            {downloadable ? "Download Update" : "View Release"}
          </Button>
        )}
      </div>
    </Panel>
  );
}

function ReadyPanel({ area }: { area: UpdateArea }) {
  if (area.activeJobs === 0) {
    return (
      <Panel
        tone="green"
        label="Update ready to install"
        icon={<CheckCircle2 className="h-4 w-4 text-emerald-600 dark:text-emerald-300" />}
        title="Update ready to install"
      >
        <p className="text-muted-foreground">
          Saved to the updates folder. Quorvex will close before the installer runs.
        </p>
      </Panel>
    );
  }
  return (
    <Panel
      tone="amber"
      label="Finish active downloads before installing"
      icon={<AlertTriangle className="h-4 w-4 text-amber-600 dark:text-amber-300" />}
      title="Finish active downloads before installing"
    >
      <p className="text-muted-foreground">
        {`${area.activeJobs} active job${area.activeJobs === 1 ? "" : "s"} still running.`}
      </p>
    </Panel>
  );
}

function InstallDialog({ area }: { area: UpdateArea }) {
  const { release, activeJobs, installing } = area;
  return (
    <Dialog
      open={area.dialogOpen}
      onOpenChange={area.setDialogOpen}
      title="Install update now?"
      description={`Quorvex will close before launching the verified ${area.packageName} package.`}
      footer={
        <>
          <Button onClick={() => area.setDialogOpen(false)}>Cancel</Button>
          <Button
            variant="primary"
            disabled={!area.readyToInstall || installing}
            onClick={() => void area.install()}
          >
            {installing && <Loader2 className="h-4 w-4 animate-spin" />}
            Install and Close
          </Button>
        </>
      }
    >
      <div className="space-y-3 text-sm">
        <div className="flex flex-wrap gap-2">
          <Badge tone="info">{`Version: v${release.latestVersion ?? "unknown"}`}</Badge>
          <Badge tone="success">Checksum: SHA-256 verified</Badge>
          <Badge
            tone={activeJobs > 0 ? "warning" : "neutral"}
          >{`Jobs active: ${activeJobs}`}</Badge>
        </div>
        <p className="text-xs text-muted-foreground">{CHECKSUM_SCOPE}</p>
        <div>
          <p className="mb-1 text-xs font-medium">Package</p>
          <p className="max-h-20 overflow-auto rounded bg-muted px-2 py-1 font-mono text-xs">
            {release.assetName ?? "Unknown package"}
          </p>
        </div>
        {activeJobs > 0 && (
          <p className="text-amber-700 dark:text-amber-300">
            Active downloads are still running. Finish them before installing.
          </p>
        )}
      </div>
    </Dialog>
  );
}

/**
 * `children` is the product card's first row; the button stands at its right, the status panels
 * under it.
 */
export function AppUpdateArea({
  versionText,
  children,
}: {
  versionText: string;
  children?: ReactNode;
}) {
  const area = useUpdateArea(versionText);
  const { status } = area;
  return (
    <>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">{children}</div>
        <Button disabled={status === "checking"} onClick={() => void area.check()}>
          <RefreshCw className={cx("h-4 w-4", status === "checking" && "animate-spin")} />
          Check for Updates
        </Button>
      </div>
      {status === "up-to-date" && (
        <Panel
          tone="green"
          label="Up to date"
          icon={<CheckCircle2 className="h-4 w-4 text-emerald-600 dark:text-emerald-300" />}
          title="You're up to date!"
        >
          <p className="text-muted-foreground">{`Quorvex v${versionText} is the latest version.`}</p>
        </Panel>
      )}
      {status === "update-available" && area.release.latestVersion && (
        <UpdateAvailablePanel area={area} />
      )}
      {!area.portable && area.installerPath && <ReadyPanel area={area} />}
      {status === "error" && (
        <Panel
          tone="red"
          label="Update check failed"
          icon={<AlertTriangle className="h-4 w-4 text-destructive" />}
          title="Couldn't check for updates"
        >
          <p className="text-muted-foreground">Check your internet connection and try again.</p>
        </Panel>
      )}
      <InstallDialog area={area} />
    </>
  );
}
