// The application update check: which release is newest, which of its files fits this copy of
// Quorvex, and the verified download of that file into the updates folder.

import { invoke } from "../core/bridge";
import { fetchGitHubJson, getAppPaths, getAppVersion, isNewerVersion } from "../core/commands";
import { addLog } from "../core/logs";
import { Command, opener, path as shellPath, type TerminatedPayload } from "../core/shell";
import type { AppMode } from "../core/runtimeFlags";
import { getAppMode } from "../tools/toolsStore";
import { clearAppUpdate, useAppUpdateStore, type InstallContext } from "./appUpdate";
import { getInstallContext } from "./installContext";
import { appReleasesPageUrl, latestAppReleaseApiUrl } from "./releases";

export const CHECKSUM_ASSET_NAME = "sha256sums.txt";

export interface ResolvedAppUpdate {
  latestVersion: string;
  releaseUrl: string;
  downloadUrl: string | null;
  assetName: string | null;
  checksumUrl: string | null;
  updateAvailable?: boolean;
}

export interface AppUpdateCheck {
  currentVersion: string;
  installContext: InstallContext;
  resolved: ResolvedAppUpdate;
}

/** The release file for this copy, or null where no installer fits (an unknown installation). */
export function expectedReleaseAssetName(
  version: string,
  mode: AppMode,
  installerType: string,
): string | null {
  if (mode === "PORTABLE" || installerType === "portable")
    return `Quorvex-Portable-v${version}-linux-x64.tar.gz`;
  if (installerType === "unknown") return null;
  const edition = mode === "FULL" ? "Full" : "Lite";
  const suffix = installerType === "appimage" ? "AppImage" : "deb";
  return `Quorvex-${edition}-v${version}-linux-x64.${suffix}`;
}

interface ReleaseAsset {
  name: string;
  url: string;
}

// A description of another shape than the service's reads as a release without that part, so
// a broken answer never throws past the check.
function releaseAssets(description: Record<string, unknown>): ReleaseAsset[] {
  const assets = description.assets;
  if (!Array.isArray(assets)) return [];
  return assets.flatMap((asset: unknown) => {
    if (typeof asset !== "object" || asset === null) return [];
    const { name, browser_download_url: url } = asset as Record<string, unknown>;
    return typeof name === "string" && typeof url === "string" ? [{ name, url }] : [];
  });
}

export async function resolveAppUpdate(
  currentVersion: string,
  installContext: InstallContext,
): Promise<ResolvedAppUpdate> {
  const answer = await fetchGitHubJson<unknown>(latestAppReleaseApiUrl(), 10_000);
  const description =
    typeof answer === "object" && answer !== null && !Array.isArray(answer)
      ? (answer as Record<string, unknown>)
      : {};
  const tag = typeof description.tag_name === "string" ? description.tag_name : "";
  const latestVersion = tag.replace(/^v/, "").trim();
  const assets = releaseAssets(description);

  const wanted = latestVersion
    ? expectedReleaseAssetName(latestVersion, getAppMode(), installContext.installerType)
    : null;
  const installer = wanted
    ? assets.find((asset) => asset.name.toLowerCase() === wanted.toLowerCase())
    : undefined;
  const checksums = assets.find((asset) => asset.name.toLowerCase() === CHECKSUM_ASSET_NAME);

  return {
    latestVersion,
    releaseUrl:
      typeof description.html_url === "string" ? description.html_url : appReleasesPageUrl(),
    downloadUrl: installer?.url ?? null,
    assetName: installer?.name ?? null,
    checksumUrl: checksums?.url ?? null,
    updateAvailable: isNewerVersion(currentVersion, latestVersion),
  };
}

export function applyAppUpdateCheck(check: AppUpdateCheck): void {
  const store = useAppUpdateStore.getState();
  store.setInstallContext(check.installContext);
  const { resolved } = check;
  if (resolved.updateAvailable === true) {
    store.setUpdate({
      version: resolved.latestVersion,
      releaseUrl: resolved.releaseUrl,
      downloadUrl: resolved.downloadUrl,
      assetName: resolved.assetName,
      checksumUrl: resolved.checksumUrl,
    });
  } else {
    clearAppUpdate();
  }
}

/** One check, recorded in the update store; a failure leaves the store as it was. */
export async function checkForAppUpdate(currentVersion?: string): Promise<AppUpdateCheck> {
  const version = currentVersion ?? (await getAppVersion());
  const installContext = await getInstallContext();
  const resolved = await resolveAppUpdate(version, installContext);
  const check = { currentVersion: version, installContext, resolved };
  applyAppUpdateCheck(check);
  return check;
}

/** The program name under which the host's shell runs a verified AppImage update. */
export const APP_UPDATE_PROGRAM = "app-update";
/**
 * Where a verified AppImage is saved: the one name in the updates folder that the shell may run,
 * whatever the release calls the file.
 */
export const APP_UPDATE_IMAGE_NAME = "Quorvex-update.AppImage";
/** Tells the new version to take over from this one rather than hand its start to it. */
const REPLACE_ARGUMENT = "--gapplication-replace";

const isAppImage = (name: string) => name.toLowerCase().endsWith(".appimage");

/**
 * Downloads the release file into the updates folder and answers its path once its SHA-256
 * matches the release's checksum list.
 */
export async function downloadVerifiedAppUpdate(
  downloadUrl: string | null | undefined,
  assetName: string | null | undefined,
  checksumUrl: string | null | undefined,
): Promise<string> {
  if (!downloadUrl || !assetName || !checksumUrl)
    throw new Error("Verified app update download is unavailable for this release.");
  const { updatesDir } = await getAppPaths();
  const dest = await shellPath.join(
    updatesDir,
    isAppImage(assetName) ? APP_UPDATE_IMAGE_NAME : assetName,
  );
  return invoke<string>("download_and_verify_app_update", {
    url: downloadUrl,
    dest,
    checksumUrl,
    assetName,
  });
}

/** How long a started AppImage may take to take over before the update is called off. */
const TAKEOVER_TIMEOUT_MS = 10_000;
let takeoverTimeoutMs = TAKEOVER_TIMEOUT_MS;

/** Test seam: a shorter wait for the new version; null restores the real one. */
export function setTakeoverTimeoutForTest(ms: number | null): void {
  takeoverTimeoutMs = ms ?? TAKEOVER_TIMEOUT_MS;
}

/** The last line a program wrote that says anything, cut to a length a toast can show. */
function lastLine(lines: string[]): string {
  const line = [...lines].reverse().find((text) => text.trim() !== "") ?? "";
  const text = line.trim();
  return text.length > 300 ? `${text.slice(0, 300)}…` : text;
}

/**
 * Starts the verified AppImage as the new version. It takes the application's bus name over,
 * and this instance then ends by itself; the page never ends it. An image that ends first (no
 * FUSE, a broken download) or never takes over leaves this one running, and throws why.
 */
async function handOverToAppImage(path: string): Promise<never> {
  const command = Command.create(APP_UPDATE_PROGRAM, [REPLACE_ARGUMENT]);
  const errors: string[] = [];
  command.stderr.on("data", (line) => errors.push(line));
  const ended = new Promise<TerminatedPayload>((resolve) => command.on("close", resolve));
  const child = await command.spawn();
  addLog({ level: "info", message: `Started the new version: ${path}` });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waited = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), takeoverTimeoutMs);
  });
  const exit = await Promise.race([ended, waited]);
  clearTimeout(timer);
  if (exit) {
    const said = lastLine(errors);
    throw new Error(
      `The new version ended before it started (exit code ${exit.code ?? `signal ${exit.signal}`})` +
        (said ? `: ${said}` : ""),
    );
  }
  // Called off: a late start would take over from a window that has just said it failed.
  await child.kill().catch(() => undefined);
  throw new Error(`The new version did not take over within ${takeoverTimeoutMs / 1000} seconds`);
}

/**
 * Hands a verified file to the desktop and answers true once this copy may end: a package is
 * opened with the desktop's program for its type (the host refuses when there is none, so the
 * user is never left with neither Quorvex nor an installer); an AppImage is started as the new
 * version, which ends this one when it takes over. Whatever stands in the way throws.
 */
export async function startVerifiedAppUpdate(path: string): Promise<boolean> {
  if (isAppImage(path)) return handOverToAppImage(path);
  await opener.openPath(path);
  addLog({ level: "info", message: `Opened the verified package: ${path}` });
  return true;
}
