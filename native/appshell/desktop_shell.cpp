#include "appshell/desktop_shell.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "appshell/asset_scheme.h"
#include "appshell/call_router.h"
#include "appshell/display_loss.h"
#include "appshell/event_relay.h"
#include "appshell/navigation_policy.h"
#include "appshell/page_relay.h"
#include "appshell/shell_services.h"
#include "appshell/text_address.h"
#include "appshell/web_context.h"
#include "commands/command_table.h"
#include "config/app_paths.h"
#include "config/assets.h"
#include "core/utf8.h"
#include "core/worker_pool.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kStartPage = "app://localhost/index.html";
// How long events wait after a delivery before the next one goes. yt-dlp prints a progress line
// about ten times a second, and every delivery wakes the host, WebKit's processes and the page,
// which shows progress only twice a second: the job runner applies one progress line per half
// second, and a delivery every 0.3 s lets it apply every second one, as often as one a line did.
// Deliveries more than half a second apart would let the log's saver, which waits for half a
// second without a change, write the whole log after each of them.
constexpr auto kEventSpacing = std::chrono::milliseconds(300);
// How long the page may take to write what it has pending when the app is asked to end. A write
// of every state file at once takes well under a second; a busy machine stretches that.
constexpr std::chrono::milliseconds kPageExitWait{8000};
// A page whose process ends this many times in a row, each time but the first within this time
// of its load, is not loaded again: a page that cannot stay up would only flicker and end the
// downloads' tools over and over. A busy machine takes several seconds to load the page; a page
// that stays up longer than this has run.
constexpr auto kPageSteadyTime = std::chrono::seconds(30);
constexpr int kMostQuickPageEnds = 3;
// GApplication drops a lone "--" and consumes "--gapplication-*" arguments; a marker byte in front
// of every argument keeps launch links and odd arguments as the user gave them.
constexpr char kArgumentMarker = '\x01';
// GLib's own argument for taking over from a running instance.
constexpr std::string_view kReplaceArgument = "--gapplication-replace";

// The page looks up the application's newest release itself; it asks the API host the host's
// own release requests use, which tests move to a stand-in.
std::string release_api_script(const std::string& url) {
  return "window.__QUORVEX_RELEASE_API__ = " + json(utf8_lossy(url)).dump() + ";";
}

// The page's background in each theme (--background of ui/index.css; ui/test/
// themeBackgrounds.test.ts holds them equal), which the window and the web view paint from the
// start, so that nothing of another theme shows before the page's first frame.
constexpr const char* kLightBackground = "#f9fafb";
constexpr const char* kDarkBackground = "#0b1016";

// Starts the page in the stored theme: its first frame, drawn before its code runs and reads the
// settings, has the theme's colours. "system" follows the desktop's scheme, as the page does.
constexpr const char* kStartThemeScript = R"JS(((theme) => {
  const dark =
    theme === "dark" ||
    (theme === "system" && matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.classList.add(dark ? "dark" : "light");
}))JS";

std::string start_theme_script(const std::string& theme) {
  return fmt::format("{}({});", kStartThemeScript, json(theme).dump());
}

// Whether the desktop asks applications for their dark look, by the rule WebKitGTK follows when
// it tells the page its preferred colour scheme: the application's dark preference, else the
// theme GTK_THEME forces when it is set, else the theme's name. Any other rule paints the
// window in one scheme until the page's first frame comes in the other.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  g_autofree char* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  if (prefer_dark) return true;
  const auto dark_name = [](const char* name) {
    return g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark");
  };
  if (const char* forced = g_getenv("GTK_THEME"))
    return dark_name(forced) || g_str_has_suffix(forced, ":dark");
  return theme_name && dark_name(theme_name);
}

// The output of a replacing launch goes to pipes of the instance it replaces; once that one has
// ended, the first warning written there would end this one too.
void detach_output() {
  const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device < 0) return;
  ::dup2(null_device, STDOUT_FILENO);
  ::dup2(null_device, STDERR_FILENO);
  ::close(null_device);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(101);
}

class DesktopShell final : public App {
 public:
  explicit DesktopShell(ShellLaunch launch)
      : launch_(std::move(launch)), unpacked_assets_(*launch_.context.assets) {}

  RuntimeState& runtime() override { return *launch_.runtime; }
  AppBinChildren& children() override { return *launch_.children; }
  GtkWindow* main_window() override { return window_; }

  void emit(const std::string& event, const json& payload) override {
    const bool at_once = delivered_at_once(
        event, payload.is_object() ? payload.value("event", std::string()) : std::string());
    const auto wait =
        events_.push({event, dump_json(payload)}, EventBatcher::Clock::now(), at_once);
    // A delivery already scheduled takes this event along.
    if (!wait) return;
    if (*wait <= EventBatcher::Clock::duration::zero()) {
      run_on_main_thread([this] { deliver_events(); });
      return;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer data) {
          static_cast<DesktopShell*>(data)->deliver_events();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The window goes at once; the page is asked to write what it has pending and to end the
  // process itself, which it does through end_process. A page that does not answer in time (one
  // still loading, or hung) does not keep the process: it ends anyway. A second request while the
  // first waits (a second Ctrl+C) ends it at once.
  void request_exit(int code) override { ask_page_to_end(code); }

  // The tools still running are ended as a pause ends one (asked first, killed after the grace
  // time), so none goes on downloading after the app has gone and each keeps what it fetched;
  // that takes a worker thread, as it may last seconds, and the loop ends after it.
  void end_process(int code) override {
    run_on_main_thread([this, code] {
      if (ending_) return;
      ending_ = true;
      exit_code_ = code;
      leave_screen();
      std::thread([this] {
        end_tools();
        run_on_main_thread([this] { g_application_quit(application_); });
      }).detach();
    });
  }

  void end_tools() {
    shell_services_for(launch_.context).end_processes([this] { launch_.hooks.end_tools(*this); });
  }

  // The page has a while to write what it has pending and end the process itself. A page whose
  // process has gone is not waited for.
  void ask_page_to_end(int code) {
    run_on_main_thread([this, code] {
      if (exit_asked_ || ending_ || page_gone_) return end_process(code);
      exit_asked_ = true;
      exit_code_ = code;
      leave_screen();
      // The page hears it as a tray action, the one way the host asks it to act.
      emit("tray-action", {{"action", "quit"}});
      g_timeout_add(kPageExitWait.count(), on_page_exit_overdue, this);
    });
  }

  // The main window's close button: the commands decide what it does.
  bool close_requested() { return launch_.hooks.close_requested(*this); }

  int run() {
    // A new version started by an update takes the bus name over from the running instance,
    // which then ends; otherwise it would hand its launch to the instance about to end.
    const bool replacing = std::find(launch_.argv.begin() + (launch_.argv.empty() ? 0 : 1),
                                     launch_.argv.end(), kReplaceArgument) != launch_.argv.end();
    int flags = G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_ALLOW_REPLACEMENT;
    if (replacing) {
      flags |= G_APPLICATION_REPLACE;
      detach_output();
    }
    application_ = g_application_new(kAppIdentifier, static_cast<GApplicationFlags>(flags));
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);

    std::vector<std::string> escaped;
    escaped.reserve(launch_.argv.size());
    for (std::size_t i = 0; i < launch_.argv.size(); ++i) {
      if (i > 0 && launch_.argv[i] == kReplaceArgument) continue;
      escaped.push_back(i == 0 ? launch_.argv[i] : kArgumentMarker + launch_.argv[i]);
    }
    std::vector<char*> argv;
    for (std::string& arg : escaped) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int status = g_application_run(application_, static_cast<int>(escaped.size()), argv.data());
    g_object_unref(application_);
    // A later launch never starts a window: it ends here once the running instance has its
    // arguments, always with 0.
    if (!started_) return 0;
    return status == 0 ? exit_code_ : status;
  }

 private:
  static void on_startup(GApplication*, gpointer) {
    // Wayland cannot place a window or keep it on top, which the quick panel needs.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
      fatal("error while running the application: cannot open the X11 display");
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    if (!shell->started_) {
      shell->started_ = true;
      shell->start();
      return 0;
    }
    int argc = 0;
    g_auto(GStrv) raw = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
      std::string arg = raw[i];
      if (i > 0 && !arg.empty() && arg.front() == kArgumentMarker) arg.erase(0, 1);
      args.push_back(std::move(arg));
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    shell->launch_.hooks.second_instance(*shell, args, cwd ? cwd : "");
    return 0;
  }

  // The window goes as soon as the end is asked for; a close that comes meanwhile closes it
  // rather than sending it to the tray.
  void leave_screen() {
    runtime().exit_requested.access([](bool& value) { value = true; });
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  }

  static gboolean on_page_exit_overdue(gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    shell->end_process(shell->exit_code_);
    return G_SOURCE_REMOVE;
  }

  // SIGTERM (a logout, a service manager, kill), SIGINT (Ctrl+C) and SIGHUP (its terminal
  // closed, a session ending) end the app as its own quit does, rather than on the spot with what
  // is pending unwritten and the tools left running. The session bus going away comes here too:
  // GLib raises SIGTERM when the bus connection closes.
  static gboolean on_end_signal(gpointer data) {
    static_cast<DesktopShell*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  // A new version started by an update has taken the name over; this instance ends as a quit
  // does instead of at once.
  static gboolean on_name_lost(GApplication*, gpointer data) {
    static_cast<DesktopShell*>(data)->request_exit(0);
    return TRUE;
  }

  void start() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
    // Without its display the app can show nothing more, and the session is most likely ending.
    // The main loop may not turn again (see on_display_lost), and the page's own process has
    // mostly gone with the display: the tools end as at a quit, right here, and the process after.
    on_display_lost([this] {
      runtime().exit_requested.access([](bool& value) { value = true; });
      end_tools();
    });
    g_signal_connect(application_, "name-lost", G_CALLBACK(on_name_lost), this);
    g_application_hold(application_);
    create_window();
    auto status = launch_.hooks.setup(*this, launch_.launch_links, launch_.autostart);
    if (!status) fatal("error while running the application: " + status.error());
    // Reading a long history takes a while; the window is up and the page loads meanwhile.
    if (auto paths = resolve_app_paths_unchecked())
      shell_services_for(launch_.context).saved_folders().start(paths.value().state_dir);
  }

  void create_window() {
    const WindowSettings& settings = launch_.context.configuration.windows.front();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    gtk_window_set_resizable(window_, settings.resizable);
    gtk_window_set_decorated(window_, settings.decorations);
    if (const auto& icon = launch_.context.default_window_icon) {
      g_autoptr(GdkPixbuf) pixbuf =
          gdk_pixbuf_new_from_data(icon->rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                   icon->height, icon->width * 4, nullptr, nullptr);
      gtk_window_set_icon(window_, pixbuf);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

    view_ = create_web_view();
    paint_background(launch_.theme == "dark" ||
                     (launch_.theme == "system" && desktop_prefers_dark()));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    load_page();
    if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void load_page() {
    page_loaded_at_ = std::chrono::steady_clock::now();
    page_gone_ = false;
    webkit_web_view_load_uri(view_, kStartPage);
  }

  void paint_background(bool dark) {
    const char* color = dark ? kDarkBackground : kLightBackground;
    GdkRGBA rgba;
    gdk_rgba_parse(&rgba, color);
    webkit_web_view_set_background_color(view_, &rgba);
    g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: {}; }}", color);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  WebKitWebView* create_web_view() {
    // The window's one view is the context's only user; it lives as long as the process.
    WebKitWebContext* context = new_web_context();
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, this, nullptr);
    // Secure and CORS-enabled gives module scripts and crypto.randomUUID; "local" would make
    // module scripts fail their CORS check.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    // Local files for the page (thumbnails, picked files), checked against the asset scope and
    // the folders the user picked in dialogs.
    ShellServices& services = shell_services_for(launch_.context);
    register_asset_scheme(context, services.shared_scopes(), services.saved_folders());
    if (launch_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kRequestHandler,
                                                                           kRelayWorld);
    const std::string request_signal =
        std::string("script-message-with-reply-received::") + kRequestHandler;
    g_signal_connect(content, request_signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, kPageListensHandler, kRelayWorld);
    const std::string listens_signal =
        std::string("script-message-received::") + kPageListensHandler;
    g_signal_connect(content, listens_signal.c_str(), G_CALLBACK(on_page_listens), this);
    const char* allow_list[] = {"app://localhost/*", nullptr};
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    WebKitUserScript* event_relay = webkit_user_script_new_for_world(
        kEventRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, event_relay);
    webkit_user_script_unref(event_relay);
    WebKitUserScript* release_api = webkit_user_script_new(
        release_api_script(launch_.release_api_url).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, release_api);
    webkit_user_script_unref(release_api);
    WebKitUserScript* start_theme = webkit_user_script_new(
        start_theme_script(launch_.theme).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, start_theme);
    webkit_user_script_unref(start_theme);

    WebKitSettings* settings = webkit_settings_new();
    const std::optional<bool>& devtools = launch_.context.configuration.windows.front().devtools;
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, devtools.value_or(false));
#else
    webkit_settings_set_enable_developer_extras(settings, devtools.value_or(true));
#endif
    // Software rendering starts faster and uses less memory for a page of lists and forms.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    enable_feature(settings, "RequestIdleCallback");

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", launch_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_gone), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    return view;
  }

  static void enable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
  }

  // Every event that came in since the last delivery goes out in one call, so a burst of output
  // lines costs one call into the web process and one wake-up of each side. The function's text
  // is the same for every call, so the web view compiles it once; the batch is its arguments.
  void deliver_events() { send_events(events_.take_scheduled(EventBatcher::Clock::now())); }

  // Sends whatever is queued before an answer to the page goes out, so the page never gets an
  // answer ahead of the events that came before it.
  void deliver_events_before_answer() { send_events(events_.take_now(EventBatcher::Clock::now())); }

  void send_events(const std::vector<QueuedEvent>& events) {
    if (!view_ || events.empty()) return;
    g_autoptr(GVariant) arguments = event_batch_arguments(events);
    webkit_web_view_call_async_javascript_function(view_, kEventBatchBody, -1, arguments,
                                                   kRelayWorld, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    const EmbeddedAssetTable& assets = *shell->launch_.context.assets;
    g_autoptr(GUri) uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
      g_autoptr(GError) error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown application origin");
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    if (g_strcmp0(g_uri_get_path(uri), kBridgePath) == 0 &&
        g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
      shell->serve_bridge_post(request);
      return;
    }
    if (std::string_view(g_uri_get_path(uri)).starts_with(kTextAddressPath)) {
      serve_text_request(request, webkit_uri_scheme_request_get_web_view(request) == shell->view_,
                         text_handoffs());
      return;
    }
    std::string key = resolve_asset_key(assets, g_uri_get_path(uri));
    g_autoptr(GBytes) body = shell->unpacked_assets_.get(key);
    if (!body) {
      g_autoptr(GError) error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No embedded file for %s", key.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    std::string mime = asset_mime_type(key, std::string_view(bytes ? bytes : "", size));
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  // A request with a long argument, posted by the relay. Only our own page may send one: a
  // request of another origin names it in "Origin" (the page's own requests carry none), and the
  // content type is one that another origin could send only after a preflight, which this scheme
  // never grants.
  void serve_bridge_post(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    if (webkit_uri_scheme_request_get_web_view(request) != view_ ||
        (origin && g_strcmp0(origin, "app://localhost") != 0) ||
        g_strcmp0(type, kBridgeContentType) != 0) {
      g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                                    "Refused request to the bridge");
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    const PostedHeaders posted{soup_message_headers_get_one(headers, "X-Quorvex-Length"),
                               soup_message_headers_get_one(headers, "X-Quorvex-Upload"),
                               soup_message_headers_get_one(headers, "X-Quorvex-Offset")};
    g_object_ref(request);
    route_posted_request(
        *this, launch_.context, request_parts_, posted, stream,
        [request] {
          finish_bridge_post(request, 202, "Accepted", "");
          g_object_unref(request);
        },
        [this, request](Result<json> result) {
          deliver_events_before_answer();
          finish_bridge_post(request, 200, "OK", reply_envelope(result));
          g_object_unref(request);
        });
  }

  // Answers a post to the bridge address: a reply envelope, or nothing for a part taken.
  static void finish_bridge_post(WebKitURISchemeRequest* request, int status, const char* reason,
                                 std::string text) {
    finish_with_text(request, status, reason, "application/json", std::move(text));
  }

  // A page that goes away (a reload, say) leaves the requests it was posting in parts unfinished,
  // and the events it was to hear; the next one hears what is kept for it once it listens.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    auto* shell = static_cast<DesktopShell*>(data);
    shell->request_parts_.clear();
    shell->events_.page_left();
    shell->end_tools_of_left_page();
  }

  // The next page puts the downloads it finds running back in the queue and runs them again, and
  // the tools the page before started would go on writing beside them: they end as a quit ends
  // them, and no tool starts until they have.
  void end_tools_of_left_page() {
    shell_services_for(launch_.context).end_processes_before_tools_start([this] {
      launch_.hooks.end_tools(*this);
    });
  }

  static void on_page_listens(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    shell->send_events(shell->events_.page_listens(EventBatcher::Clock::now()));
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    take_script_message(value, reply, [shell](std::string command, json args, Responder respond) {
      route_call(*shell, shell->launch_.context, std::move(command), std::move(args),
                 [shell, respond = std::move(respond)](Result<json> result) {
                   shell->deliver_events_before_answer();
                   respond(std::move(result));
                 });
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_navigation_allowed(address)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) && is_external_web_link(address)) {
      g_autoptr(GError) error = nullptr;
      if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        g_warning("Could not open %s in the browser: %s", address.c_str(), error->message);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second view: new-window requests are refused in decide-policy
  }

  // The page's process ended: it crashed or was killed, or the X display or the session bus went
  // away (it holds a connection of its own to each, the bus's for the proxy settings, and either
  // going away ends it). Whatever it had pending is lost, and an end that waits for it goes on at
  // once. Otherwise the window would keep the dead page's last picture and take no input while
  // the tools went on unwatched: a new page comes, as a reload brings one (on_load_changed ends
  // the tools of the page that went first), and carries on from the state files as a start does.
  // Without the display the app ends anyway (see start), and without the bus a SIGTERM ends it.
  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    shell->page_gone_ = true;
    shell->events_.page_left();
    if (shell->exit_asked_ || shell->ending_) return shell->end_process(shell->exit_code_);
    shell->bring_page_back(reason);
  }

  void bring_page_back(WebKitWebProcessTerminationReason reason) {
    const bool quick = std::chrono::steady_clock::now() - page_loaded_at_ < kPageSteadyTime;
    quick_page_ends_ = quick ? quick_page_ends_ + 1 : 1;
    if (quick_page_ends_ >= kMostQuickPageEnds) {
      std::fprintf(stderr,
                   "The page's process ended %d times in a row soon after it was loaded; "
                   "Quorvex ends.\n",
                   quick_page_ends_);
      std::fflush(stderr);
      return end_process(1);
    }
    const std::string text = page_reloaded_text(reason);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Kept for the next page, which logs it once it listens.
    emit(kPageReloadedEvent, {{"message", text}});
    // Not from within the view's own signal: the load starts a new web process.
    g_idle_add(
        [](gpointer data) {
          auto* shell = static_cast<DesktopShell*>(data);
          if (shell->view_ && !shell->ending_) shell->load_page();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static std::string page_reloaded_text(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "used more memory than allowed"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended"
                                                                       : "crashed or was killed";
    return fmt::format(
        "The window's page stopped (its process {}) and was loaded again; the downloads that were "
        "running continue from what they had fetched.",
        why);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    if (shell->window_) gtk_widget_destroy(GTK_WIDGET(shell->window_));
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    g_application_release(shell->application_);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    const PackageInfo& package = shell->launch_.context.package_info;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.name.c_str());
    webkit_application_info_set_version(info, package.version.major, package.version.minor,
                                        package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<DesktopShell*>(data)->view_;
  }

  ShellLaunch launch_;
  UnpackedAssets unpacked_assets_;
  EventBatcher events_{kEventSpacing};
  GApplication* application_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  RequestParts request_parts_;
  bool started_ = false;
  bool exit_asked_ = false;
  bool page_gone_ = false;
  std::chrono::steady_clock::time_point page_loaded_at_;
  // The page's process ended this many times in a row, each soon after its page was loaded.
  int quick_page_ends_ = 0;
  bool ending_ = false;
  int exit_code_ = 0;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // The handler is only ever attached with the shell itself as the application.
  auto* shell = static_cast<DesktopShell*>(static_cast<App*>(data));
  return shell->close_requested();
}

}  // namespace

int run_desktop_shell(ShellLaunch launch) {
  // Lives until the process ends: task threads may still reach it while the loop winds down.
  auto* shell = new DesktopShell(std::move(launch));
  return shell->run();
}

void attach_main_window_close_handler(App& app, GtkWindow* window) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &app);
}

void hide_window_at_startup(GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); }

void focus_window_at_startup(GtkWindow* window) { gtk_window_present(window); }

}  // namespace quorvex
