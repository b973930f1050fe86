/*
 * Checks a command's raw JSON arguments against its specs and stores them in Args, whose accessors
 * then convert stored values without further checks. decode_args walks the specs in order and
 * treats a missing key, or null for an OrNull kind, as absent: required kinds fail, while optional
 * ones are stored as null. Present values are checked by check_kind and moved into Args; keys that
 * no spec names are ignored.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include "core/json_read.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

// The kinds that a missing key or a null may satisfy; a null for any other kind goes to check_kind
// as an ordinary value.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::TextOrNull || kind == ArgKind::TextListOrNull ||
         kind == ArgKind::TextMapOrNull || kind == ArgKind::BoolOrNull ||
         kind == ArgKind::U64OrNull;
}

template <class T>
Status as_status(const Result<T>& result) {
  if (!result) return result.failure();
  return {};
}

// Validates without keeping a converted value; the accessors convert again later and rely on these
// checks. A Payload spec without a check function passes any value.
Status check_kind(const ArgSpec& spec, const json& value) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::TextOrNull:
      // Checked in place: reading it out would copy a file's contents, hundreds of megabytes.
      if (!value.is_string()) return invalid_type(value, "a string");
      return {};
    case ArgKind::TextList:
    case ArgKind::TextListOrNull:
      return as_status(read_text_list(value));
    case ArgKind::TextMap:
    case ArgKind::TextMapOrNull:
      return as_status(read_text_map(value));
    case ArgKind::Bool:
    case ArgKind::BoolOrNull:
      return as_status(read_bool(value));
    case ArgKind::U32:
      return as_status(read_u32(value));
    case ArgKind::U64OrNull:
      return as_status(read_u64(value));
    case ArgKind::JsonObject:
      if (!value.is_object()) return invalid_type(value, "a map");
      return {};
    case ArgKind::Payload:
      return spec.check ? spec.check(value) : Status{};
  }
  return {};
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs, json args) {
  auto argument_failure = [&](std::string_view key, const std::string& reason) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  // A call with no arguments at all counts as an empty object, so a command whose keys are all
  // optional accepts it.
  if (args.is_null()) args = json::object();
  json& object = args;
  if (!object.is_object()) {
    return fail(fmt::format("invalid args for command `{}`: expected a JSON object, got {}",
                            command, describe_json_value(object)));
  }

  Args decoded;
  for (const ArgSpec& spec : specs) {
    auto found = object.find(spec.key);
    // Example: {"enabled": null} counts as absent for BoolOrNull and is stored as null; for Bool
    // it is present and goes to check_kind.
    bool absent = found == object.end() || (found->is_null() && is_optional(spec.kind));
    if (absent) {
      if (!is_optional(spec.kind)) return argument_failure(spec.key, "missing required key");
      decoded.values_.emplace(spec.key, nullptr);
      continue;
    }
    if (auto status = check_kind(spec, *found); !status)
      return argument_failure(spec.key, status.error());
    decoded.values_.emplace(spec.key, std::move(*found));
  }
  return decoded;
}

// A key that no spec declared is a programming error and throws logic_error instead of returning a
// failure; declared optional keys are always stored, holding null when absent.
const json& Args::value(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    throw std::logic_error(fmt::format("argument `{}` is not declared", key));
  return found->second;
}

const std::string& Args::text(std::string_view key) const {
  // Returns a reference into the stored value, so it lives only as long as this Args.
  return value(key).get_ref<const std::string&>();
}

std::optional<std::string> Args::text_or_null(std::string_view key) const {
  const json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::texts_or_null(std::string_view key) const {
  const json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::vector<std::string>>();
}

std::map<std::string, std::string> Args::text_map(std::string_view key) const {
  return value(key).get<std::map<std::string, std::string>>();
}

std::optional<std::map<std::string, std::string>> Args::text_map_or_null(
    std::string_view key) const {
  const json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::map<std::string, std::string>>();
}

bool Args::boolean(std::string_view key) const { return value(key).get<bool>(); }

std::optional<bool> Args::boolean_or_null(std::string_view key) const {
  const json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

std::uint32_t Args::u32(std::string_view key) const { return value(key).get<std::uint32_t>(); }

std::optional<std::uint64_t> Args::u64_or_null(std::string_view key) const {
  const json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

}  // namespace quorvex
