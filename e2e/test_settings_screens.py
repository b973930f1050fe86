"""The Settings, Presets and Logs screens in the real window: a changed setting is saved and
still applied after a restart; a presets file whose options would run commands is named before
anything is imported, and imported without them unless the user keeps them; the support ZIP is
saved through the file dialog and read back, and neither it nor the Logs screen shows a password
an earlier version's log kept; the support info reaches the X clipboard from every
place that offers to copy it; the speed limit keeps what is typed and stores at most 1024 GB/s; the
preset editor opens on its name, saves on Enter and cancels on Escape; a preset's arguments come
back from the editor, Export and Import as typed, a line break and empty values too, and an option
left without its value is named before it is saved. Screenshots of every
Settings section and of the two other screens go to build/test-results/screens/."""

from __future__ import annotations

import json
import subprocess
import time
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (
    Session,
    read_json,
    read_log,
    resize,
    restart,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

SECTIONS = ("appearance", "storage", "behavior", "engine", "ai", "performance", "about")


def open_screen(page, label: str, line: str) -> None:
    wait_for_text(page, "Downloads", timeout=30)
    page.find_element(By.CSS_SELECTOR, f"nav[aria-label='Main'] button[aria-label='{label}']").click()
    wait_for_text(page, line, timeout=30)


def open_settings(page) -> None:
    open_screen(page, "Settings", "Configure Quorvex behavior and appearance.")


def theme_choice(page, name: str):
    choices = page.find_elements(By.CSS_SELECTOR, "[role=radiogroup][aria-label='Theme'] [role=radio]")
    return next(choice for choice in choices if choice.text.strip() == name)


def root_classes(page) -> list[str]:
    return page.execute_script("return [...document.documentElement.classList];")


def test_a_changed_setting_is_saved_and_still_applied_after_a_restart(session):
    state = state_dir(session)
    page = session.launch()
    open_settings(page)
    wait_for_deferred_load(page)

    theme_choice(page, "Dark").click()
    # The preview shows at once, before anything is committed.
    assert "dark" in root_classes(page)
    # Keyboard only: the slider takes the arrow keys.
    page.find_element(By.CSS_SELECTOR, "input[aria-label='Max Concurrent Downloads']").send_keys(
        Keys.ARROW_RIGHT
    )
    saved = wait_until(
        lambda: (s := read_json(state / "settings.json"))
        and s.get("theme") == "dark"
        and s.get("maxConcurrency") == 3
        and s,
        10,
        "settings.json to hold the changes",
    )
    assert saved["accentColor"] == "default"

    for section in SECTIONS:
        page.execute_script(
            "document.getElementById(arguments[0]).scrollIntoView({block: 'start'});", section
        )
        session.screenshots_in_both_themes(page, f"settings-{section}")

    page = restart(session, page)
    wait_until(lambda: "dark" in root_classes(page), 30, "the saved theme to apply at start")
    open_settings(page)
    assert theme_choice(page, "Dark").get_attribute("aria-checked") == "true"
    slider = page.find_element(By.CSS_SELECTOR, "input[aria-label='Max Concurrent Downloads']")
    assert slider.get_attribute("value") == "3"


# Turns a switch, so that the unsaved-changes bar slides in from below the screen's edge, and picks a
# section chip two frames later; answers whether the bar was there by then, and every shift of the
# screen's header seen while the scrolling and the slide run.
_SLIDE_AND_SCROLL = """
const frame = () => new Promise((done) => requestAnimationFrame(done));
const header = document.querySelector("main header");
const top = header.getBoundingClientRect().top;
document.querySelector("main [role=switch][aria-label='Auto-Copy File']").click();
await frame();
await frame();
const chips = [...document.querySelectorAll("main nav[aria-label='Settings sections'] button")];
chips.find((chip) => chip.offsetParent !== null && chip.textContent.trim() === "Engine").click();
const sliding = document.querySelector("main [role=region][aria-label='Unsaved changes']") !== null;
const seen = [];
for (let count = 0; count < 60; count += 1) {
  await frame();
  const now = header.getBoundingClientRect().top;
  if (now !== top) seen.push(now - top);
}
return [sliding, seen];
"""


def test_the_settings_screen_stays_under_its_header_while_the_changes_bar_slides_in(session):
    page = session.launch()
    resize(page, 660, 540)
    open_settings(page)
    wait_for_deferred_load(page)
    assert page.execute_script(_SLIDE_AND_SCROLL) == [True, []]


def test_a_presets_file_that_runs_commands_is_named_and_imported_without_them(session):
    shared = session.home / "shared-presets.json"
    shared.write_text(
        json.dumps(
            [
                {"name": "Plain audio", "args": ["-x", "--audio-format", "mp3"]},
                {"name": "Helpful", "args": ["-f", "best", "", "--exec", "rm -rf ~"]},
                {
                    "name": "Batch",
                    "args": ["--batch-file", "/tmp/links.txt"],
                    "filenameTemplate": "../.config/autostart/%(ext)s/../evil.desktop",
                },
            ]
        ),
        encoding="utf-8",
    )
    state = state_dir(session)
    page = session.launch()
    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    wait_for_deferred_load(page)
    session.screenshots_in_both_themes(page, "presets")

    def import_file() -> str:
        page.find_element(By.XPATH, "//button[normalize-space()='Import']").click()
        session.answer_file_dialog(shared, "Open File")
        return wait_for_text(page, "Import presets that can run programs?")

    def stored_presets(count: int) -> list:
        return wait_until(
            lambda: (presets := read_json(state / "presets.json")) and len(presets) == count and presets,
            10,
            f"presets.json to hold {count} presets",
        )

    text = import_file()
    named = ("Helpful", "--exec 'rm -rf ~'", "Batch", "--batch-file /tmp/links.txt", "../.config/autostart")
    for part in named:
        assert part in text
    session.screenshots_in_both_themes(page, "presets-import-warning")
    page.find_element(By.XPATH, "//div[@role='dialog']//button[normalize-space()='Cancel']").click()
    wait_until(
        lambda: page.find_elements(By.XPATH, "//button[normalize-space()='Import']"),
        10,
        "the import to end",
    )
    assert "Plain audio" not in page.execute_script("return document.body.innerText;")

    # Enter takes the default: the presets come in without the named parts.
    import_file()
    page.switch_to.active_element.send_keys(Keys.ENTER)
    stored = stored_presets(3)
    assert [p["name"] for p in stored] == ["Plain audio", "Helpful", "Batch"]
    assert [p["args"] for p in stored] == [["-x", "--audio-format", "mp3"], ["-f", "best"], []]
    assert "filenameTemplate" not in stored[2]
    assert all(p["isBuiltIn"] is False for p in stored)

    import_file()
    page.find_element(By.XPATH, "//button[normalize-space()='Keep them']").click()
    stored = stored_presets(6)
    # Every argument as the file had it, the empty piece too: the run, not the import, refuses it.
    assert stored[4]["args"] == ["-f", "best", "", "--exec", "rm -rf ~"]
    page.find_element(By.XPATH, "//button[@role='tab'][normalize-space()='My Presets']").click()
    wait_for_text(page, "Can run programs or write anywhere")
    session.screenshots_in_both_themes(page, "presets-marked")


# User presets whose arguments carry a secret in a form yt-dlp or a program it hands on to reads:
# an alias (defined in one preset, used in another), an extractor, a header, a downloader, a
# post-processor or a command it runs (a shell's line among them), a link or a proxy that signs
# in, a value an earlier editor split at its blanks; every secret holds "hunter", which nothing
# else in them does.
SECRET_PRESETS = [
    ("Alias", ["--alias", "signin", "--password hunter1", "--signin"]),
    (
        "Extractor and a key",
        ["--extractor-args", "generic:password=hunter2", "--add-header", "Ocp-Apim-Subscription-Key: hunter19"],
    ),
    ("Downloader", ["--downloader-args", "aria2c:--http-passwd=hunter3 -x 4"]),
    ("External downloader", ["--external-downloader-args", "aria2c:--http-user=me --http-passwd hunter4"]),
    ("Header to ffmpeg", ["--downloader-args", "ffmpeg_i:-headers 'Authorization: Bearer hunter5'"]),
    ("Cookie to a post-processor", ["--postprocessor-args", "ffmpeg:-headers 'Cookie: id=hunter6' -y"]),
    ("Alias of another preset", ["--signin", "hunter7"]),
    (
        "Links that sign in",
        [
            "--proxy",
            "http://me@mail.test:hunter8@proxy.test:3128",
            "https://me:it'shunter9@site.test/v",
            "https://me:p@sshunter10@site.test/v",
        ],
    ),
    (
        "Proxies with # ? / or no scheme",
        [
            "--proxy",
            "me:hunter11@proxy.test:3128",
            "--geo-verification-proxy=me:p?w/hunter12@proxy.test:3128",
            "--cn-verification-proxy",
            "socks5://me:pw#hunter16@proxy.test:1080",
        ],
    ),
    (
        "curl",
        [
            "--downloader",
            "curl",
            "--external-downloader-args",
            "curl:-ume:hunter13 -U pme:hunter14 -b sid=hunter15 --cert c.pem:hunter17 --proxy-cert p.pem:hunter18",
            "--downloader-args",
            "httpie:-a me:hunter20",
            "--exec",
            "curl -u me:hunter21 https://hook.test/done",
        ],
    ),
    (
        "Commands through a shell",
        [
            "--exec",
            "sh -c 'curl -u me:hunter32 https://hook.test/x && echo ok'",
            "--use-postprocessor",
            "Exec:exec_cmd=bash -c 'wget --password=hunter33 y';when=after_move",
        ],
    ),
    ("Split by an earlier editor", ["--video-password", '"correct', 'hunter34"']),
]


def write_user_presets(state, presets: list[tuple[str, list[str]]]) -> None:
    """Stores presets of these names and arguments as the user's own."""
    (state / "presets.json").write_text(
        json.dumps(
            [
                {"id": f"p{i}", "name": name, "description": "", "isBuiltIn": False, "args": args}
                for i, (name, args) in enumerate(presets)
            ]
        ),
        encoding="utf-8",
    )


def test_the_support_zip_is_saved_redacted_and_reads_back(session):
    home = str(session.home)
    state = state_dir(session)
    # A file that is no text at all is moved aside at start; the Logs screen tells the user.
    (state / "history.json").write_bytes(b"\xff\xfe[not utf-8]")
    write_user_presets(state, SECRET_PRESETS)
    # The presets' command lines as the log writes them, and a request with a user and password.
    earlier_commands = [
        {
            "id": f"c{i}",
            "timestamp": "2026-03-29T10:00:03.000Z",
            "level": "info",
            "message": "Executing Command:\n/usr/bin/yt-dlp "
            + " ".join(f'"{arg}"' if " " in arg else arg for arg in args)
            + " https://example.com/v",
        }
        for i, (_, args) in enumerate(SECRET_PRESETS)
    ]
    signed_request = {
        "id": "4",
        "timestamp": "2026-03-29T10:00:04.000Z",
        "level": "info",
        "message": "GET https://user:pw@example.com:8443/path?token=tok123",
    }
    # yt-dlp's debug lines that repeat a proxy given without a scheme, curl's command line and
    # ffmpeg's, whose headers stand one a line, and its echo of its arguments with curl as the
    # downloader.
    debug_lines = {
        "id": "5",
        "timestamp": "2026-03-29T10:00:05.000Z",
        "level": "info",
        "message": "STDERR: [debug] Proxy map: {'http': 'me:pw#hunter25@proxy.test:3128'}\n"
        "[debug] curl command line: curl --location -ume:hunter26 -- https://example.com/v\n"
        "[debug] ffmpeg command line: ffmpeg -headers 'User-Agent: UA\n"
        "Ocp-Apim-Subscription-Key:  hunter31\n"
        "' -i https://example.com/v",
    }
    # A request --print-traffic prints, every header on its line, and lines that only look like
    # a header: a line of a description, a header's name inside a title.
    traffic = {
        "id": "7",
        "timestamp": "2026-03-29T10:00:07.000Z",
        "level": "info",
        "message": "send: b'GET /v HTTP/1.1\\r\\nHost: example.com\\r\\nX-Api-Key:  hunter35\\r\\n"
        "Token: hunter36\\r\\n\\r\\n'",
    }
    look_alikes = {
        "id": "8",
        "timestamp": "2026-03-29T10:00:08.000Z",
        "level": "info",
        "message": "Key: C minor\n[download] Destination: Grandma's cookie: recipe.mp4",
    }
    curl_echo = {
        "id": "6",
        "timestamp": "2026-03-29T10:00:06.000Z",
        "level": "error",
        "message": "STDERR: [debug] Command-line config: ['-v', '--downloader', 'curl', "
        "'--external-downloader-args', 'curl:-u me:hunter27', '--passw', 'hunter28', '-2', 'hunter29', "
        "'--downloader-args', 'aria2c:--http-passwd=hunter30', 'https://example.com/v']",
    }
    (state / "logs.json").write_text(
        json.dumps(
            [
                {
                    "id": "1",
                    "timestamp": "2026-03-29T10:00:00.000Z",
                    "level": "info",
                    "message": f"Saved {home}/Videos/talk.mp4 from https://www.example.com/watch?v=secret",
                },
                # Lines an earlier version kept: a password in clusters of short options, and
                # yt-dlp's own debug line repeating it.
                {
                    "id": "2",
                    "timestamp": "2026-03-29T10:00:01.000Z",
                    "level": "info",
                    "message": "Executing Command:\n/usr/bin/yt-dlp -vphunter2 -ixp hunter3 https://example.com/v",
                },
                {
                    "id": "3",
                    "timestamp": "2026-03-29T10:00:02.000Z",
                    "level": "error",
                    "message": "STDERR: [debug] Command-line config: ['-vp', 'hunter4', "
                    "'--client-certificate-password', 'hunter5']",
                },
                *earlier_commands,
                signed_request,
                debug_lines,
                curl_echo,
                traffic,
                look_alikes,
            ]
        ),
        encoding="utf-8",
    )
    page = session.launch()
    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    wait_for_deferred_load(page)
    page.find_element(By.XPATH, "//button[@role='tab'][normalize-space()='My Presets']").click()
    # The grid draws the rows in view, and a note standing below the screen makes the view
    # shorter: every card comes into it as the grid is scrolled through, a view at a time.
    wait_for_text(page, SECRET_PRESETS[0][0])
    grid = page.find_element(By.CSS_SELECTOR, f"[aria-label='{SECRET_PRESETS[0][0]}']")
    grid = page.execute_script(
        "return arguments[0].closest('.overflow-y-auto, .overflow-y-scroll');", grid
    )
    seen: set[str] = set()
    redacted: set[str] = set()
    names = {name for name, _ in SECRET_PRESETS}
    for _ in range(40):
        shown = page.execute_script(
            "return [...arguments[0].querySelectorAll('[aria-label]')]"
            ".map((e) => [e.getAttribute('aria-label'), e.textContent.includes('(REDACTED)')]);",
            grid,
        )
        seen.update(name for name, _ in shown)
        redacted.update(name for name, hidden in shown if hidden)
        assert "hunter" not in page.page_source
        if names <= seen:
            break
        page.execute_script("arguments[0].scrollTop += arguments[0].clientHeight / 2;", grid)
        time.sleep(0.2)
    assert names <= seen, sorted(names - seen)
    assert len(redacted & names) >= len(SECRET_PRESETS) - 2, sorted(names - redacted)
    open_screen(page, "Logs", "Download output and error details.")
    wait_for_text(page, "Could not read history.json; its content was kept as")
    # The list draws only the lines near those in view: a filter brings each kind of seeded line
    # into it. The link after an alias's hidden value, and the proxies' addresses, stay.
    search = page.find_element(By.CSS_SELECTOR, "input[aria-label='Filter logs']")
    for term, lines in (
        ("talk.mp4", ["Videos/talk.mp4"]),
        (
            "Executing",
            [
                "-vp(REDACTED) -ixp (REDACTED)",
                "--signin (REDACTED) https://example.com/v",
                "--proxy (REDACTED)@proxy.test:3128",
            ],
        ),
        (
            "[debug]",
            [
                "Proxy map: {'http': '(REDACTED)@proxy.test:3128'}",
                "curl --location -u(REDACTED) --",
                "'curl:-u (REDACTED)', '--passw', (REDACTED), '-2', (REDACTED)",
            ],
        ),
        ("send:", ["(REDACTED)\\r\\nToken: (REDACTED)\\r\\n"]),
        ("minor", ["Key: C minor", "Grandma's cookie: recipe.mp4"]),
    ):
        search.send_keys(Keys.ESCAPE, term)
        wait_for_text(page, *lines)
        assert "hunter" not in page.page_source
    search.send_keys(Keys.ESCAPE)
    wait_for_text(page, "Showing all logs")
    session.screenshots_in_both_themes(page, "logs")

    target = session.home / "report.zip"
    page.find_element(By.XPATH, "//button[normalize-space()='Save support ZIP']").click()
    session.answer_file_dialog(target, "Save File")
    wait_for_text(page, "Saved support ZIP")

    with zipfile.ZipFile(target) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        assert names[0] == "Quorvex-diagnostics/manifest.json"
        assert names[-1] == "Quorvex-diagnostics/logs.txt" and len(names) == 11
        manifest = json.loads(archive.read(names[0]))
        assert manifest["files"] == names and manifest["schemaVersion"] == 1
        assert manifest["redaction"] == {"redactPaths": True, "redactUrls": True}
        logs = archive.read("Quorvex-diagnostics/logs.txt").decode("utf-8")
        presets = archive.read("Quorvex-diagnostics/presets.json").decode("utf-8")
    assert "hunter" not in logs and "-vp(REDACTED)" in logs
    assert "--signin (REDACTED) example.com/v" in logs
    assert "sh -c 'curl -u (REDACTED) hook.test/x && echo ok'" in logs
    assert "[INFO] Key: C minor\n[download] Destination: Grandma's cookie: recipe.mp4" in logs
    assert "hunter" not in presets and "Cookie to a post-processor" in presets
    saved_line = next(line for line in logs.splitlines() if "talk.mp4" in line)
    assert home not in saved_line and "secret" not in saved_line
    assert "example.com/watch" in saved_line
    # A link is shortened whole, its user and password no exception.
    request = next(line for line in logs.splitlines() if "GET " in line)
    assert request.endswith("[INFO] GET example.com/path")
    # The log the app keeps on disk holds them no more than the ZIP.
    stored = wait_until(
        lambda: (text := json.dumps(read_log(state) or [])) and "history.json" in text and text,
        10,
        "logs.json to be written again",
    )
    assert "hunter" not in stored and "Executing Command" in stored


# Presets whose commands the app cannot read as arguments (code in other languages, a shell's
# forms it has no reading for) or whose programs sign in by rules of their own; each secret
# holds "hunter", which nothing else in them does.
UNREAD_PRESETS = [
    (
        "Inline code",
        [
            "--exec",
            "python3 -c \"import os; os.system('curl -sS -u me:hunter41 https://hook.test/x')\"",
            "--exec",
            "perl -e 'system(\"curl\",\"-u\",\"me:hunter42\",\"https://hook.test/x\")'",
            "--exec",
            "node -e \"fetch('https://hook.test/x',{headers:{Authorization:'Bearer hunter43'}})\"",
        ],
    ),
    (
        "Shell forms",
        [
            "--exec",
            "eval 'curl -sS -u me:hunter44 https://hook.test/x'",
            "--exec",
            "sh -c 'curl -sS -u \"me:$1\" https://hook.test/x' sh hunter45",
            "--exec",
            "ssh backup.test 'curl -sS -u me:hunter46 https://hook.test/x'",
        ],
    ),
    (
        "Own rules",
        [
            "--exec",
            "sshpass -p hunter47 scp {} b.test:/m/; smbclient //n.test/m -U me%hunter48",
            "--use-postprocessor",
            "Exec:exec=curl -sS -d '{\"password\":\"hunter49\"}' https://hook.test/x",
        ],
    ),
]


def test_commands_the_app_cannot_read_show_no_sign_in_value_anywhere(session):
    state = state_dir(session)
    write_user_presets(state, UNREAD_PRESETS)
    # The commands as yt-dlp ran them, each after a download.
    ran = [
        {
            "id": f"x{i}{j}",
            "timestamp": "2026-03-29T10:00:00.000Z",
            "level": "info",
            "message": f"[Exec] Executing command: {command} '/tmp/a b.mp4'",
        }
        for i, (_, args) in enumerate(UNREAD_PRESETS)
        for j, command in enumerate(args[1::2])
    ]
    (state / "logs.json").write_text(json.dumps(ran), encoding="utf-8")
    page = session.launch()
    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    wait_for_deferred_load(page)
    page.find_element(By.XPATH, "//button[@role='tab'][normalize-space()='My Presets']").click()
    wait_for_text(page, *(name for name, _ in UNREAD_PRESETS))
    assert "hunter" not in page.page_source

    page.find_element(By.XPATH, "//button[normalize-space()='Export']").click()
    warning = wait_for_text(page, "Export sign-in values?")
    for name, _ in UNREAD_PRESETS:
        assert name in warning
    assert "hunter" not in page.page_source
    page.find_element(By.XPATH, "//div[@role='dialog']//button[normalize-space()='Cancel']").click()

    open_screen(page, "Logs", "Download output and error details.")
    wait_for_text(page, "Executing command: eval 'curl -sS -u (REDACTED)")
    assert "hunter" not in page.page_source
    target = session.home / "report.zip"
    page.find_element(By.XPATH, "//button[normalize-space()='Save support ZIP']").click()
    session.answer_file_dialog(target, "Save File")
    wait_for_text(page, "Saved support ZIP")
    with zipfile.ZipFile(target) as archive:
        logs = archive.read("Quorvex-diagnostics/logs.txt").decode("utf-8")
        presets = archive.read("Quorvex-diagnostics/presets.json").decode("utf-8")
    assert "hunter" not in logs and "Executing command: sshpass -p (REDACTED)" in logs
    assert "hunter" not in presets and "Own rules" in presets


def clipboard_text(session: Session) -> str:
    return subprocess.run(
        ["xclip", "-selection", "clipboard", "-o"],
        env=session.env,
        capture_output=True,
        text=True,
        timeout=10,
    ).stdout


def put_on_clipboard(session: Session, text: str) -> None:
    # xclip stays in the background to serve the selection until the app takes it.
    subprocess.run(
        ["xclip", "-selection", "clipboard", "-i"],
        input=text.encode(),
        env=session.env,
        check=True,
        timeout=10,
    )
    wait_until(lambda: clipboard_text(session) == text, 10, "the marker on the clipboard")


def test_support_info_is_copied_from_logs_performance_and_about(session):
    page = session.launch()
    places = [
        (
            "Logs",
            "Download output and error details.",
            "//button[normalize-space()='Copy support info']",
        ),
        (
            "Settings",
            "Configure Quorvex behavior and appearance.",
            "//section[@id='performance']//button[normalize-space()='Copy support info']",
        ),
        (
            "Settings",
            "Configure Quorvex behavior and appearance.",
            "//section[@id='about']//button[starts-with(normalize-space(), 'Copy support info')]",
        ),
    ]
    for number, (screen, line, button) in enumerate(places):
        open_screen(page, screen, line)
        marker = f"not copied yet {number}"
        put_on_clipboard(session, marker)
        element = page.find_element(By.XPATH, button)
        page.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
        element.click()
        copied = wait_until(
            lambda: (text := clipboard_text(session)) != marker and text,
            10,
            f"the support info from {button}",
        )
        assert copied.startswith("Quorvex support info\nVersion: "), copied[:200]
        assert "\nOS: Linux " in copied and "\nTools:\n" in copied
        wait_for_text(page, "Support info copied")
        assert "Could not copy support info" not in page.execute_script(
            "return document.body.innerText;"
        )


def focused_label(page) -> str:
    return page.execute_script(
        "const e = document.activeElement;"
        "return e ? (e.getAttribute('aria-label') || e.id || e.textContent.trim()) : '';"
    )


def test_the_preset_editor_opens_on_its_name_saves_on_enter_and_cancels_on_escape(session):
    state = state_dir(session)
    page = session.launch()
    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    wait_for_deferred_load(page)
    dialog = "//div[@role='dialog']"

    page.find_element(By.XPATH, "//button[normalize-space()='Create Preset']").click()
    wait_for_text(page, "New Preset")
    wait_until(lambda: focused_label(page) == "preset-name", 10, "the focus on the name")
    session.screenshots_in_both_themes(page, "preset-editor-new")
    page.switch_to.active_element.send_keys("Keyboard preset", Keys.TAB)
    assert focused_label(page) == "preset-description"
    page.switch_to.active_element.send_keys(Keys.TAB, Keys.TAB)
    assert focused_label(page) == "preset-args"
    # A value in quotes, as guides write it, is one argument.
    page.switch_to.active_element.send_keys(
        "-x --audio-format mp3 --add-header 'Authorization: Bearer t1'", Keys.ENTER
    )
    wait_for_text(page, "Preset created")
    wait_until(lambda: not page.find_elements(By.XPATH, dialog), 10, "the editor to close")
    stored = wait_until(
        lambda: (presets := read_json(state / "presets.json")) and presets,
        10,
        "presets.json to hold the new preset",
    )
    assert [(p["name"], p["args"]) for p in stored] == [
        ("Keyboard preset", ["-x", "--audio-format", "mp3", "--add-header", "Authorization: Bearer t1"])
    ]
    page.find_element(By.XPATH, "//button[@role='tab'][normalize-space()='My Presets']").click()
    wait_for_text(page, "yt-dlp -x --audio-format mp3 --add-header (REDACTED)")

    page.find_element(By.XPATH, "//button[normalize-space()='Create Preset']").click()
    wait_until(lambda: focused_label(page) == "preset-name", 10, "the focus on the name")
    page.switch_to.active_element.send_keys("Not wanted", Keys.ESCAPE)
    wait_until(lambda: not page.find_elements(By.XPATH, dialog), 10, "the editor to close")
    assert "Not wanted" not in page.execute_script("return document.body.innerText;")
    assert len(read_json(state / "presets.json")) == 1


def test_the_speed_limit_keeps_what_is_typed_and_stores_a_rate_yt_dlp_accepts(session):
    state = state_dir(session)
    page = session.launch()
    open_settings(page)
    wait_for_deferred_load(page)
    field = page.find_element(By.CSS_SELECTOR, "input[aria-label='Speed Limit']")
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", field)
    field.click()
    field.send_keys(Keys.BACKSPACE, "1e21")
    # Longer than the field's own redraw after a change, which used to rewrite "1e2" as "100".
    page.execute_script("return new Promise(r => setTimeout(r, 300));")
    assert field.get_attribute("value") == "1e21"
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("9" * 22, Keys.TAB)
    wait_until(
        lambda: (read_json(state / "settings.json") or {}).get("maxSpeed") == 1073741824,
        10,
        "settings.json to hold the highest limit",
    )
    # Once the field has lost the focus it shows the stored value, a render or two later.
    wait_until(lambda: field.get_attribute("value") == "1073741824", 10, "the field to show it")


def test_a_presets_arguments_come_back_as_typed_from_the_editor_export_and_import(session):
    state = state_dir(session)
    # A line break inside an argument, as a file the user imported earlier brought it.
    lines = ["--exec", "printf 'one\ntwo'"]
    (state / "presets.json").write_text(
        json.dumps([{"id": "lines", "name": "Two lines", "description": "", "isBuiltIn": False, "args": lines}]),
        encoding="utf-8",
    )
    page = session.launch()
    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    wait_for_deferred_load(page)
    dialog = "//div[@role='dialog']"

    def stored_args(count: int) -> list:
        presets = wait_until(
            lambda: (presets := read_json(state / "presets.json")) and len(presets) == count and presets,
            10,
            f"presets.json to hold {count} presets",
        )
        return [p["args"] for p in presets]

    def save_editor() -> None:
        page.find_element(By.XPATH, f"{dialog}//button[normalize-space()='Save Changes']").click()
        wait_until(lambda: not page.find_elements(By.XPATH, dialog), 10, "the editor to close")

    # The editor shows the line break, and an edit of the field keeps it.
    page.find_element(By.XPATH, "//button[@role='tab'][normalize-space()='My Presets']").click()
    wait_until(
        lambda: page.find_elements(By.XPATH, "//*[@aria-label='Two lines']//button[normalize-space()='Edit']"),
        10,
        "the card of the stored preset",
    )[0].click()
    field = wait_until(lambda: page.find_elements(By.ID, "preset-args"), 10, "the editor")[0]
    assert field.get_attribute("value") == "--exec $'printf \\'one\\ntwo\\''"
    field.send_keys(Keys.END, " -x", Keys.BACKSPACE, Keys.BACKSPACE, Keys.BACKSPACE)
    save_editor()
    wait_for_text(page, "Preset updated")
    assert stored_args(1) == [lines]

    # Empty and blank values typed as a shell takes them.
    page.find_element(By.XPATH, "//button[normalize-space()='Create Preset']").click()
    wait_until(lambda: focused_label(page) == "preset-name", 10, "the focus on the name")
    page.switch_to.active_element.send_keys("Blanks")
    field = page.find_element(By.ID, "preset-args")
    field.send_keys("--output-na-placeholder '' --replace-in-metadata title _ ' ' -f best")
    save_editor()
    blanks = ["--output-na-placeholder", "", "--replace-in-metadata", "title", "_", " ", "-f", "best"]
    assert stored_args(2) == [lines, blanks]

    exported = session.home / "mine.json"
    page.find_element(By.XPATH, "//button[normalize-space()='Export']").click()
    session.answer_file_dialog(exported, "Save File")
    wait_for_text(page, "Presets exported successfully")
    page.find_element(By.XPATH, "//button[normalize-space()='Import']").click()
    session.answer_file_dialog(exported, "Open File")
    wait_for_text(page, "Import presets that can run programs?")
    page.find_element(By.XPATH, "//button[normalize-space()='Keep them']").click()
    # Exported in display order ("Blanks" before "Two lines"), each argument as it was.
    assert stored_args(4) == [lines, blanks, blanks, lines]

    # An option left without its value is named, and nothing is saved with it.
    page.find_element(By.XPATH, "//button[normalize-space()='Create Preset']").click()
    wait_until(lambda: focused_label(page) == "preset-name", 10, "the focus on the name")
    field = page.find_element(By.ID, "preset-args")
    field.send_keys("-f best --sub-langs")
    wait_for_text(page, "\"--sub-langs\" lacks its value, so yt-dlp would take the app's own next option for it.")
    assert not page.find_element(By.XPATH, f"{dialog}//button[normalize-space()='Save Changes']").is_enabled()
    field.send_keys(Keys.ENTER)
    session.screenshots_in_both_themes(page, "preset-editor-lacking-value")
    page.find_element(By.XPATH, f"{dialog}//button[normalize-space()='Cancel']").click()
    wait_until(lambda: not page.find_elements(By.XPATH, dialog), 10, "the editor to close")
    assert len(stored_args(4)) == 4
