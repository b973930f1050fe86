// The baseline of the start-up benchmark: a plain GTK window with one WebKitGTK view that loads
// the front end's built files from a folder over app://localhost/, with nothing of Quorvex's host
// around it (no bridge, tray, single instance or state) and default web-view settings except the
// rendering mode. Started with --automation it accepts a
// WebKitWebDriver session the same way the real host does, so both are measured through the same
// driver.
//
// Usage: bare_window [--automation] [--memory-check=<seconds>] --root=<folder with index.html>
// --memory-check builds the web context with WebKit's default memory limits measured every given
// number of seconds, as the app's host does, instead of WebKit's default context.
// When QUORVEX_BENCH_STAMP names a file, the time from main() to the first idle turn of the event
// loop after the window is shown is written there in milliseconds ("setup_ms <n>").

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gint64 start_us;
static char* root_dir;
static GtkWidget* window;
static WebKitWebView* view;

static const char* mime_for(const char* path) {
  static const struct {
    const char* suffix;
    const char* mime;
  } kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".webp", "image/webp"},       {".jpg", "image/jpeg"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(kTypes); i++) {
    if (g_str_has_suffix(path, kTypes[i].suffix)) return kTypes[i].mime;
  }
  return "application/octet-stream";
}

static void serve_app_file(WebKitURISchemeRequest* request, gpointer user_data) {
  (void)user_data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || *path == '\0' || strcmp(path, "/") == 0) path = "/index.html";
  // Refuse anything that could climb out of the served folder.
  if (strstr(path, "..") != NULL) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, path);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autofree char* file_path = g_build_filename(root_dir, path, NULL);
  char* contents = NULL;
  gsize length = 0;
  g_autoptr(GError) error = NULL;
  if (!g_file_get_contents(file_path, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_for(path));
}

static gboolean write_setup_stamp(gpointer user_data) {
  (void)user_data;
  const char* stamp = g_getenv("QUORVEX_BENCH_STAMP");
  if (stamp != NULL && *stamp != '\0') {
    g_autofree char* text = g_strdup_printf("setup_ms %" G_GINT64_FORMAT "\n",
                                            (g_get_monotonic_time() - start_us) / 1000);
    g_file_set_contents(stamp, text, -1, NULL);
  }
  return G_SOURCE_REMOVE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer user_data) {
  (void)session;
  (void)user_data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer user_data) {
  (void)context;
  (void)user_data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_view_close(WebKitWebView* web_view, gpointer user_data) {
  (void)web_view;
  (void)user_data;
  gtk_widget_destroy(window);
}

int main(int argc, char** argv) {
  start_us = g_get_monotonic_time();
  gboolean automation = FALSE;
  double memory_check = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (g_str_has_prefix(argv[i], "--memory-check="))
      memory_check = g_ascii_strtod(argv[i] + strlen("--memory-check="), NULL);
    if (g_str_has_prefix(argv[i], "--root=")) root_dir = g_strdup(argv[i] + strlen("--root="));
  }
  if (root_dir == NULL) {
    g_printerr("usage: %s [--automation] --root=<folder with index.html>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context;
  if (memory_check <= 0) {
    context = webkit_web_context_get_default();
  } else {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, memory_check);
    context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, NULL));
    webkit_memory_pressure_settings_free(memory);
  }
  webkit_web_context_register_uri_scheme(context, "app", serve_app_file, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvex");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  // The app renders its page without hardware acceleration; the baseline does the same, so the
  // comparison shows what the app's host adds rather than the cost of a rendering mode.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                      settings, "is-controlled-by-automation", automation, NULL));
  g_object_unref(settings);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  g_idle_add(write_setup_stamp, NULL);

  gtk_main();
  g_free(root_dir);
  return 0;
}
