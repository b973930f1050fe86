// Where Quorvex's own releases are published. The host may move the release hosts (the tests
// point them at a stand-in on this computer) and tells the page so through a global it sets
// before any of the page's scripts run.

export const APP_RELEASE_REPOSITORY = "tivon/quorvex";

const defaultHosts = { api: "https://api.github.com", web: "https://github.com" };

export type ReleaseHosts = typeof defaultHosts;

declare global {
  interface Window {
    __QUORVEX_RELEASE_HOSTS__?: Partial<Record<keyof ReleaseHosts, unknown>>;
  }
}

function usableBase(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  } catch {
    return null;
  }
  return value.replace(/\/+$/, "");
}

export function releaseHosts(): ReleaseHosts {
  const given = typeof window === "undefined" ? undefined : window.__QUORVEX_RELEASE_HOSTS__;
  return {
    api: usableBase(given?.api) ?? defaultHosts.api,
    web: usableBase(given?.web) ?? defaultHosts.web,
  };
}

/** The project's repository page; the project links of About hang below it. */
export function projectRepositoryUrl(): string {
  return `${releaseHosts().web}/${APP_RELEASE_REPOSITORY}`;
}

export function appReleasesPageUrl(): string {
  return `${projectRepositoryUrl()}/releases`;
}

/** The description of the newest release, from the release service's API. */
export function latestAppReleaseApiUrl(): string {
  return `${releaseHosts().api}/repos/${APP_RELEASE_REPOSITORY}/releases/latest`;
}
