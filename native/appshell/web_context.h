#pragma once

#include <webkit2/webkit2.h>

namespace quorvex {

// How often and against which limits the web process measures its own memory.
WebKitMemoryPressureSettings* page_memory_pressure_settings();

// The web context the window's view runs in, built with the settings above.
WebKitWebContext* new_web_context();

}  // namespace quorvex
