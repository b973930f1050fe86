import { wireEngineStores } from "../app/engineStores";

// What a test waits for (a screen's lazily loaded code, a list drawn a few cards a frame, a chain
// of fake host answers) comes within moments on a quiet machine and took up to 19 s on one at
// load 50 to 100. Waits end as soon as it is there; this is only how long they keep looking.
const WAIT_LIMIT_MS = 30_000;

// The page's matchers and waits load only where there is a page: about a second of CPU a file
// that the files without one (most of them) would spend for nothing on every start.
if (typeof document !== "undefined") {
  await import("@testing-library/jest-dom/vitest");
  const { configure } = await import("@testing-library/dom");
  configure({ asyncUtilTimeout: WAIT_LIMIT_MS });
}

// Vitest's own waits look for a second unless told otherwise: a test that says nothing gets the
// same limit as the page waits above.
const { waitFor } = vi;
vi.waitFor = ((callback, options) =>
  waitFor(
    callback,
    typeof options === "number" ? options : { timeout: WAIT_LIMIT_MS, ...options },
  )) as typeof vi.waitFor;

// The application hands the engine the stores its runs report into when it starts; every test
// runs the engine against those same stores.
wireEngineStores();
