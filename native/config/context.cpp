/*
 * Builds the program's fixed configuration. generated_context fills in the window, asset scopes,
 * deep-link plugin, package info, icon and access grant over the caller's asset table.
 * create_context_on_thread runs that build on its own pthread with an 8 MiB stack, joins it, and
 * ends the process with code 101 if the thread cannot start or the build threw. The icon is
 * computed at compile time into one constant, which both the context and
 * default_window_icon_pixels hand out.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "config/access_grant.h"

namespace quorvex {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// A dark slate rounded square with a cyan downward arrow over a short bar.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
  // Starts all zero, so any pixel never passed to put keeps alpha 0; the four skipped corners stay
  // transparent and round the square.
  std::array<std::uint8_t, 16 * 16 * 4> pixels{};
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Four bytes per pixel, rows top to bottom: x=1, y=2 gives (2*16+1)*4 = 132.
    std::size_t at = static_cast<std::size_t>((y * 16 + x) * 4);
    pixels[at] = r;
    pixels[at + 1] = g;
    pixels[at + 2] = b;
    pixels[at + 3] = 255;
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      if (!corner) put(x, y, 0x0f, 0x17, 0x2a);
    }
  for (int y = 3; y <= 8; ++y) {  // shaft
    put(7, y, 0x22, 0xd3, 0xee);
    put(8, y, 0x22, 0xd3, 0xee);
  }
  for (int row = 0; row < 4; ++row)  // head
    for (int x = 4 + row; x <= 11 - row; ++x) put(x, 9 + row, 0x22, 0xd3, 0xee);
  for (int x = 3; x <= 12; ++x) put(x, 13, 0x94, 0xa3, 0xb8);  // tray bar
  return pixels;
}

constexpr std::array<std::uint8_t, 16 * 16 * 4> kIcon = make_icon();

struct ContextJob {
  const EmbeddedAssetTable* assets;
  std::optional<ApplicationContext> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    // An empty context, not an exception, reports failure, because the joining thread reads only
    // job->context.
    job->context = generated_context(*job->assets);
  } catch (const std::exception&) {
    job->context.reset();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

std::string PackageVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const std::array<std::uint8_t, 16 * 16 * 4>& default_window_icon_pixels() { return kIcon; }

ApplicationContext generated_context(const EmbeddedAssetTable& assets) {
  ApplicationContext context;
  AppConfiguration& config = context.configuration;
  config.product_name = "Quorvex";
  config.version = kAppVersion;
  config.identifier = "com.tivon.quorvex";
  config.windows = {WindowSettings{}};
  config.security.asset_scope_allow = {
      "$APPDATA/thumbnails/**",
      "$APPDATA/state/**",
      "$EXE/portable-data/thumbnails/**",
      "$EXE/portable-data/state/**",
  };
  config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"quorvex"}}}}}}};

  context.assets = &assets;
  // Points into kIcon, which has static storage, so the pointer outlives the returned context.
  context.default_window_icon = WindowIcon{16, 16, kIcon.data()};
  context.package_info =
      PackageInfo{"Quorvex", PackageVersion{0, 6, 0},
                  "Local-first Windows media downloader powered by yt-dlp", "Tivon", "quorvex"};
  context.page_pattern = PagePattern::Direct;
  context.access_grant = std::make_shared<const AccessGrant>(built_in_access_grant());
  context.global_script_interface = false;
  return context;
}

ApplicationContext create_context_on_thread(const EmbeddedAssetTable& assets) {
  // The job lives on this stack frame, which stays valid because the thread is joined before
  // returning.
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  // The thread starts only if the stack size was accepted; otherwise that call's error code
  // reaches the message.
  if (error == 0) error = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (error != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("failed to create the built-in application configuration");
  return std::move(*job.context);
}

}  // namespace quorvex
