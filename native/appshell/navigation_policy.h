#pragma once

#include <string_view>

namespace quorvex {

// Whether the web view may load this address: only the application's own origin
// (app://localhost) and about: pages.
bool is_navigation_allowed(std::string_view uri);

// Whether a refused address is a web link the user's browser should open instead.
bool is_external_web_link(std::string_view uri);

}  // namespace quorvex
