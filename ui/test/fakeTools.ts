// Stand-ins for tool processes behind the fake host: programs started through the shell's
// process service, and managed tools started with "start_app_bin_tool". A test drives each
// process by hand: output, exit, failure.

import { emitForTest } from "../core/bridge";
import { resetShellProcessesForTest, SHELL_PROCESS_EVENT } from "../core/shell";
import type { FakeHost } from "./fakeHost";

export interface FakeShellProcess {
  program: string;
  args: string[];
  options: { env?: Record<string, string> | null; encoding?: string | null };
  pid: number;
  killed: boolean;
  out: (data: string | number[]) => void;
  err: (data: string | number[]) => void;
  close: (code: number | null) => void;
  fail: (description: string) => void;
}

export interface FakeManagedProcess {
  sessionId: string;
  binaryName: string;
  args: string[];
  env: Record<string, string> | null;
  /** The folder it runs in, when it was given one. */
  cwd: string | null;
  pid: number;
  killed: boolean;
  out: (line: string) => void;
  err: (line: string) => void;
  close: (code: number | null) => void;
}

let nextPid = 4000;

/**
 * Answers the shell's spawn and kill. `onSpawn` may script a process as soon as it starts; it
 * runs before the spawn call answers, as a fast program's first lines do.
 */
export function fakeShellProcesses(
  host: FakeHost,
  onSpawn?: (process: FakeShellProcess) => void,
): FakeShellProcess[] {
  void resetShellProcessesForTest();
  const started: FakeShellProcess[] = [];
  host.on("plugin:shell|spawn", (args) => {
    const channel = args.channel as string;
    const pid = nextPid++;
    const send = (event: string, extra: Record<string, unknown>) =>
      emitForTest(SHELL_PROCESS_EVENT, { channel, pid, event, ...extra });
    const process: FakeShellProcess = {
      program: args.program as string,
      args: args.args as string[],
      options: (args.options ?? {}) as FakeShellProcess["options"],
      pid,
      killed: false,
      out: (data) => send("stdout", { data }),
      err: (data) => send("stderr", { data }),
      close: (code) => send("close", { code, signal: null }),
      fail: (description) => send("error", { data: description }),
    };
    started.push(process);
    onSpawn?.(process);
    return pid;
  });
  host.on("plugin:shell|kill", (args) => {
    const process = started.find((p) => p.pid === args.pid && !p.killed);
    if (!process) throw `No running program with process id ${String(args.pid)}`;
    process.killed = true;
    // The host answers at once and closes the program once it has gone.
    setTimeout(() => process.close(null));
    return null;
  });
  return started;
}

/** Answers "start_app_bin_tool" and "kill_app_bin_tool" the way the host does. */
export function fakeManagedProcesses(
  host: FakeHost,
  onStart?: (process: FakeManagedProcess) => void,
): FakeManagedProcess[] {
  const started: FakeManagedProcess[] = [];
  host.on("start_app_bin_tool", (args) => {
    const sessionId = args.sessionId as string;
    const send = (kind: string, line: string | null, code: number | null) =>
      emitForTest("app-bin-stream", { sessionId, kind, line, code });
    const process: FakeManagedProcess = {
      sessionId,
      binaryName: args.binaryName as string,
      args: args.args as string[],
      env: (args.env ?? null) as Record<string, string> | null,
      cwd: (args.cwd ?? null) as string | null,
      pid: nextPid++,
      killed: false,
      out: (line) => send("stdout", line, null),
      err: (line) => send("stderr", line, null),
      close: (code) => send("closed", null, code),
    };
    started.push(process);
    onStart?.(process);
    return process.pid;
  });
  host.on("kill_app_bin_tool", (args) => {
    const process = started.find((p) => p.pid === args.pid && !p.killed);
    if (!process) throw `No running process with pid ${String(args.pid)}`;
    process.killed = true;
    return null;
  });
  return started;
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
