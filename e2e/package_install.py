"""The Debian package built from build/ and installed with dpkg into a throwaway root: the
package's own test checks it, and the update tests run the installed program, which finds itself
in that root's package database."""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import REPO

BUILD = REPO / "build"


@dataclass
class InstalledPackage:
    deb: Path
    root: Path

    @property
    def program(self) -> Path:
        return self.root / "usr/lib/quorvex/quorvex"


@pytest.fixture(scope="session")
def installed_package(tmp_path_factory) -> InstalledPackage:
    if not (BUILD / "CPackConfig.cmake").exists():
        pytest.fail("build/ has no CPackConfig.cmake; run scripts/build.sh first")
    work = tmp_path_factory.mktemp("package")
    subprocess.run(
        ["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(work)],
        check=True,
        capture_output=True,
        timeout=300,
    )
    deb = next(work.glob("quorvex_*_amd64.deb"))
    root = work / "root"
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        (root / folder).mkdir(parents=True)
    (root / "var/lib/dpkg/status").touch()
    # A real installation, only into a root of its own: the throwaway database lacks the
    # libraries the package depends on, so those are not asked for.
    subprocess.run(
        ["dpkg", f"--root={root}", "--force-not-root", "--force-depends", "--log=/dev/null",
         "-i", str(deb)],
        check=True,
        capture_output=True,
        timeout=120,
    )
    return InstalledPackage(deb, root)
