"""A small GTK window that offers one link for dragging, as a browser's address bar does: the
link as "text/uri-list" and as plain text. Run with the link as the only argument; the window sits
at the top left of the screen with the link as its label, and prints "ready" once shown."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URI_LIST, TEXT = 0, 1


def main() -> None:
    link = sys.argv[1]
    window = Gtk.Window(title="Drag source")
    window.set_default_size(300, 80)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label=link))
    window.add(box)
    targets = [
        Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST),
        Gtk.TargetEntry.new("text/plain", 0, TEXT),
    ]
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.LINK)

    def on_get(_widget, _context, data, info, _time):
        if info == URI_LIST:
            data.set_uris([link])
        else:
            data.set_text(link, -1)

    box.connect("drag-data-get", on_get)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
