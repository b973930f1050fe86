// The front end's two web fetches through the host, sent with the web view's own identity (its
// user agent and preferred languages), so that sites see the browser the user looks through.

import { invoke } from "../core/bridge";

export interface WebIdentity {
  userAgent: string | null;
  acceptLanguage: string | null;
}

/** The first six preferred languages, the n-th weighted 1 − n × 0.1 (at least 0.1). */
export function acceptLanguageOf(languages: readonly string[]): string | null {
  const list = languages
    .map((language) => language.trim())
    .filter((language) => language !== "")
    .slice(0, 6);
  if (list.length === 0) return null;
  return list
    .map((language, n) =>
      n === 0 ? language : `${language};q=${Math.max(0.1, 1 - n * 0.1).toFixed(1)}`,
    )
    .join(",");
}

export function webIdentity(): WebIdentity {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  const userAgent = nav?.userAgent?.trim() || null;
  const languages = nav?.languages?.length
    ? [...nav.languages]
    : nav?.language
      ? [nav.language]
      : [];
  return { userAgent, acceptLanguage: acceptLanguageOf(languages) };
}

/** Posts a URL-encoded form and answers the response text; fails with the host's text. */
export function postFormForText(
  url: string,
  body: string,
  referer?: string | null,
  origin?: string | null,
): Promise<string> {
  return invoke<string>("post_form_for_text", {
    url,
    body,
    referer: referer ?? null,
    origin: origin ?? null,
    ...webIdentity(),
  });
}

/**
 * Fetches a media or image address into a file. The host writes a temporary file beside `dest`
 * and renames it into place only when the whole body arrived, so a failed fetch never leaves a
 * partial file under the wanted name.
 */
export async function downloadUrlToFile(
  url: string,
  dest: string,
  referer?: string | null,
): Promise<void> {
  await invoke("download_url_to_file", { url, dest, referer: referer ?? null, ...webIdentity() });
}
