// The local media site of the end-to-end tests (e2e/media_site.py), started from Vitest: the
// same routes, fault options, growing playlists and request log. See that module for the routes.

import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { REPO_ROOT } from "./repo";

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  status: number;
}

export interface MediaSite {
  baseUrl: string;
  /** Folder of the generated media files. */
  mediaDir: string;
  /** A route's address, with options ("rate=60000", "no-aria2", "404", ...) when given. */
  url: (route: string, ...options: string[]) => string;
  requests: () => Promise<LoggedRequest[]>;
  /** Makes /playlists/<name>.html list `count` videos; answers its address. */
  setPlaylist: (name: string, count: number) => Promise<string>;
  /** Adds videos to a playlist page; answers its new size. */
  grow: (name: string, by?: number) => Promise<number>;
  clearLog: () => Promise<void>;
  /** Lets every transfer of the "held" option go on, now and later. */
  release: () => Promise<void>;
  /** Holds the transfers of the "held" option again. */
  hold: () => Promise<void>;
  close: () => Promise<void>;
}

const PYTHON = "/usr/bin/python3";

/** Starts the site on 127.0.0.1; the media are made once and kept in the build folder. */
export async function startMediaSite(): Promise<MediaSite> {
  const child: ChildProcess = spawn(PYTHON, [path.join(REPO_ROOT, "e2e", "media_site.py")], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr!.on("data", (chunk) => (stderr += String(chunk)));
  const first = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`media site ended (${code}): ${stderr}`)));
  });
  const { baseUrl, mediaDir } = JSON.parse(first) as { baseUrl: string; mediaDir: string };

  const control = async <T>(route: string, method = "POST"): Promise<T> => {
    const response = await fetch(`${baseUrl}/__control/${route}`, { method });
    if (!response.ok) throw new Error(`media site control ${route}: HTTP ${response.status}`);
    return (await response.json()) as T;
  };

  return {
    baseUrl,
    mediaDir,
    url: (route, ...options) =>
      `${baseUrl}${options.length ? `/x/${options.join(",")}` : ""}${route}`,
    requests: () => control<LoggedRequest[]>("requests", "GET"),
    setPlaylist: async (name, count) =>
      (await control<{ url: string }>(`playlist?name=${encodeURIComponent(name)}&count=${count}`))
        .url,
    grow: async (name, by = 1) =>
      (await control<{ count: number }>(`grow?name=${encodeURIComponent(name)}&by=${by}`)).count,
    clearLog: async () => {
      await control("reset");
    },
    release: async () => {
      await control("release");
    },
    hold: async () => {
      await control("hold");
    },
    close: async () => {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin!.end();
      await ended;
    },
  };
}
