"""What the window draws once the page has nothing new to show, seen from outside through the X
server's damage reports."""

import sys
import time
from pathlib import Path

from harness import wait_for_deferred_load, wait_for_text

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
