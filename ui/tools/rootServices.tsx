// What the root view needs of the managed tools: the newest-version lookups of its background
// checks and the setup prompt. The prompt's code loads only in the editions that show it.

import { lazy, Suspense } from "react";
import { isDemoMode } from "../core/commands";
import { provideRootServices } from "../core/services";
import {
  fetchLatestAria2Version,
  fetchLatestDenoVersion,
  fetchLatestFfmpegVersion,
  fetchLatestYtDlpVersion,
} from "./latestVersions";
import { getAppMode } from "./toolsStore";

const SetupPrompt = lazy(() => import("./ToolsSetupPrompt"));

function ToolsSetupPrompt() {
  if (getAppMode() === "LITE" || isDemoMode()) return null;
  return (
    <Suspense fallback={null}>
      <SetupPrompt />
    </Suspense>
  );
}

export function provideToolRootServices(): void {
  provideRootServices({
    fetchLatestYtDlpVersion,
    fetchLatestFfmpegVersion,
    fetchLatestAria2Version,
    fetchLatestDenoVersion,
    ToolsSetupPrompt,
  });
}
