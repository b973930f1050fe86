// Hands the engine the stores of the screens above it that its runs report into.

import { provideEngineStores } from "../engine/stores";
import { useHistoryStore } from "../library/historyStore";
import { getAppMode, useToolsStore } from "../tools/toolsStore";

export function wireEngineStores(): void {
  provideEngineStores({ history: useHistoryStore, tools: useToolsStore, appMode: getAppMode });
}
