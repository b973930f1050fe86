// A stand-in for the desktop host in tests: the file commands work on a real temporary folder,
// every call is recorded, and any command can be answered by a handler of the test's own.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTransport } from "../core/bridge";
import { LOG_JOURNAL_FILE, lastEntryId, readJournal } from "../core/logJournal";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  root: string;
  stateDir: string;
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  on: (cmd: string, handler: Handler) => void;
  callsOf: (cmd: string) => Record<string, unknown>[];
  /** Path of a state file. */
  file: (name: string) => string;
  writeState: (name: string, contents: string | Buffer) => void;
  readState: (name: string) => string;
  /** The log as the next start reads it: the entries of logs.json, then those its journal adds. */
  storedLog: () => unknown[];
  stateFileNames: () => string[];
  /** The most a text file may hold, as the host's limit for both reads and writes. */
  setMaxTextFileBytes: (bytes: number) => void;
  dispose: () => void;
}

function osFailure(error: unknown): string {
  const err = error as NodeJS.ErrnoException;
  const code = typeof err.errno === "number" ? Math.abs(err.errno) : 0;
  return `${err.message} (os error ${code})`;
}

/** Like the host's read by lines: the lines that are UTF-8, and what was left out. */
function readLines(bytes: Buffer): { text: string; skipped: number; partial: boolean } {
  const decoder = new TextDecoder("utf-8", { fatal: true });
  let text = "";
  let skipped = 0;
  let at = 0;
  for (let end = bytes.indexOf(0x0a, at); end >= 0; end = bytes.indexOf(0x0a, at)) {
    try {
      text += `${decoder.decode(bytes.subarray(at, end))}\n`;
    } catch {
      skipped += 1;
    }
    at = end + 1;
  }
  return { text, skipped, partial: at < bytes.length };
}

export function installFakeHost(): FakeHost {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-ui-"));
  const stateDir = path.join(root, "state");
  const calls: FakeHost["calls"] = [];
  const handlers = new Map<string, Handler>();

  handlers.set("resolve_app_paths", () => ({
    isPortable: false,
    appDir: root,
    dataDir: root,
    stateDir,
    binDir: path.join(root, "bin"),
    thumbnailsDir: path.join(root, "thumbnails"),
    archiveDir: path.join(root, "download-archive"),
    updatesDir: path.join(root, "updates"),
    cacheDir: path.join(root, "cache"),
    ytdlpCacheDir: path.join(root, "cache", "yt-dlp"),
    markerPath: path.join(root, "Quorvex.portable.json"),
  }));
  // Like the host: a versioned read or write is kept, and a later write may replace a byte range
  // of it while the file still holds exactly that version.
  const versions = new Map<string, { version: string; bytes: Buffer }>();
  let maxTextFileBytes = Infinity;
  handlers.set("read_text_file", (args) => {
    let bytes: Buffer;
    versions.delete(String(args.path));
    try {
      bytes = fs.readFileSync(String(args.path));
    } catch (error) {
      throw `Failed to read file: ${osFailure(error)}`;
    }
    if (bytes.length > maxTextFileBytes && args.lines !== true) {
      throw `Failed to read file: ${String(args.path)} is larger than ${maxTextFileBytes} bytes`;
    }
    if (typeof args.version === "string") {
      versions.set(String(args.path), { version: args.version, bytes });
    }
    if (args.lines === true) return readLines(bytes);
    let text: string;
    try {
      text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      versions.delete(String(args.path));
      throw "Failed to read file: stream did not contain valid UTF-8";
    }
    return args.byAddress === true ? { text } : text;
  });
  handlers.set("write_text_file", (args) => {
    const target = String(args.path);
    let bytes = Buffer.from(String(args.contents), "utf8");
    const kept = versions.get(target);
    if (args.append === true) {
      // Added in place at the end of exactly the version named, like the host.
      const current = fs.existsSync(target) ? fs.readFileSync(target) : null;
      if (!kept || kept.version !== args.base || !current?.equals(kept.bytes)) {
        throw `Failed to write file: it no longer holds version ${String(args.base)}`;
      }
      if (current.length + bytes.length > maxTextFileBytes) {
        throw `Failed to write file: the text is larger than ${maxTextFileBytes} bytes, the most a file may hold to be read back`;
      }
      fs.appendFileSync(target, bytes);
      versions.set(target, {
        version: String(args.version),
        bytes: Buffer.concat([current, bytes]),
      });
      return null;
    }
    // Refused before anything changes, the kept version included.
    const size =
      typeof args.base === "string" && kept
        ? kept.bytes.length - (Number(args.to) - Number(args.from)) + bytes.length
        : bytes.length;
    if (size > maxTextFileBytes) {
      throw `Failed to write file: the text is larger than ${maxTextFileBytes} bytes, the most a file may hold to be read back`;
    }
    versions.delete(target);
    if (typeof args.base === "string") {
      const current = fs.existsSync(target) ? fs.readFileSync(target) : null;
      if (!kept || kept.version !== args.base || !current?.equals(kept.bytes)) {
        throw `Failed to write file: it no longer holds version ${args.base}`;
      }
      const from = Number(args.from);
      const to = Number(args.to);
      if (!(from <= to && to <= kept.bytes.length)) {
        throw "Failed to write file: the changed range is outside its text";
      }
      bytes = Buffer.concat([kept.bytes.subarray(0, from), bytes, kept.bytes.subarray(to)]);
    }
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, bytes);
    if (typeof args.version === "string") versions.set(target, { version: args.version, bytes });
    return null;
  });
  handlers.set("rename_file", (args) => {
    try {
      // As the host: a second name of the file, and `from` stays; replacing only when asked to,
      // by a second name made beside the target and renamed over it.
      if (args.keepFrom === true) {
        if (!fs.lstatSync(String(args.from)).isFile())
          throw new Error(`${String(args.from)} is not a regular file`);
        if (args.noReplace === true) {
          fs.linkSync(String(args.from), String(args.to));
          return null;
        }
        const beside = path.join(path.dirname(String(args.to)), `.quorvex-link-${process.pid}`);
        fs.linkSync(String(args.from), beside);
        try {
          fs.renameSync(beside, String(args.to));
        } catch (error) {
          fs.rmSync(beside, { force: true });
          throw error;
        }
        return null;
      }
      if (args.noReplace === true) {
        // A hard link fails on an existing target, as the host's no-replace rename does.
        fs.linkSync(String(args.from), String(args.to));
        fs.unlinkSync(String(args.from));
        return null;
      }
      fs.renameSync(String(args.from), String(args.to));
    } catch (error) {
      throw `Rename failed: ${osFailure(error)}`;
    }
    return null;
  });

  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    const handler = handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  });

  return {
    root,
    stateDir,
    calls,
    handlers,
    on: (cmd, handler) => handlers.set(cmd, handler),
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    file: (name) => path.join(stateDir, name),
    writeState: (name, contents) => {
      fs.mkdirSync(stateDir, { recursive: true });
      fs.writeFileSync(path.join(stateDir, name), contents);
    },
    readState: (name) => fs.readFileSync(path.join(stateDir, name), "utf8"),
    storedLog: () => {
      const base = JSON.parse(fs.readFileSync(path.join(stateDir, "logs.json"), "utf8"));
      const journalPath = path.join(stateDir, LOG_JOURNAL_FILE);
      if (!fs.existsSync(journalPath)) return base;
      const journal = readJournal(fs.readFileSync(journalPath, "utf8"), lastEntryId(base));
      return journal.kind === "continues" ? [...base, ...journal.entries] : base;
    },
    stateFileNames: () => (fs.existsSync(stateDir) ? fs.readdirSync(stateDir).sort() : []),
    setMaxTextFileBytes: (bytes) => {
      maxTextFileBytes = bytes;
    },
    dispose: () => {
      setTransport(null);
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
