"""The desktop entries that name Quorvex to the desktop (its notifications' identity and the handler
of quorvex:// links): a build that is not installed writes its own, under an id of its own, which
runs the build for the links; the package's entry (installed into a throwaway root here) is never
hidden by it, and once the installed program has run, the build's entry makes way for it."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

from bridge import Bridge, bridge_binary
from harness import Session, app_binary, end_app, invoke, wait_for_text, wait_until
from notification_standin import NotificationStandIn

ENTRY = "com.tivon.quorvex.desktop"
# The id of the entry a build writes for itself: never the package's.
OWN_ENTRY = "com.tivon.quorvex.local.desktop"
# What a build that was run before the package was installed left in the user's applications.
EARLIER_BUILD_ENTRY = (
    "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=/home/ann/quorvex/build/quorvex\n"
    "Terminal=false\nNoDisplay=true\n"
)


def entry_for_id(session: Session, entry: str = ENTRY) -> Path | None:
    """The file the desktop reads for the entry's id: the first in the data directories' search
    order (the user's own folder first), as the desktop entry rules say."""
    dirs = [session.env["XDG_DATA_HOME"], *session.env.get("XDG_DATA_DIRS", "/usr/share").split(":")]
    for folder in dirs:
        candidate = Path(folder) / "applications" / entry
        if candidate.is_file():
            return candidate
    return None


def menu_entries(session: Session) -> list[str]:
    """The files of the applications the desktop's menu lists in this session."""
    script = (
        "from gi.repository import Gio\n"
        "for app in Gio.AppInfo.get_all():\n"
        "    if app.should_show(): print(app.get_filename())\n"
    )
    return subprocess.run(
        ["/usr/bin/python3", "-c", script], env=session.env, capture_output=True, text=True,
        timeout=30, check=True,
    ).stdout.split()


def exec_line(entry: Path) -> str:
    return next(line for line in entry.read_text().splitlines() if line.startswith("Exec="))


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
    assert notify(session, page)["desktop-entry"] == "com.tivon.quorvex.local"
    applications = Path(session.env["XDG_DATA_HOME"]) / "applications"
    own_entry = applications / OWN_ENTRY
    assert own_entry.is_file()
    assert not (applications / ENTRY).exists(), "a build never takes the package's id"
    assert link_handler(session) == str(own_entry)
    assert "\nMimeType=x-scheme-handler/quorvex;\n" in own_entry.read_text()
    assert exec_line(own_entry) == f"Exec={os.path.realpath(app_binary())} %U"


def test_the_bridges_entry_runs_the_bridge(tmp_path):
    system = tmp_path / "system"
    system.mkdir()
    bridge = Bridge(tmp_path, extra_env={"XDG_DATA_DIRS": str(system)})
    try:
        # No notification server answers on the bridge's bus; the entry is written before that.
        reply = bridge.call("send_native_windows_toast", {"payload": {"title": "Done", "body": ""}})
        assert reply["ok"] is False and "org.freedesktop.Notifications" in reply["error"]
        applications = bridge.data_home / "applications"
        assert exec_line(applications / OWN_ENTRY) == f"Exec={os.path.realpath(bridge_binary())} %U"
        assert not (applications / ENTRY).exists()
    finally:
        bridge.close()


def install_entry(installed_package, share: Path) -> Path:
    """Puts the package's entry into `share`/applications as installing the package would, its
    Exec naming the program in the throwaway root (the desktop lists no entry whose program is
    missing), and refreshes the folder's cache as the package's trigger does."""
    entry = share / "applications" / ENTRY
    entry.parent.mkdir(parents=True, exist_ok=True)
    text = (installed_package.root / "usr/share/applications" / ENTRY).read_text()
    program = installed_package.root / "usr/bin/quorvex"
    entry.write_text(text.replace("Exec=/usr/bin/quorvex", f"Exec={program}"))
    subprocess.run(["update-desktop-database", str(entry.parent)], check=True, timeout=60)
    return entry


def test_a_builds_entry_never_hides_the_installed_package(installed_package, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    with Session(extra_env={"XDG_DATA_DIRS": f"{share}:/usr/share"}) as session:
        # A build runs and notifies before the package is installed.
        page = session.launch()
        wait_for_text(page, "Quorvex")
        notify(session, page)
        own_entry = Path(session.env["XDG_DATA_HOME"]) / "applications" / OWN_ENTRY
        assert own_entry.is_file()
        end_app(session, page)

        # Installed, before its program has ever run: the menu lists the package's entry, and the
        # links have a handler.
        package_entry = install_entry(installed_package, share)
        assert entry_for_id(session) == package_entry
        assert str(package_entry) in menu_entries(session)
        assert link_handler(session) in (str(own_entry), str(package_entry))
        # The installed program takes the links over from the build.
        page = session.launch(binary=installed_package.program)
        wait_for_text(page, "Quorvex")
        wait_until(lambda: not own_entry.exists(), 30, "the build's entry to make way")
        assert link_handler(session) == str(package_entry)


def test_an_earlier_versions_entry_under_the_package_id_makes_way(installed_package):
    root = installed_package.root
    package_entry = root / "usr/share/applications" / ENTRY
    with Session(extra_env={"XDG_DATA_DIRS": f"{root}/usr/share:/usr/share"}) as session:
        user_entry = Path(session.env["XDG_DATA_HOME"]) / "applications" / ENTRY
        user_entry.parent.mkdir(parents=True)
        user_entry.write_text(EARLIER_BUILD_ENTRY)
        assert entry_for_id(session) == user_entry, "the earlier entry hides the package's"

        page = session.launch(binary=installed_package.program)
        wait_for_text(page, "Quorvex")
        wait_until(lambda: not user_entry.exists(), 15, "the earlier entry to make way")
        assert entry_for_id(session) == package_entry
        assert "MimeType=x-scheme-handler/quorvex;" in package_entry.read_text()

        # A notification names the package's entry and writes no entry of its own.
        assert notify(session, page)["desktop-entry"] == "com.tivon.quorvex"
        assert not user_entry.exists()
        assert entry_for_id(session, OWN_ENTRY) is None
