// The order Vitest hands the test files to its workers. The files that start the real host and its
// tools (named `real…` or `…RealRun`) spend most of their time waiting on those programs, which
// run in a session of their own, and the longest of them take many minutes on a busy machine; the
// other files are the suite's own CPU work. Vitest's order (the page files, then the rest, each the
// longest or largest first) started those long waits last, and two of them then held every worker
// while the CPU work queued behind. Taking one file of each kind in turn starts the longest waits
// first and keeps the CPU work going beside them.

import { BaseSequencer } from "vitest/node";

/** A test file as Vitest hands it over. */
type TestFile = Parameters<BaseSequencer["sort"]>[0][number];

const REAL_HOST = /(?:^|\/)(?:real[A-Z][^/]*|[^/]*RealRun)\.test\.tsx?$/;

/** Whether a test file runs against the real host and tools. */
export const runsRealHost = (file: string) => REAL_HOST.test(file);

/** The two lists taken one of each in turn, the first list's first; the rest of the longer after. */
export function alternate<T>(first: readonly T[], second: readonly T[]): T[] {
  const out: T[] = [];
  for (let i = 0; i < Math.max(first.length, second.length); i++) {
    if (i < first.length) out.push(first[i]);
    if (i < second.length) out.push(second[i]);
  }
  return out;
}

export default class RealHostFirst extends BaseSequencer {
  override async sort(files: TestFile[]): Promise<TestFile[]> {
    const sorted = await super.sort(files);
    return alternate(
      sorted.filter((file) => runsRealHost(file.moduleId)),
      sorted.filter((file) => !runsRealHost(file.moduleId)),
    );
  }
}
