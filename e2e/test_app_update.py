"""The application's own update as a user meets it, with the release service played by the
stand-in: the background check announces a new version with a desktop notification whose click
brings the window to About, and About downloads the release's file, verifies it against the
checksum list and hands it on before Quorvex closes: a package to the desktop's installer (a
stand-in that records what it was given), an AppImage started as the new version, which takes
over from the running one. Screenshots of the update area go to build/test-results/screens/."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import Session, app_binary, in_both_themes, wait_for_text, wait_until
from notification_standin import NotificationStandIn

IDENTIFIER = "com.tivon.quorvex"
APP_REPO = "tivon/quorvex"
ASSET = "Quorvex-Lite-v0.7.0-linux-x64.deb"
# An ar archive opening with the member that marks a Debian package, so content sniffing agrees
# with the file name.
PACKAGE = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
IMAGE_ASSET = "Quorvex-Lite-v0.7.0-linux-x64.AppImage"
# The "new version": it records how it was started, in the home of the session that ran it.
IMAGE = (
    b'#!/bin/sh\nprintf "%s\\n" "$@" > "$HOME/new-version.part" '
    b'&& mv "$HOME/new-version.part" "$HOME/new-version.txt"\n'
)


@pytest.fixture
def newer_release(release_standin):
    release_standin.publish(
        APP_REPO, "v0.7.0", {ASSET: PACKAGE, IMAGE_ASSET: IMAGE}, checksum_list="sha256sums.txt"
    )
    return release_standin


def click_button(page, label: str, timeout: float = 30, closes_the_app: bool = False) -> None:
    def visible_button():
        for button in page.find_elements(By.XPATH, f"//button[normalize-space()='{label}']"):
            if button.is_displayed() and button.is_enabled():
                return button
        return None

    button = wait_until(visible_button, timeout, f'the button "{label}"', interval=0.1)
    # A toast near the window's bottom edge can lie over a button that WebDriver scrolled to that
    # edge; a user would see the button and click it once nothing covers it, and so does this.
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
    wait_until(
        lambda: page.execute_script(
            "const b = arguments[0].getBoundingClientRect();"
            "const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);"
            "return arguments[0].contains(top);",
            button,
        ),
        timeout,
        f'nothing to cover the button "{label}"',
        interval=0.1,
    )
    if closes_the_app:
        # The app may be gone before a WebDriver click would answer; this click answers first.
        page.execute_script("const b = arguments[0]; setTimeout(() => b.click(), 0);", button)
    else:
        button.click()


def ended(pid: int) -> bool:
    """Gone, or a zombie its parent has not reaped yet."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


def state_dir(session: Session) -> Path:
    return Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "state"


def install_stand_in_installer(session: Session) -> Path:
    """Makes a recorder the desktop's program for Debian packages; answers the file it writes."""
    record = session.root / "installer-opened.txt"
    recorder = session.root / "fake-installer"
    recorder.write_text(f'#!/bin/sh\nprintf "%s" "$1" > "{record}.part" && mv "{record}.part" "{record}"\n')
    recorder.chmod(0o755)
    applications = Path(session.env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "fake-installer.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake Installer\n"
        f"Exec={recorder} %f\nMimeType=application/vnd.debian.binary-package;\n"
    )
    (Path(session.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        "[Default Applications]\napplication/vnd.debian.binary-package=fake-installer.desktop\n"
    )
    return record


def test_a_new_version_is_announced_once_and_its_notification_opens_about(newer_release):
    with Session(extra_env=newer_release.env()) as session:
        notifications = NotificationStandIn(session)
        # Started at sign-in, the window stays in the tray: the announcement must reach the
        # desktop, not an in-app toast.
        page = session.launch("--autostart")
        announced = wait_until(
            lambda: [n for n in notifications.notifications() if n["summary"] == "Quorvex update available"],
            90,
            "the update notification",
            interval=0.5,
        )
        assert len(announced) == 1
        assert announced[0]["body"] == "Version 0.7.0 is ready to install from Settings."
        assert "default" in announced[0]["actions"]
        assert announced[0]["desktop-entry"] == IDENTIFIER
        assert not session.visible_windows("Quorvex")
        flags = json.loads((state_dir(session) / "runtime-flags.json").read_text())
        assert flags["lastNotifiedAppUpdateVersion"] == "0.7.0"

        notifications.click(announced[0]["id"])
        wait_until(lambda: session.visible_windows("Quorvex"), 15, "the window to come back")
        # The About section, with what the background check found already in its update area. A
        # copy that no package installed is offered the release page, not a file.
        wait_for_text(page, "Update available — v0.7.0", "A newer version is ready.", "View Release", timeout=30)
        in_both_themes(session, page, "about-update-available")


def open_about_and_download(page) -> None:
    wait_for_text(page, "Downloads", timeout=30)
    page.find_element(By.CSS_SELECTOR, "nav button[aria-label='Settings']").click()
    click_button(page, "About")
    click_button(page, "Check for Updates")
    wait_for_text(page, "Update available — v0.7.0", timeout=30)
    click_button(page, "Download Update")
    wait_for_text(page, "Update ready. SHA-256 checksum verified.", "Update ready to install")


def test_about_verifies_the_package_and_hands_it_to_the_installer_before_closing(
    newer_release, installed_package
):
    with Session(extra_env=newer_release.env()) as session:
        opened = install_stand_in_installer(session)
        page = session.launch(binary=installed_package.program)
        wait_for_text(page, "Downloads", timeout=30)
        page.find_element(By.CSS_SELECTOR, "nav button[aria-label='Settings']").click()
        click_button(page, "About")
        click_button(page, "Check for Updates")
        wait_for_text(page, "Update available — v0.7.0", f"Preferred package: {ASSET}", timeout=30)
        assert "Package checksum will be verified before install." in page.find_element(
            By.TAG_NAME, "body"
        ).text

        click_button(page, "Download Update")
        wait_for_text(page, "Update ready. SHA-256 checksum verified.", "Update ready to install")
        saved = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "updates" / ASSET
        assert saved.read_bytes() == PACKAGE
        assert newer_release.requests_for(newer_release.asset_path(APP_REPO, "sha256sums.txt"))
        in_both_themes(session, page, "about-update-ready")

        click_button(page, "Install Update")
        wait_for_text(page, "Install update now?", "Checksum: SHA-256 verified")
        in_both_themes(session, page, "about-install-dialog")
        app = session.app_pid(installed_package.program)
        click_button(page, "Install and Close", closes_the_app=True)
        wait_until(opened.exists, 20, "the installer to be handed the package")
        assert opened.read_text() == str(saved)
        wait_until(lambda: ended(app), 20, "Quorvex to close")


def test_about_starts_a_verified_appimage_as_the_new_version_before_closing(newer_release, tmp_path):
    running_image = tmp_path / "Quorvex-0.6.0.AppImage"
    running_image.write_bytes(b"the image this copy runs from")
    with Session(extra_env={**newer_release.env(), "APPIMAGE": str(running_image)}) as session:
        page = session.launch()
        open_about_and_download(page)
        assert f"Preferred package: {IMAGE_ASSET}" in page.find_element(By.TAG_NAME, "body").text
        saved = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "updates" / "Quorvex-update.AppImage"
        assert saved.read_bytes() == IMAGE
        assert saved.stat().st_mode & 0o777 == 0o755

        click_button(page, "Install Update")
        wait_for_text(page, "Quorvex will close before launching the verified AppImage package.")
        app = session.app_pid()
        click_button(page, "Install and Close", closes_the_app=True)
        started = session.home / "new-version.txt"
        wait_until(started.exists, 20, "the new version to start")
        assert started.read_text().split() == ["--gapplication-replace"]
        wait_until(lambda: ended(app), 20, "Quorvex to close")


def test_a_replacing_launch_takes_over_from_the_running_instance():
    with Session() as session:
        page = session.launch()
        wait_for_text(page, "Downloads", timeout=30)
        old = session.app_pid()
        new = subprocess.Popen(
            [str(app_binary()), "--gapplication-replace"],
            env=session.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        try:
            wait_until(lambda: ended(old), 20, "the running instance to give way")
            # The new one did not hand its start over: it runs on with a window of its own.
            wait_until(lambda: session.visible_windows("Quorvex"), 30, "the new instance's window")
            assert new.poll() is None
        finally:
            new.kill()
            new.wait(timeout=10)
