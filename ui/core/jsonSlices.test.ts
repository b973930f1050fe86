import fs from "node:fs";
import { parseScanned, scanJson } from "./jsonSlices";
import { nextTask, Pacer } from "./pacer";

async function parseInSlices(text: string, maxDepth = 128, pacer = new Pacer()) {
  const scan = await scanJson(text, maxDepth, pacer);
  if (!scan) return { tooDeep: true as const };
  return { value: await parseScanned(text, scan, pacer) };
}

function parseError(text: string): Error {
  try {
    JSON.parse(text);
  } catch (error) {
    return error as Error;
  }
  throw new Error(`${text} parses`);
}

// The CPU time of the calling thread, in milliseconds: what a task costs the page, whatever else
// the machine is doing meanwhile.
function threadCpuMs(): number {
  return Number(fs.readFileSync("/proc/thread-self/schedstat", "utf8").split(" ")[0]) / 1e6;
}

describe("JSON parsed in slices", () => {
  it.each([
    ["an empty list", "[]"],
    ["an empty list with blanks", " \n[ \r\n\t]\n "],
    ["records as the state files hold them", JSON.stringify([{ a: 1 }, { b: [2, 3] }], null, 2)],
    ["brackets, commas and quotes in strings", '["a,b", "]", "[{", "\\"],[", "\\\\", {"k]":"v,"}]'],
    ["nested lists and scalars", '[[1,[2,[3]]],null,true,false,-0.5e3,"",{}]'],
    ["text beyond ASCII", '["Café 東京 🎵", "\\ud83c\\udfb5", "\\u0000"]'],
    ["a member named __proto__", '[{"__proto__":{"x":1}}]'],
    ["repeated members", '[{"a":1,"a":2}]'],
    ["a record at the top", '{"theme":"dark","list":[1,2]}'],
    ["a string at the top", '"[1,2]"'],
    ["a number at the top", " 42 "],
  ])("gives what JSON.parse gives for %s", async (_label, text) => {
    expect(await parseInSlices(text)).toEqual({ value: JSON.parse(text) });
  });

  it.each([
    ["a list closed by a brace", "[1,2}"],
    ["text after the list", "[1,2] x"],
    ["a second list after the first", "[1][2]"],
    ["an empty element", "[1,,2]"],
    ["a trailing comma", "[1,]"],
    ["a missing comma", "[1 2]"],
    ["an unclosed list", "[1,[2]"],
    ["an unclosed string", '["abc]'],
    ["a broken element", '[{"a":1},{"b":}]'],
    ["a byte-order mark", "\ufeff[1]"],
    ["an empty text", ""],
  ])("refuses %s with JSON.parse's own error", async (_label, text) => {
    const expected = parseError(text);
    await expect(parseInSlices(text)).rejects.toThrow(expected);
    await expect(parseInSlices(text)).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([
    ["arrays", (depth: number) => "[".repeat(depth) + "]".repeat(depth)],
    ["objects", (depth: number) => '{"a":'.repeat(depth) + "1" + "}".repeat(depth)],
    ["an element", (depth: number) => `[1,{"c":${"[".repeat(depth - 2)}${"]".repeat(depth - 2)}}]`],
  ])("takes %s nested to the limit and refuses one level more", async (_label, nested) => {
    expect(await parseInSlices(nested(128))).toEqual({ value: JSON.parse(nested(128)) });
    expect(await parseInSlices(nested(129))).toEqual({ tooDeep: true });
  });

  it.each([
    ["brackets in a string", `["${"[".repeat(500)}"]`, false],
    ["a deep value after the list", `[1] ${"[".repeat(200)}`, true],
    ["a deep value in a long list", `[${"0,".repeat(200_000)}${"[".repeat(129)}]`, true],
  ])("counts the nesting of %s as JSON.parse would read it", async (_label, text, tooDeep) => {
    expect("tooDeep" in (await parseInSlices(text))).toBe(tooDeep);
  });

  it("parses a long list in tasks of a slice each, to the value JSON.parse gives", async () => {
    const entries = Array.from({ length: 50_000 }, (_, index) => ({
      id: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
      url: `https://www.example.org/watch?v=${index}`,
      title: `Session, [live] "take" ${index} — café`,
      downloadedAt: 1_750_000_000_000 - index,
      status: index % 13 ? "completed" : "failed",
      overrides: { format: "mp4", origin: "app" },
      chapters: index % 5 ? undefined : [{ title: "Intro", startTime: 0, endTime: 30 }],
    }));
    const text = JSON.stringify(entries, null, 2);
    // A text built in pieces is copied into one the first time it is read, as a fetched text
    // never needs to be; that copy is no part of the parse.
    text.charCodeAt(0);
    const sliceMs = 8;
    // A slice may run over by the piece of work that crosses its end (well under a millisecond)
    // and by a collection of the short-lived objects it made; the thread's clock moves in steps
    // of a few milliseconds.
    const longestTask = 4 * sliceMs;

    const tasks: number[] = [];
    let began = threadCpuMs();
    const pacer = new Pacer({
      sliceMs,
      now: threadCpuMs,
      yieldTask: async () => {
        tasks.push(threadCpuMs() - began);
        await nextTask();
        began = threadCpuMs();
      },
    });
    const parsed = await parseInSlices(text, 128, pacer);
    tasks.push(threadCpuMs() - began);

    const start = threadCpuMs();
    const whole = JSON.parse(text) as unknown;
    const wholeMs = threadCpuMs() - start;
    expect(parsed).toEqual({ value: whole });
    // Long enough that one parse would hold the page for more than a task may.
    expect(wholeMs).toBeGreaterThan(longestTask);
    expect(tasks.length).toBeGreaterThan(2);
    expect(Math.max(...tasks)).toBeLessThanOrEqual(longestTask);
  }, 60_000);
});
