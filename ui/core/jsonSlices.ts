// JSON.parse of a long state file in tasks the window draws its frames between.
//
// One parse of an archive of 50,000 entries holds the page for hundreds of milliseconds on a busy
// machine. Every long state file holds one list, so such a text is read element by element: a
// scan finds where each element of the top-level array ends, checking the nesting on the way,
// then groups of elements are parsed by JSON.parse itself, each wrapped in brackets, so every
// value is exactly what one parse of the whole text gives. What the scan cannot split (another
// kind of value at the top, anything after the list, a group that fails) is parsed whole, which
// gives JSON.parse's own value or its own error.

import { Pacer } from "./pacer";

// Characters scanned, and parsed in one group, between two looks at the clock: well under a
// millisecond of work each.
const SCAN_CHARS = 64 * 1024;
const GROUP_CHARS = 64 * 1024;

/** What a scan found: where the top-level list opens and closes and each element ends. */
export interface JsonScan {
  /** Null when the text is to be parsed whole. */
  list: { open: number; close: number; ends: number[] } | null;
}

interface ScanState {
  depth: number;
  inString: boolean;
  open: number;
  close: number;
  splittable: boolean;
  ends: number[];
}

const isJsonSpace = (code: number) =>
  code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;

/**
 * Scans `text` from `from` to `to` (or one past, when an escape straddles it); answers where to
 * go on, or -1 when arrays and objects nest deeper than `maxDepth`. Brackets in strings are
 * text, as JSON.parse reads them.
 */
function scanRange(text: string, from: number, to: number, s: ScanState, maxDepth: number): number {
  let i = from;
  for (; i < to; i++) {
    const code = text.charCodeAt(i);
    if (s.inString) {
      if (code === 0x5c) i++;
      else if (code === 0x22) s.inString = false;
      continue;
    }
    if (isJsonSpace(code)) continue;
    // Outside the top-level list only its opening bracket may stand.
    if (s.open < 0 || s.close >= 0) {
      if (s.open < 0 && code === 0x5b && s.splittable) s.open = i;
      else s.splittable = false;
    }
    if (code === 0x22) {
      s.inString = true;
    } else if (code === 0x5b || code === 0x7b) {
      if (++s.depth > maxDepth) return -1;
    } else if (code === 0x5d || code === 0x7d) {
      if (s.depth > 0 && --s.depth === 0 && s.open >= 0 && s.close < 0) {
        s.close = i;
        if (code !== 0x5d) s.splittable = false;
      }
    } else if (code === 0x2c && s.depth === 1 && s.open >= 0 && s.close < 0) {
      s.ends.push(i);
    }
  }
  return i;
}

/**
 * Scans `text` in slices of the pacer's length: null when arrays and objects nest deeper than
 * `maxDepth` anywhere in it (nothing of it can then be trusted), else where its list's elements
 * lie.
 */
export async function scanJson(
  text: string,
  maxDepth: number,
  pacer = new Pacer(),
): Promise<JsonScan | null> {
  const s: ScanState = {
    depth: 0,
    inString: false,
    open: -1,
    close: -1,
    splittable: true,
    ends: [],
  };
  let at = 0;
  while (at < text.length) {
    if (pacer.due()) await pacer.next();
    at = scanRange(text, at, Math.min(at + SCAN_CHARS, text.length), s, maxDepth);
    if (at < 0) return null;
  }
  const whole = s.splittable && !s.inString && s.depth === 0 && s.close >= 0;
  return { list: whole ? { open: s.open, close: s.close, ends: s.ends } : null };
}

/** The value of a scanned text, as JSON.parse gives it, parsed in slices of the pacer's length. */
export async function parseScanned(
  text: string,
  scan: JsonScan,
  pacer = new Pacer(),
): Promise<unknown> {
  if (!scan.list) return JSON.parse(text);
  const { open, close, ends } = scan.list;
  const endOf = (index: number) => (index < ends.length ? ends[index] : close);
  const count = ends.length + 1;
  const values: unknown[] = [];
  let from = open + 1;
  let index = 0;
  try {
    while (index < count) {
      if (pacer.due()) await pacer.next();
      let to = endOf(index++);
      while (index < count && to - from < GROUP_CHARS) to = endOf(index++);
      const group = JSON.parse(`[${text.slice(from, to)}]`) as unknown[];
      for (const value of group) values.push(value);
      from = to + 1;
    }
  } catch {
    // A text that is no JSON: the whole parse throws what it would have thrown at once.
    return JSON.parse(text);
  }
  return values;
}
