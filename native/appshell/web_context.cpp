#include "appshell/web_context.h"

namespace quorvex {

namespace {

// The web process measures its own memory by reading all of /proc/self/smaps, a few
// milliseconds of CPU that WebKit spends every 30 seconds by default: the largest share of an
// idle window's cost after WebKit's system monitor. The page holds only our own screens and grows
// with what the user opens, so measuring every five minutes finds the same limits crossed, with
// WebKit's own thresholds unchanged.
constexpr double kMemoryCheckSeconds = 300;

}  // namespace

WebKitMemoryPressureSettings* page_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryCheckSeconds);
  return settings;
}

WebKitWebContext* new_web_context() {
  g_autoptr(WebKitMemoryPressureSettings) memory = page_memory_pressure_settings();
  return WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
}

}  // namespace quorvex
