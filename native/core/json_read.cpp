/*
 * Reads JSON text with nlohmann's ordered_json under a nesting limit and turns its values into
 * typed results with error texts. parse_json_shallow parses through a callback that drops any
 * object or array opening at or past the limit and records that; it also turns library exceptions
 * into a short reason. parse_json turns either outcome into a failure. The read functions each
 * check one value's type and report mismatches through invalid_type and describe_json_value.
 * RecordReader chains field reads on one object and keeps the first failure, so later reads do
 * nothing until status reports it.
 */
#include "core/json_read.h"

#include <fmt/format.h>

#include <limits>

namespace quorvex {

using json = nlohmann::ordered_json;

ShallowJson parse_json_shallow(std::string_view text, std::size_t max_depth) {
  ShallowJson parsed;
  // The callback parser keeps its levels on a heap stack, and a level it is told to drop is never
  // built, so the depth of the text costs nothing beyond reading it.
  const json::parser_callback_t keep_shallow = [&](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // The depth is the number of levels already open, 0 for the outermost. So max_depth 2 accepts
    // "[[1]]" but flags the third bracket of "[[[1]]]".
    if (opens && static_cast<std::size_t>(depth) >= max_depth) {
      parsed.too_deep = true;
      // Returning false at a start event makes the library discard that container instead of
      // building it.
      return false;
    }
    return true;
  };
  try {
    // The final true asks for exceptions on malformed text, which the catch turns into
    // parse_error.
    parsed.value = json::parse(text, keep_shallow, true);
  } catch (const json::exception& error) {  // a syntax fault, or a number too large for a double
    parsed.value = json(json::value_t::discarded);
    // Without the library's "[json.exception.parse_error.101] " tag.
    const std::string_view reason = error.what();
    const std::size_t tag_end = reason.find("] ");
    parsed.parse_error = tag_end == std::string_view::npos ? reason : reason.substr(tag_end + 2);
  }
  return parsed;
}

Result<json> parse_json(std::string_view text, std::size_t max_depth) {
  ShallowJson parsed = parse_json_shallow(text, max_depth);
  // A depth refusal takes precedence over a parse error when both were recorded.
  if (parsed.too_deep) return fail(fmt::format("JSON text nests deeper than {} levels", max_depth));
  if (!parsed.parse_error.empty()) return fail("invalid JSON: " + parsed.parse_error);
  return std::move(parsed.value);
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      // dump keeps the quotes and escapes, so the string hi reads string "hi".
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Binary and discarded values land here.
    default:
      return "unsupported value";
  }
}

Failure invalid_type(const json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

Result<std::string> read_text(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint64_t> read_u64(const json& value) {
  // A negative integer is a value fault, a fraction a type fault: 1.0 is not a count either.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return fail(fmt::format("invalid value: {}, expected u64", describe_json_value(value)));
  }
  return invalid_type(value, "u64");
}

Result<std::uint32_t> read_u32(const json& value) {
  // nlohmann counts unsigned numbers as integers too, so 4294967295 passes here and 4294967296
  // fails the range check below; -1 fails inside read_u64 and is reported as a u32 value fault.
  if (!value.is_number_integer()) return invalid_type(value, "u32");
  auto wide = read_u64(value);
  if (!wide || wide.value() > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("invalid value: {}, expected u32", describe_json_value(value)));
  return static_cast<std::uint32_t>(wide.value());
}

Result<std::vector<std::string>> read_text_list(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const json& item : value) {
    // The first element that is not a string ends the read, and the failure names that element's
    // value.
    if (!item.is_string()) return invalid_type(item, "a string");
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<std::map<std::string, std::string>> read_text_map(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, std::string> entries;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return invalid_type(item, "a string");
    entries.emplace(key, item.get<std::string>());
  }
  return entries;
}

Result<const json*> read_field(const json& object, std::string_view key) {
  if (!object.is_object()) return invalid_type(object, "a map");
  auto found = object.find(key);
  if (found == object.end()) return fail(fmt::format("missing field `{}`", key));
  // Points into object, so it stays valid only while object lives unchanged.
  return &*found;
}

Result<std::size_t> read_variant(const json& value, const std::vector<std::string_view>& variants) {
  if (!value.is_string()) return invalid_type(value, "a string");
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (text == variants[i]) return i;
  // Example: for variants a and b, the failure ends "expected one of `a`, `b`".
  std::string expected;
  for (std::size_t i = 0; i < variants.size(); ++i)
    expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
  return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

RecordReader& RecordReader::optional_text(std::string_view key, std::optional<std::string>& out) {
  // Once a read has failed, every later call returns at once, so the first failure is the one
  // kept.
  if (!failure_.empty()) return *this;
  if (!object_.is_object()) {
    failure_ = invalid_type(object_, "a map").text;
    return *this;
  }
  auto found = object_.find(key);
  // A missing key and an explicit null both mean no value, and both clear out.
  if (found == object_.end() || found->is_null()) {
    out.reset();
    return *this;
  }
  auto value = read_text(*found);
  // A value that is not a string records the failure and leaves out untouched.
  if (!value)
    failure_ = value.error();
  else
    out = std::move(value).value();
  return *this;
}

Status RecordReader::status() const {
  // Only the first failure's text is kept; status rebuilds a Failure from it.
  if (failure_.empty()) return {};
  return fail(failure_);
}

}  // namespace quorvex
