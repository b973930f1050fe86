#include "commands/file_system_commands.h"

#include <optional>
#include <utility>

#include "appshell/text_address.h"
#include "core/file_io.h"
#include "core/text_handoff.h"

namespace quorvex {

namespace {

// {"text": …} for a short text, or the address of a long one handed off (see the header).
Result<nlohmann::ordered_json> text_by_address(std::string text) {
  if (text.size() < kHandoffBytes) return nlohmann::ordered_json{{"text", std::move(text)}};
  const std::size_t bytes = text.size();
  auto packed = gzip(text);
  if (!packed) return packed.failure();
  auto token = text_handoffs().put(std::move(packed).value());
  if (!token) return token.failure();
  schedule_handoff_sweep();
  return nlohmann::ordered_json{{"address", text_address(token.value())}, {"bytes", bytes}};
}

Result<nlohmann::ordered_json> read_text_lines_command(const Args& args) {
  auto read = read_text_lines_versioned(args.text("path"), args.text_or_null("version"));
  if (!read) return read.failure();
  TextLines lines = std::move(read).value();
  auto reply =
      args.boolean_or_null("byAddress").value_or(false)
          ? text_by_address(std::move(lines.text))
          : Result<nlohmann::ordered_json>(nlohmann::ordered_json{{"text", std::move(lines.text)}});
  if (!reply) return reply;
  reply.value()["skipped"] = lines.skipped;
  reply.value()["partial"] = lines.partial;
  return reply;
}

}  // namespace

Result<nlohmann::ordered_json> read_text_file_command(App&, const Args& args) {
  if (args.boolean_or_null("lines").value_or(false)) return read_text_lines_command(args);
  auto text = read_text_file_versioned(args.text("path"), args.text_or_null("version"));
  if (!text || !args.boolean_or_null("byAddress").value_or(false))
    return reply_value(std::move(text));
  return text_by_address(std::move(text).value());
}

Result<nlohmann::ordered_json> write_text_file_command(App&, const Args& args) {
  if (args.boolean_or_null("append").value_or(false)) {
    const auto version = args.text_or_null("version");
    const auto base = args.text_or_null("base");
    if (!version || !base)
      return fail("Failed to write file: an addition needs `version` and `base`");
    if (args.u64_or_null("from") || args.u64_or_null("to"))
      return fail("Failed to write file: an addition takes no `from` or `to`");
    return reply_null(
        append_text_file_versioned(args.text("path"), args.text("contents"), *version, *base));
  }
  std::optional<TextPatch> patch;
  if (auto base = args.text_or_null("base")) {
    auto from = args.u64_or_null("from");
    auto to = args.u64_or_null("to");
    if (!from || !to) return fail("Failed to write file: a change needs `from` and `to`");
    patch = TextPatch{std::move(*base), *from, *to};
  }
  // Written straight from the request's own text, which may be hundreds of megabytes: never
  // copied on the way.
  return reply_null(write_text_file_versioned(args.text("path"), args.text("contents"),
                                              args.text_or_null("version"), patch));
}

Result<nlohmann::ordered_json> rename_file_command(App&, const Args& args) {
  // The placement of a download keeps the file's name in the job's folder until the job's end is
  // on disk: the file at the final name is then provably the one it put there.
  if (args.boolean_or_null("keepFrom").value_or(false)) {
    if (args.boolean_or_null("noReplace").value_or(false))
      return reply_null(link_file_no_replace(args.text("from"), args.text("to")));
    return reply_null(link_file_replacing(args.text("from"), args.text("to")));
  }
  // Replacing stays the default: the conversion's file swap relies on it.
  if (args.boolean_or_null("noReplace").value_or(false))
    return reply_null(rename_file_no_replace(args.text("from"), args.text("to")));
  return reply_null(rename_file(args.text("from"), args.text("to")));
}

Result<nlohmann::ordered_json> delete_file_command(App&, const Args& args) {
  return reply_null(delete_file(args.text("path")));
}

}  // namespace quorvex
