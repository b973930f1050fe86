"""A stand-in for the desktop's tray watcher, run on a test session's bus.

It owns org.kde.StatusNotifierWatcher, records every item that registers (one JSON line each, with
the item's icon as a tray host would read it: IconName, IconThemePath and the sizes of its
pixmaps), and says whether a tray host shows icons (IsStatusNotifierHostRegistered). A test starts
or ends the host by calling SetHost(b) on the same object (interface org.quorvex.TestTray), which
changes the property and emits StatusNotifierHostRegistered or ...Unregistered, as a real watcher
does when a panel's tray comes or goes. Asked to, it clicks each item (Activate) the moment it
registers, as a user quick on the icon that has just appeared would, and records when.

Run: /usr/bin/python3 tray_standin.py RECORD_FILE HOST [click] (HOST "1" or "0", with the
session's environment). `TrayStandIn` starts it inside a harness Session and drives it.
"""

from __future__ import annotations

import json
import subprocess
import sys
import time
from pathlib import Path

BUS_NAME = "org.kde.StatusNotifierWatcher"
OBJECT_PATH = "/StatusNotifierWatcher"

INTERFACES = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.quorvex.TestTray">
    <method name="SetHost"><arg type="b" direction="in"/></method>
  </interface>
</node>
"""


def serve(record: Path, host: bool, click: bool) -> None:
    from gi.repository import Gio, GLib

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    state = {"host": host, "items": []}

    def item_icon(connection, sender: str, path: str) -> dict:
        def read(name):
            try:
                reply = connection.call_sync(
                    sender, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                    GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None,
                )
                return reply.unpack()[0]
            except GLib.Error:
                return None

        pixmaps = read("IconPixmap") or []
        return {
            "icon-name": read("IconName"),
            "icon-theme-path": read("IconThemePath"),
            "pixmaps": [[width, height, len(data)] for width, height, data in pixmaps],
        }

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # An item names its bus name (its path is then the standard one) or its path.
            item_path = service if service.startswith("/") else "/StatusNotifierItem"
            bus_name = sender if service.startswith("/") else service
            invocation.return_value(None)
            state["items"].append(bus_name)
            clicked = None
            if click:
                clicked = time.time()
                connection.call(
                    bus_name, item_path, "org.kde.StatusNotifierItem", "Activate",
                    GLib.Variant("(ii)", (0, 0)), None, Gio.DBusCallFlags.NONE, 5000, None,
                    None, None,
                )
            entry = {"service": service, "sender": sender, "clicked-at": clicked,
                     **item_icon(connection, bus_name, item_path)}
            with record.open("a") as out:
                out.write(json.dumps(entry) + "\n")
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        elif method == "SetHost":
            (state["host"],) = params.unpack()
            invocation.return_value(None)
            signal = "StatusNotifierHostRegistered" if state["host"] else "StatusNotifierHostUnregistered"
            connection.emit_signal(None, OBJECT_PATH, BUS_NAME, signal, None)

    def on_property(connection, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", state["host"])
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", state["items"])
        return GLib.Variant("i", 0)

    def on_bus(connection, _name):
        for interface in node.interfaces:
            connection.register_object(OBJECT_PATH, interface, on_call, on_property, None)

    def on_name(_connection, _name):
        record.touch()

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    loop.run()


class TrayStandIn:
    """The watcher running in a harness Session; `items()` reads what registered with it."""

    def __init__(self, session, host: bool, click_on_register: bool = False) -> None:
        from harness import wait_until

        self._session = session
        self.record = session.root / "tray-items.jsonl"
        self.record.unlink(missing_ok=True)
        argv = ["/usr/bin/python3", str(Path(__file__).resolve()), str(self.record),
                "1" if host else "0"] + (["click"] if click_on_register else [])
        self.process = session._spawn("tray", argv)
        wait_until(self.record.exists, 10, "the tray stand-in to own its name")

    def items(self) -> list[dict]:
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def set_host(self, host: bool) -> None:
        subprocess.run(
            ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
             "--method", "org.quorvex.TestTray.SetHost", "true" if host else "false"],
            env=self._session.env, check=True, capture_output=True, timeout=10,
        )

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


if __name__ == "__main__":
    serve(Path(sys.argv[1]), sys.argv[2] == "1", sys.argv[3:] == ["click"])
