"""The desktop entry that names Quorvex to the desktop (its notifications' identity and the handler
of quorvex:// links): a build that is not installed writes its own, which runs the build for the
links; once the package is installed (into a throwaway root here), the package's entry is the one
the desktop finds, and the build's entry makes way for it."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

from harness import Session, app_binary, invoke, wait_for_text, wait_until
from notification_standin import NotificationStandIn

ENTRY = "com.tivon.quorvex.desktop"
# What a build that was run before the package was installed left in the user's applications.
EARLIER_BUILD_ENTRY = (
    "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=/home/ann/quorvex/build/quorvex\n"
    "Terminal=false\nNoDisplay=true\n"
)


def entry_for_id(session: Session) -> Path | None:
    """The file the desktop reads for the entry's id: the first in the data directories' search
    order (the user's own folder first), as the desktop entry rules say."""
    dirs = [session.env["XDG_DATA_HOME"], *session.env.get("XDG_DATA_DIRS", "/usr/share").split(":")]
    for folder in dirs:
        candidate = Path(folder) / "applications" / ENTRY
        if candidate.is_file():
            return candidate
    return None


def link_handler(session: Session) -> str:
    """The desktop entry file GIO runs for quorvex:// links in this session, or ""."""
    script = (
        "from gi.repository import Gio\n"
        "app = Gio.AppInfo.get_default_for_uri_scheme('quorvex')\n"
        "print(app.get_filename() if app else '')\n"
    )
    return subprocess.run(
        ["/usr/bin/python3", "-c", script], env=session.env, capture_output=True, text=True,
        timeout=30, check=True,
    ).stdout.strip()


def notify(session: Session, page) -> dict:
    notifications = NotificationStandIn(session)
    invoke(page, "send_native_windows_toast", {"payload": {"title": "Done", "body": ""}})
    return wait_until(notifications.notifications, 10, "the notification")[0]


def test_a_builds_own_entry_runs_the_build_for_links(session):
    page = session.launch()
    wait_for_text(page, "Quorvex")
    assert notify(session, page)["desktop-entry"] == "com.tivon.quorvex"
    user_entry = Path(session.env["XDG_DATA_HOME"]) / "applications" / ENTRY
    assert user_entry.is_file()
    assert link_handler(session) == str(user_entry)
    text = user_entry.read_text()
    assert "\nMimeType=x-scheme-handler/quorvex;\n" in text
    exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
    assert exec_line == f"Exec={os.path.realpath(app_binary())} %U"


def test_the_package_entry_takes_over_from_a_builds_own(installed_package):
    root = installed_package.root
    package_entry = root / "usr/share/applications" / ENTRY
    with Session(extra_env={"XDG_DATA_DIRS": f"{root}/usr/share:/usr/share"}) as session:
        user_entry = Path(session.env["XDG_DATA_HOME"]) / "applications" / ENTRY
        user_entry.parent.mkdir(parents=True)
        user_entry.write_text(EARLIER_BUILD_ENTRY)
        assert entry_for_id(session) == user_entry, "the build's entry hides the package's"

        page = session.launch(binary=installed_package.program)
        wait_for_text(page, "Quorvex")
        wait_until(lambda: not user_entry.exists(), 15, "the build's entry to make way")
        assert entry_for_id(session) == package_entry
        assert "MimeType=x-scheme-handler/quorvex;" in package_entry.read_text()

        # A notification names the package's entry and writes no entry of its own.
        assert notify(session, page)["desktop-entry"] == "com.tivon.quorvex"
        assert not user_entry.exists()
