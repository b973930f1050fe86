import "./index.css";
import { markStartup } from "./core/timings";
import { startPage } from "./startPage";

markStartup("bundle-ready");
startPage(document.getElementById("root")!);
