import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./core/App";
import { installStateAutomationHandles } from "./core/automation";
import { StartupErrorBoundary } from "./core/StartupErrorBoundary";
import { markStartup } from "./core/timings";
import { rememberWriteFolders } from "./core/writeFolders";
import { installAutomationHandles } from "./engine/automation";
import { connectEngine } from "./engine/connect";
import { provideFollowChecker } from "./library/followChecker";
import { provideToolRootServices } from "./tools/rootServices";

markStartup("bundle-ready");
rememberWriteFolders();
connectEngine();
provideFollowChecker();
provideToolRootServices();
installAutomationHandles();
installStateAutomationHandles();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StartupErrorBoundary>
      <App />
    </StartupErrorBoundary>
  </StrictMode>,
);
