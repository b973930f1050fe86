// A request text as the page's relay or the headless bridge hands it over, read as the bridge
// reads it and then decoded against every command's argument list. Whatever the decoder accepts,
// the body's accessors must be able to read without throwing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "appshell/call_router.h"
#include "commands/command_table.h"

using namespace quorvex;

namespace {

void read_every_argument(const CommandSpec& spec, const Args& args) {
  for (const ArgSpec& arg : spec.args) {
    switch (arg.kind) {
      case ArgKind::Text:
        (void)args.text(arg.key);
        break;
      case ArgKind::TextOrNull:
        (void)args.text_or_null(arg.key);
        break;
      case ArgKind::TextList:
        (void)args.texts(arg.key);
        break;
      case ArgKind::TextListOrNull:
        (void)args.texts_or_null(arg.key);
        break;
      case ArgKind::TextMap:
        (void)args.text_map(arg.key);
        break;
      case ArgKind::TextMapOrNull:
        (void)args.text_map_or_null(arg.key);
        break;
      case ArgKind::Bool:
        (void)args.boolean(arg.key);
        break;
      case ArgKind::U32:
        (void)args.u32(arg.key);
        break;
      case ArgKind::U64OrNull:
        (void)args.u64_or_null(arg.key);
        break;
      case ArgKind::JsonObject:
      case ArgKind::Payload:
        (void)args.value(arg.key).dump();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BridgeRequest request = parse_bridge_request(text);
  if (!request.error.empty()) return 0;
  (void)reply_envelope(request.args);
  for (const CommandSpec& spec : command_table()) {
    auto args = decode_args(spec.name, spec.args, request.args);
    if (args) read_every_argument(spec, args.value());
  }
  return 0;
}
