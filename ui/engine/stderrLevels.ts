// The log level of each line yt-dlp writes to standard error. yt-dlp writes a warning of several
// lines as one "WARNING:" line and lines indented under it ("         n = … ; player = …"); those
// belong to the warning, and must not be logged (or taken as failure hints) as errors.

import { isWarningLine } from "./classifier";

export type StderrLevel = "warn" | "error";

/** A reader of one run's standard error: answers each line's level, the lines in order. */
export function stderrLevels(): (line: string) => StderrLevel {
  let previous: StderrLevel | undefined;
  return (line) => {
    const continues = previous !== undefined && /^\s/.test(line);
    previous = continues ? previous! : isWarningLine(line) ? "warn" : "error";
    return previous;
  };
}
