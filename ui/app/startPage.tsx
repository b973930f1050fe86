/**
 * What the page starts: the application, or the release-promotion pages when the address asks
 * for them. The pages stand alone: for them no engine is connected, no store loaded and no host
 * command called, and their code is fetched only then.
 */
import { lazy, StrictMode, Suspense } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./App";
import { installStateAutomationHandles } from "./automation";
import { StartupErrorBoundary } from "./StartupErrorBoundary";
import { rememberWriteFolders } from "../core/writeFolders";
import { installAutomationHandles } from "../engine/automation";
import { connectEngine } from "../engine/connect";
import { provideFollowChecker } from "../library/followChecker";
import { isReleasePromoAddress } from "../promo/route";
import { provideToolRootServices } from "../tools/rootServices";

const ReleasePromoPages = lazy(() => import("../promo/ReleasePromoPages"));

export function startPage(container: HTMLElement): Root {
  const root = createRoot(container);
  if (isReleasePromoAddress(window.location)) {
    root.render(
      <StrictMode>
        <StartupErrorBoundary>
          <Suspense fallback={null}>
            <ReleasePromoPages />
          </Suspense>
        </StartupErrorBoundary>
      </StrictMode>,
    );
    return root;
  }
  rememberWriteFolders();
  connectEngine();
  provideFollowChecker();
  provideToolRootServices();
  installAutomationHandles();
  installStateAutomationHandles();
  root.render(
    <StrictMode>
      <StartupErrorBoundary>
        <App />
      </StartupErrorBoundary>
    </StrictMode>,
  );
  return root;
}
