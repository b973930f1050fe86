import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { startPageScript } from "./app/staticFrame.ts";
import RealHostFirst from "./test/sequencer.ts";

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
    globals: true,
    setupFiles: ["./test/setup.ts"],
    exclude: ["node_modules/**", "dist/**"],
    // Each test file runs in a fresh worker process, which has a fixed minute (Vitest's own
    // start-up limit, not a setting) to load the runner and the file's environment: jsdom alone
    // costs about 3 s of CPU, so the files that need no page (the `.test.ts` ones, unless they say
    // so) start without jsdom or its matchers (test/setup.ts). A worker for every two cores, two
    // at least (a busy 2-core machine) and four at most: the files of the real host wait on
    // programs of their own session for minutes, and with two workers on eight cores at load 60
    // two of them held both while the CPU work queued behind (test/sequencer.ts takes one of each
    // kind in turn).
    maxWorkers: Math.min(4, Math.max(2, Math.floor(availableParallelism() / 2))),
    sequence: { sequencer: RealHostFirst },
    // A screen suite renders whole lazily loaded screens in jsdom: 2-3 s of CPU for its heaviest
    // tests, which took up to 31 s on a machine at load 50 to 100. Hooks start the same screens,
    // stores and local servers.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    projects: [
      {
        extends: true,
        test: { name: "logic", include: ["**/*.test.ts"], environment: "node" },
      },
      {
        extends: true,
        test: { name: "dom", include: ["**/*.test.tsx"], environment: "jsdom" },
      },
    ],
  },
});
