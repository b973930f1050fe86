// The front end's linter: React's rules of hooks and of effect dependencies, as errors. It is a
// package of its own, apart from ui/, because typescript-eslint parses with the classic TypeScript
// API, which the front end's compiler, TypeScript 7, no longer has: this package brings TypeScript
// 6 for the parser alone. scripts/test.sh runs it from ui/, where the patterns below apply:
//   ../tools/lint/node_modules/.bin/eslint --config ../tools/lint/eslint.config.js .
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default [
  { ignores: ["node_modules/**", "dist/**"] },
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
];
