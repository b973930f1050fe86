import { FOLDER_WITH_LINE_BREAK } from "../engine/outputTemplate";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { defaultDownloadsServices } from "./downloadsServices";

let host: FakeHost;
beforeEach(() => (host = installFakeHost()));
afterEach(() => host.dispose());

describe("the folder a download's own choice picks", () => {
  it.each<[string, string | null, string | null | Error]>([
    ["a folder", "/home/u/Clips", "/home/u/Clips"],
    ["no folder, the dialog cancelled", null, null],
    [
      "a folder whose path holds a line break",
      "/home/u/Clips\nnew",
      new Error(FOLDER_WITH_LINE_BREAK),
    ],
  ])("answers %s", async (_case, picked, answer) => {
    host.on("plugin:dialog|open", () => picked);
    const asked = defaultDownloadsServices.pickFolder("/home/u");
    if (answer instanceof Error) await expect(asked).rejects.toThrow(answer.message);
    else await expect(asked).resolves.toBe(answer);
  });
});
