"""Hostile and long requests through the real window's page relay: JSON nested far too deep and a
read of a FIFO are refused with clear texts, and the host keeps answering; long contents arrive
whole, from our page only, and cost the host their size once."""

import json
import os
from pathlib import Path

from harness import invoke, wait_for_text

# Sends a request text built in the page (the page's own JSON.stringify would give up on such
# nesting first) and answers the reply envelope.
_RAW_REQUEST = """
const [kind, depth, done] = arguments;
const id = 1e9 + Math.floor(Math.random() * 1e9);
const nested = kind === "arrays"
  ? "[".repeat(depth) + "]".repeat(depth)
  : '{"a":'.repeat(depth) + "1" + "}".repeat(depth);
window.addEventListener("quorvex:reply", function onReply(event) {
  const message = JSON.parse(event.detail);
  if (message.id !== id) return;
  window.removeEventListener("quorvex:reply", onReply);
  done(message.reply);
});
const detail = '{"id":' + id + ',"cmd":"write_text_file","args":{"path":"/tmp/x","contents":' +
  nested + "}}";
window.dispatchEvent(new CustomEvent("quorvex:request", { detail }));
"""


def test_deep_requests_and_a_fifo_are_refused_and_the_host_goes_on(session):
    page = session.launch()
    wait_for_text(page, "Downloads")
    pid = session.app_pid()

    for kind, depth in (("objects", 200_000), ("arrays", 1_000_000)):
        reply = page.execute_async_script(_RAW_REQUEST, kind, depth)
        assert reply == {"ok": False, "error": "Request nests deeper than 128 levels"}, kind

    fifo = session.root / "state.fifo"
    os.mkfifo(fifo)
    reply = page.execute_async_script(
        """
        const [path, done] = arguments;
        const id = 2e9;
        window.addEventListener("quorvex:reply", (event) => {
          const message = JSON.parse(event.detail);
          if (message.id === id) done(message.reply);
        });
        window.dispatchEvent(new CustomEvent("quorvex:request", {
          detail: JSON.stringify({ id, cmd: "read_text_file", args: { path } }),
        }));
        """,
        str(fifo),
    )
    assert reply == {"ok": False, "error": f"Failed to read file: {fifo} is not a regular file"}

    assert invoke(page, "startup_timings")["setupCompleteMs"] >= 0
    assert session.app_pid() == pid


# A request whose long argument follows its JSON line, as the page sends a state file's contents.
_LONG_REQUEST = """
const [path, done] = arguments;
const id = 3e9;
const contents = '[\\n  "caf\\u00e9 \\ud83c\\udfb5"' + ",\\n  0".repeat(100000) + "\\n]";
window.addEventListener("quorvex:reply", (event) => {
  const message = JSON.parse(event.detail);
  if (message.id === id) done([message.reply, contents]);
});
const head = JSON.stringify({ id, cmd: "write_text_file", args: { path }, body: "contents" });
window.dispatchEvent(new CustomEvent("quorvex:request", { detail: head + "\\n" + contents }));
"""

# The same request posted straight to the bridge address with a content type any page may send
# without asking first.
_PLAIN_POST = """
const [path, done] = arguments;
const head = JSON.stringify({ id: 4, cmd: "write_text_file", args: { path }, body: "contents" });
fetch("app://localhost/bridge", {
  method: "POST", headers: { "Content-Type": "text/plain" }, body: head + "\\n" + "written",
}).then((response) => response.text()).then((text) => done(text), (error) => done(String(error)));
"""


def test_long_contents_arrive_whole_and_only_the_relay_may_post_them(session):
    page = session.launch()
    wait_for_text(page, "Downloads")
    target = session.root / "state" / "long.json"

    reply, contents = page.execute_async_script(_LONG_REQUEST, str(target))
    assert reply == {"ok": True, "value": None}
    assert target.read_text(encoding="utf-8") == contents

    refused = session.root / "state" / "refused.json"
    answer = page.execute_async_script(_PLAIN_POST, str(refused))
    assert "ok" not in answer
    assert not refused.exists()


# A long argument far past the bridge address's limit, sent as the page sends a state file.
_HUGE_REQUEST = """
const [size, done] = arguments;
const id = 5e9;
window.addEventListener("quorvex:reply", (event) => {
  const message = JSON.parse(event.detail);
  if (message.id === id) done(message.reply);
});
const head = JSON.stringify({
  id, cmd: "write_text_file", args: { path: "/tmp/x" }, body: "contents",
});
const detail = head + "\\n" + "x".repeat(size);
window.dispatchEvent(new CustomEvent("quorvex:request", { detail }));
"""

# The same posted by the page itself, straight to the bridge address, declaring its length.
_HUGE_POST = """
const [size, done] = arguments;
const head = JSON.stringify({
  id: 6, cmd: "write_text_file", args: { path: "/tmp/x" }, body: "contents",
});
fetch("app://localhost/bridge", {
  method: "POST",
  headers: {
    "Content-Type": "application/x-quorvex-request",
    "X-Quorvex-Length": String(head.length + 1 + size),
  },
  body: head + "\\n" + "x".repeat(size),
}).then((response) => response.text()).then((text) => done(text), (error) => done(String(error)));
"""

SIZE = 300_000_000
REFUSAL = "Request is larger than 257 MiB"


def peak_memory_mib(pid: int) -> float:
    """The process's peak resident memory so far (VmHWM), in MiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError(f"no VmHWM for {pid}")


def test_a_request_past_the_limit_is_refused_before_it_is_read(session):
    page = session.launch()
    wait_for_text(page, "Downloads")
    pid = session.app_pid()
    page.set_script_timeout(120)

    # Through the relay the body never reaches the host.
    before = peak_memory_mib(pid)
    assert page.execute_async_script(_HUGE_REQUEST, SIZE) == {"ok": False, "error": REFUSAL}
    relayed = peak_memory_mib(pid)
    # Posted straight to the address, the web view hands the host its copy of the body, but the
    # host reads none of it.
    assert json.loads(page.execute_async_script(_HUGE_POST, SIZE)) == {
        "ok": False,
        "error": REFUSAL,
    }
    posted = peak_memory_mib(pid)
    print(f"peak resident memory of the host for a {SIZE // 1_000_000} MB request: {before:.0f} "
          f"MiB before, {relayed:.0f} MiB after the relay's, {posted:.0f} MiB after a direct post")
    assert relayed - before < 64
    assert invoke(page, "startup_timings")["setupCompleteMs"] >= 0


# A state file's save as the page sends one: a versioned write whose contents follow the request's
# line through the relay.
_LARGE_WRITE = """
const [path, size, done] = arguments;
const id = 7e9;
window.addEventListener("quorvex:reply", (event) => {
  const message = JSON.parse(event.detail);
  if (message.id === id) done(message.reply);
});
const head = JSON.stringify({
  id, cmd: "write_text_file", args: { path, version: "v1" }, body: "contents",
});
window.dispatchEvent(new CustomEvent("quorvex:request", { detail: head + "\\n" + "x".repeat(size) }));
"""

WRITE_SIZE = 100_000_000


def resident_memory_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise AssertionError(f"no VmRSS for {pid}")


def test_a_long_write_costs_the_host_its_size_once(session):
    page = session.launch()
    wait_for_text(page, "Downloads")
    pid = session.app_pid()
    page.set_script_timeout(240)
    target = session.root / "state" / "history.json"

    # Writing 5 resets the peak to the present resident size.
    Path(f"/proc/{pid}/clear_refs").write_text("5")
    before = resident_memory_mib(pid)
    assert page.execute_async_script(_LARGE_WRITE, str(target), WRITE_SIZE) == {
        "ok": True,
        "value": None,
    }
    growth = peak_memory_mib(pid) - before
    size = WRITE_SIZE / (1 << 20)
    print(f"a write of {size:.0f} MiB raised the host's peak resident memory by {growth:.0f} MiB")
    assert target.stat().st_size == WRITE_SIZE
    assert growth <= 1.5 * size + 32
