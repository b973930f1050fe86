// How a state file's text is made: standard JSON with a two-space indent, and for the long
// lists (jobs, history) the change of the text that a change of the list makes, so a save sends
// only that.

/** Standard JSON with a two-space indent; unset optional members disappear on their own. */
export function serializeState(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

// Jobs and history entries are replaced, never changed in place, so an element that is the same
// object as at the last save still has the text written then: a save sends only the others. Only
// the length of each element's text is kept, not the text, which for an archive of tens of
// thousands of entries would hold tens of megabytes.
const elementSizes = new WeakMap<object, number>();

const ASCII = /^[\x00-\x7f]*$/;

/** How many bytes the host receives for `text`: the length of its UTF-8 form. */
export function utf8Length(text: string): number {
  // Nearly every element is ASCII, which the engine's own scan finds far faster than a loop.
  if (ASCII.test(text)) return text.length;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3; // a lone surrogate arrives as U+FFFD, three bytes too
  }
  return bytes;
}

/** An element's text in its list's file, as `serializeState` indents it; its length is kept. */
export function elementText(element: unknown): string {
  // Raw line breaks only separate members (strings hold them escaped), so each one moves in.
  const text = (JSON.stringify(element, null, 2) ?? "null").replace(/\n/g, "\n  ");
  if (typeof element === "object" && element !== null) elementSizes.set(element, utf8Length(text));
  return text;
}

function elementSize(element: unknown): number {
  const kept =
    typeof element === "object" && element !== null ? elementSizes.get(element) : undefined;
  return kept ?? utf8Length(elementText(element));
}

// In the file, "[\n  " comes before the first element and ",\n  " before each other one: both
// four bytes, so an element and what comes before it take its length plus four.
const LEAD_BYTES = 4;
export const leadOf = (index: number) => (index === 0 ? "[\n  " : ",\n  ");

/** `serializeState` of a list, character for character. */
export function serializeList(list: readonly unknown[]): string {
  if (list.length === 0) return "[]";
  return `[\n  ${list.map(elementText).join(",\n  ")}\n]`;
}

/** A change of a file's text: its UTF-8 bytes `from` to `to` become `text`. */
export type TextChange = { from: number; to: number; text: string };

/**
 * The change that turns the file of the list `before`, as written, into that of `after`: the
 * elements between the unchanged ones at both ends, with what precedes each. None when either
 * list is empty, whose file is not written element by element.
 */
export function listChange(
  before: readonly unknown[],
  after: readonly unknown[],
): TextChange | null {
  if (before.length === 0 || after.length === 0) return null;
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before[head] === after[head]) head++;
  // The first element is preceded by the list's opening, the others by a comma: an element that
  // moves to or from the front changes with it, so the tail never reaches the first element.
  let tail = 0;
  const tailLimit = shorter - Math.max(head, 1);
  while (tail < tailLimit && before[before.length - 1 - tail] === after[after.length - 1 - tail]) {
    tail++;
  }
  let from = 0;
  for (let i = 0; i < head; i++) from += elementSize(before[i]) + LEAD_BYTES;
  let to = from;
  for (let i = head; i < before.length - tail; i++) to += elementSize(before[i]) + LEAD_BYTES;
  let text = "";
  for (let i = head; i < after.length - tail; i++) text += leadOf(i) + elementText(after[i]);
  return { from, to, text };
}
