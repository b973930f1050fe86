// @vitest-environment jsdom
// Every built-in preset under "rename", in folders first filled with the user's own files at
// every name the run could write or read (see ../test/realUserFiles.ts).

import { PRESETS, userFilesBesideEveryDownload } from "../test/realUserFiles";

vi.mock("sonner", () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), dismiss: vi.fn() }),
}));

userFilesBesideEveryDownload([["every preset, under rename", "rename", PRESETS]]);
