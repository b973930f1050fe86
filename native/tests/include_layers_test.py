"""The rules of include_layers.py, each shown on a small tree of planted files."""

import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import include_layers  # noqa: E402

SCRIPT = Path(include_layers.__file__)


def plant(root: Path, files: dict[str, str]) -> Path:
    """A native folder holding `files` (path to text); every included header exists."""
    native = root / "native"
    for name, text in files.items():
        path = native / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    headers = [
        "core/result.h",
        "config/context.h",
        "platform/child_process.h",
        "appshell/startup.h",
        "commands/command_table.h",
        "commands/tools.h",
    ]
    for header in headers:
        path = native / header
        path.parent.mkdir(parents=True, exist_ok=True)
        path.touch()
    return native


def found(native: Path) -> list[tuple[str, int, str]]:
    return [(v.file, v.line, v.target) for v in include_layers.violations(native)]


@pytest.mark.parametrize(
    "file, include",
    [
        ("core/a.cpp", "config/context.h"),
        ("core/a.h", "platform/child_process.h"),
        ("config/a.cpp", "platform/child_process.h"),
        ("platform/a.cpp", "config/context.h"),
        ("platform/a.cpp", "appshell/startup.h"),
        ("config/a.cpp", "commands/tools.h"),
        ("appshell/a.cpp", "commands/tools.h"),
        ("platform/a.cpp", "commands/command_table.h"),
    ],
    ids=[
        "core includes config",
        "core includes platform",
        "config includes its sibling platform",
        "platform includes its sibling config",
        "platform includes appshell",
        "config includes a command",
        "appshell includes a command",
        "only appshell may include the dispatch table",
    ],
)
def test_an_include_up_the_layers_fails(tmp_path, file, include):
    native = plant(tmp_path, {file: f'#include <string>\n\n#include "{include}"\n'})
    assert found(native) == [(file, 3, include)]


@pytest.mark.parametrize(
    "file, include",
    [
        ("main.cpp", "commands/tools.h"),
        ("bridge_main.cpp", "appshell/startup.h"),
        ("commands/a.cpp", "appshell/startup.h"),
        ("commands/a.cpp", "commands/tools.h"),
        ("appshell/a.h", "commands/command_table.h"),
        ("appshell/a.cpp", "platform/child_process.h"),
        ("platform/a.cpp", "core/result.h"),
        ("config/a.cpp", "config/context.h"),
        ("tests/a_test.cpp", "commands/tools.h"),
        ("fuzz/a_fuzz.cpp", "appshell/startup.h"),
    ],
    ids=[
        "main includes a command",
        "the bridge includes appshell",
        "commands include appshell",
        "commands include commands",
        "appshell includes the dispatch table",
        "appshell includes platform",
        "platform includes core",
        "config includes config",
        "tests include anything",
        "fuzz targets include anything",
    ],
)
def test_an_include_down_the_layers_passes(tmp_path, file, include):
    native = plant(tmp_path, {file: f'#include "{include}"\n'})
    assert found(native) == []


def test_includes_are_read_as_the_compiler_reads_them(tmp_path):
    native = plant(
        tmp_path,
        {
            "platform/a.cpp": "\n".join(
                [
                    '// #include "commands/tools.h"',
                    "/* An old way:",
                    '#include "commands/tools.h"',
                    "*/",
                    '  #  include "../commands/tools.h"',
                    '#include "child_process.h"',
                    '#include "commands/tools.h"  // the search',
                    'const char* pages[] = {"app://localhost/*"};  // a /* in a string',
                    'const char* probe = R"C(',
                    '#include "commands/tools.h"',
                    ')C";',
                    '#include "appshell/startup.h"',
                ]
            ),
        },
    )
    assert found(native) == [
        ("platform/a.cpp", 5, "commands/tools.h"),
        ("platform/a.cpp", 7, "commands/tools.h"),
        ("platform/a.cpp", 12, "appshell/startup.h"),
    ]


def test_the_script_names_each_include_and_fails(tmp_path):
    native = plant(
        tmp_path, {"config/a.cpp": '#include "core/result.h"\n#include "commands/tools.h"\n'}
    )
    run = subprocess.run(
        [sys.executable, str(SCRIPT), str(native)], capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 1
    assert run.stdout.splitlines() == [
        'native/config/a.cpp:2: includes "commands/tools.h", but config/ may include only '
        "config/, core/",
        "1 includes run up the host's layers",
    ]


def test_the_script_passes_a_tree_that_keeps_its_layers(tmp_path):
    native = plant(tmp_path, {"commands/a.cpp": '#include "appshell/startup.h"\n'})
    run = subprocess.run(
        [sys.executable, str(SCRIPT), str(native)], capture_output=True, text=True, timeout=60
    )
    assert (run.returncode, run.stdout) == (0, "")
