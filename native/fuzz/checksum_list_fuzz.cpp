// A checksum list as a release publishes it ("sha256sums.txt" and the like): the input's first
// line is the file name looked for, the rest the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  return 0;
}
