#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvex {

// How deeply arrays and objects may nest in a JSON text the host reads. Copying, printing and
// comparing a value recurse once per level, so a text nested a few hundred thousand deep would
// overflow the stack; real requests and release descriptions stay within a handful of levels.
constexpr std::size_t kMaxJsonDepth = 128;

// A parsed JSON text whose deeper parts were left out, and whether any were.
struct ShallowJson {
  nlohmann::ordered_json value;  // discarded when the text is not valid JSON
  bool too_deep = false;
  std::string parse_error;  // the parser's reason when the text is not valid JSON
};

// Parses `text` without ever building a level below `max_depth`: the parts nested deeper are
// dropped and reported, so a caller can still read the shallow members (a request's id).
ShallowJson parse_json_shallow(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses one JSON text; refuses one nested deeper than `max_depth` with "JSON text nests deeper
// than {max_depth} levels" and an invalid one with "invalid JSON: {reason}".
Result<nlohmann::ordered_json> parse_json(std::string_view text,
                                          std::size_t max_depth = kMaxJsonDepth);

// Readers of one JSON value as one kind. A failure is the reader's reason alone ("invalid type:
// string \"x\", expected a boolean"); the caller adds which key and which command it was.
std::string describe_json_value(const nlohmann::ordered_json& value);

// "invalid type: {what the value is}, expected {expected}".
Failure invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

Result<std::string> read_text(const nlohmann::ordered_json& value);
Result<bool> read_bool(const nlohmann::ordered_json& value);
Result<std::uint64_t> read_u64(const nlohmann::ordered_json& value);
Result<std::uint32_t> read_u32(const nlohmann::ordered_json& value);
Result<std::vector<std::string>> read_text_list(const nlohmann::ordered_json& value);
Result<std::map<std::string, std::string>> read_text_map(const nlohmann::ordered_json& value);

// Reads a record field: the key must be present (null counts as present; the kind decides).
Result<const nlohmann::ordered_json*> read_field(const nlohmann::ordered_json& object,
                                                 std::string_view key);

// Matches an enumeration text against its variants, in declared order; returns the index.
Result<std::size_t> read_variant(const nlohmann::ordered_json& value,
                                 const std::vector<std::string_view>& variants);

// Decodes a record field by field in declared order and keeps the first failure.
class RecordReader {
 public:
  explicit RecordReader(const nlohmann::ordered_json& object) : object_(object) {}

  template <class T>
  RecordReader& required(std::string_view key, T& out,
                         Result<T> (*read)(const nlohmann::ordered_json&)) {
    if (!failure_.empty()) return *this;
    auto field = read_field(object_, key);
    if (!field) {
      failure_ = field.error();
      return *this;
    }
    auto value = read(*field.value());
    if (!value)
      failure_ = value.error();
    else
      out = std::move(value).value();
    return *this;
  }

  // A missing key or null both mean none.
  RecordReader& optional_text(std::string_view key, std::optional<std::string>& out);

  Status status() const;

 private:
  const nlohmann::ordered_json& object_;
  std::string failure_;
};

}  // namespace quorvex
