"""Reads one suite's report and checks it against what the suite holds.

    test_counts.py ctest <report> <listing>    ctest --output-junit; listing: `ctest -N`
    test_counts.py pytest <report> <listing>   pytest --junitxml; listing: `pytest --collect-only -q`
    test_counts.py vitest <report> <listing>   Vitest's JSON reporter; listing: `vitest list
                                               --filesOnly --json=<file>`
    test_counts.py tsc <report> <listing>      the output of `tsc --listFiles`; listing: the
                                               front end's source files, one path a line

Prints one line, "<passed> <failed> <skipped>", followed by the reason when the suite did not run
what it holds, and then exits 1: the report is missing, empty or unreadable, no test ran (every
test skipped or filtered out counts as none), the report has fewer tests (for Vitest: test files,
for tsc: source files) than the suite's own listing, or the listing cannot be read. A runner can
exit 0 in each of these cases, so the caller counts the suite as failed on this verdict alone.
"""

import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# How many of the missing files a reason names before it stops.
NAMED = 5


class Unreadable(Exception):
    pass


def junit_counts(path: Path) -> tuple[int, int, int]:
    passed = failed = skipped = 0
    for case in ElementTree.parse(path).iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def ctest_holds(text: str) -> int:
    found = re.search(r"^Total Tests: (\d+)$", text, re.MULTILINE)
    if not found:
        raise Unreadable("its listing has no \"Total Tests:\" line")
    return int(found.group(1))


def pytest_holds(text: str) -> int:
    # `--collect-only -q` prints one node id a line ("file.py::test[row]"), then a summary.
    return sum(1 for line in text.splitlines() if "::" in line)


def vitest_counts(path: Path) -> tuple[tuple[int, int, int], set[str]]:
    data = json.loads(path.read_text(encoding="utf-8"))
    passed = failed = skipped = 0
    files = set()
    for test_file in data.get("testResults", []):
        files.add(test_file.get("name"))
        statuses = [result.get("status") for result in test_file.get("assertionResults", [])]
        passed += statuses.count("passed")
        failed += statuses.count("failed")
        skipped += len(statuses) - statuses.count("passed") - statuses.count("failed")
        # A file that fails to load or whose hooks throw has no failed test of its own.
        if test_file.get("status") == "failed" and "failed" not in statuses:
            failed += 1
    return (passed, failed, skipped), files


def vitest_holds(text: str) -> set[str]:
    return {entry["file"] for entry in json.loads(text)}


def tsc_counts(text: str) -> tuple[tuple[int, int, int], set[str]]:
    # --listFiles prints every file of the program as an absolute path; diagnostics name their
    # file relative to the project ("core/a.ts(1,7): error TS2322: ...").
    checked = {line for line in text.splitlines() if line.startswith("/")}
    errors = any(re.search(r": error TS\d+:", line) for line in text.splitlines())
    return ((0, 1, 0) if errors else (1, 0, 0)), checked


def missing(held: set[str], reported: set[str], what: tuple[str, str]) -> str:
    """Names what the suite holds but its report lacks; "" when nothing is missing."""
    absent = sorted(held - reported)
    if not absent:
        return ""
    named = ", ".join(absent[:NAMED]) + (", ..." if len(absent) > NAMED else "")
    return f"{what[0]} {len(absent)} of its {len(held)} {what[1]}: {named}"


def verdict(kind: str, report: Path, listing: Path) -> tuple[tuple[int, int, int], str]:
    """The report's counts, and why the suite fell short of what it holds ("" when it did not)."""
    try:
        if kind == "tsc":
            text = report.read_text(encoding="utf-8")
            if not text.strip():
                raise ValueError("it is empty")
            counts, checked = tsc_counts(text)
        elif kind == "vitest":
            counts, files = vitest_counts(report)
        else:
            counts = junit_counts(report)
    except (OSError, ValueError, ElementTree.ParseError) as error:
        return (0, 0, 0), f"no report: cannot read {report}: {error}"
    passed, failed, skipped = counts
    if passed + failed == 0:
        return counts, "ran no test"
    try:
        listed = listing.read_text(encoding="utf-8")
        if kind == "tsc":
            return counts, missing(set(listed.split()), checked, ("did not check", "source files"))
        if kind == "vitest":
            return counts, missing(vitest_holds(listed), files, ("no result for", "test files"))
        holds = ctest_holds(listed) if kind == "ctest" else pytest_holds(listed)
    except (OSError, ValueError, KeyError, TypeError, Unreadable) as error:
        return counts, f"cannot tell what it holds: {listing}: {error}"
    reported = passed + failed + skipped
    if reported < holds:
        return counts, f"reported {reported} of the {holds} tests it holds"
    return counts, ""


def main() -> int:
    kind, report, listing = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    if kind not in ("ctest", "pytest", "vitest", "tsc"):
        print(f"test_counts: unknown kind {kind}", file=sys.stderr)
        return 2
    counts, reason = verdict(kind, report, listing)
    print(*counts, *([reason] if reason else []))
    return 1 if reason else 0


if __name__ == "__main__":
    sys.exit(main())
