import fc from "fast-check";
import { cleanPath, parseYtDlpLine, stripAnsiSimple } from "./parser";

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
        "at ",
        "/s",
        "ETA ",
        "%",
        "100.0",
        "__QUORVEX_PROGRESS__:",
        "__QUORVEX_OUTPUT__:",
        "|",
        "file:///",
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
        const parsed = parseYtDlpLine(line);
        if (parsed?.progress !== undefined) {
          expect(parsed.progress).toBeGreaterThanOrEqual(0);
          expect(parsed.progress).toBeLessThanOrEqual(100);
        }
        // A path that is set is never empty: an empty one would wipe the job's known file.
        if (parsed && "outputPath" in parsed) expect(parsed.outputPath).not.toBe("");
      }),
    );
  });

  it("reads back the progress marker it was given", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 0, max: 1000 }),
        fc.stringMatching(/^[0-9.]{1,6}[KMG]iB\/s$/),
        fc.stringMatching(/^[0-9]{2}:[0-9]{2}$/),
        fc.string({ maxLength: 4, unit: fc.constantFrom(" ", "\t") }),
        (tenths, speed, eta, pad) => {
          const percent = (tenths / 10).toFixed(1);
          const parsed = parseYtDlpLine(
            `__QUORVEX_PROGRESS__:${pad}${percent}%|${pad}${speed}|${eta}${pad}`,
          );
          expect(parsed).toEqual({ progress: Number(percent), speed, eta });
        },
      ),
    );
  });

  it("takes time linear in the length of the line", () => {
    // Runs of digits, tags and blanks that once made the patterns backtrack for minutes.
    const piece = fc.constantFrom(
      "1",
      "1.",
      "at ",
      "[download] ",
      " ",
      "has already been downloaded ",
    );
    fc.assert(
      fc.property(piece, piece, (a, b) => {
        const line = (a + b).repeat(Math.ceil(200_000 / (a + b).length));
        const started = performance.now();
        parseYtDlpLine(line);
        expect(performance.now() - started).toBeLessThan(1000);
      }),
      { numRuns: 20 },
    );
  });
});

describe("path cleaning", () => {
  it("drops every colour sequence and every line break", () => {
    fc.assert(
      fc.property(lineText, (text) => {
        expect(stripAnsiSimple(text)).not.toMatch(/\u001b\[[^m]*m/);
        expect(cleanPath(text)).not.toMatch(/[\r\n]/);
      }),
    );
  });
});
