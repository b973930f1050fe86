import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./core/App";
import { StartupErrorBoundary } from "./core/StartupErrorBoundary";
import { markStartup } from "./core/timings";
import { provideToolRootServices } from "./tools/rootServices";

markStartup("bundle-ready");
provideToolRootServices();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StartupErrorBoundary>
      <App />
    </StartupErrorBoundary>
  </StrictMode>,
);
