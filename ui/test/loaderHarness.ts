// A fresh front end for tests of the start-up loader and its savers: fake timers, every store
// back at its initial state, and a fake host that answers what the deferred phase asks of the
// machine.
import { toast } from "sonner";
import { resetAppPathsForTest } from "../core/commands";
import {
  historySaved,
  jobsSaved,
  loadPersistedState,
  persistOnChange,
  resetLoaderForTest,
  whenDeferredLoadDone,
} from "../app/loader";
import { resetStateStorageForTest } from "../core/storage";
import { resetSchedulerForTest, setSchedulerRuntime } from "../engine/scheduler";
import { installFakeHost, type FakeHost } from "./fakeHost";
import { resetAppStores } from "./stores";

let stopSavers: (() => void) | undefined;

/** Resets the front end and installs the fake host; `runJob` stands in for the job runner. */
export function setUpLoaderTest(
  runJob: (id: string) => Promise<void> = async () => undefined,
): FakeHost {
  vi.useFakeTimers();
  resetAppPathsForTest();
  resetStateStorageForTest();
  resetLoaderForTest();
  resetSchedulerForTest();
  resetAppStores();
  const host = installFakeHost();
  host.on("is_autostart_enabled", () => false);
  host.on("plugin:path|resolve_directory", () => "/home/me/Downloads");
  host.on("list_tool_backups", () => []);
  host.on("cleanup_bin_tools", () => "removed");
  host.on("set_autostart_enabled", () => null);
  setSchedulerRuntime({ ensureYtDlpReady: async () => true, runJob, jobsSaved, historySaved });
  vi.mocked(toast.error).mockClear();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  return host;
}

export function tearDownLoaderTest(host: FakeHost): void {
  stopSavers?.();
  stopSavers = undefined;
  host.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
}

export function registerSavers(): void {
  stopSavers = persistOnChange();
}

/** Runs both phases the way the page does, and registers the savers. */
export async function startLoader(): Promise<void> {
  registerSavers();
  await loadPersistedState();
  await vi.advanceTimersByTimeAsync(0);
  await whenDeferredLoadDone();
}
