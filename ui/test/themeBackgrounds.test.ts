// The host paints the window and the web view in the page's background before the page's first
// frame, from colours of its own: they must be the ones index.css gives the page, or every start
// shows a frame of another colour.

import fs from "node:fs";
import path from "node:path";
import { REPO_ROOT } from "./repo";

const css = fs.readFileSync(path.join(REPO_ROOT, "ui", "index.css"), "utf8");
const host = fs.readFileSync(
  path.join(REPO_ROOT, "native", "appshell", "desktop_shell.cpp"),
  "utf8",
);

/** The 8-bit sRGB colour the page draws for an `oklch(L% C H)` or `#rrggbb` text. */
function srgbHex(text: string): string {
  if (text.startsWith("#")) return text.toLowerCase();
  const [, lightness, chroma, hue] = /^oklch\(([\d.]+)% ([\d.]+) ([\d.]+)\)$/.exec(text)!;
  const L = Number(lightness) / 100;
  const a = Number(chroma) * Math.cos((Number(hue) * Math.PI) / 180);
  const b = Number(chroma) * Math.sin((Number(hue) * Math.PI) / 180);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  const encoded = linear.map((value) => {
    const x = Math.min(Math.max(value, 0), 1);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
  });
  return `#${encoded
    .map((x) =>
      Math.round(x * 255)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

function pageBackground(selector: string): string {
  const block = css.slice(css.indexOf(`${selector} {`));
  const rule = /--background: ([^;]+);/.exec(block.slice(0, block.indexOf("}")));
  if (!rule) throw new Error(`index.css gives ${selector} no --background`);
  return rule[1];
}

function hostBackground(name: string): string {
  const constant = new RegExp(`${name} = "(#[0-9a-fA-F]{6})";`).exec(host);
  if (!constant) throw new Error(`desktop_shell.cpp has no ${name}`);
  return constant[1];
}

describe("the background the host paints before the page's first frame", () => {
  it.each([
    ["light", ":root", "kLightBackground"],
    ["dark", ".dark", "kDarkBackground"],
  ])("is the page's own in the %s theme", (_theme, selector, name) => {
    expect(srgbHex(hostBackground(name))).toBe(srgbHex(pageBackground(selector)));
  });
});
