// A checksum list as a release publishes it ("sha256sums.txt" and the like): the input's first
// line is the file name looked for, the rest the list. Both readers of such lists see it: the
// managed tools' and the application update's, which also takes a second name to fall back on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_update.h"
#include "commands/tool_download.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view name = input.substr(0, line_end);
  const std::string_view list =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  // Whatever is found is a digest to compare a file's with: 64 lower-case hex digits.
  if (auto digest = find_sha256(list, name)) {
    if (digest->size() != 64 || digest->find_first_not_of("0123456789abcdef") != digest->npos)
      std::abort();
  }
  // The update's reader takes any digest text and lets the comparison refuse it, but what it
  // answers is lower-cased and never empty.
  const std::vector<std::string> candidates{std::string(name), std::string(name) + ".AppImage"};
  if (auto digest = find_checksum_for_asset(list, candidates)) {
    if (digest->empty() || digest->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != digest->npos)
      std::abort();
  }
  return 0;
}
