"""Tests of scripts/test_counts.py: a suite that ran less than it holds fails the test run.

Run by ctest (`scripts.test_counts`), or alone: /usr/bin/python3 -m pytest scripts/test_counts_test.py
Each case plants a report and the suite's own listing of what it holds; the last ones run real
runners on a small suite made to run nothing, as a broken filter or configuration would.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "test_counts.py"
UI = HERE.parent / "ui"


def junit(*cases: str) -> str:
    return "<testsuite>" + "".join(cases) + "</testsuite>"


PASS = '<testcase name="a"/>'
FAIL = '<testcase name="b"><failure message="x"/></testcase>'
SKIP = '<testcase name="c"><skipped/></testcase>'
CTEST_HOLDS_3 = "Test project /b\n  Test #1: a\n  Test #2: b\n  Test #3: c\n\nTotal Tests: 3\n"
PYTEST_HOLDS_3 = "e2e/test_a.py::test_a\ne2e/test_a.py::test_b\ne2e/test_b.py::test_c\n\n3 tests collected in 0.1s\n"


def vitest_report(*files: tuple[str, list[str]], status: str = "passed") -> str:
    results = [
        {"name": name, "status": status, "assertionResults": [{"status": s} for s in statuses]}
        for name, statuses in files
    ]
    return json.dumps({"testResults": results})


def vitest_listing(*names: str) -> str:
    return json.dumps([{"file": name} for name in names])


def run(kind: str, report: Path, listing: Path) -> tuple[list[int], str, int]:
    done = subprocess.run(
        [sys.executable, SCRIPT, kind, report, listing],
        capture_output=True,
        text=True,
        timeout=60,
    )
    passed, failed, skipped, *reason = done.stdout.strip().split(" ", 3)
    return [int(passed), int(failed), int(skipped)], " ".join(reason), done.returncode


CASES = [
    # name, kind, report (None: missing), listing, counts, words the reason must hold ("" = none)
    ("ctest ran all it holds", "ctest", junit(PASS, FAIL, SKIP), CTEST_HOLDS_3, [1, 1, 1], ""),
    ("ctest report missing", "ctest", None, CTEST_HOLDS_3, [0, 0, 0], "no report"),
    ("ctest report empty", "ctest", "", CTEST_HOLDS_3, [0, 0, 0], "no report"),
    ("ctest ran none", "ctest", junit(), CTEST_HOLDS_3, [0, 0, 0], "ran no test"),
    ("ctest ran part", "ctest", junit(PASS), CTEST_HOLDS_3, [1, 0, 0], "1 of the 3 tests"),
    ("ctest only skipped", "ctest", junit(SKIP, SKIP, SKIP), CTEST_HOLDS_3, [0, 0, 3], "ran no test"),
    ("ctest listing unreadable", "ctest", junit(PASS), "garbage", [1, 0, 0], "cannot tell"),
    ("pytest ran all it holds", "pytest", junit(PASS, PASS, SKIP), PYTEST_HOLDS_3, [2, 0, 1], ""),
    ("pytest collected none", "pytest", junit(), "\nno tests ran in 0.01s\n", [0, 0, 0], "ran no test"),
    ("pytest ran part", "pytest", junit(PASS, PASS), PYTEST_HOLDS_3, [2, 0, 0], "2 of the 3 tests"),
    (
        "vitest ran every file",
        "vitest",
        vitest_report(("/u/a.test.ts", ["passed", "skipped"]), ("/u/b.test.ts", ["failed"])),
        vitest_listing("/u/a.test.ts", "/u/b.test.ts"),
        [1, 1, 1],
        "",
    ),
    (
        "vitest file left out",
        "vitest",
        vitest_report(("/u/a.test.ts", ["passed"])),
        vitest_listing("/u/a.test.ts", "/u/b.test.ts"),
        [1, 0, 0],
        "1 of its 2 test files: /u/b.test.ts",
    ),
    (
        "vitest no files",
        "vitest",
        vitest_report(),
        vitest_listing("/u/a.test.ts"),
        [0, 0, 0],
        "ran no test",
    ),
    (
        "vitest listing missing",
        "vitest",
        vitest_report(("/u/a.test.ts", ["passed"])),
        None,
        [1, 0, 0],
        "cannot tell",
    ),
    (
        "tsc checked every source",
        "tsc",
        "/n/lib.d.ts\n/u/a.ts\n/u/b.tsx\n",
        "/u/a.ts\n/u/b.tsx\n",
        [1, 0, 0],
        "",
    ),
    (
        "tsc left a source out",
        "tsc",
        "/n/lib.d.ts\n/u/a.ts\n",
        "/u/a.ts\n/u/b.tsx\n",
        [1, 0, 0],
        "1 of its 2 source files: /u/b.tsx",
    ),
    (
        "tsc found errors",
        "tsc",
        "/u/a.ts\na.ts(1,7): error TS2322: Type 'string' is not assignable to type 'number'.\n",
        "/u/a.ts\n",
        [0, 1, 0],
        "",
    ),
    ("tsc checked nothing", "tsc", "", "/u/a.ts\n", [0, 0, 0], "no report"),
]


@pytest.mark.parametrize(
    "kind, report, listing, counts, reason", [case[1:] for case in CASES], ids=[c[0] for c in CASES]
)
def test_planted_reports(tmp_path, kind, report, listing, counts, reason):
    report_file, listing_file = tmp_path / "report", tmp_path / "listing"
    if report is not None:
        report_file.write_text(report)
    if listing is not None:
        listing_file.write_text(listing)
    got, said, code = run(kind, report_file, listing_file)
    assert got == counts
    if reason:
        assert reason in said
        assert code == 1
    else:
        assert said == ""
        assert code == 0


# Real runners on a two-test suite, each made to run nothing the way a broken filter would: the
# runner itself exits 0 (pytest 5), so only the comparison with what the suite holds can tell.


def test_ctest_made_to_run_nothing(tmp_path):
    (tmp_path / "CTestTestfile.cmake").write_text('add_test(one "true")\nadd_test(two "true")\n')
    listing = tmp_path / "held.txt"
    listing.write_text(
        subprocess.run(
            ["ctest", "-N"], cwd=tmp_path, capture_output=True, text=True, timeout=60
        ).stdout
    )
    ran = subprocess.run(
        ["ctest", "-R", "nothing", "--output-junit", tmp_path / "r.xml"],
        cwd=tmp_path,
        capture_output=True,
        timeout=60,
    )
    assert ran.returncode == 0
    assert run("ctest", tmp_path / "r.xml", listing)[1:] == ("ran no test", 1)


def test_pytest_made_to_run_nothing(tmp_path):
    (tmp_path / "test_two.py").write_text("def test_one():\n    pass\n\ndef test_two():\n    pass\n")
    pytest_cmd = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", str(tmp_path)]
    listing = tmp_path / "held.txt"
    listing.write_text(
        subprocess.run(
            [*pytest_cmd, "--collect-only", "-q"], capture_output=True, text=True, timeout=120
        ).stdout
    )
    ran = subprocess.run(
        [*pytest_cmd, "-k", "nothing", f"--junitxml={tmp_path / 'r.xml'}"],
        capture_output=True,
        timeout=120,
    )
    assert ran.returncode == 5
    assert run("pytest", tmp_path / "r.xml", listing)[1:] == ("ran no test", 1)


def test_vitest_made_to_run_nothing(tmp_path):
    suite = tmp_path / "suite"
    suite.mkdir()
    (suite / "two.test.js").write_text('test("one", () => {});\ntest("two", () => {});\n')
    vitest = [UI / "node_modules" / ".bin" / "vitest"]
    env = {**os.environ, "CI": "1", "NO_COLOR": "1"}
    # A busy machine takes tens of seconds to start Vitest twice.
    listed = subprocess.run(
        [*vitest, "list", "--root", suite, "--filesOnly", f"--json={tmp_path / 'held.json'}"],
        capture_output=True,
        env=env,
        timeout=300,
    )
    assert listed.returncode == 0, listed.stderr
    ran = subprocess.run(
        [*vitest, "run", "--root", suite, "--globals", "-t", "nothing", "--reporter=json"]
        + [f"--outputFile.json={tmp_path / 'r.json'}"],
        capture_output=True,
        env=env,
        timeout=300,
    )
    assert ran.returncode == 0, ran.stderr
    counts, reason, code = run("vitest", tmp_path / "r.json", tmp_path / "held.json")
    assert (counts, reason, code) == ([0, 0, 2], "ran no test", 1)
