import path from "node:path";

/** The repository's root folder, where the built host and the e2e media site live. */
export const REPO_ROOT = path.resolve(__dirname, "..", "..");
