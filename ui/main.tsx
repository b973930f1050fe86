import "./index.css";
import { markStartup } from "./core/timings";
import { startPage } from "./app/startPage";

markStartup("bundle-ready");
startPage(document.getElementById("root")!);
