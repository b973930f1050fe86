#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvex {

// The kinds of command arguments. "OrNull" kinds are optional: a missing key or null gives none.
enum class ArgKind {
  Text,
  TextOrNull,
  TextList,
  TextListOrNull,
  TextMap,
  TextMapOrNull,
  Bool,
  BoolOrNull,
  U32,
  U64OrNull,
  JsonObject,
  Payload,
};

// Checks a payload record; returns the reader's reason on a fault.
using PayloadCheck = Status (*)(const nlohmann::ordered_json&);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  PayloadCheck check = nullptr;
};

// Arguments of one call, already checked against the command's specs: the accessors cannot fail
// for a key the command declares.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::optional<std::string> text_or_null(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> texts_or_null(std::string_view key) const;
  std::map<std::string, std::string> text_map(std::string_view key) const;
  std::optional<std::map<std::string, std::string>> text_map_or_null(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> boolean_or_null(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint64_t> u64_or_null(std::string_view key) const;
  // A JSON object or payload argument as received.
  const nlohmann::ordered_json& value(std::string_view key) const;

  // Decodes a payload argument with the decoder its check used.
  template <class T>
  T payload(std::string_view key, Result<T> (*decode)(const nlohmann::ordered_json&)) const {
    return decode(value(key)).value();
  }

 private:
  friend Result<Args> decode_args(std::string_view, std::span<const ArgSpec>,
                                  nlohmann::ordered_json);
  std::map<std::string, nlohmann::ordered_json, std::less<>> values_;
};

// Decodes the arguments in the order of the specs; the first fault ends the decoding with
// "invalid args `key` for command `name`: reason". The values move into the result: a file's
// contents can be tens of megabytes.
Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                         nlohmann::ordered_json args);

// Adapts a payload decoder into a PayloadCheck.
template <class T, Result<T> (*Decode)(const nlohmann::ordered_json&)>
Status check_payload(const nlohmann::ordered_json& value) {
  auto decoded = Decode(value);
  if (!decoded) return decoded.failure();
  return {};
}

// Command replies: a plain success answers null, a value answers its JSON form, and a failure
// passes on as it is.
inline Result<nlohmann::ordered_json> reply_null(const Status& status) {
  if (!status) return status.failure();
  return nlohmann::ordered_json(nullptr);
}

template <class T>
Result<nlohmann::ordered_json> reply_value(Result<T> result) {
  if (!result) return result.failure();
  return nlohmann::ordered_json(std::move(result).value());
}

// An absent optional value answers null.
template <class T>
Result<nlohmann::ordered_json> reply_optional(Result<std::optional<T>> result) {
  if (!result) return result.failure();
  if (!result.value()) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*result.value());
}

}  // namespace quorvex
