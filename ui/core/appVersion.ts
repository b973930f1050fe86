import { useEffect, useState } from "react";
import { getAppVersion } from "./commands";

/** The application's version: "..." until the shell answers, "unknown" when it cannot. */
export function useAppVersion(): string {
  const [version, setVersion] = useState("...");
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (value) => live && setVersion(typeof value === "string" && value ? value : "unknown"),
      () => live && setVersion("unknown"),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
