/*
 * Checks that the page's memory-pressure settings poll no more often than every 300 seconds, while
 * leaving WebKit's own limit and thresholds unchanged.
 */
#include "appshell/web_context.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace quorvex {
namespace {

TEST(WebContext, MeasuresThePageRarelyAgainstWebKitsOwnLimits) {
  // A freshly made settings object gives WebKit's default values to compare against; g_autoptr
  // frees both objects at scope end.
  g_autoptr(WebKitMemoryPressureSettings) defaults = webkit_memory_pressure_settings_new();
  g_autoptr(WebKitMemoryPressureSettings) ours = page_memory_pressure_settings();
  // Stops the test here, so the getters below are never given a null.
  ASSERT_NE(ours, nullptr);
  EXPECT_GE(webkit_memory_pressure_settings_get_poll_interval(ours), 300.0);
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(ours),
            webkit_memory_pressure_settings_get_memory_limit(defaults));
  EXPECT_EQ(webkit_memory_pressure_settings_get_conservative_threshold(ours),
            webkit_memory_pressure_settings_get_conservative_threshold(defaults));
  EXPECT_EQ(webkit_memory_pressure_settings_get_strict_threshold(ours),
            webkit_memory_pressure_settings_get_strict_threshold(defaults));
  EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(ours),
            webkit_memory_pressure_settings_get_kill_threshold(defaults));
}

}  // namespace
}  // namespace quorvex
