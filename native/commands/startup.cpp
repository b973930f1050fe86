#include "commands/startup.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "appshell/desktop_shell.h"
#include "commands/app_bin.h"
#include "commands/autostart.h"
#include "commands/release_client.h"
#include "commands/runtime.h"
#include "commands/toast.h"
#include "commands/tray.h"
#include "commands/windows.h"
#include "config/app_paths.h"
#include "config/context.h"
#include "core/atomic_file.h"
#include "core/file_io.h"
#include "core/json_read.h"
#include "platform/desktop_entry.h"
#include "platform/tool_owner.h"

namespace quorvex {

namespace {

std::string lower_for_scheme_test(const std::string& arg) {
  if (g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
    g_autofree char* lowered = g_utf8_strdown(arg.data(), static_cast<gssize>(arg.size()));
    return lowered;
  }
  // Not UTF-8: only the ASCII letters can take part in the scheme test.
  std::string lowered = arg;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return lowered;
}

// Far above a settings file (a few kilobytes), so that reading one never holds up the window.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

// The most folders of the user's that a start clears, however many the flags name.
constexpr std::size_t kMaxRecentWriteFolders = 32;

// The folders outside its own that the app wrote into last, as the front end keeps them in the
// runtime flags (absolute paths only); none when the flags cannot be read.
std::vector<std::string> recent_write_folders(const std::string& state_dir) {
  auto text = read_regular_file(state_dir + "/runtime-flags.json");
  if (!text) return {};
  auto flags = parse_json(text.value());
  if (!flags || !flags.value().is_object()) return {};
  const auto found = flags.value().find("recentWriteFolders");
  if (found == flags.value().end() || !found->is_array()) return {};
  std::vector<std::string> folders;
  for (const auto& folder : *found) {
    if (folders.size() == kMaxRecentWriteFolders) break;
    if (folder.is_string() && check_path(folder.get_ref<const std::string&>()))
      folders.push_back(folder.get<std::string>());
  }
  return folders;
}

// A write or download killed part-way leaves its temporary beside its target; nothing else would
// ever remove it, so every start clears those of the folders the host writes into, and of the
// user's folders the app wrote into last (exports, the support ZIP, media), whose file may never
// be written again. The same rules hold everywhere: only the host's own temporaries, regular
// files of this user that no writer holds, never through a link.
void remove_stale_temporaries_at_start() {
  std::vector<std::string> folders = {platform::xdg_config_home() + "/autostart",
                                      platform::xdg_data_home() + "/applications"};
  if (auto paths = resolve_app_paths_unchecked()) {
    const AppPaths& app = paths.value();
    folders.insert(folders.end(), {app.data_dir, app.state_dir, app.bin_dir, app.thumbnails_dir,
                                   app.archive_dir, app.updates_dir, app.cache_dir});
    const auto recent = recent_write_folders(app.state_dir);
    folders.insert(folders.end(), recent.begin(), recent.end());
  }
  for (const std::string& folder : folders) remove_stale_temporaries(folder);
}

}  // namespace

std::string stored_theme(const std::string& state_dir) {
  const std::string path = state_dir + "/settings.json";
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxSettingsBytes) return "system";
  auto text = read_regular_file(path);
  if (!text) return "system";
  auto settings = parse_json(text.value());
  if (!settings || !settings.value().is_object()) return "system";
  const auto theme = settings.value().find("theme");
  if (theme == settings.value().end() || !theme->is_string()) return "system";
  const auto& name = theme->get_ref<const std::string&>();
  return name == "light" || name == "dark" ? name : "system";
}

std::vector<std::string> collect_launch_urls(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args)
    if (lower_for_scheme_test(arg).starts_with("quorvex://")) links.push_back(arg);
  return links;
}

bool is_autostart_launch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return g_ascii_strcasecmp(arg.c_str(), "--autostart") == 0 && arg.size() == 11;
  });
}

void queue_deep_links(App& app, const std::vector<std::string>& links) {
  if (links.empty()) return;
  // A poisoned queue loses these links for later draining; they are still announced.
  app.runtime().launch_queue.access([&](std::vector<std::string>& queue) {
    queue.insert(queue.end(), links.begin(), links.end());
  });
  app.emit("deep-link-received", links);
}

Status setup_app(App& app, std::vector<std::string> launch_links, bool autostart) {
  remove_stale_temporaries_at_start();
  // An earlier version left an entry under the package's id, which hides the package's: its
  // links would have no handler and Quorvex would leave the menu. Once the package is installed,
  // a build's own entry would still take its links. Failures only cost that; start-up goes on.
  tidy_notification_identity();
  if (auto tray = create_main_tray(app); !tray) return tray;
  if (GtkWindow* window = app.main_window()) {
    attach_main_window_close_handler(app, window);
    keep_main_window_minimum(window);
    if (autostart && tray_host_available(app))
      hide_window_at_startup(window);
    else if (autostart)
      static_cast<void>(minimise_main_window(app));
    else
      focus_window_at_startup(window);
  }
  queue_deep_links(app, launch_links);
  mark_setup_complete(app);
  return register_autostart_service({"--autostart"});
}

// A link a browser hands over, or a start from the menu, brings the window forward as the user
// left it: the user sized and placed it, and the link is no reason to move it.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  queue_deep_links(app, collect_launch_urls(args));
  (void)present_main_window(app);
}

void own_started_tools() {
  auto paths = resolve_app_paths_unchecked();
  if (!paths) return;
  platform::own_tools(paths.value().data_dir,
                      join_path(paths.value().app_dir, platform::kToolGuardProgram));
}

int run(int argc, char** argv, const EmbeddedAssetTable& assets) {
  own_started_tools();
  std::vector<std::string> args(argv, argv + argc);
  ShellLaunch launch;
  launch.launch_links = collect_launch_urls(args);
  launch.autostart = is_autostart_launch(args);
  auto start = std::chrono::steady_clock::now();
  launch.runtime = std::make_unique<RuntimeState>(start, launch.autostart);
  launch.children = std::make_shared<AppBinChildren>();
  launch.release_api_url = release_host_url(ReleaseHost::GitHubApi);
  launch.hooks.setup = setup_app;
  launch.hooks.second_instance = on_second_instance;
  launch.hooks.close_requested = [](App& app) {
    return on_main_window_event(app, MainWindowEvent::CloseRequested);
  };
  launch.hooks.end_tools = [](App& app) { app.children().end_all(); };
  launch.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (auto paths = resolve_app_paths_unchecked())
    launch.theme = stored_theme(paths.value().state_dir);
  launch.context = create_context_on_thread(assets);
  launch.argv = std::move(args);
  // Not a command of the page, the removal of a job's folder among them, comes before the tools
  // an earlier instance left in that folder have ended.
  platform::wait_until_tools_may_start();
  return run_desktop_shell(std::move(launch));
}

}  // namespace quorvex
