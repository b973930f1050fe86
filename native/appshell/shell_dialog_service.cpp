// The dialog service: the desktop's file chooser to open or save, modal over the main window; a
// path the user picks widens the scopes, so the front end may then use it.

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

#include "appshell/shell_service_call.h"
#include "core/utf8.h"

namespace quorvex::shell_service {

namespace {

namespace fs = std::filesystem;

struct DialogRequest {
  Responder respond;
  ShellServices* services;
  bool directory;
  bool multiple;
};

json picked_path(ShellServices& services, const char* filename, bool directory) {
  std::string path = filename;
  if (auto canonical = canonical_path(path)) {
    std::error_code error;
    services.scopes().allow_picked(canonical.value(),
                                   directory || fs::is_directory(canonical.value(), error));
  }
  return utf8_lossy(path);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json picked = json::array();
    for (GSList* item = names; item; item = item->next)
      picked.push_back(
          picked_path(*request->services, static_cast<char*>(item->data), request->directory));
    g_slist_free_full(names, g_free);
    if (request->multiple)
      answer = picked;
    else if (!picked.empty())
      answer = picked[0];
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  request->respond(answer);
}

// Where a dialog opens when its caller names no folder (a bare file name, or nothing): the user's
// download folder, else their documents, else their home. GTK would open the folder the app was
// started from, which means nothing to the user.
std::string usual_folder(const ScopeVariables& vars) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  for (const std::string& folder : {vars.download, std::string(documents ? documents : "")}) {
    std::error_code error;
    if (!folder.empty() && fs::is_directory(folder, error)) return folder;
  }
  return vars.home;
}

// Opens the dialog at the caller's starting point: a folder, or a file whose folder exists. A
// save dialog proposes the file's name, in the usual folder when the caller named none.
void set_start(GtkFileChooser* chooser, const std::string& start, bool save,
               const ScopeVariables& vars) {
  const fs::path path(start);
  std::error_code error;
  std::string folder;
  if (path.is_absolute() && fs::is_directory(path, error))
    folder = start;
  else if (path.is_absolute() && fs::is_directory(path.parent_path(), error))
    folder = path.parent_path().string();
  gtk_file_chooser_set_current_folder(chooser,
                                      folder.empty() ? usual_folder(vars).c_str() : folder.c_str());
  if (save && folder != start && path.has_filename())
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

Status add_filters(GtkFileChooser* chooser, const json* filters) {
  if (!filters) return {};
  if (!filters->is_array()) return fail("invalid args `filters`: expected a list");
  for (const json& filter : *filters) {
    if (!filter.is_object() || !filter.value("name", json()).is_string() ||
        !filter.value("extensions", json()).is_array())
      return fail("invalid args `filters`: expected {name, extensions} entries");
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter["name"].get<std::string>().c_str());
    for (const json& extension : filter["extensions"]) {
      if (!extension.is_string()) continue;
      std::string pattern;
      // File names compare with case on this platform; let "mp4" also find "MP4".
      for (unsigned char c : extension.get<std::string>()) {
        if (std::isalpha(c))
          pattern += fmt::format("[{}{}]", char(std::tolower(c)), char(std::toupper(c)));
        else
          pattern += static_cast<char>(c);
      }
      gtk_file_filter_add_pattern(gtk_filter, ("*." + pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return {};
}

void show_file_dialog(ServiceCall& call, Responder respond, bool save) {
  if (!gdk_display_get_default()) return respond(fail("No display to show a dialog on"));
  auto directory = call.read.flag("directory");
  auto multiple = call.read.flag("multiple");
  auto title = call.read.optional_text("title");
  auto default_path = call.read.optional_text("defaultPath");
  if (!directory) return respond(directory.failure());
  if (!multiple) return respond(multiple.failure());
  if (!title) return respond(title.failure());
  if (!default_path) return respond(default_path.failure());
  bool folder = !save && directory.value();
  bool many = !save && multiple.value();

  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string heading = title.value().value_or(save     ? "Save File"
                                               : folder ? "Select Folder"
                                                        : "Open File");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(heading.c_str(), call.app.main_window(), action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save     ? "_Save"
                                                  : folder ? "_Select"
                                                           : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, many);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (Status added = add_filters(chooser, call.read.find("filters")); !added) {
    gtk_widget_destroy(dialog);
    return respond(added.failure());
  }
  set_start(chooser, default_path.value().value_or(""), save, call.services.variables());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* request = new DialogRequest{std::move(respond), &call.services, folder, many};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_widget_show(dialog);
}

}  // namespace

void dialog_open(ServiceCall& call, Responder respond) {
  show_file_dialog(call, std::move(respond), false);
}

void dialog_save(ServiceCall& call, Responder respond) {
  show_file_dialog(call, std::move(respond), true);
}

}  // namespace quorvex::shell_service
