"""Reads one test runner's report and prints "<passed> <failed> <skipped>".

    test_counts.py junit <file>    JUnit XML (ctest --output-junit, pytest --junitxml)
    test_counts.py vitest <file>   Vitest's JSON reporter

A report that is missing or unreadable prints nothing and exits 1, so the caller can count the
suite as failed.
"""

import json
import sys
import xml.etree.ElementTree as ElementTree


def junit(path: str) -> tuple[int, int, int]:
    passed = failed = skipped = 0
    for case in ElementTree.parse(path).iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def vitest(path: str) -> tuple[int, int, int]:
    with open(path, encoding="utf-8") as report:
        data = json.load(report)
    passed = failed = skipped = 0
    for test_file in data.get("testResults", []):
        statuses = [result.get("status") for result in test_file.get("assertionResults", [])]
        passed += statuses.count("passed")
        failed += statuses.count("failed")
        skipped += len(statuses) - statuses.count("passed") - statuses.count("failed")
        # A file that fails to load or whose hooks throw has no failed test of its own.
        if test_file.get("status") == "failed" and "failed" not in statuses:
            failed += 1
    return passed, failed, skipped


def main() -> int:
    kind, path = sys.argv[1], sys.argv[2]
    try:
        counts = {"junit": junit, "vitest": vitest}[kind](path)
    except (OSError, ValueError, ElementTree.ParseError) as error:
        print(f"test_counts: cannot read {path}: {error}", file=sys.stderr)
        return 1
    print(*counts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
