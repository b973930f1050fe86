/*
 * Checks, row by row, which addresses the web view may load and which go to the browser when
 * clicked. Only the app origin on its exact host, with no port or user part and in any letter
 * case, and about pages may load. Only http and https addresses count as outside web links.
 */
#include "appshell/navigation_policy.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(NavigationPolicy, OnlyTheAppOriginAndAboutPagesLoad) {
  const std::tuple<const char*, bool, bool> rows[] = {
      // address, may load, opens in the browser when clicked
      {"app://localhost/index.html", true, false},
      {"app://localhost/", true, false},
      {"APP://LOCALHOST/index.html", true, false},
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"app://localhost.evil.example/", false, false},
      {"app://localhost@evil.example/", false, false},
      {"app://localhost:8080/", false, false},
      {"app://other/", false, false},
      {"https://example.com/watch?v=1", false, true},
      {"http://127.0.0.1:8000/", false, true},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"javascript:alert(1)", false, false},
      {"quorvex://open?screen=logs", false, false},
      {"not a uri", false, false},
  };
  for (const auto& [uri, allowed, external] : rows) {
    // The address is streamed after each check so that a failing row names itself.
    EXPECT_EQ(is_navigation_allowed(uri), allowed) << uri;
    EXPECT_EQ(is_external_web_link(uri), external) << uri;
  }
}

}  // namespace
}  // namespace quorvex
