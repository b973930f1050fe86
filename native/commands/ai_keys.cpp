#include "commands/ai_keys.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/credentials.h"

namespace quorvex {
namespace {

const platform::CredentialStore& key_store() {
  // Built once; a second caller waits for the first (static initialisation is thread-safe).
  static const platform::CredentialStore store("com.tivon.quorvex.AiKey", "Quorvex AI");
  return store;
}

// Checks the id and that the store answers; the id is used exactly as received afterwards (a
// blank around it stays part of the account name).
Status open_key_entry(const std::string& profile_id) {
  if (trim_unicode_whitespace(profile_id).empty() || profile_id.size() > kMaxAiProfileIdBytes)
    return fail("Invalid AI profile identifier");
  if (auto available = key_store().check_available(); !available) {
    return fail(
        fmt::format("{} is unavailable: {}", platform::kCredentialStoreName, available.error()));
  }
  return {};
}

// The length of a UTF-8 text in UTF-16 code units: characters beyond the BMP take two.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) units += 1;  // the first byte of each character
    if (byte >= 0xF0) units += 1;           // four-byte characters become surrogate pairs
  }
  return units;
}

}  // namespace

Result<bool> has_ai_api_key(const std::string& profile_id) {
  if (auto opened = open_key_entry(profile_id); !opened) return opened.failure();
  auto stored = key_store().read(profile_id);
  if (!stored) return fail("Could not check secure API key: " + stored.error());
  return stored.value().has_value();
}

Status save_ai_api_key(const std::string& profile_id, const std::string& api_key) {
  if (trim_unicode_whitespace(api_key).empty()) return fail("API key is empty");
  if (auto opened = open_key_entry(profile_id); !opened) return opened;
  // The keyring takes the key as a C string, which would end at a NUL: the part before it would
  // be stored and reported as the key.
  if (api_key.find('\0') != std::string::npos)
    return fail("Could not save API key securely: the key contains a NUL character");
  if (utf16_units(api_key) > kMaxAiKeyUnits) {
    return fail(fmt::format("Could not save API key securely: the key is longer than {} characters",
                            kMaxAiKeyUnits));
  }
  if (auto written = key_store().write(profile_id, api_key); !written)
    return fail("Could not save API key securely: " + written.error());
  return {};
}

Status remove_ai_api_key(const std::string& profile_id) {
  if (auto opened = open_key_entry(profile_id); !opened) return opened;
  if (auto removed = key_store().remove(profile_id); !removed)
    return fail("Could not remove secure API key: " + removed.error());
  return {};
}

Result<nlohmann::ordered_json> has_ai_api_key_command(App&, const Args& args) {
  return reply_value(has_ai_api_key(args.text("profileId")));
}

Result<nlohmann::ordered_json> save_ai_api_key_command(App&, const Args& args) {
  return reply_null(save_ai_api_key(args.text("profileId"), args.text("apiKey")));
}

Result<nlohmann::ordered_json> remove_ai_api_key_command(App&, const Args& args) {
  return reply_null(remove_ai_api_key(args.text("profileId")));
}

}  // namespace quorvex
