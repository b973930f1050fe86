// One tool on the Tools screen: what is installed and where, what is newer, and the actions that
// fit the tool's state.

import { toast } from "sonner";
import { ArrowRight, Loader2, MoreHorizontal } from "lucide-react";
import { useSettingsStore } from "../core/settings";
import { opener } from "../core/shell";
import { Badge, Button, cx, Menu, Switch, Tooltip, type MenuItem } from "../core/ui";
import { FILE_MANAGER_NAME } from "../engine/outputFiles";
import { latestSourceFor } from "./latestVersions";
import {
  handleChannelChange,
  handleCleanupBackup,
  handleManualPath,
  handlePipUpgrade,
  handleRollback,
  handleUpdateOriginal,
  installOrUpdate,
  installOrUpdateManaged,
  refreshTool,
  resetToAuto,
} from "./operations";
import { openToolLocation } from "./toolHost";
import {
  hasBuildForThisSystem,
  hasChannels,
  isPipManagedYtDlp,
  isSystemPackagePath,
  SYSTEM_PACKAGE_REASON,
  toolDescriptions,
  toolHomePages,
  trackOf,
} from "./toolInfo";
import type { ToolRecord } from "./toolsStore";

export interface ToolRowProps {
  record: ToolRecord;
  busy: boolean;
  transferActive: boolean;
  /** The reason this row is spotlighted for, while it is. */
  spotlight?: string;
}

/** aria2 is installed, but the settings keep downloads from using it. */
function aria2NotUsed(record: ToolRecord, aria2Enabled: boolean): boolean {
  return record.id === "aria2" && record.status === "Detected" && !aria2Enabled;
}

export function toolSecondLine(record: ToolRecord, aria2Enabled: boolean): string {
  const detected = record.status === "Detected";
  if (record.mode === "Manual" && record.path) return record.path;
  if (!hasBuildForThisSystem(record.id)) {
    if (record.status === "Missing")
      return `${record.name} has no build for this system: install it with the system's packages`;
    if (record.updateAvailable && record.latestVersion)
      return `${record.name} ${record.latestVersion} has no build for this system: update it with the system's packages`;
  }
  // The system's aria2 is not in use until it is switched on: the row says so rather than name
  // the copy as the one in use.
  if (aria2NotUsed(record, aria2Enabled))
    return "Installed, but disabled for downloads (yt-dlp native used instead)";
  if (detected && record.usingFallback)
    return `Using system/PATH fallback${record.systemPath ? `: ${record.systemPath}` : ""}`;
  if (record.id === "yt-dlp" && record.status === "Missing")
    return "Unavailable — install yt-dlp or add it to PATH";
  return record.systemPath || toolDescriptions[record.id];
}

export function toolMenuItems(
  record: ToolRecord,
  busy: boolean,
  transferActive: boolean,
): Array<MenuItem | null> {
  const detected = record.status === "Detected";
  const pip = isPipManagedYtDlp(record);
  const update = record.updateAvailable === true;
  const transferBlocked = busy || transferActive;
  const systemOwned = isSystemPackagePath(record.systemPath);
  const systemUpdate = systemOwned
    ? { disabled: true, hint: SYSTEM_PACKAGE_REASON }
    : { disabled: transferBlocked };
  const groups: MenuItem[][] = [
    [{ label: "Refresh status", onSelect: () => void refreshTool(record.id), disabled: busy }],
    [
      ...(record.id === "yt-dlp" && detected && pip
        ? [
            {
              label: "Switch to GitHub standalone",
              onSelect: () => void installOrUpdateManaged(record),
              disabled: transferBlocked,
            },
          ]
        : []),
      ...(record.id === "yt-dlp" && !pip && update
        ? [
            {
              label: "Update via pip",
              onSelect: () => void handlePipUpgrade(record),
              ...systemUpdate,
            },
          ]
        : []),
      ...(record.systemPath &&
      !pip &&
      record.variant !== "Bundled" &&
      record.variant !== "Bundled (Full)" &&
      update
        ? [
            {
              label: "Update at original location",
              onSelect: () => void handleUpdateOriginal(record),
              ...systemUpdate,
            },
          ]
        : []),
    ],
    hasChannels(record.id)
      ? [
          trackOf(record) === "nightly"
            ? {
                label: "Switch to Stable",
                onSelect: () => void handleChannelChange(record, "stable"),
                disabled: busy,
              }
            : {
                label: "Switch to Nightly",
                onSelect: () => void handleChannelChange(record, "nightly"),
                disabled: busy,
              },
        ]
      : [],
    [
      {
        label: "Visit website",
        onSelect: () =>
          void opener
            .openUrl(toolHomePages[record.id])
            .catch((error) => toast.error(`Failed to open website: ${String(error)}`)),
      },
      {
        label: `Open in ${FILE_MANAGER_NAME}`,
        onSelect: () => void openToolLocation(record.id, record.path || record.systemPath),
      },
      { label: "Set custom path...", onSelect: () => void handleManualPath(record) },
      ...(record.mode === "Manual"
        ? [{ label: "Reset to auto-detect", onSelect: () => resetToAuto(record) }]
        : []),
    ],
    record.hasBackup
      ? [
          {
            label: "Revert to previous",
            onSelect: () => void handleRollback(record),
            disabled: busy,
          },
          {
            label: "Delete old version",
            onSelect: () => void handleCleanupBackup(record),
            disabled: busy,
            destructive: true,
          },
        ]
      : [],
  ];
  const items: Array<MenuItem | null> = [];
  for (const group of groups.filter((entries) => entries.length > 0)) {
    if (items.length > 0) items.push(null);
    items.push(...group);
  }
  return items;
}

function statusDot(record: ToolRecord): string {
  if (record.status === "Detected") return "bg-emerald-500";
  if (record.status === "Checking") return "animate-pulse bg-amber-400";
  return "bg-red-500";
}

function VersionColumn({ record }: { record: ToolRecord }) {
  const track = trackOf(record);
  return (
    <div className="hidden w-44 shrink-0 flex-col items-end text-right text-xs md:flex">
      {record.version ? (
        <span className="flex max-w-full items-center gap-1 font-mono">
          <span className="truncate" title={record.version}>
            {record.version}
          </span>
          {record.updateAvailable && record.latestVersion && (
            <>
              <ArrowRight className="h-3 w-3 shrink-0 text-sky-600" aria-label="newer version" />
              <span className="truncate text-sky-700 dark:text-sky-300">
                {record.latestVersion}
              </span>
            </>
          )}
        </span>
      ) : (
        <span className="text-muted-foreground">
          {record.status === "Checking" ? "Checking..." : "Not installed"}
        </span>
      )}
      {record.latestCheckedAt !== undefined && (
        <Tooltip content={`Latest source: ${latestSourceFor(record.id, track)}`}>
          <span tabIndex={0} className="text-muted-foreground outline-none focus-visible:underline">
            Latest track: {track}
          </span>
        </Tooltip>
      )}
    </div>
  );
}

export function ToolRow({ record, busy, transferActive, spotlight }: ToolRowProps) {
  const aria2Enabled = useSettingsStore((state) => state.settings.aria2Enabled);
  const updateSettings = useSettingsStore((state) => state.updateSettings);
  const detected = record.status === "Detected";
  const secondLine = toolSecondLine(record, aria2Enabled);
  const systemPackagesOnly =
    !hasBuildForThisSystem(record.id) &&
    (record.status === "Missing" || record.updateAvailable === true);
  const fullPath = record.systemPath || record.path;

  let action;
  if (busy) {
    action = (
      <Button size="sm" disabled>
        <Loader2 className="h-3.5 w-3.5 animate-spin" />
        Working
      </Button>
    );
  } else if (record.status === "Checking") {
    // What the last check found may no longer hold: the row offers nothing until this one
    // answers.
    action = <Badge className="whitespace-nowrap">Checking...</Badge>;
  } else if (systemPackagesOnly) {
    action = (
      <Badge tone="warning" className="whitespace-nowrap">
        System packages
      </Badge>
    );
  } else if (record.status === "Missing" || record.updateAvailable) {
    action = (
      <Button
        size="sm"
        variant="primary"
        disabled={transferActive}
        onClick={() => void installOrUpdate(record)}
        aria-label={`${record.status === "Missing" ? "Install" : "Update"} ${record.name}`}
      >
        {record.status === "Missing" ? "Install" : "Update"}
      </Button>
    );
  } else {
    action = <Badge tone="success">Ready</Badge>;
  }

  return (
    <li
      data-tool-id={record.id}
      aria-label={record.name}
      className={cx(
        "flex items-center gap-3 rounded-lg border border-border bg-card px-4 py-3 transition-shadow",
        spotlight && "ring-2 ring-primary ring-offset-2 ring-offset-background",
      )}
    >
      <span
        className={cx("h-2.5 w-2.5 shrink-0 rounded-full", statusDot(record))}
        role="img"
        aria-label={record.status}
      />
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="font-semibold">{record.name}</span>
          {record.required && <Badge>Required</Badge>}
          {detected && record.variant && <Badge tone="info">{record.variant}</Badge>}
          {detected && record.usingFallback && <Badge tone="warning">Fallback</Badge>}
          {aria2NotUsed(record, aria2Enabled) && <Badge>Not used</Badge>}
          {trackOf(record) === "nightly" && <Badge tone="warning">Nightly</Badge>}
          {spotlight && (
            <Badge tone="info" className="animate-pulse">
              {spotlight === "tool-update-available" ? "Update here" : "Open here"}
            </Badge>
          )}
        </div>
        {/* Read whole, wrapped where the row is narrow: a path cut short names no file. */}
        <p className="text-xs break-words text-muted-foreground" title={fullPath || undefined}>
          {secondLine}
        </p>
      </div>
      <VersionColumn record={record} />
      {record.id === "aria2" && detected && (
        <label className="flex shrink-0 items-center gap-1.5 text-xs">
          <Switch
            checked={aria2Enabled}
            label="Use aria2 for downloads"
            onCheckedChange={(enabled) => {
              updateSettings({ aria2Enabled: enabled });
              toast.success(
                enabled
                  ? "aria2 enabled for downloads"
                  : "aria2 disabled — downloads will use yt-dlp native",
              );
            }}
          />
          Use
        </label>
      )}
      <div className="flex min-w-24 shrink-0 justify-end" data-testid="tool-action">
        {action}
      </div>
      <Menu
        items={toolMenuItems(record, busy, transferActive)}
        trigger={
          <Button variant="ghost" size="icon" aria-label={`More actions for ${record.name}`}>
            <MoreHorizontal className="h-4 w-4" />
          </Button>
        }
      />
    </li>
  );
}
