"""The application's own update as a user meets it, with the release service played by the
stand-in: the background check announces a new version with a desktop notification whose click
brings the window to About, and About downloads the release's file, verifies it against the
checksum list and hands it on before Quorvex closes: a package to the desktop's installer (a
stand-in that records what it was given), an AppImage started as the new version, which takes
over from the running one. Where the hand-over cannot work (no program for packages, an AppImage
that ends at once) Quorvex stays and says why. Screenshots of the update area go to
build/test-results/screens/."""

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
# The "new version": it records how it was started, in the home of the session that ran it, then
# runs as Quorvex, which takes the application's name over as a real new version does.
IMAGE = (
    b'#!/bin/sh\nprintf "%s\\n" "$@" > "$HOME/new-version.part" '
    b'&& mv "$HOME/new-version.part" "$HOME/new-version.txt"\n'
    b'exec "' + str(app_binary()).encode() + b'" "$@"\n'
)
# An image that cannot run here, as one does without FUSE 2.
BROKEN_IMAGE = (
    b"#!/bin/sh\necho 'dlopen(): error loading libfuse.so.2' >&2\n"
    b"echo 'AppImages require FUSE to run.' >&2\nexit 127\n"
)


@pytest.fixture
def newer_release(release_standin):
    release_standin.publish(
        APP_REPO, "v0.7.0", {ASSET: PACKAGE, IMAGE_ASSET: IMAGE}, checksum_list="sha256sums.txt"
    )
    return release_standin


@pytest.fixture
def broken_image_release(release_standin):
    release_standin.publish(
        APP_REPO, "v0.7.0", {IMAGE_ASSET: BROKEN_IMAGE}, checksum_list="sha256sums.txt"
    )
    return release_standin


def click_button(page, label: str, timeout: float = 30, closes_the_app: bool = False) -> None:
    def visible_button():
        for button in page.find_elements(By.XPATH, f"//button[normalize-space()='{label}']"):
            if button.is_displayed() and button.is_enabled():
                return button
        return None

    button = wait_until(visible_button, timeout, f'the button "{label}"', interval=0.1)
    # Toasts sit at the bottom of the window ("Quorvex update ready" comes with the download);
    # a button below one would take none of the click.
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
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
        # The build under test is not installed: it names the entry it writes for itself.
        assert announced[0]["desktop-entry"] == f"{IDENTIFIER}.local"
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


def test_about_starts_a_verified_appimage_as_the_new_version_which_takes_over(newer_release, tmp_path):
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
        # This copy ends because the new one took its place, and that one runs on with a window.
        wait_until(lambda: ended(app), 20, "Quorvex to give way to the new version")
        wait_until(lambda: session.visible_windows("Quorvex"), 30, "the new version's window")


def failure_toast(page, text: str):
    wait_for_text(page, text, timeout=30)
    return wait_until(
        lambda: [b for b in page.find_elements(By.XPATH, "//button[normalize-space()='Show in folder']")
                 if b.is_displayed()],
        10,
        "the toast's Show in folder",
    )


def test_an_appimage_that_ends_at_once_leaves_quorvex_running_and_says_why(broken_image_release, tmp_path):
    running_image = tmp_path / "Quorvex-0.6.0.AppImage"
    running_image.write_bytes(b"the image this copy runs from")
    with Session(extra_env={**broken_image_release.env(), "APPIMAGE": str(running_image)}) as session:
        page = session.launch()
        open_about_and_download(page)
        click_button(page, "Install Update")
        app = session.app_pid()
        click_button(page, "Install and Close")
        failure_toast(
            page,
            "Failed to start installer: The new version ended before it started (exit code 127): "
            "AppImages require FUSE to run.",
        )
        in_both_themes(session, page, "about-update-did-not-start")
        assert not ended(app)
        assert session.visible_windows("Quorvex")


def test_without_a_program_for_packages_quorvex_stays_and_offers_the_file(newer_release, installed_package):
    with Session(extra_env=newer_release.env()) as session:
        page = session.launch(binary=installed_package.program)
        open_about_and_download(page)
        saved = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "updates" / ASSET
        click_button(page, "Install Update")
        app = session.app_pid(installed_package.program)
        click_button(page, "Install and Close")
        failure_toast(
            page, "Failed to start installer: No program is set up to open Debian package files"
        )
        in_both_themes(session, page, "about-update-no-installer")
        assert not ended(app)
        assert saved.read_bytes() == PACKAGE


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
