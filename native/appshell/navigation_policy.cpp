/*
 * Decides which addresses the web view may load and which refused ones are web links for the
 * browser. Both functions parse through GLib's GUri and compare the parsed scheme, host, port and
 * userinfo, never a text prefix.
 */
#include "appshell/navigation_policy.h"

#include <glib.h>

#include <string>

namespace quorvex {

namespace {

struct ParsedUri {
  std::string scheme;
  std::string host;
  int port = -1;
  bool has_userinfo = false;
};

bool parse(std::string_view uri, ParsedUri& out) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, &error);
  if (!parsed) return false;
  g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  out.scheme = scheme;
  out.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  out.port = g_uri_get_port(parsed);
  out.has_userinfo = g_uri_get_userinfo(parsed) != nullptr;
  return true;
}

}  // namespace

bool is_navigation_allowed(std::string_view uri) {
  ParsedUri parsed;
  if (!parse(uri, parsed)) return false;
  if (parsed.scheme == "about") return true;
  // Compare the parsed host, not a prefix: "app://localhost.example" and
  // "app://localhost@example" are other origins.
  return parsed.scheme == "app" && g_ascii_strcasecmp(parsed.host.c_str(), "localhost") == 0 &&
         parsed.port == -1 && !parsed.has_userinfo;
}

bool is_external_web_link(std::string_view uri) {
  ParsedUri parsed;
  if (!parse(uri, parsed)) return false;
  // A host is required, so "http:foo" is not sent to the browser.
  return (parsed.scheme == "http" || parsed.scheme == "https") && !parsed.host.empty();
}

}  // namespace quorvex
