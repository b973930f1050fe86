// Headers in a tool's output: a line that is a header that signs in, whose value is hidden to
// the end of the line, and a request as --print-traffic prints it, every header on one line; and
// the sign-in values of the queries of the links they name by their paths.

import { HEADER_NAME, hideQuerySecrets, REDACTED_SECRET, signInOf } from "./programArgs";

// A header's name, the colon and the blanks after it, at the start of a line: bare, after a
// tool's error label, or after the mark of a request's or a reply's header (--print-traffic's
// "header: ", curl's "> " and "< ").
export const HEADER_START = /^((?:STDERR: )?(header: |[<>] )?)([A-Za-z][\w-]*):[^\S\r\n]*(?=\S)/;

/**
 * A line that is a header that signs in, with its value hidden to the end of the line; nothing
 * for any other line. Where headers stand (`inHeaders`, or after a header's mark) any name that
 * signs in counts; elsewhere only a name that is a header's.
 */
export function headerLine(line: string, inHeaders: boolean): string | undefined {
  const match = HEADER_START.exec(line);
  if (!match) return undefined;
  const [label, , mark, name] = match;
  if (!signInOf(name) || !(inHeaders || mark !== undefined || HEADER_NAME.test(name)))
    return undefined;
  return `${label}${REDACTED_SECRET}`;
}

// A request as --print-traffic prints it, its line breaks written as text: "send: b'GET /v
// HTTP/1.1\r\nHost: …\r\nX-Api-Key:  KEY\r\n\r\n'". One line holds every header.
export const REQUEST_LINE = /^(?:STDERR: )?send: b['"]/;
const TEXT_BREAK = "\\r\\n";

/**
 * A request's line with the value of each header that signs in hidden, and the sign-in values of
 * its target's query; its body stays.
 */
export function redactRequest(line: string): string {
  const [request, ...rest] = line.split(TEXT_BREAK);
  const body = rest.indexOf("");
  const shown = rest.map((piece, i) =>
    body >= 0 && i > body ? piece : (headerLine(piece, true) ?? hidePathQueries(piece)),
  );
  return [hidePathQueries(request), ...shown].join(TEXT_BREAK);
}

// A link given as a path, as a request's target ("GET /v?token=… HTTP/1.1") and a redirect's
// ("Location: /v?sig=…") name it.
const PATH_REFERENCE = /(?<=^|[\s'"])\/[^\s'"\\]*[?#][^\s'"\\]*/g;

/** A text with the sign-in values of the queries of the links it names by their paths hidden. */
export function hidePathQueries(text: string): string {
  return text.replace(PATH_REFERENCE, hideQuerySecrets);
}
