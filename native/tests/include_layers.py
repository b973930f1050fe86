"""Checks that the host's includes run one way, down its layers.

    include_layers.py [NATIVE_DIR]

From the top: the entry points (`main.cpp`, `bridge_main.cpp`), then `commands/`, then
`appshell/`, then `platform/` and `config/` side by side, then `core/`. A file may include its own
layer and any layer below it, never one above. `platform/` and `config/` stand side by side: the
one includes nothing of the other, so each stays usable on its own, and a piece both need goes
down to `core/`. The one exception is the dispatch table: the desktop shell hands the page's calls
to `commands/command_table.h`, which it may include; every other piece of a command that the shell
needs reaches it through what the entry points hand it.

The tests and the fuzz targets stand outside the layers and may include anything. Each include
that runs up is printed as `file:line: ...`, and the check then exits with 1.
"""

import re
import sys
from dataclasses import dataclass
from pathlib import Path

# Each layer folder with its height: a file may include a layer of its own height only when it is
# its own folder, and any lower one.
HEIGHTS = {"": 4, "commands": 3, "appshell": 2, "platform": 1, "config": 1, "core": 0}
# The one include that runs up by design, from the folder that may make it.
ALLOWED_UPWARD = {("appshell", "commands/command_table.h")}
SOURCE_ENDINGS = {".h", ".hpp", ".cpp", ".cc", ".inc"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
# What can hide an include or look like one: comments, and raw strings (which may hold lines of
# code); plain strings and characters are matched only so that a "/*" inside one starts nothing.
HIDING = re.compile(
    r"""//[^\n]*|/\*.*?\*/"""
    r"""|R"([^()\\\s"]{0,16})\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""",
    re.DOTALL,
)


@dataclass(frozen=True)
class Violation:
    file: str  # relative to the native folder
    line: int
    target: str  # the included file, relative to the native folder

    def __str__(self) -> str:
        source = layer_of(self.file)
        allowed = [f"{name}/" for name in lower_or_same(source)]
        allowed += [path for folder, path in ALLOWED_UPWARD if folder == source]
        return (
            f'{self.file}:{self.line}: includes "{self.target}", but {describe(source)} may '
            f"include only {', '.join(allowed)}"
        )


def layer_of(relative: str) -> str | None:
    """The layer of a path relative to the native folder: "" for the entry points, None outside."""
    parts = relative.split("/")
    if len(parts) == 1:
        return ""
    return parts[0] if parts[0] in HEIGHTS else None


def describe(layer: str) -> str:
    return "the entry points" if layer == "" else f"{layer}/"


def lower_or_same(layer: str) -> list[str]:
    return [
        name
        for name, height in HEIGHTS.items()
        if name and (name == layer or height < HEIGHTS[layer])
    ]


def may_include(source: str, target: str, target_path: str) -> bool:
    if source == target or HEIGHTS[target] < HEIGHTS[source]:
        return True
    return (source, target_path) in ALLOWED_UPWARD


def without_comments(text: str) -> str:
    """The text with its comments and raw strings blanked out, every line kept where it was."""

    def blank(match: re.Match) -> str:
        hidden = match.group(0)
        return hidden if hidden[0] in "\"'" else "\n" * hidden.count("\n")

    return HIDING.sub(blank, text)


def resolve(native: Path, including: Path, name: str) -> str | None:
    """The included file relative to the native folder, found as the compiler finds it: beside
    the including file first, then from the native folder (the include path). None when it lies
    outside the native folder."""
    for base in (including.parent, native):
        candidate = (base / name).resolve()
        if candidate.exists():
            break
    else:
        candidate = (native / name).resolve()
    try:
        return candidate.relative_to(native.resolve()).as_posix()
    except ValueError:
        return None


def sources(native: Path):
    for path in sorted(native.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_ENDINGS:
            continue
        relative = path.relative_to(native).as_posix()
        if layer_of(relative) is not None:
            yield path, relative


def violations(native: Path) -> list[Violation]:
    found = []
    for path, relative in sources(native):
        source = layer_of(relative)
        text = without_comments(path.read_text(encoding="utf-8", errors="replace"))
        for match in INCLUDE.finditer(text):
            target_path = resolve(native, path, match.group(1))
            if target_path is None:
                continue
            target = layer_of(target_path)
            if target is None or may_include(source, target, target_path):
                continue
            line = text.count("\n", 0, match.start()) + 1
            found.append(Violation(relative, line, target_path))
    return found


def main(argv: list[str]) -> int:
    native = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = violations(native)
    for violation in found:
        print(f"{native.name}/{violation}")
    if found:
        print(f"{len(found)} includes run up the host's layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
