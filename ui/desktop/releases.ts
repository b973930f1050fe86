// Where Quorvex's own releases are described. The host may move the release service's API host
// (the tests point it at a stand-in on this computer) and tells the page so through a global it
// sets before any of the page's scripts run.

import { PROJECT_REPOSITORY_URL } from "../core/project";

const DEFAULT_API = "https://api.github.com";

declare global {
  interface Window {
    __QUORVEX_RELEASE_API__?: unknown;
  }
}

function releaseApiBase(): string {
  const given = typeof window === "undefined" ? undefined : window.__QUORVEX_RELEASE_API__;
  if (typeof given !== "string") return DEFAULT_API;
  try {
    const { protocol } = new URL(given);
    if (protocol !== "https:" && protocol !== "http:") return DEFAULT_API;
  } catch {
    return DEFAULT_API;
  }
  return given.replace(/\/+$/, "");
}

export function appReleasesPageUrl(): string {
  return `${PROJECT_REPOSITORY_URL}/releases`;
}

/** The description of the newest release, from the release service's API. */
export function latestAppReleaseApiUrl(): string {
  const repository = new URL(PROJECT_REPOSITORY_URL).pathname.replace(/^\/+|\/+$/g, "");
  return `${releaseApiBase()}/repos/${repository}/releases/latest`;
}
