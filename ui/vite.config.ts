import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { startPageScript } from "./app/staticFrame.ts";

/**
 * The built page carries the root view's first frame as markup, so the window paints it as soon as
 * the page and its style sheet are in, and fetches the entry module only after that paint (see
 * app/staticFrame.ts). The development server keeps the plain page.
 */
function staticFirstFrame(): Plugin {
  const entryTag = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;
  return {
    name: "quorvex-static-first-frame",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const entry = entryTag.exec(html);
        if (!entry || !html.includes('<div id="root"></div>'))
          throw new Error("index.html: no entry script or empty root to place the first frame in");
        const frame = readFileSync(new URL("./app/staticFrame.html", import.meta.url), "utf8");
        return html
          .replace(entry[0], "")
          .replace('<div id="root"></div>', () => `<div id="root">${frame}</div>`)
          .replace("</body>", () => `  <script>${startPageScript(entry[1])}</script>\n  </body>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), staticFirstFrame()],
  base: "/",
  build: {
    // The host embeds every output file; keep names stable enough to read in the table.
    outDir: process.env.QUORVEX_UI_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    // Screen suites render whole lazily loaded screens in jsdom; on a busy machine one such test
    // can take several seconds without anything being wrong.
    testTimeout: 20_000,
  },
});
