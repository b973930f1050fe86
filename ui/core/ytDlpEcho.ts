// yt-dlp's debug lines that print what it read as Python writes a list or a map: its echo of
// the arguments it read ("[debug] Command-line config: [...]"), read as the same list the app
// passed, and its map of proxies, each address read as a proxy.

import { hideProxyUser, isMarker, REDACTED_PATH, REDACTED_SECRET } from "./programArgs";
import { pythonRepr, pythonStrings } from "./pythonText";
import { quoteStateAfter, rewriteWords } from "./shellWords";
import { redactSecretArgs } from "./ytDlpSecrets";

/** A Python value written again: a value hidden whole stands bare, as before. */
const pythonWord = (raw: string, shown: string) =>
  isMarker(shown) ? shown : pythonRepr(shown, raw.startsWith('"') ? '"' : undefined);

// yt-dlp's debug lines, as the list or map they print: a value hidden already counts as one.
const pythonValues = (text: string) => pythonStrings(text, [REDACTED_SECRET, REDACTED_PATH]);

// The options after which yt-dlp's echo writes "PRIVATE" in place of the next argument, whatever
// that was: an alias's use among them, whose values then stand after it.
const ECHO_PRIVATE_AFTER = new Set([
  "-p",
  "--password",
  "-u",
  "--username",
  "--video-password",
  "--ap-password",
  "--ap-username",
]);
// What such an argument is read as: an option no yt-dlp knows, so that what it may have taken is
// hidden.
const ECHO_HIDDEN_ARGUMENT = "--\u0000hidden";

/**
 * What stood where the echo writes "PRIVATE": a hidden argument, which opened a quote when the
 * arguments after it (before the next option) close one: a value typed in quotes that an earlier
 * editor split at its blanks, whose other pieces the echo shows.
 */
function echoHidden(texts: readonly string[], at: number): string {
  for (const quote of ['"', "'"]) {
    let state = quoteStateAfter(`${quote}x`);
    for (let i = at + 1; i < texts.length && !texts[i].startsWith("-"); i += 1) {
      state = quoteStateAfter(` ${texts[i]}`, state);
      if (state.quote === undefined) return `${quote}${ECHO_HIDDEN_ARGUMENT}`;
    }
  }
  return ECHO_HIDDEN_ARGUMENT;
}

/** yt-dlp's echo of an argument list, read as the list it is. */
export function redactConfigEcho(list: string): string {
  const items = pythonValues(list);
  const texts = items.map((item) => item.text);
  const hiddenAt = (i: number) =>
    texts[i] === "PRIVATE" && ECHO_PRIVATE_AFTER.has(texts[i - 1] ?? "");
  // Whether a hidden argument opened a quote is a guess (an apostrophe in a later link can look
  // like the closing one): an argument either reading hides is hidden.
  const readings = [
    texts.map((text, i) => (hiddenAt(i) ? echoHidden(texts, i) : text)),
    texts.map((text, i) => (hiddenAt(i) ? ECHO_HIDDEN_ARGUMENT : text)),
  ].map((args) => ({ args, shown: redactSecretArgs(args) }));
  const shown = items.map((item, i) => {
    const hiding = readings.find(({ args, shown }) => shown[i] !== args[i]);
    return hiding ? hiding.shown[i] : item.text;
  });
  return rewriteWords(list, items, shown, pythonWord);
}

/** yt-dlp's map of proxies, each address read as a proxy. */
export function redactProxyMap(map: string): string {
  const items = pythonValues(map);
  const shown = items.map((item) => hideProxyUser(item.text));
  return rewriteWords(map, items, shown, pythonWord);
}
