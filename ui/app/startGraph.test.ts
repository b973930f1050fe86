import path from "node:path";
import { startGraph } from "../test/importGraph";

// The page's entry is everything the window fetches and compiles before its first paint, so it
// holds only what that paint draws: the root view's frame and the sidebar, with the stores the
// sidebar reads. The screens, the loader, the engine, dialogs, menus, toasts and animations come
// in chunks fetched after the first frame. A module that joins the start has to be named here on
// purpose, with the reason it cannot wait.
const firstPaintModules = [
  // The page's start, the start-up marks and the error view around everything.
  "main.tsx",
  "app/startPage.tsx",
  "app/StartupErrorBoundary.tsx",
  "core/timings.ts",
  "promo/route.ts",
  // The root view's frame, which fetches the rest once its first frame is drawn.
  "app/App.tsx",
  "app/firstFrame.ts",
  "app/screens.tsx",
  // The sidebar and what it shows: the screens, the queue's counts, the update mark, the version
  // and the edition.
  "app/Sidebar.tsx",
  "app/narrowWindow.ts",
  "core/ui/ProductMark.tsx",
  "core/appRuntime.ts",
  "core/navigation.ts",
  "core/appVersion.ts",
  "core/commands.ts",
  "core/bridge.ts",
  "core/shell.ts",
  // The commands' exit and restart let the page write what is pending first: a few lines.
  "core/exitHooks.ts",
  "desktop/appUpdate.ts",
  "engine/jobs.ts",
  "engine/links.ts",
  "engine/names.ts",
  // The one reader of a path's last name, which the names module hands on: a few lines.
  "core/pathNames.ts",
  "engine/presets.ts",
  "tools/toolsStore.ts",
].sort();

const firstPaintPackages = [
  "lucide-react",
  "react",
  "react-dom/client",
  "zustand",
  "zustand/react/shallow",
];

const start = startGraph(path.resolve(__dirname, ".."), "main.tsx");

it("the entry loads only the modules of the first paint", () => {
  expect(start.modules).toEqual(firstPaintModules);
});

it("the entry loads only the packages of the first paint", () => {
  expect(start.packages).toEqual(firstPaintPackages);
});
