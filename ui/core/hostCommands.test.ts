import { setTransport } from "./bridge";
import { downloadTools, stageManualTool } from "./hostCommands";
import { useLogsStore } from "./logs";

let calls: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  calls = [];
  useLogsStore.setState({ logs: [] });
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "download_tools") throw "Another tool operation is running";
    return null;
  });
});

afterEach(() => setTransport(null));

describe("host command wrappers", () => {
  it("logs a tool download before the call, also when it fails", async () => {
    await expect(downloadTools([])).rejects.toBe("Another tool operation is running");
    expect(useLogsStore.getState().logs[0]).toMatchObject({
      level: "command",
      message: "Downloading tools: (none)",
      command: 'invoke("download_tools", { tools: [] })',
    });
    expect(calls).toEqual([{ cmd: "download_tools", args: { tools: [], channels: null } }]);
  });

  it("logs a staged tool with its source", async () => {
    await stageManualTool("ffmpeg", "/opt/ffmpeg");
    expect(useLogsStore.getState().logs[0]).toMatchObject({
      message: "Staging manual tool: ffmpeg",
      command: 'invoke("stage_manual_tool", { tool: "ffmpeg", source: "/opt/ffmpeg" })',
    });
  });
});
