import fc from "fast-check";
import { extractSupportedUrl, hostKey, isDownloadableUrl, parseHttpUrl } from "./links";

const anyText = fc.string({ unit: "binary", maxLength: 200 });
const webUrl = fc.webUrl({ withQueryParameters: true, withFragments: true });

describe("link helpers, on any text", () => {
  it("call a text downloadable only when it parses as http or https", () => {
    fc.assert(
      fc.property(fc.oneof(anyText, webUrl), (text) => {
        const url = parseHttpUrl(text);
        expect(isDownloadableUrl(text)).toBe(url !== undefined);
        if (url) expect(["http:", "https:"]).toContain(url.protocol);
      }),
    );
  });

  it("refuse a link with a control character inside, which yt-dlp would receive raw", () => {
    fc.assert(
      fc.property(
        webUrl,
        fc.integer({ min: 0, max: 0x1f }).map((code) => String.fromCharCode(code)),
        fc.nat(),
        (url, control, at) => {
          const cut = 8 + (at % Math.max(1, url.length - 8));
          const text = url.slice(0, cut) + control + url.slice(cut) + "x";
          expect(isDownloadableUrl(text)).toBe(false);
        },
      ),
    );
  });

  it("extract only downloadable links, and never throw", () => {
    fc.assert(
      fc.property(
        fc.oneof(
          anyText,
          webUrl.map((url) => `see ${url}, here`),
        ),
        (text) => {
          const found = extractSupportedUrl(text);
          if (found !== undefined) expect(isDownloadableUrl(found)).toBe(true);
          const key = hostKey(text);
          if (key !== undefined) expect(key).not.toMatch(/^www\./);
        },
      ),
    );
  });
});
