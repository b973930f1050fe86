/*
 * Puts a ClipboardOffer on the GTK clipboard, reads the clipboard's text within a time budget, and
 * reports changes of owner. write_clipboard builds a target list from the offer's non-empty parts
 * and gives GTK a heap copy of the offer. provide answers each paste request from that copy, and
 * GTK's clear callback deletes it. read_clipboard_text asks for the text asynchronously, then
 * turns the default main context itself until the callback marks a shared PendingRead done or the
 * budget runs out. All three calls fail when there is no default display.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

namespace quorvex {

namespace {

constexpr const char* kNoDisplay = "The clipboard is unavailable: no display";

// These ids go in as each target's info number and come back to provide as `target`, which picks
// the format to send.
enum Target : guint { kText, kUriList, kGnomeFiles, kPng, kBmp };

// GTK calls this once per paste request; `data` is the ClipboardOffer copy registered by
// write_clipboard.
void provide(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer data) {
  const auto* offer = static_cast<const ClipboardOffer*>(data);
  auto set_bytes = [&](const std::string& bytes) {
    // Raw bytes in format 8, filed under whichever atom the requester asked for, so one helper
    // serves every non-text target.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
  };
  switch (target) {
    case kText:
      gtk_selection_data_set_text(selection, offer->text.data(),
                                  static_cast<gint>(offer->text.size()));
      break;
    case kUriList: {
      std::string list;
      // Each URI ends with CRLF, so URIs a and b give "a\r\nb\r\n".
      for (const std::string& uri : offer->file_uris) list += uri + "\r\n";
      set_bytes(list);
      break;
    }
    case kGnomeFiles: {
      // An operation word first, then one URI per line with no trailing break: "copy\na\nb".
      std::string list = "copy";
      for (const std::string& uri : offer->file_uris) list += "\n" + uri;
      set_bytes(list);
      break;
    }
    case kPng:
      set_bytes(offer->png);
      break;
    case kBmp:
      set_bytes(offer->bmp);
      break;
  }
}

// The state of one read, shared with GTK's callback, which may come after the read gave up.
struct PendingRead {
  bool done = false;
  std::string text;
};

}  // namespace

Result<std::string> read_clipboard_text(std::chrono::milliseconds budget) {
  if (!gdk_display_get_default()) return fail(kNoDisplay);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The callback gets its own heap-held shared_ptr and deletes it. PendingRead therefore stays
  // alive after a read that timed out, and a late callback still writes into live memory.
  auto* pending = new std::shared_ptr<PendingRead>(std::make_shared<PendingRead>());
  std::shared_ptr<PendingRead> read = *pending;
  // A stopped owner never answers and gtk_clipboard_wait_for_text would then block the window
  // for a minute; turn the main context ourselves and give up at the deadline instead.
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<PendingRead>*>(data);
        (*holder)->text = text ? text : "";
        (*holder)->done = true;
        delete holder;
      },
      pending);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (!read->done && std::chrono::steady_clock::now() < deadline) {
    // The iteration does not block; when nothing was dispatched, a 2 ms sleep keeps the loop from
    // spinning hot.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The callback's holder stays allocated until GTK calls it, even after this function has
  // returned.
  if (!read->done)
    return fail("Clipboard read failed: the program holding the clipboard did not answer within " +
                std::to_string(budget.count()) + " ms");
  return read->text;
}

// Each call connects one more handler. The heap-held function is deleted by the closure's destroy
// notify.
Status watch_clipboard_owner(std::function<void()> on_change) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(kNoDisplay);
  if (!gdk_display_supports_selection_notification(display))
    return fail("Clipboard changes are not reported on this display");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The clipboard object lives as long as the display, and so does the watcher.
  g_signal_connect_data(
      clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      new std::function<void()>(std::move(on_change)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_DEFAULT);
  return {};
}

Status write_clipboard(const ClipboardOffer& offer) {
  if (!gdk_display_get_default()) return fail(kNoDisplay);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  // GTK's helper adds several text atoms, and all of them map to kText.
  if (!offer.text.empty()) gtk_target_list_add_text_targets(targets, kText);
  if (!offer.file_uris.empty()) {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                        kGnomeFiles);
  }
  if (!offer.png.empty())
    gtk_target_list_add(targets, gdk_atom_intern_static_string("image/png"), 0, kPng);
  if (!offer.bmp.empty())
    gtk_target_list_add(targets, gdk_atom_intern_static_string("image/bmp"), 0, kBmp);
  int count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
  gtk_target_list_unref(targets);

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // From here on, GTK's clear callback owns this copy and deletes it when the clipboard's data is
  // replaced.
  auto* owned = new ClipboardOffer(offer);
  gboolean taken = gtk_clipboard_set_with_data(
      clipboard, table, count, provide,
      [](GtkClipboard*, gpointer data) { delete static_cast<ClipboardOffer*>(data); }, owned);
  // Lets a clipboard manager keep these targets after this process exits.
  if (taken) gtk_clipboard_set_can_store(clipboard, table, count);
  gtk_target_table_free(table, count);
  if (!taken) {
    delete owned;
    return fail("Failed to write any clipboard data");
  }
  return {};
}

}  // namespace quorvex
