import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/dom";

// What a test waits for on the page (a screen's lazily loaded code, a list drawn a few cards a
// frame, an answer of the fake host) comes within moments on a quiet machine and took up to 19 s
// on one at load 50 to 100. Waits end as soon as it is there; this is only how long they look.
configure({ asyncUtilTimeout: 30_000 });
