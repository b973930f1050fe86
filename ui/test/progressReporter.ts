// A Vitest reporter that writes, as they happen, when each test file and each test starts and ends,
// one JSON object a line, to the file QUORVEX_VITEST_PROGRESS names. Every line is on disk before
// the run goes on, so a run stopped at its time limit (where no other report is written) still
// tells which files and tests were running then (scripts/vitest_running.py reads it).

import { appendFileSync, writeFileSync } from "node:fs";
import type { Reporter, TestCase, TestModule } from "vitest/node";

export interface ProgressLine {
  /** Milliseconds since the run started. */
  at: number;
  event: "file-start" | "file-end" | "test-start" | "test-end";
  /** The test file, relative to the project's root. */
  file: string;
  /** The test's full name, for the test events. */
  test?: string;
}

export default class ProgressReporter implements Reporter {
  private readonly path = process.env.QUORVEX_VITEST_PROGRESS;
  private readonly started = Date.now();

  onInit(): void {
    if (this.path) writeFileSync(this.path, "");
  }

  onTestModuleQueued(module: TestModule): void {
    this.write("file-start", module);
  }

  onTestModuleEnd(module: TestModule): void {
    this.write("file-end", module);
  }

  onTestCaseReady(test: TestCase): void {
    this.write("test-start", test.module, test.fullName);
  }

  onTestCaseResult(test: TestCase): void {
    this.write("test-end", test.module, test.fullName);
  }

  private write(event: ProgressLine["event"], module: TestModule, test?: string): void {
    if (!this.path) return;
    const line: ProgressLine = {
      at: Date.now() - this.started,
      event,
      file: module.relativeModuleId,
      ...(test === undefined ? {} : { test }),
    };
    appendFileSync(this.path, `${JSON.stringify(line)}\n`);
  }
}
