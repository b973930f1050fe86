// What the application wires at its start, before the root view's parts run: the call gate that
// remembers written folders, the engine, the follow checker, the tools' and the desktop's
// services, and the handles that automation drives the page with. The page's start loads this
// module after the first frame, so none of it stands between the start and the first paint.

import { installStateAutomationHandles } from "./automation";
import { historySaved, jobsSaved } from "./loader";
import { wireEngineStores } from "./engineStores";
import { provideRootServices } from "../core/services";
import { rememberWriteFolders } from "../core/writeFolders";
import { checkForAppUpdate } from "../desktop/updateCheck";
import { installAutomationHandles } from "../engine/automation";
import { connectEngine } from "../engine/connect";
import { setSchedulerRuntime } from "../engine/scheduler";
import { provideFollowChecker } from "../library/followChecker";
import { provideToolRootServices } from "../tools/rootServices";

export function startAppServices(): void {
  rememberWriteFolders();
  wireEngineStores();
  connectEngine();
  setSchedulerRuntime({ jobsSaved, historySaved });
  provideFollowChecker();
  provideToolRootServices();
  // The background checks of the root view run the desktop integration's update check.
  provideRootServices({ checkForAppUpdate: () => checkForAppUpdate() });
  installAutomationHandles();
  installStateAutomationHandles();
}
