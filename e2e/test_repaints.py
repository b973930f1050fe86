"""What the window draws, seen from outside through the X server: once the page has nothing new
to show (its damage reports), and from its very first frame in the theme the user chose (the
screen's pixels)."""

import json
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from harness import state_dir, wait_for_deferred_load, wait_for_text

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
from repaints import RepaintWatch, build_watcher, client_rect  # noqa: E402

GROW_MAIN = """
const filler = document.createElement('div');
filler.style.height = '2000px';
document.querySelector('main').appendChild(filler);
"""


def test_a_scroll_area_that_changes_size_stops_repainting_at_once(session):
    # WebKit's own overlay scroll bars show after every change of a scroll area's size and fade
    # out seconds later, repainting the window all the while.
    build_watcher()
    watch = RepaintWatch(session)
    page = session.launch()
    wait_for_text(page, "Queue is ready")
    wait_for_deferred_load(page)
    rect = client_rect(session, session.app_pid())
    page.execute_script(GROW_MAIN)
    time.sleep(1)  # the change itself is drawn within this
    settled = time.time()
    time.sleep(4)
    later = [at - settled for at, _ in watch.repaints(rect) if at > settled]
    assert later == []


def _frame_brightness(path: Path) -> float | None:
    """The mean brightness (0 to 1) of a captured PPM frame, or None for one the window has not
    drawn into yet (nothing but the X server's black and white)."""
    data = path.read_bytes()
    fields: list[bytes] = []
    offset = 0
    while len(fields) < 4:
        line_end = data.index(b"\n", offset)
        line = data[offset:line_end].split(b"#", 1)[0]
        fields += line.split()
        offset = line_end + 1
    pixels = data[offset:]
    if not pixels.translate(None, b"\x00\xff"):
        return None
    count = len(pixels) // 3
    red, green, blue = (sum(pixels[channel::3]) / count / 255 for channel in range(3))
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


@pytest.mark.parametrize(
    ("session", "theme", "gtk_settings"),
    [
        pytest.param({}, "dark", None, id="stored dark"),
        pytest.param({"GTK_THEME": "Adwaita:dark"}, "system", None, id="system, GTK_THEME dark"),
        pytest.param(
            {},
            "system",
            "[Settings]\ngtk-application-prefer-dark-theme=true\n",
            id="system, settings.ini dark",
        ),
    ],
    indirect=["session"],
)
def test_a_dark_theme_paints_dark_from_the_first_frame(session, theme, gtk_settings):
    # The window, then the page's first frame, then the live page before and after it reads the
    # settings: every frame the window shows is dark, as the user or the desktop chose.
    (state_dir(session) / "settings.json").write_text(json.dumps({"theme": theme}), "utf-8")
    if gtk_settings:
        folder = Path(session.env["XDG_CONFIG_HOME"]) / "gtk-3.0"
        folder.mkdir(parents=True)
        (folder / "settings.ini").write_text(gtk_settings, "utf-8")
    frames = session.root / "frames"
    frames.mkdir()
    captured: list[Path] = []
    failures: list[BaseException] = []
    done = threading.Event()

    def capture() -> None:
        try:
            x, y, width, height = client_rect(session, session.app_pid(timeout=60), timeout=60)
            while not done.is_set():
                frame = frames / f"{len(captured)}.ppm"
                subprocess.run(
                    ["scrot", "--overwrite", "-a", f"{x},{y},{width},{height}", str(frame)],
                    env=session.env,
                    check=True,
                    timeout=20,
                    capture_output=True,
                )
                captured.append(frame)
        except BaseException as error:  # noqa: BLE001 (the test raises it)
            failures.append(error)

    watcher = threading.Thread(target=capture, daemon=True)
    watcher.start()
    try:
        page = session.launch()
        wait_for_deferred_load(page)
    finally:
        done.set()
        watcher.join(timeout=60)
    assert not failures, failures
    brightness = [_frame_brightness(frame) for frame in captured]
    drawn = [value for value in brightness if value is not None]
    assert len(drawn) >= 3, f"too few frames of the window were captured: {brightness}"
    light = [
        (number, round(value, 2))
        for number, value in enumerate(brightness)
        if value is not None and value > 0.4
    ]
    assert light == [], f"light frames (number, brightness) of {len(brightness)}: {light}"
