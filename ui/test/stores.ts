import { useAppRuntimeStore } from "../core/appRuntime";
import { useLogsStore } from "../core/logs";
import { useSettingsStore } from "../core/settings";
import { useAttentionStore } from "../core/attention";
import { useJobsStore } from "../engine/jobs";
import { usePresetsStore } from "../engine/presets";
import { useHistoryStore } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { useAiProfilesStore } from "../core/aiProfiles";
import { defaultToolRecords, useToolsStore } from "../tools/toolsStore";

interface ResettableStore {
  getInitialState: () => unknown;
  setState: (state: never, replace: true) => void;
}

/** Puts each store back to the state it was created with, as after a page load. */
export function resetStores(...stores: ResettableStore[]): void {
  for (const store of stores) store.setState(store.getInitialState() as never, true);
}

/** Every store of the front end back to its state after a page load, tool records included. */
export function resetAppStores(): void {
  resetStores(
    useSettingsStore,
    usePresetsStore,
    useJobsStore,
    useLogsStore,
    useHistoryStore,
    useLibraryStore,
    useAiProfilesStore,
    useToolsStore,
    useAppRuntimeStore,
    useAttentionStore,
  );
  useToolsStore.setState({ tools: defaultToolRecords() });
}
