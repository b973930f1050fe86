// The engine modules the engine benchmark drives, gathered so that one module runner loads them
// all (and they share one settings store and one jobs store).

export { YtDlpOutputParser } from "../ui/engine/parser";
export { useJobsStore } from "../ui/engine/jobs";
export { buildYtDlpArgs } from "../ui/engine/commandBuilder";
export { builtInPresets } from "../ui/engine/presets";
export { jobSubtitlePreferences } from "../ui/engine/subtitles";
export { defaultSettings } from "../ui/core/settings";
export { testJob } from "../ui/test/jobs";
