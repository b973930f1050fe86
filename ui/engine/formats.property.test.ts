import fc from "fast-check";
import { clipSection, parseClipTime } from "./formats";

const clock = fc.record({
  hours: fc.integer({ min: 0, max: 99 }),
  minutes: fc.integer({ min: 0, max: 59 }),
  seconds: fc.integer({ min: 0, max: 59 }),
});

describe("clip times", () => {
  it("read h:m:s, m:s and s as the seconds they name", () => {
    fc.assert(
      fc.property(clock, ({ hours, minutes, seconds }) => {
        const total = hours * 3600 + minutes * 60 + seconds;
        expect(parseClipTime(`${hours}:${minutes}:${seconds}`)).toBe(total);
        expect(parseClipTime(` ${hours * 60 + minutes}:${seconds} `)).toBe(total);
        expect(parseClipTime(String(total))).toBe(total);
      }),
    );
  });

  it("give a section only for a range that ends after it starts", () => {
    const text = fc.oneof(
      fc.string({ maxLength: 12 }),
      clock.map((c) => `${c.minutes}:${c.seconds}`),
    );
    fc.assert(
      fc.property(text, text, (start, end) => {
        const section = clipSection(start, end);
        if (section === undefined) return;
        expect(section).toMatch(/^\*/);
        const from = start.trim() ? parseClipTime(start)! : 0;
        expect(from).toBeDefined();
        if (end.trim()) expect(parseClipTime(end)!).toBeGreaterThan(from);
        else expect(section.endsWith("-inf")).toBe(true);
      }),
    );
  });
});
