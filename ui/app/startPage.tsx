/**
 * What the page starts: the application, or the release-promotion pages when the address asks
 * for them. The pages stand alone: for them no engine is connected, no store loaded and no host
 * command called, and their code is fetched only then.
 */
import { lazy, StrictMode, Suspense } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./App";
import { StartupErrorBoundary } from "./StartupErrorBoundary";
import { isReleasePromoAddress } from "../promo/route";

const ReleasePromoPages = lazy(() => import("../promo/ReleasePromoPages"));

// The application's wiring, which the root view runs before its parts once its first frame is on
// screen.
const startAppServices = () => import("./appServices").then((module) => module.startAppServices());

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
  root.render(
    <StrictMode>
      <StartupErrorBoundary>
        <App prepare={startAppServices} />
      </StartupErrorBoundary>
    </StrictMode>,
  );
  return root;
}
