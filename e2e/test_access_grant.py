"""The access grant as the page meets it: shell-service calls made from the real web view run
when the grant allows them and fail with the grant's text when it does not (programs outside
the shell scope, addresses outside the opener's patterns, paths outside the file-system scope,
commands the grant does not name)."""

import json
import os
from pathlib import Path

import pytest

from harness import (
    CommandFailed,
    events,
    invoke,
    record_events,
    state_dir,
    wait_for_text,
    wait_until,
)

IDENTIFIER = "com.tivon.quorvex"


@pytest.fixture
def page(session):
    driver = session.launch()
    wait_for_text(driver, "Quorvex")
    return driver


def test_allowed_spawn_of_a_bin_folder_tool_runs_and_streams_its_output(session, page):
    bin_dir = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    tool = bin_dir / "yt-dlp"
    tool.write_text('#!/bin/sh\nprintf "%s|" "$@"\necho\necho "E2E_VALUE=$E2E_VALUE" >&2\nexit 4\n')
    tool.chmod(0o755)
    record_events(page)

    pid = invoke(
        page,
        "plugin:shell|spawn",
        {
            "program": "local-yt-dlp",
            "args": ["a b", "--flag", "$HOME;echo x"],
            "channel": "e2e-spawn",
            "options": {"env": {"E2E_VALUE": "from-page"}},
        },
    )
    assert isinstance(pid, int) and pid > 0

    def ours():
        return [p for p in events(page, "shell-process") if p.get("channel") == "e2e-spawn"]

    wait_until(lambda: any(p["event"] == "close" for p in ours()), 10, "the spawned tool's close")
    received = ours()
    # Arguments arrive exactly as given, with no shell in between.
    assert [p["data"] for p in received if p["event"] == "stdout"] == ["a b|--flag|$HOME;echo x|\n"]
    assert [p["data"] for p in received if p["event"] == "stderr"] == ["E2E_VALUE=from-page\n"]
    close = received[-1]
    assert close["event"] == "close" and close["code"] == 4 and close["signal"] is None
    assert all(p["pid"] == pid for p in received)


# Calls the grant does not allow, each with the text that refuses it.
REFUSED_CALLS = [
    (
        "plugin:shell|spawn",
        {"program": "sh", "args": ["-c", "id"], "channel": "e2e-refused"},
        "program not allowed on the configured shell scope: sh",
    ),
    (
        "plugin:shell|execute",
        {"program": "/bin/sh", "args": ["-c", "id"]},
        "program not allowed on the configured shell scope: /bin/sh",
    ),
    (
        "plugin:opener|open_url",
        {"url": "file:///etc/passwd"},
        "Not allowed to open url file:///etc/passwd",
    ),
    (
        "plugin:opener|open_url",
        {"url": "javascript:alert(1)"},
        "Not allowed to open url javascript:alert(1)",
    ),
    (
        "plugin:fs|read_text_file",
        {"path": "/etc/passwd"},
        "Path is outside the allowed folders: /etc/passwd",
    ),
    (
        "plugin:fs|write_text_file",
        {"path": "/tmp/quorvex-e2e-never-written", "contents": "x"},
        "Path is outside the allowed folders: /tmp/quorvex-e2e-never-written",
    ),
    ("plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"),
    ("plugin:autostart|enable", {}, "Command plugin:autostart|enable not allowed by ACL"),
]


def test_calls_outside_the_grant_are_refused(page):
    # One app for the whole table: each refusal is a separate call and changes nothing.
    for command, args, refusal in REFUSED_CALLS:
        with pytest.raises(CommandFailed) as refused:
            invoke(page, command, args)
        assert str(refused.value) == refusal, command
    assert not os.path.exists("/tmp/quorvex-e2e-never-written")


def test_file_scope_follows_the_real_path_not_the_written_one(session, page):
    home = Path(session.env["HOME"])
    inside = home / "notes.txt"
    inside.write_text("inside the home folder")
    (home / "passwd-link").symlink_to("/etc/passwd")

    # The home folder is in scope: reading and writing there works.
    read_back = invoke(page, "plugin:fs|read_text_file", {"path": str(inside)})
    assert read_back == "inside the home folder"
    written = home / "written.txt"
    invoke(page, "plugin:fs|write_text_file", {"path": str(written), "contents": "from page"})
    assert written.read_text() == "from page"

    # A way out through ".." or through a link in scope is judged by where it leads.
    escapes = [f"{home}/../../../../etc/passwd", str(home / "passwd-link")]
    for path in escapes:
        with pytest.raises(CommandFailed) as refused:
            invoke(page, "plugin:fs|read_text_file", {"path": path})
        assert str(refused.value) == f"Path is outside the allowed folders: {path}"


# A restored backup, a merged list or a hand edit can name any folder as a record's download
# folder; each list holds one record with a folder of the user's and one naming the whole disk.
SAVED_FOLDER_RECORDS = {
    "downloads.json": lambda n, folder: {
        "id": f"0f8fad5b-d9cb-469f-a165-70867728950{n}",
        "url": f"https://media.example/watch?v=saved{n}",
        "title": f"Saved job {n}",
        "status": "Done",
        "statusDetail": "Completed",
        "progress": 100,
        "presetId": "best-video",
        "createdAt": 1_700_000_000_000,
        "statusChangedAt": 1_700_000_000_000,
        "queueOrder": 1_700_000_000_000 + n,
        "subtitleStatus": "idle",
        "fallbackUsed": False,
        "resumeBehavior": "continue",
        "overrides": {"downloadDir": folder},
    },
    "history.json": lambda n, folder: {
        "id": f"7c9e6679-7425-40de-944b-e07fc1f90ae{n}",
        "url": f"https://media.example/watch?v=h{n}",
        "title": f"Saved history {n}",
        "downloadedAt": 1_700_000_000_000 - n,
        "domain": "media.example",
        "status": "completed",
        "overrides": {"downloadDir": folder},
    },
}


@pytest.mark.parametrize("state_file", sorted(SAVED_FOLDER_RECORDS))
def test_a_state_file_naming_the_whole_disk_does_not_open_it_to_the_page(session, state_file):
    saved = session.root / "saved"
    outside = session.root / "outside"
    saved.mkdir()
    outside.mkdir()
    record = SAVED_FOLDER_RECORDS[state_file]
    (state_dir(session) / state_file).write_text(
        json.dumps([record(1, str(saved)), record(2, "/")]), encoding="utf-8"
    )
    page = session.launch()
    wait_for_text(page, "Quorvex")

    # The list was read: the folder of the user's it names is open to the page.
    kept_before = saved / "old clip.mp4"
    kept_before.write_bytes(b"saved")
    invoke(page, "delete_file", {"path": str(kept_before)})
    assert not kept_before.exists()

    # "/" is not: a file outside the home and every folder the user gave stays.
    victim = outside / "user file.txt"
    victim.write_bytes(b"the user's")
    with pytest.raises(CommandFailed) as refused:
        invoke(page, "delete_file", {"path": str(victim)})
    assert str(refused.value) == f"Path is outside the allowed folders: {victim}"
    assert victim.read_bytes() == b"the user's"
