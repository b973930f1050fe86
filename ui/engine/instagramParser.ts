// Reading the download service's answer: it answers a script or HTML that writes result blocks
// into its page; each block with a usable address is one media item of the post. The service
// names the addresses, so none on the application's own host is taken.

export interface InstagramProvider {
  id: string;
  label: string;
  enabled: boolean;
  endpoint: string;
  referer: string;
  origin: string;
  formFields: [string, string][];
  parser: string;
  tokenMode: "jwt-query" | "none";
  resultBlockSelectors: string[];
  downloadLinkSelector: string;
  thumbnailSelector: string;
  mediaIconSelector: string;
  lastChecked: string;
  notes: string;
}

export type InstagramItemType = "image" | "video";

export interface InstagramMediaItem {
  index: number;
  id: string;
  type: InstagramItemType;
  downloadUrl: string;
  thumbnailUrl: string | null;
  sourceUrl: string | null;
  suggestedFilename: string | null;
  provider: string;
}

// The page itself and its local files are served under this host; an item address there would
// let the service steer the host's fetch into the application.
const OWN_HOSTS = new Set(["localhost"]);

/** Undoes JavaScript string escapes as the service's script writes them. */
export function unescapeScriptText(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c !== "\\" || i === text.length - 1) {
      out += c;
      continue;
    }
    const next = text[++i];
    const hex = (digits: number) => {
      const code = text.slice(i + 1, i + 1 + digits);
      if (new RegExp(`^[0-9a-fA-F]{${digits}}$`).test(code)) {
        out += String.fromCharCode(parseInt(code, 16));
        i += digits;
      } else {
        out += next;
      }
    };
    if (next === "x") hex(2);
    else if (next === "u") hex(4);
    else
      out +=
        { n: "\n", r: "\r", t: "\t", b: "\b", f: "\f" }[next as "n" | "r" | "t" | "b" | "f"] ??
        next;
  }
  return out;
}

const PAYLOAD_MARKERS = ["['innerHTML']=", ".innerHTML=", ".html("];

function quotedPayload(answer: string): string | undefined {
  for (const marker of PAYLOAD_MARKERS) {
    for (let at = answer.indexOf(marker); at >= 0; at = answer.indexOf(marker, at + 1)) {
      let i = at + marker.length;
      while (/\s/.test(answer[i] ?? "")) i += 1;
      if (answer[i] === "=") {
        i += 1;
        while (/\s/.test(answer[i] ?? "")) i += 1;
      }
      const quote = answer[i];
      if (quote !== "'" && quote !== '"') continue;
      let end = i + 1;
      while (end < answer.length && !(answer[end] === quote && answer[end - 1] !== "\\")) end += 1;
      if (end >= answer.length) throw "DownloadGram payload string was not terminated.";
      let inner = answer.slice(i + 1, end);
      if (quote === '"') inner = inner.replace(/\\"/g, '"');
      return unescapeScriptText(inner);
    }
  }
  return undefined;
}

/** The HTML that holds the result blocks, from the service's answer; fails with its text. */
export function extractHtmlPayload(answer: string): string {
  const trimmed = answer.trim();
  if (trimmed.startsWith("{") && trimmed.endsWith("}")) {
    const parsed = JSON.parse(trimmed) as Record<string, unknown>;
    const message =
      typeof parsed.message === "string"
        ? parsed.message
        : typeof parsed.error === "string"
          ? parsed.error
          : undefined;
    if (message !== undefined) throw `DownloadGram API error: ${message}`;
  }
  const alertAt = answer.indexOf("pushAlert(");
  if (alertAt >= 0) {
    const open = answer.indexOf("'", alertAt);
    const close = open >= 0 ? answer.indexOf("')", open + 1) : -1;
    if (close > open) {
      const alert = unescapeScriptText(answer.slice(open + 1, close)).trim();
      if (alert) throw alert;
    }
  }
  if (trimmed.startsWith("<")) return trimmed;
  const payload = quotedPayload(answer);
  if (payload === undefined) throw "Could not find DownloadGram HTML payload.";
  return payload.trim();
}

function absoluteAddress(value: string | null | undefined, origin: string): string | undefined {
  const raw = (value ?? "").trim();
  if (!raw || raw === "#" || /^javascript:/i.test(raw)) return undefined;
  try {
    const url = new URL(raw, origin);
    if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
    if (OWN_HOSTS.has(url.hostname.toLowerCase())) return undefined;
    return url.href;
  } catch {
    return undefined;
  }
}

interface TokenData {
  filename?: string;
  url?: string;
}

function tokenData(downloadUrl: string): TokenData {
  try {
    const token = new URL(downloadUrl).searchParams.get("token") ?? "";
    const parts = token.split(".");
    if (parts.length < 2) return {};
    let base64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    while (base64.length % 4 !== 0) base64 += "=";
    const json = JSON.parse(
      new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))),
    );
    const data: TokenData = {};
    if (typeof json?.filename === "string") data.filename = json.filename;
    if (typeof json?.url === "string") data.url = json.url;
    return data;
  } catch {
    return {};
  }
}

function lastPathSegment(url: string): string | undefined {
  try {
    const segments = new URL(url).pathname.split("/").filter((s) => s !== "");
    const last = segments.at(-1);
    return last === undefined ? undefined : decodeURIComponent(last);
  } catch {
    return undefined;
  }
}

function itemId(token: TokenData, n: number): string {
  const raw = (token.filename ?? token.url ?? `item-${n + 1}`).replace(/^https?:\/\//i, "");
  const id = raw
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .toLowerCase();
  return id || `item-${n + 1}`;
}

/** The media items of the service's HTML, one per result block that has a usable address. */
export function parseInstagramItems(
  html: string,
  provider: InstagramProvider,
): InstagramMediaItem[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const blocks = doc.querySelectorAll(provider.resultBlockSelectors.join(","));
  const items: InstagramMediaItem[] = [];
  blocks.forEach((block, n) => {
    const link = block.querySelector(provider.downloadLinkSelector);
    const downloadUrl = absoluteAddress(link?.getAttribute("href"), provider.origin);
    if (!downloadUrl) return;
    const thumbnail = block.querySelector(provider.thumbnailSelector);
    const token = tokenData(downloadUrl);
    const jwt = provider.tokenMode === "jwt-query";
    const icon = (
      block.querySelector(provider.mediaIconSelector)?.getAttribute("class") ?? ""
    ).toLowerCase();
    const named = `${token.filename ?? ""} ${token.url ?? ""}`.toLowerCase();
    const type: InstagramItemType = icon.includes("video")
      ? "video"
      : icon.includes("photo") || icon.includes("image")
        ? "image"
        : /\.(mp4|mov|webm)(\b|$)/.test(named)
          ? "video"
          : "image";
    const sourceUrl = jwt ? (token.url ?? null) : null;
    const suggestedFilename = jwt
      ? (token.filename ?? (token.url ? (lastPathSegment(token.url) ?? null) : null))
      : null;
    items.push({
      index: n,
      id: itemId(token, n),
      type,
      downloadUrl,
      thumbnailUrl: absoluteAddress(thumbnail?.getAttribute("src"), provider.origin) ?? null,
      sourceUrl,
      suggestedFilename,
      provider: provider.id,
    });
  });
  return items;
}
