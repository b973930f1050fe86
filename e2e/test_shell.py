"""The desktop shell as a user meets it: the window and its page, the command bridge, the second
launch hand-off, the autostart start and the bridge's refusal of foreign frames."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness import (
    AppCrashed,
    CommandFailed,
    Session,
    call,
    events,
    invoke,
    record_events,
    state_dir,
    wait_for_event,
    wait_for_text,
    wait_until,
)


def test_page_renders_product_name_and_version_in_a_visible_window(session):
    page = session.launch()
    wait_for_text(page, "Quorvex", "0.6.0")
    assert page.execute_script("return location.href").startswith("app://localhost/")
    assert session.visible_windows("Quorvex"), "the main window should be shown"
    assert invoke(page, "was_launched_from_autostart") is False


_START_TIMELINE = """
const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
return {
  painted: at("first-contentful-paint"),
  entryRan: at("bundle-ready"),
  pictures: document.querySelectorAll("[inert]").length,
  liveSidebar: document.querySelectorAll("nav[aria-label='Main'] button[aria-label='Settings']").length,
};
"""


def test_start_paints_the_frame_before_the_page_code_runs_and_then_lives(session):
    page = session.launch()
    start = page.execute_script(_START_TIMELINE)
    # The window painted the frame from the page itself, before the entry's code had even run;
    # that code's first render then took the picture's place.
    assert start["painted"] is not None and start["entryRan"] is not None
    assert start["painted"] < start["entryRan"], start
    assert start["pictures"] == 0 and start["liveSidebar"] == 1, start
    wait_for_text(page, "Queue is ready")
    session.screenshot("start-downloads")


def test_inline_and_task_commands_answer(session, tmp_path):
    page = session.launch()
    wait_for_text(page, "Quorvex")

    timings = invoke(page, "startup_timings")
    assert isinstance(timings["setupCompleteMs"], int) and timings["setupCompleteMs"] >= 0

    # Inline: write and read back a file.
    first = tmp_path / "first.txt"
    written = invoke(page, "write_text_file", {"path": str(first), "contents": "héllo\nworld"})
    assert written is None
    assert first.read_text(encoding="utf-8") == "héllo\nworld"
    assert invoke(page, "read_text_file", {"path": str(first)}) == "héllo\nworld"

    # Task: the rename runs on a worker and answers once the file has moved; it reaches only
    # what the file-system scope admits, the app's own folder among them.
    with pytest.raises(CommandFailed, match="outside the allowed folders"):
        invoke(page, "rename_file", {"from": str(first), "to": str(tmp_path / "second.txt")})
    assert first.exists()
    own = state_dir(session).parent / "scratch"
    own.mkdir()
    first = first.replace(own / "first.txt")
    second = own / "second.txt"
    assert invoke(page, "rename_file", {"from": str(first), "to": str(second)}) is None
    assert not first.exists() and second.read_text(encoding="utf-8") == "héllo\nworld"

    # Failures come back as plain texts naming what went wrong, and nothing runs.
    with pytest.raises(CommandFailed) as missing_arg:
        invoke(page, "read_text_file", {})
    assert "path" in str(missing_arg.value) and "read_text_file" in str(missing_arg.value)
    with pytest.raises(CommandFailed) as unknown:
        invoke(page, "Startup_Timings")
    assert "Startup_Timings" in str(unknown.value)


def test_second_launch_hands_its_links_to_the_running_instance(session):
    page = session.launch()
    wait_for_text(page, "Quorvex")
    record_events(page)
    links = [
        "quorvex://open?screen=history",
        "QUORVEX://download?url=https%3A%2F%2Fexample.com%2Fv",
    ]

    # Options GLib would consume or drop ("--", "--help", "--gapplication-service") must reach
    # the running instance as plain arguments and must not stop the hand-off.
    second = session.second_launch(
        "not-a-link", "--", "--help", "-x", "--gapplication-service", links[0], links[1]
    )

    assert second.returncode == 0, second.stderr.decode(errors="replace")
    assert wait_for_event(page, "deep-link-received") == links
    time.sleep(1)  # a duplicate announcement would arrive within this time
    assert events(page, "deep-link-received") == [links]


def _geometry(session: Session, window: str) -> str:
    """Where the window's client area is and its size, as the X server reports them."""
    return session.xdotool("getwindowgeometry", window).split("\n", 1)[1]


def _settled_geometry(session: Session, window: str) -> str | None:
    """The window's geometry, or None while the window manager is still framing it anew (its
    frame, which xdotool reads the position through, is then briefly gone)."""
    try:
        return _geometry(session, window)
    except subprocess.CalledProcessError:
        return None


# A browser hands a link to a running Quorvex through a second start: the window comes forward
# as the user left it, at the size and place the user gave it, also out of the taskbar.
@pytest.mark.timeout(180)
@pytest.mark.parametrize("left", ["shown", "minimised"])
def test_a_link_from_a_second_start_shows_the_window_as_the_user_left_it(session, left):
    from test_tray_host import window_state

    page = session.launch()
    wait_for_text(page, "Quorvex")
    window = session.app_window()
    session.xdotool("windowsize", window, "1400", "800")
    session.xdotool("windowmove", window, "0", "0")
    placed = wait_until(
        lambda: (shape := _geometry(session, window)).endswith("1400x800") and shape,
        15,
        "the window at 1400 x 800",
    )
    record_events(page)
    if left == "minimised":
        session.xdotool("windowminimize", "--sync", window)

    link = "quorvex://download?start=queue&url=http%3A%2F%2F127.0.0.1%3A9%2Fv"
    second = session.second_launch(link)

    assert second.returncode == 0, second.stderr.decode(errors="replace")
    assert wait_for_event(page, "deep-link-received") == [link]
    wait_until(lambda: window_state(session, window) == "Normal", 15, "the window to come forward")
    # The window manager draws a window coming out of the taskbar a moment after its state says
    # so, and reports it where it is only then; a move or resize asked for by the app would be
    # carried out within the next moments, which the window is watched for.
    wait_until(lambda: _settled_geometry(session, window) == placed, 10, "the window where it was left")
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        shape = _settled_geometry(session, window)
        assert shape in (None, placed), "the window moved or changed its size"
        time.sleep(0.1)


def test_second_launch_without_links_announces_nothing(session):
    page = session.launch()
    wait_for_text(page, "Quorvex")
    record_events(page)

    second = session.second_launch("--some-flag")

    assert second.returncode == 0, second.stderr.decode(errors="replace")
    time.sleep(1.5)
    assert events(page, "deep-link-received") == []
    assert len(session.visible_windows("Quorvex")) == 1, "no second window, the first one shown"


def test_autostart_launch_stays_hidden(session):
    page = session.launch("--AUTOSTART")
    assert invoke(page, "was_launched_from_autostart") is True
    # The setup hook hides the window once the event loop runs; give it a moment to settle.
    time.sleep(1.5)
    assert session.visible_windows("Quorvex") == []
    assert invoke(page, "take_pending_launch_urls") == []


# A sandboxed srcdoc frame has an opaque origin: another origin than app://localhost. It tries the
# same request the top page makes and reports back whether anything answered.
_FOREIGN_FRAME_SCRIPT = """
const done = arguments[arguments.length - 1];
const frame = document.createElement("iframe");
frame.setAttribute("sandbox", "allow-scripts");
frame.srcdoc = `<script>
  let answered = false;
  window.addEventListener("quorvex:reply", () => { answered = true; });
  window.dispatchEvent(new CustomEvent("quorvex:request", {
    detail: JSON.stringify({ id: 77, cmd: "was_launched_from_autostart", args: {} })
  }));
  setTimeout(() => parent.postMessage({ quorvexFrame: true, origin: String(origin), answered,
    webkit: typeof window.webkit }, "*"), 1500);
<\\/script>`;
window.addEventListener("message", (event) => {
  if (event.data && event.data.quorvexFrame) done(event.data);
});
document.body.appendChild(frame);
"""


def test_frame_of_another_origin_cannot_call_commands(session):
    page = session.launch()
    wait_for_text(page, "Quorvex")

    report = page.execute_async_script(_FOREIGN_FRAME_SCRIPT)

    assert report["origin"] == "null", "the frame should run with an opaque origin"
    assert report["answered"] is False
    assert report["webkit"] == "undefined", "no message handler may be reachable from the frame"
    # The same request from the top frame does answer.
    assert call(page, "was_launched_from_autostart") == {"ok": True, "value": False}



def test_an_app_that_dies_on_a_signal_of_its_own_fails_its_session():
    """A trap of GLib's or a fault ends the app on SIGTRAP or SIGSEGV, which only the driver saw:
    the session fails, naming it, with the app's last output. An app the test ends is no crash."""

    def end(session: Session, sig: int) -> int:
        pid = session.app_pid()
        os.kill(pid, sig)
        wait_until(lambda: not Path(f"/proc/{pid}").exists(), 15, "the app to end")
        return pid

    with Session() as session:
        session.launch()
        end(session, signal.SIGKILL)
    with pytest.raises(AppCrashed) as crashed:
        with Session() as session:
            session.launch()
            trapped = end(session, signal.SIGTRAP)
    records, log = str(crashed.value).split("--- app.log (last lines) ---\n")
    assert records == f"quorvex (pid {trapped}) ended on SIGTRAP\n"
    assert log.endswith(f"[app_watch] quorvex (pid {trapped}) ended on SIGTRAP")
