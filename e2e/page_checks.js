// Checks that run inside the app's page and report what a person would find unreadable or broken
// at the window's current size and theme. Run with execute_script(source, checkName, options);
// every check answers a list of findings, empty when all is well.
//
// Colours are read back through a 1-pixel canvas: it parses every colour syntax the page's
// styles produce (oklch, oklab, color-mix results, alpha) and composites layers the way the page
// does, so the test needs no colour maths of its own beyond the WCAG formula.

const [checkName, options] = arguments;

const canvas = document.createElement("canvas");
canvas.width = 1;
canvas.height = 1;
const ctx = canvas.getContext("2d", { willReadFrequently: true });
const SENTINEL = "#010203";

function setFill(color) {
  ctx.fillStyle = SENTINEL;
  ctx.fillStyle = color;
  if (ctx.fillStyle === SENTINEL && color.toLowerCase() !== SENTINEL)
    throw new Error(`the canvas could not read the colour ${color}`);
}

// Paints layers bottom-up over opaque white and answers the resulting sRGB pixel.
function composite(layers) {
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "source-over";
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, 1, 1);
  for (const { color, alpha = 1 } of layers) {
    setFill(color);
    ctx.globalAlpha = alpha;
    ctx.fillRect(0, 0, 1, 1);
    ctx.globalAlpha = 1;
  }
  const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

// The colour's alpha, found by painting it over white and over black (the canvas keeps lab()
// and oklch() as written, so the text cannot be parsed for it).
const alphas = new Map();
function alphaOf(color) {
  if (alphas.has(color)) return alphas.get(color);
  const over = (base) => {
    ctx.globalAlpha = 1;
    ctx.fillStyle = base;
    ctx.fillRect(0, 0, 1, 1);
    setFill(color);
    ctx.fillRect(0, 0, 1, 1);
    return ctx.getImageData(0, 0, 1, 1).data;
  };
  const white = over("#ffffff");
  const black = over("#000000");
  const spread = (white[0] - black[0] + white[1] - black[1] + white[2] - black[2]) / 3;
  const alpha = Math.round((1 - spread / 255) * 100) / 100;
  alphas.set(color, alpha);
  return alpha;
}

function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const hex = (rgb) => "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");

const COLOUR_IN_IMAGE = /(?:rgba?|hsla?|oklch|oklab|lch|lab|color)\([^)]*\)|#[0-9a-f]{3,8}\b/gi;

// The background layers behind an element, bottom-up, down to the first opaque one. A gradient
// is one layer with several candidate colours; the caller tries each.
function backgroundLayers(element) {
  const layers = [];
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    const style = styleOf(node);
    const image = style.backgroundImage;
    if (image && image !== "none") {
      const colours = image.match(COLOUR_IN_IMAGE) || [];
      if (colours.length) layers.push({ candidates: colours });
    }
    const color = style.backgroundColor;
    if (color && alphaOf(color) > 0) {
      layers.push({ candidates: [color] });
      if (alphaOf(color) >= 1) break;
    }
  }
  return layers.reverse();
}

// Every combination of candidate colours (gradients are rare, so this stays small).
function backgroundChoices(element) {
  let choices = [[]];
  for (const layer of backgroundLayers(element)) {
    const next = [];
    for (const choice of choices)
      for (const color of layer.candidates) next.push([...choice, { color }]);
    choices = next.slice(0, 64);
  }
  return choices;
}

// Computed styles, opacities and boxes are asked for many times while walking a screen; each
// is read once per run.
const styles = new Map();
function styleOf(element) {
  let style = styles.get(element);
  if (!style) {
    style = getComputedStyle(element);
    styles.set(element, style);
  }
  return style;
}

const opacities = new Map();
function effectiveOpacity(element) {
  if (!element || element.nodeType !== 1) return 1;
  let opacity = opacities.get(element);
  if (opacity === undefined) {
    opacity = Number(styleOf(element).opacity) * effectiveOpacity(element.parentElement);
    opacities.set(element, opacity);
  }
  return opacity;
}

// Elements in the middle of a fade or a pulse (a toast coming or going, a pulsing status word):
// their colour at this moment is not the one a reader settles on, so they are not judged.
const animated = new Set(
  document
    .getAnimations()
    .filter((animation) => animation.playState === "running" && animation.effect?.target)
    .map((animation) => animation.effect.target),
);
const moving = new Map();
function inMotion(element) {
  if (!element || element.nodeType !== 1) return false;
  if (!moving.has(element))
    moving.set(element, animated.has(element) || inMotion(element.parentElement));
  return moving.get(element);
}

function visibleBox(element) {
  if (!element.isConnected) return null;
  const style = styleOf(element);
  if (style.visibility !== "visible" || style.display === "none") return null;
  const rect = element.getBoundingClientRect();
  if (rect.width <= 1 || rect.height <= 1) return null;
  return rect;
}

// Inactive controls are exempt from the contrast rules; they are dimmed on purpose.
const inactive = (element) =>
  Boolean(element.closest(":disabled, [aria-disabled='true'], [data-disabled], [inert]"));

function describe(element) {
  const parts = [];
  for (
    let node = element;
    node && node.nodeType === 1 && parts.length < 4;
    node = node.parentElement
  ) {
    let part = node.tagName.toLowerCase();
    const label = node.getAttribute("aria-label") || node.getAttribute("data-testid");
    if (label) part += `[${label.slice(0, 30)}]`;
    parts.unshift(part);
  }
  return parts.join(" > ");
}

function worstContrast(foreground, alpha, element) {
  let worst = null;
  for (const choice of backgroundChoices(element)) {
    const background = composite(choice);
    const text = composite([...choice, { color: foreground, alpha }]);
    const value = ratio(text, background);
    if (!worst || value < worst.ratio) worst = { ratio: value, fg: hex(text), bg: hex(background) };
  }
  return worst;
}

function isLargeText(style) {
  const size = parseFloat(style.fontSize);
  const weight = Number(style.fontWeight) || (style.fontWeight === "bold" ? 700 : 400);
  return size >= 24 || (size >= 18.66 && weight >= 700);
}

function textContrast(root) {
  const findings = [];
  const seen = new Set();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    const element = node.parentElement;
    if (!text || !element || seen.has(element)) continue;
    seen.add(element);
    if (["SCRIPT", "STYLE", "NOSCRIPT", "OPTION"].includes(element.tagName)) continue;
    if (!visibleBox(element) || inactive(element)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width <= 1 || box.height <= 1) continue;
    const opacity = effectiveOpacity(element);
    if (opacity < 0.05 || inMotion(element)) continue;
    const style = styleOf(element);
    const need = isLargeText(style) ? 3 : 4.5;
    const worst = worstContrast(style.color, opacity, element);
    if (worst && worst.ratio < need)
      findings.push({
        kind: "text",
        text: text.slice(0, 60),
        ratio: Number(worst.ratio.toFixed(2)),
        need,
        fg: worst.fg,
        bg: worst.bg,
        where: describe(element),
      });
  }
  // Placeholders are text the user must read to know what a field wants.
  for (const field of root.querySelectorAll("input[placeholder], textarea[placeholder]")) {
    if (field.value || !field.placeholder || !visibleBox(field) || inactive(field)) continue;
    const placeholder = getComputedStyle(field, "::placeholder");
    const worst = worstContrast(placeholder.color, effectiveOpacity(field), field);
    if (worst && worst.ratio < 4.5)
      findings.push({
        kind: "placeholder",
        text: field.placeholder.slice(0, 60),
        ratio: Number(worst.ratio.toFixed(2)),
        need: 4.5,
        fg: worst.fg,
        bg: worst.bg,
        where: describe(field),
      });
  }
  return findings;
}

const CONTROLS = [
  "input:not([type=hidden]):not([type=button]):not([type=submit])",
  "textarea",
  "[role=combobox]",
  "[role=checkbox]",
  "[role=switch]",
  // A toggle drawn as an empty shape (a job card's selection circle) is only its outline.
  "button[aria-pressed]:empty",
].join(", ");

// A control must stand out from what surrounds it: its border or its own fill at 3:1 against the
// background around it. Native parts (spin buttons, range tracks, scroll bars) follow the
// control's color-scheme, which must be the theme's.
function controlContrast(root, theme) {
  const findings = [];
  for (const control of root.querySelectorAll(CONTROLS)) {
    if (!visibleBox(control) || inactive(control)) continue;
    if (effectiveOpacity(control) < 0.05) continue;
    const style = styleOf(control);
    const aroundLayers = backgroundChoices(control.parentElement)[0];
    const around = composite(aroundLayers);
    let best = 0;
    const width = parseFloat(style.borderTopWidth);
    if (width > 0 && style.borderTopStyle !== "none") {
      const border = composite([...aroundLayers, { color: style.borderTopColor }]);
      best = Math.max(best, ratio(border, around));
    }
    const fill = composite(backgroundChoices(control)[0]);
    best = Math.max(best, ratio(fill, around));
    if (best < 3)
      findings.push({
        kind: "control",
        text: control.getAttribute("aria-label") || control.getAttribute("placeholder") || "",
        ratio: Number(best.toFixed(2)),
        need: 3,
        where: describe(control),
      });
    if (!style.colorScheme.split(" ").includes(theme))
      findings.push({
        kind: "color-scheme",
        text: control.getAttribute("aria-label") || control.type || "",
        scheme: style.colorScheme,
        where: describe(control),
      });
  }
  return findings;
}

// OKLab lightness and chroma of an sRGB pixel.
function oklch([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const [lr, lg, lb] = [lin(r), lin(g), lin(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const a = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const bb = 0.0259040371 * l + 0.7827717662 * m - 0.808675776 * s;
  return { lightness: 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s, chroma: Math.hypot(a, bb) };
}

// A light, nearly grey button is what a disabled control looks like: an enabled button in the
// accent's fill must either be dark (as in the light theme) or carry the accent's colour.
function primaryButtons(root) {
  const findings = [];
  const primary = composite([
    { color: getComputedStyle(document.documentElement).getPropertyValue("--primary").trim() },
  ]);
  for (const button of root.querySelectorAll("button")) {
    if (!visibleBox(button) || inactive(button) || effectiveOpacity(button) < 0.05) continue;
    const fill = composite(backgroundChoices(button)[0]);
    if (fill.some((channel, i) => channel !== primary[i])) continue;
    const { lightness, chroma } = oklch(fill);
    if (lightness > 0.6 && chroma < 0.08)
      findings.push({
        kind: "reads-disabled",
        text: shortText(button),
        fill: hex(fill),
        chroma: Number(chroma.toFixed(3)),
        where: describe(button),
      });
  }
  return findings;
}

function contrast() {
  const theme = document.documentElement.classList.contains("dark") ? "dark" : "light";
  const findings = [
    ...textContrast(document.body),
    ...controlContrast(document.body, theme),
    ...primaryButtons(document.body),
  ];
  if (!getComputedStyle(document.documentElement).colorScheme.split(" ").includes(theme))
    findings.push({ kind: "color-scheme", text: "the page", where: "html" });
  return findings;
}

// ---- layout --------------------------------------------------------------------------------

const rects = new Map();
function rectOf(element) {
  let rect = rects.get(element);
  if (!rect) {
    rect = element.getBoundingClientRect();
    rects.set(element, rect);
  }
  return rect;
}

// The nearest ancestor that cuts off what sticks out sideways: { box, scrolls } or null when
// nothing does (up to the body, or a fixed layer, which has its own).
const clippers = new Map();
function clipperOf(element) {
  const parent = element.parentElement;
  if (!parent || parent === document.body) return null;
  if (clippers.has(parent)) return clippers.get(parent);
  const style = styleOf(parent);
  let clipper;
  if (["hidden", "clip", "auto", "scroll"].includes(style.overflowX))
    clipper = { element: parent, scrolls: ["auto", "scroll"].includes(style.overflowX) };
  else if (style.position === "fixed") clipper = null;
  else clipper = clipperOf(parent);
  clippers.set(parent, clipper);
  return clipper;
}

function shownElements(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (node) =>
      node.namespaceURI === "http://www.w3.org/2000/svg" || node.tagName === "TEMPLATE"
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  const found = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (visibleBox(node) && effectiveOpacity(node) >= 0.05) found.push(node);
  }
  return found;
}

const shortText = (element) =>
  (element.innerText || element.getAttribute("aria-label") || "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 50);

// Text that sticks out of the box that clips it (and cannot be scrolled to), elements that lie
// over their siblings, text cut to a few characters or squeezed to one word a line, and clamped
// titles that run past their lines.
function layout(scope) {
  const findings = [];
  const root = document.querySelector(scope) || document.body;
  const viewport = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > viewport + 1)
    findings.push({
      kind: "page-wider-than-window",
      width: document.documentElement.scrollWidth,
      viewport,
    });

  const shown = shownElements(root);
  const isShown = new Set(shown);
  for (const element of shown) {
    const rect = rectOf(element);
    const style = styleOf(element);

    // An ellipsis is a cut on purpose; whether it leaves enough is the "cut-short" finding.
    const clipper = style.position === "fixed" ? null : clipperOf(element);
    if (clipper && !clipper.scrolls && styleOf(clipper.element).textOverflow !== "ellipsis") {
      const box = rectOf(clipper.element);
      if (rect.right > box.right + 1.5 || rect.left < box.left - 1.5)
        findings.push({
          kind: "clipped",
          text: shortText(element),
          by: describe(clipper.element),
          where: describe(element),
        });
    }

    if (/flex|grid/.test(style.display)) {
      // A sticky bar lies over what scrolls under it on purpose.
      const children = [...element.children].filter(
        (child) => isShown.has(child) && ["static", "relative"].includes(styleOf(child).position),
      );
      for (let i = 0; i < children.length; i += 1)
        for (let j = i + 1; j < children.length; j += 1) {
          const a = rectOf(children[i]);
          const b = rectOf(children[j]);
          const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (x > 1.5 && y > 1.5)
            findings.push({
              kind: "overlap",
              first: `${describe(children[i])} "${shortText(children[i])}"`,
              second: `${describe(children[j])} "${shortText(children[j])}"`,
            });
        }
    }

    if (style.textOverflow === "ellipsis" && element.scrollWidth > element.clientWidth + 1) {
      const text = (element.innerText || "").trim();
      const visible = Math.floor((text.length * element.clientWidth) / element.scrollWidth);
      if (text.length > 0 && visible < Math.min(12, text.length))
        findings.push({
          kind: "cut-short",
          text: text.slice(0, 50),
          visible,
          where: describe(element),
        });
    }

    if (
      element.matches(
        "input:not([type]), input[type=text], input[type=search], input[type=url], textarea",
      ) &&
      rect.width < 140
    )
      findings.push({
        kind: "field-too-narrow",
        width: Math.round(rect.width),
        where: describe(element),
      });

    const clamp = Number(style.webkitLineClamp);
    if (clamp > 0) {
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5;
      if (rect.height > clamp * line + 2)
        findings.push({
          kind: "not-clamped",
          text: shortText(element),
          lines: Math.round(rect.height / line),
          clamp,
          where: describe(element),
        });
    }
  }

  findings.push(...brokenTokens(root, isShown));

  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!isShown.has(node.parentElement)) continue;
    const words = node.textContent.trim().split(/\s+/).filter(Boolean);
    if (words.length < 3) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    if (tops.size >= 3 && tops.size >= words.length - 1)
      findings.push({
        kind: "word-a-line",
        text: words.join(" ").slice(0, 50),
        lines: tops.size,
        where: describe(node.parentElement),
      });
  }
  return findings;
}

// A command line in a code box breaks between its options and values, never inside one that fits
// on a line of its own.
function brokenTokens(root, isShown) {
  const findings = [];
  for (const code of root.querySelectorAll("code")) {
    if (!isShown.has(code)) continue;
    const width = code.clientWidth;
    const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      for (const match of text.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const boxes = [...range.getClientRects()].filter((box) => box.width > 0);
        const lines = new Set(boxes.map((box) => Math.round(box.top)));
        const tokenWidth = boxes.reduce((sum, box) => sum + box.width, 0);
        if (lines.size > 1 && tokenWidth < width - 1)
          findings.push({
            kind: "token-broken",
            token: match[0].slice(0, 50),
            lines: lines.size,
            where: describe(code),
          });
      }
    }
  }
  return findings;
}

// The rows of a list whose cells form columns: every row has the same cells, each starting at the
// same place as in the other rows.
function columns(selector) {
  const rows = [...document.querySelectorAll(selector)].filter((row) => visibleBox(row));
  if (rows.length < 2) return [{ kind: "too-few-rows", selector, rows: rows.length }];
  const lefts = (row) =>
    [...row.children].map((cell) => Math.round(cell.getBoundingClientRect().left));
  const first = lefts(rows[0]);
  const findings = [];
  for (const row of rows.slice(1)) {
    const other = lefts(row);
    if (other.length !== first.length || other.some((left, i) => Math.abs(left - first[i]) > 1))
      findings.push({ kind: "columns-out-of-line", first, other, text: shortText(row) });
  }
  return findings;
}

// Controls of `under` that a layer of `over` lies on.
function covered(over, under) {
  const layers = [...document.querySelectorAll(over)].filter((layer) => visibleBox(layer));
  if (!layers.length) return [{ kind: "nothing-over", over }];
  const findings = [];
  for (const control of document.querySelectorAll(under)) {
    const box = visibleBox(control);
    if (!box || effectiveOpacity(control) < 0.05) continue;
    for (const layer of layers) {
      const top = layer.getBoundingClientRect();
      const x = Math.min(box.right, top.right) - Math.max(box.left, top.left);
      const y = Math.min(box.bottom, top.bottom) - Math.max(box.top, top.top);
      if (x > 0 && y > 0)
        findings.push({
          kind: "covered",
          control: shortText(control) || describe(control),
          by: shortText(layer),
        });
    }
  }
  return findings;
}

// The font size a field's placeholder is drawn at. WebKit answers no computed style for
// ::placeholder, so the page's own rules for it are read: a rule of "<selector>::placeholder", or
// "&::placeholder" nested in a rule of the selector.
function placeholderSize(field) {
  let size = getComputedStyle(field).fontSize;
  const walk = (rules, outer) => {
    for (const rule of rules) {
      const selector = rule.selectorText;
      if (selector && selector.includes("::placeholder")) {
        const own = selector.replace(/::placeholder/g, "").replace(/&/g, outer || "*");
        if (own && field.matches(own) && rule.style.fontSize) {
          const value = rule.style.fontSize;
          const named = value.match(/^var\((--[\w-]+)/);
          size = named
            ? getComputedStyle(document.documentElement).getPropertyValue(named[1]).trim()
            : value;
        }
      }
      if (rule.cssRules) walk(rule.cssRules, selector || outer);
    }
  };
  for (const sheet of document.styleSheets) {
    try {
      walk(sheet.cssRules, "");
    } catch {
      // A sheet of another origin cannot be read; it holds none of the page's own rules.
    }
  }
  return size;
}

// Texts that must show whole where they are: neither cut with an ellipsis nor hidden past the edge
// of a box that clips them; a field's placeholder, within the field. A text that is not on screen
// at all is a finding too.
function whole(texts) {
  const findings = [];
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    if (!texts.includes(text) || !node.parentElement || !visibleBox(node.parentElement)) continue;
    seen.add(text);
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    for (let element = node.parentElement; element; element = element.parentElement) {
      const style = styleOf(element);
      if (style.overflowX === "visible") continue;
      const edge = rectOf(element);
      const cutOff =
        (element === node.parentElement && element.scrollWidth > element.clientWidth + 1) ||
        box.right > edge.right + 1 ||
        box.left < edge.left - 1;
      if (cutOff) {
        findings.push({ kind: "cut", text, width: Math.round(box.width), where: describe(element) });
        break;
      }
    }
  }
  for (const field of document.querySelectorAll("input[placeholder]")) {
    const text = field.placeholder;
    if (!texts.includes(text) || field.value || !visibleBox(field)) continue;
    seen.add(text);
    const style = getComputedStyle(field);
    const pen = document.createElement("canvas").getContext("2d");
    pen.font = `${style.fontStyle} ${style.fontWeight} ${placeholderSize(field)} ${style.fontFamily}`;
    const width = pen.measureText(text).width;
    const own = getComputedStyle(field);
    const room =
      field.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
    if (width > room + 1)
      findings.push({ kind: "cut", text, width: Math.round(width), where: describe(field) });
  }
  for (const text of texts)
    if (!seen.has(text)) findings.push({ kind: "not-shown", text });
  return findings;
}

const checks = {
  contrast,
  whole: () => whole(options.texts),
  covered: () => covered(options.over, options.under),
  backgroundAlpha: () =>
    alphaOf(getComputedStyle(document.querySelector(options.selector)).backgroundColor),
  layout: () => layout((options && options.scope) || "body"),
  columns: () => columns(options.selector),
};
return checks[checkName]();
