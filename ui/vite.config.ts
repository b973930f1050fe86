import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
    // start-up limit, not a setting) to load the runner and the file's environment. jsdom alone
    // costs about 3 s of CPU to load; on a machine at load 50 a worker got a twelfth of a core, and
    // seven such starts side by side ran past the minute. Two workers hold on two busy cores, and
    // the files that need no page (the `.test.ts` ones, unless they say so) start without jsdom.
    maxWorkers: 2,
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
