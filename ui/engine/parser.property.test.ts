import fc from "fast-check";
import { YtDlpOutputParser, stripAnsiSimple } from "./parser";

const WORD = "5f1c0e9a2b7d4c3e8a6f0b1d";
const parser = new YtDlpOutputParser(WORD, true);

// Output lines are whatever a tool prints: any text, colour codes, huge lines.
const lineText = fc.oneof(
  fc.string({ unit: "binary", maxLength: 300 }),
  fc
    .array(
      fc.constantFrom(
        "[download] ",
        "Destination: ",
        "\u001b[0;32m",
        "\u001b[",
        "m",
        "[#",
        "1KiB/300KiB(31%)",
        " DL:",
        " ETA:",
        "1h2m3s",
        "]",
        "%",
        "100.0",
        `__QUORVEX_PROGRESS__:${WORD}:`,
        '["downloading",',
        '"finished",',
        '"NA"',
        ",",
        "]",
        '"',
        " ",
      ),
      { maxLength: 40 },
    )
    .map((pieces) => pieces.join("")),
);

describe("yt-dlp output parser, on any line", () => {
  it("never throws and keeps progress within 0 to 100", () => {
    fc.assert(
      fc.property(lineText, (line) => {
        const parsed = parser.parse(line);
        if (parsed?.progress !== undefined) {
          expect(parsed.progress).toBeGreaterThanOrEqual(0);
          expect(parsed.progress).toBeLessThanOrEqual(100);
        }
        // A file that is set is never empty: an empty one would wipe the job's known file.
        if (parsed && "file" in parsed) expect(parsed.file).not.toBe("");
      }),
    );
  });

  it("reads back the transfer marker it was given", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 0, max: 1000 }),
        fc.stringMatching(/^[0-9.]{1,6}[KMG]iB\/s$/),
        fc.stringMatching(/^[0-9]{2}:[0-9]{2}$/),
        fc.string({ maxLength: 4, unit: fc.constantFrom(" ", "\t") }),
        fc.string({ minLength: 1, maxLength: 40 }).filter((name) => name.trim() === name),
        (tenths, speed, eta, pad, file) => {
          const percent = (tenths / 10).toFixed(1);
          const fields = ["downloading", `${pad}${percent}%`, `${pad}${speed}`, `${eta}${pad}`, 1];
          const line = `__QUORVEX_PROGRESS__:${WORD}:${JSON.stringify([...fields, file])}`;
          expect(parser.parse(line)).toEqual({
            progress: Number(percent),
            speed,
            eta,
            transfer: "downloading",
            ...(file === "NA" ? {} : { file }),
          });
        },
      ),
    );
  });

  it("takes time linear in the length of the line", () => {
    // Runs of digits, tags and blanks that once made the patterns backtrack for minutes.
    const piece = fc.constantFrom("1", "1.", " DL:", "[#1 ", " ", "KiB/", "[");
    fc.assert(
      fc.property(piece, piece, (a, b) => {
        const line = `[#${(a + b).repeat(Math.ceil(200_000 / (a + b).length))}`;
        const started = performance.now();
        parser.parse(line);
        expect(performance.now() - started).toBeLessThan(1000);
      }),
      { numRuns: 20 },
    );
  });
});

describe("colour codes", () => {
  it("are all dropped", () => {
    fc.assert(
      fc.property(lineText, (text) => {
        expect(stripAnsiSimple(text)).not.toMatch(/\u001b\[[^m]*m/);
      }),
    );
  });
});
