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
