import { afterEach, describe, expect, it, vi } from "vitest";

import { emitForTest, setTransport } from "./bridge";
import {
  Command,
  SHELL_PROCESS_EVENT,
  appWindow,
  convertFileSrc,
  dialog,
  fs,
  opener,
  path,
  processControl,
  resetShellProcessesForTest,
} from "./shell";

type Sent = { cmd: string; args: Record<string, unknown> };

function fakeHost(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const sent: Sent[] = [];
  setTransport(async (cmd, args) => {
    sent.push({ cmd, args });
    return answer(cmd, args);
  });
  return sent;
}

afterEach(async () => {
  setTransport(null);
  await resetShellProcessesForTest();
});

describe("service wrappers", () => {
  it.each([
    [() => fs.exists("/d/a.mp4"), "plugin:fs|exists", { path: "/d/a.mp4" }],
    [
      () => fs.mkdir("/d/x", { recursive: true }),
      "plugin:fs|mkdir",
      { path: "/d/x", recursive: true },
    ],
    [() => fs.mkdir("/d/x"), "plugin:fs|mkdir", { path: "/d/x", recursive: false }],
    [() => fs.readDir("/d"), "plugin:fs|read_dir", { path: "/d", noFollow: false }],
    [
      () => fs.readDir("/d", { noFollow: true }),
      "plugin:fs|read_dir",
      { path: "/d", noFollow: true },
    ],
    [() => fs.size("/d/a"), "plugin:fs|size", { path: "/d/a" }],
    [
      () => dialog.open({ directory: true, defaultPath: "/d" }),
      "plugin:dialog|open",
      { directory: true, multiple: false, title: null, defaultPath: "/d", filters: null },
    ],
    [() => opener.revealItemInDir("/d/a"), "plugin:opener|reveal_item_in_dir", { path: "/d/a" }],
    [() => opener.openUrl("https://x.test/"), "plugin:opener|open_url", { url: "https://x.test/" }],
    [
      () => path.join("/d", "%(title)s.%(ext)s"),
      "plugin:path|join",
      { paths: ["/d", "%(title)s.%(ext)s"] },
    ],
    [() => path.downloadDir(), "plugin:path|resolve_directory", { directory: "download" }],
    [
      () => appWindow.setProgressBar({ status: "none" }),
      "plugin:window|set_progress_bar",
      { status: "none", progress: null },
    ],
    [() => processControl.exit(), "plugin:process|exit", { code: 0 }],
  ] as const)("%#: sends %s with its keys", async (call, cmd, args) => {
    const sent = fakeHost();
    await call();
    expect(sent).toEqual([{ cmd, args }]);
  });

  it("passes the host's refusal text on unchanged", async () => {
    setTransport(async (cmd) => Promise.reject(`Command ${cmd} not allowed by ACL`));
    await expect(opener.openPath("/x")).rejects.toBe(
      "Command plugin:opener|open_path not allowed by ACL",
    );
  });

  it("turns a local path into an asset address the host can decode", () => {
    expect(convertFileSrc("/home/u/.local/share/q/thumbnails/a b#1?.jpg")).toBe(
      "asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fq%2Fthumbnails%2Fa%20b%231%3F.jpg",
    );
  });
});

describe("Command", () => {
  it("delivers the lines of its own run, even those sent before spawn answers", async () => {
    let channel = "";
    fakeHost((cmd, args) => {
      if (cmd !== "plugin:shell|spawn") return null;
      channel = args.channel as string;
      emitForTest(SHELL_PROCESS_EVENT, { channel, pid: 42, event: "stdout", data: "first\n" });
      return 42;
    });
    const lines: unknown[] = [];
    const closes: unknown[] = [];
    const command = Command.create("yt-dlp", ["--version"], { env: { LANG: "C.UTF-8" } });
    command.stdout.on("data", (line) => lines.push(line));
    command.stderr.on("data", (line) => lines.push(`E:${String(line)}`));
    command.on("close", (payload) => closes.push(payload));
    const child = await command.spawn();
    expect(child.pid).toBe(42);

    emitForTest(SHELL_PROCESS_EVENT, { channel: "another", pid: 7, event: "stdout", data: "no\n" });
    emitForTest(SHELL_PROCESS_EVENT, { channel, pid: 42, event: "stderr", data: "warn\n" });
    emitForTest(SHELL_PROCESS_EVENT, { channel, pid: 42, event: "close", code: 0, signal: null });
    emitForTest(SHELL_PROCESS_EVENT, { channel, pid: 42, event: "stdout", data: "late\n" });

    expect(lines).toEqual(["first\n", "E:warn\n"]);
    expect(closes).toEqual([{ code: 0, signal: null }]);
  });

  it("sends its options, kills by process id and gives raw output as bytes", async () => {
    const sent = fakeHost((cmd) => (cmd === "plugin:shell|spawn" ? 9 : null));
    const chunks: unknown[] = [];
    const command = Command.create("local-ffmpeg", ["-i", "x"], { encoding: "raw" });
    command.stdout.on("data", (chunk) => chunks.push(chunk));
    const child = await command.spawn();
    const channel = sent[0].args.channel;
    expect(sent[0]).toEqual({
      cmd: "plugin:shell|spawn",
      args: {
        program: "local-ffmpeg",
        args: ["-i", "x"],
        options: { env: null, encoding: "raw", cwd: null },
        channel,
      },
    });
    emitForTest(SHELL_PROCESS_EVENT, { channel, pid: 9, event: "stdout", data: [65, 255] });
    expect(chunks).toHaveLength(1);
    expect(ArrayBuffer.isView(chunks[0])).toBe(true);
    expect(Array.from(chunks[0] as Uint8Array)).toEqual([65, 255]);
    await child.kill();
    expect(sent[1]).toEqual({ cmd: "plugin:shell|kill", args: { pid: 9 } });
  });

  it("rejects a refused start and keeps no listener for it", async () => {
    setTransport(async () =>
      Promise.reject("program not allowed on the configured shell scope: sh"),
    );
    const onData = vi.fn();
    const command = Command.create("sh");
    command.stdout.on("data", onData);
    await expect(command.spawn()).rejects.toBe(
      "program not allowed on the configured shell scope: sh",
    );
    emitForTest(SHELL_PROCESS_EVENT, { channel: "sp-x-1", pid: 1, event: "stdout", data: "x" });
    expect(onData).not.toHaveBeenCalled();
  });

  it("executes to completion", async () => {
    fakeHost(() => ({ code: 2, signal: null, stdout: "out\n", stderr: "" }));
    await expect(Command.create("pip", ["--version"]).execute()).resolves.toEqual({
      code: 2,
      signal: null,
      stdout: "out\n",
      stderr: "",
    });
  });
});
