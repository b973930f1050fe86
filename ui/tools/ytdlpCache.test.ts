import { setTransport } from "../core/bridge";
import { useLogsStore } from "../core/logs";
import type { ToolRunner } from "../engine/formats";
import { clearYtDlpCache } from "./ytdlpCache";

let calls: { cmd: string; args: Record<string, unknown> }[];
let answer: (cmd: string) => unknown;

beforeEach(() => {
  calls = [];
  useLogsStore.setState({ logs: [] });
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    return answer(cmd);
  });
});

afterEach(() => setTransport(null));

const logged = () =>
  useLogsStore.getState().logs.map(({ level, message, command }) => ({ level, message, command }));

describe("clearYtDlpCache", () => {
  const runner = (run: ToolRunner["runTool"]): ToolRunner => ({
    resolveTool: async (name) => ({ command: name, path: `/bin/${name}`, isLocal: true }),
    runTool: run,
  });
  const cleared = "Cleared app cache (/data/cache/yt-dlp)";

  it.each([
    {
      name: "yt-dlp also clears its own cache",
      run: async () => ({ code: 0, stdout: "", stderr: "" }),
      text: `${cleared}. Also ran yt-dlp --rm-cache-dir.`,
      last: { level: "info", message: "yt-dlp --rm-cache-dir completed" },
    },
    {
      name: "yt-dlp exits with a failure",
      run: async () => ({ code: 2, stdout: "", stderr: "usage" }),
      text: cleared,
      last: { level: "warn", message: "yt-dlp --rm-cache-dir returned code 2" },
    },
    {
      name: "yt-dlp cannot be run",
      run: async () => {
        throw "Timed out after 30000ms";
      },
      text: cleared,
      last: { level: "warn", message: "yt-dlp --rm-cache-dir skipped: Timed out after 30000ms" },
    },
  ])("answers the host's text when $name", async ({ run, text, last }) => {
    answer = () => cleared;
    const seen: unknown[] = [];
    const tools = runner(async (...args) => {
      seen.push(args);
      return run();
    });
    await expect(clearYtDlpCache(tools)).resolves.toBe(text);
    expect(seen).toEqual([
      [
        { command: "yt-dlp", path: "/bin/yt-dlp", isLocal: true },
        "yt-dlp",
        ["--rm-cache-dir"],
        { timeoutMs: 30000 },
      ],
    ]);
    expect(logged()[0]).toEqual({
      level: "command",
      message: "Clearing yt-dlp cache...",
      command: 'invoke("clear_ytdlp_cache")',
    });
    expect(logged()[1]).toEqual({ level: "info", message: cleared, command: undefined });
    expect(logged()[2]).toEqual({ ...last, command: undefined });
  });

  it("fails with the host's text and runs nothing", async () => {
    answer = () => {
      throw "Failed to remove /home/u/.cache/yt-dlp: Not a directory (os error 20)";
    };
    const run = vi.fn();
    await expect(clearYtDlpCache(runner(run))).rejects.toBe(
      "Failed to remove /home/u/.cache/yt-dlp: Not a directory (os error 20)",
    );
    expect(run).not.toHaveBeenCalled();
  });
});
