"""A stand-in for the desktop's notification server, run on a test session's bus.

It owns org.freedesktop.Notifications, answers the calls a client makes, and appends every
Notify to a JSON-lines file. A test "clicks" a notification by calling Click(id, action) on the
same object (interface org.quorvex.TestNotifications), which emits ActionInvoked as a real server
does when the user activates it.

Run: /usr/bin/python3 notification_standin.py RECORD_FILE (with the session's environment).
`NotificationStandIn` starts it inside a harness Session and drives it.
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"

INTERFACES = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.quorvex.TestNotifications">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def serve(record: Path) -> None:
    from gi.repository import Gio, GLib

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    state = {"next_id": 0, "connection": None}

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "quorvex", "1", "1.2")))
        elif method == "Notify":
            app, _replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
            state["next_id"] += 1
            entry = {
                "id": state["next_id"],
                "app": app,
                "summary": summary,
                "body": body,
                "actions": actions,
                "desktop-entry": hints.get("desktop-entry"),
            }
            with record.open("a") as out:
                out.write(json.dumps(entry) + "\n")
            invocation.return_value(GLib.Variant("(u)", (state["next_id"],)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Click":
            notification, action = params.unpack()
            connection.emit_signal(
                None, OBJECT_PATH, BUS_NAME, "ActionInvoked",
                GLib.Variant("(us)", (notification, action)),
            )
            invocation.return_value(None)

    def on_bus(connection, _name):
        for interface in node.interfaces:
            connection.register_object(OBJECT_PATH, interface, on_call, None, None)

    def on_name(_connection, _name):
        record.touch()

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    loop.run()


class NotificationStandIn:
    """The server running in a harness Session; `notifications()` reads what it was sent."""

    def __init__(self, session) -> None:
        from harness import wait_until

        self._session = session
        self.record = session.root / "notifications.jsonl"
        session._spawn(
            "notifications", ["/usr/bin/python3", str(Path(__file__).resolve()), str(self.record)]
        )
        wait_until(self.record.exists, 10, "the notification stand-in to own its name")

    def notifications(self) -> list[dict]:
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def click(self, notification_id: int, action: str = "default") -> None:
        subprocess.run(
            ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
             "--method", "org.quorvex.TestNotifications.Click", str(notification_id), action],
            env=self._session.env, check=True, capture_output=True, timeout=10,
        )


if __name__ == "__main__":
    serve(Path(sys.argv[1]))
