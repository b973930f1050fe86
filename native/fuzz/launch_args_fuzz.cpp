// A command line (arguments separated by NUL bytes) as a launch or a second launch hands it over:
// the launch links and the autostart flag taken from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/startup.h"
#include "core/utf8.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  const std::vector<std::string> links = collect_launch_urls(args);
  // Every link is one of the arguments, unchanged and in their order.
  std::size_t next = 0;
  for (const std::string& link : links) {
    while (next < args.size() && args[next] != link) ++next;
    if (next == args.size()) std::abort();
    ++next;
  }
  const bool autostart = is_autostart_launch(args);
  bool named = false;
  for (const std::string& arg : args)
    named = named || (arg.size() == 11 && starts_with_ignoring_ascii_case(arg, "--autostart"));
  if (autostart != named) std::abort();
  return 0;
}
