"""The Debian package: built from the build folder, installed with dpkg into a throwaway root, its
files checked, and the installed program started to see that it knows it came from the package."""

import gzip
import re
import subprocess
from pathlib import Path

import pytest

from harness import REPO, invoke, wait_for_text


def control_field(deb: Path, field: str) -> str:
    return subprocess.run(
        ["dpkg-deb", "--field", str(deb), field], check=True, capture_output=True, text=True
    ).stdout.strip()


def test_package_installs_the_program_its_entry_and_icon(installed_package):
    deb, root = installed_package.deb, installed_package.root
    assert deb.name.startswith("quorvex_0.6.0_")
    program = installed_package.program
    assert program.is_file() and program.stat().st_mode & 0o111
    assert (root / "usr/bin/quorvex").resolve() == program.resolve()
    # The guard that ends the program's tools when it dies stands where the program looks for it.
    guard = program.with_name("quorvex-guard")
    assert guard.is_file() and guard.stat().st_mode & 0o111
    assert (root / "usr/share/icons/hicolor/scalable/apps/com.tivon.quorvex.svg").is_file()

    entry = (root / "usr/share/applications/com.tivon.quorvex.desktop").read_text().splitlines()
    assert "MimeType=x-scheme-handler/quorvex;" in entry
    assert "Icon=com.tivon.quorvex" in entry
    exec_line = next(line for line in entry if line.startswith("Exec="))
    assert exec_line == "Exec=/usr/bin/quorvex %U"
    checked = subprocess.run(
        ["desktop-file-validate", str(root / "usr/share/applications/com.tivon.quorvex.desktop")],
        capture_output=True,
        text=True,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr

    depends = control_field(deb, "Depends")
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4"):
        assert library in depends
    assert control_field(deb, "Recommends") == "yt-dlp, ffmpeg, aria2"
    status = subprocess.run(
        ["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f=${db:Status-Status}",
         "quorvex"],
        capture_output=True,
        text=True,
    )
    assert status.stdout == "installed"


def test_package_carries_what_debian_asks_and_lintian_finds_no_error(installed_package):
    docs = installed_package.root / "usr/share/doc/quorvex"
    assert (docs / "copyright").read_text().startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    )
    changelog = gzip.decompress((docs / "changelog.gz").read_bytes()).decode()
    assert changelog.startswith("quorvex (0.6.0) ")
    page = installed_package.root / "usr/share/man/man1/quorvex.1.gz"
    manual = gzip.decompress(page.read_bytes()).decode()
    for argument in (r"\-\-autostart", r"\-\-gapplication\-replace", "quorvex://"):
        assert argument in manual
    # The manual page renders without a warning.
    rendered = subprocess.run(
        ["man", "--warnings", "-l", "-Tutf8", str(page)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert rendered.returncode == 0 and rendered.stderr == "", rendered.stderr

    checked = subprocess.run(
        ["lintian", "--fail-on", "error", "--tag-display-limit", "0", str(installed_package.deb)],
        capture_output=True,
        text=True,
        timeout=280,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert not re.search(r"^E: ", checked.stdout, re.M), checked.stdout


def test_installed_program_reports_its_package(installed_package, session):
    root = installed_package.root
    page = session.launch(binary=installed_package.program)
    wait_for_text(page, "Quorvex")
    assert invoke(page, "get_install_context") == {
        "installerType": "deb",
        "installScope": "machine",
        "installDir": str(root / "usr/lib/quorvex"),
        "uninstallCommand": "apt remove quorvex",
        "detectedFrom": "package-database",
        "registryKey": "quorvex",
    }


@pytest.mark.timeout(900)
@pytest.mark.xdist_group("package")
def test_package_script_builds_what_it_packs():
    # scripts/run.sh builds the app only: the compressed changelog and manual page are missing
    # until something builds them, and the package script must do that itself.
    build = REPO / "build"
    for doc in ("changelog.gz", "quorvex.1.gz"):
        (build / "packaging" / doc).unlink(missing_ok=True)
    deb = build / "quorvex_0.6.0_amd64.deb"
    deb.unlink(missing_ok=True)
    # A configure step, an up-to-date build and the package itself take minutes on a busy machine.
    done = subprocess.run(
        [REPO / "scripts/package.sh"], capture_output=True, text=True, timeout=840
    )
    try:
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
        contents = subprocess.run(
            ["dpkg-deb", "--contents", str(deb)], check=True, capture_output=True, text=True
        ).stdout
        for packed in ("usr/share/doc/quorvex/changelog.gz", "usr/share/man/man1/quorvex.1.gz"):
            assert f"./{packed}" in contents
    finally:
        deb.unlink(missing_ok=True)
