import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { resetAppPathsForTest } from "../core/commands";
import type { AppMode } from "../core/runtimeFlags";
import { clearAppUpdate, useAppUpdateStore, type InstallContext } from "./appUpdate";
import { defaultInstallContext } from "./installContext";
import {
  checkForAppUpdate,
  downloadVerifiedAppUpdate,
  expectedReleaseAssetName,
  resolveAppUpdate,
} from "./updateCheck";

const API = "https://api.github.com/repos/tivon/quorvex/releases/latest";
const deb: InstallContext = { ...defaultInstallContext, installerType: "deb" };

let host: FakeHost;
let releaseAnswer: () => Response;
let fetched: string[];

function release(tag: unknown, names: string[], extra: Record<string, unknown> = {}) {
  const body = {
    tag_name: tag,
    html_url: "https://github.com/tivon/quorvex/releases/tag/x",
    assets: names.map((name) => ({ name, browser_download_url: `https://dl.test/${name}` })),
    ...extra,
  };
  releaseAnswer = () => new Response(JSON.stringify(body), { status: 200 });
}

beforeEach(() => {
  resetAppPathsForTest();
  host = installFakeHost();
  host.on("plugin:app|version", () => "0.6.0");
  host.on("get_install_context", () => deb);
  host.on("plugin:path|join", (args) => (args.paths as string[]).join("/"));
  fetched = [];
  vi.stubGlobal("fetch", async (url: string) => {
    fetched.push(url);
    return releaseAnswer();
  });
  clearAppUpdate();
  useAppUpdateStore.setState({ installContext: null });
});

afterEach(() => {
  host.dispose();
  vi.unstubAllGlobals();
});

describe("release asset choice", () => {
  it.each([
    ["LITE", "deb", "Quorvex-Lite-v0.7.0-linux-x64.deb"],
    ["FULL", "deb", "Quorvex-Full-v0.7.0-linux-x64.deb"],
    ["LITE", "appimage", "Quorvex-Lite-v0.7.0-linux-x64.AppImage"],
    ["FULL", "appimage", "Quorvex-Full-v0.7.0-linux-x64.AppImage"],
    ["LITE", "portable", "Quorvex-Portable-v0.7.0-linux-x64.tar.gz"],
    ["PORTABLE", "deb", "Quorvex-Portable-v0.7.0-linux-x64.tar.gz"],
    ["PORTABLE", "unknown", "Quorvex-Portable-v0.7.0-linux-x64.tar.gz"],
    ["FULL", "unknown", null],
  ] as [AppMode, string, string | null][])(
    "%s edition, %s installation: %j",
    (mode, type, name) => {
      expect(expectedReleaseAssetName("0.7.0", mode, type)).toBe(name);
    },
  );
});

describe("resolveAppUpdate", () => {
  it("finds the installer in other letter cases and the first checksum list", async () => {
    release("v0.7.0", [
      "Quorvex-Lite-v0.7.0-linux-x64.AppImage",
      "quorvex-lite-V0.7.0-LINUX-x64.DEB",
      "SHA256SUMS.txt",
      "sha256sums.txt",
    ]);
    const resolved = await resolveAppUpdate("0.6.0", deb);
    expect(fetched).toEqual([API]);
    expect(resolved).toEqual({
      latestVersion: "0.7.0",
      releaseUrl: "https://github.com/tivon/quorvex/releases/tag/x",
      downloadUrl: "https://dl.test/quorvex-lite-V0.7.0-LINUX-x64.DEB",
      assetName: "quorvex-lite-V0.7.0-LINUX-x64.DEB",
      checksumUrl: "https://dl.test/SHA256SUMS.txt",
      updateAvailable: true,
    });
  });

  it.each([
    ["v0.7.0", "0.7.0", true],
    ["vv0.7.0", "v0.7.0", true],
    [" v0.7.0", "v0.7.0", true],
    ["0.6.0", "0.6.0", false],
    ["v../../x", "../../x", undefined],
    [undefined, "", undefined],
    [7, "", undefined],
  ])("reads the tag %j as %j", async (tag, version, available) => {
    release(tag, [`Quorvex-Lite-v${version}-linux-x64.deb`]);
    const resolved = await resolveAppUpdate("0.6.0", deb);
    expect(resolved.latestVersion).toBe(version);
    expect(resolved.updateAvailable).toBe(available);
    expect(resolved.assetName).toBe(version ? `Quorvex-Lite-v${version}-linux-x64.deb` : null);
  });

  it("reports an update without installer or list for an unknown installation or odd assets", async () => {
    release("v0.7.0", [], {
      html_url: 5,
      assets: [null, "x", { name: "Quorvex-Lite-v0.7.0-linux-x64.deb" }, { name: 1 }],
    });
    const resolved = await resolveAppUpdate("0.6.0", defaultInstallContext);
    expect(resolved).toEqual({
      latestVersion: "0.7.0",
      releaseUrl: "https://github.com/tivon/quorvex/releases",
      downloadUrl: null,
      assetName: null,
      checksumUrl: null,
      updateAvailable: true,
    });
  });

  it.each([
    ["a list", "[]"],
    ["a text", '"v1.0"'],
    ["null", "null"],
  ])("takes %s as a release without a tag", async (_name, body) => {
    releaseAnswer = () => new Response(body, { status: 200 });
    expect(await resolveAppUpdate("0.6.0", deb)).toMatchObject({
      latestVersion: "",
      assetName: null,
      updateAvailable: undefined,
    });
  });
});

describe("checkForAppUpdate", () => {
  it("records a found update with the install context, and clears it when none is newer", async () => {
    release("v0.7.0", ["Quorvex-Lite-v0.7.0-linux-x64.deb", "sha256sums.txt"]);
    const check = await checkForAppUpdate();
    expect(check.currentVersion).toBe("0.6.0");
    expect(useAppUpdateStore.getState()).toMatchObject({
      latestVersion: "0.7.0",
      assetName: "Quorvex-Lite-v0.7.0-linux-x64.deb",
      checksumUrl: "https://dl.test/sha256sums.txt",
      installContext: deb,
      updateAvailable: true,
      dismissed: false,
    });

    release("v0.7.0", []);
    await checkForAppUpdate("0.7.0");
    expect(useAppUpdateStore.getState()).toMatchObject({
      latestVersion: null,
      assetName: null,
      installContext: deb,
      updateAvailable: false,
    });
  });

  it("keeps the store as it was when the release cannot be fetched", async () => {
    release("v0.7.0", ["Quorvex-Lite-v0.7.0-linux-x64.deb"]);
    await checkForAppUpdate();
    releaseAnswer = () => new Response("rate limited", { status: 403 });
    await expect(checkForAppUpdate()).rejects.toThrow("HTTP 403");
    expect(useAppUpdateStore.getState()).toMatchObject({
      latestVersion: "0.7.0",
      updateAvailable: true,
    });
  });

  it("uses the default install context when the host has no answer", async () => {
    host.on("get_install_context", () => {
      throw "get_install_context failed";
    });
    release("v0.7.0", ["Quorvex-Lite-v0.7.0-linux-x64.deb"]);
    const check = await checkForAppUpdate();
    expect(check.installContext).toEqual(defaultInstallContext);
    expect(check.resolved.assetName).toBeNull();
  });
});

describe("downloadVerifiedAppUpdate", () => {
  it("downloads into the updates folder and answers the verified path", async () => {
    host.on("download_and_verify_app_update", (args) => args.dest);
    const path = await downloadVerifiedAppUpdate(
      "https://dl.test/a.deb",
      "a.deb",
      "https://dl.test/s",
    );
    expect(path).toBe(`${host.root}/updates/a.deb`);
    expect(host.callsOf("download_and_verify_app_update")).toEqual([
      {
        url: "https://dl.test/a.deb",
        dest: path,
        checksumUrl: "https://dl.test/s",
        assetName: "a.deb",
      },
    ]);
  });

  it.each([
    [null, "a.deb", "s"],
    ["u", "", "s"],
    ["u", "a.deb", undefined],
  ])("is unavailable without all three of %j, %j, %j", async (url, name, checksums) => {
    await expect(downloadVerifiedAppUpdate(url, name, checksums)).rejects.toThrow(
      "Verified app update download is unavailable for this release.",
    );
    expect(host.callsOf("download_and_verify_app_update")).toEqual([]);
  });
});
