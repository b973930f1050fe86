// Texts as Python's repr writes them, which is how yt-dlp prints the lists and maps of its debug
// lines ("[debug] Command-line config: ['-f', 'best']"): read, and written again.

/** One text of a list or a map, and where it stands. */
export interface PythonText {
  start: number;
  end: number;
  text: string;
}

const PYTHON_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t" };

/** One quoted text of Python's repr at `at`: where it ends and the text it writes. */
function pythonString(line: string, at: number): { end: number; text: string } {
  const quote = line[at];
  let text = "";
  let i = at + 1;
  while (i < line.length && line[i] !== quote) {
    if (line[i] !== "\\") {
      text += line[i];
      i += 1;
      continue;
    }
    const next = line[i + 1] ?? "";
    const hex = { x: 2, u: 4, U: 8 }[next];
    const code = hex === undefined ? NaN : parseInt(line.slice(i + 2, i + 2 + hex), 16);
    text += Number.isNaN(code) ? (PYTHON_ESCAPES[next] ?? next) : String.fromCodePoint(code);
    i += 2 + (Number.isNaN(code) ? 0 : hex!);
  }
  // A text cut short (a header's value hidden to the end of the line) runs to the end.
  return { end: Math.min(i + 1, line.length), text };
}

/** A text as Python's repr writes it, in the quotes given or in those repr would choose. */
export function pythonRepr(text: string, given?: string): string {
  const quote = given ?? (text.includes("'") && !text.includes('"') ? '"' : "'");
  const escaped = text.replace(/[\\\n\r\t]|[\x00-\x1f\x7f]/g, (char) => {
    const named = { "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t" }[char];
    return named ?? `\\x${char.charCodeAt(0).toString(16).padStart(2, "0")}`;
  });
  return `${quote}${escaped.replaceAll(quote, `\\${quote}`)}${quote}`;
}

/**
 * The quoted texts of a list or a map as Python's repr writes it (`line` begins with its "[" or
 * "{"), up to its end; each of `bare`, standing unquoted, counts as one too.
 */
export function pythonStrings(line: string, bare: readonly string[] = []): PythonText[] {
  const items: PythonText[] = [];
  let i = 1;
  while (i < line.length && !"]}".includes(line[i])) {
    if (line[i] === "'" || line[i] === '"') {
      const { end, text } = pythonString(line, i);
      items.push({ start: i, end, text });
      i = end;
      continue;
    }
    const marker = bare.find((text) => line.startsWith(text, i));
    if (marker) items.push({ start: i, end: i + marker.length, text: marker });
    i += marker?.length ?? 1;
  }
  return items;
}
