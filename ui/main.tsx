import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";

const version = "0.6.0";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <main className="p-6">
      <h1 className="text-2xl font-semibold">Quorvex</h1>
      <p data-testid="version">{version}</p>
    </main>
  </StrictMode>,
);
