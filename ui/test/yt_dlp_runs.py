"""Runs yt-dlp's own command line several times in one Python process.

Standard input holds a JSON list of argument lists; standard output gets a JSON list of
{"code", "stdout", "stderr"}, one for each, in order. Each run goes through yt-dlp's own main
function with a YoutubeDL of its own, exactly as `yt-dlp ARGS` would, but without starting Python
and loading yt-dlp again: a test of many short runs then takes seconds instead of minutes on a
loaded machine.
"""

from __future__ import annotations

import contextlib
import io
import json
import sys

import yt_dlp
from yt_dlp.utils import DownloadError


def run(argv: list[str]) -> dict[str, object]:
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = yt_dlp._real_main(argv) or 0
        except DownloadError:
            code = 1
        except SystemExit as ended:
            code = ended.code if isinstance(ended.code, int) else 1
    return {"code": code, "stdout": out.getvalue(), "stderr": err.getvalue()}


def main() -> None:
    runs = json.load(sys.stdin)
    json.dump([run(argv) for argv in runs], sys.stdout)


if __name__ == "__main__":
    main()
