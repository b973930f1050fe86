#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Keys of the AI connection profiles. Each lives only in the desktop's credential store, under
// the profile's id; the front end hands a key over once and can afterwards only ask whether one
// is stored or have it removed. No key is ever logged or part of a failure text.

// The longest profile id accepted, in UTF-8 bytes.
inline constexpr std::size_t kMaxAiProfileIdBytes = 160;
// The longest key accepted, in UTF-16 code units (what 2560 bytes of UTF-16 hold).
inline constexpr std::size_t kMaxAiKeyUnits = 1280;

Result<bool> has_ai_api_key(const std::string& profile_id);
Status save_ai_api_key(const std::string& profile_id, const std::string& api_key);
Status remove_ai_api_key(const std::string& profile_id);

Result<nlohmann::ordered_json> has_ai_api_key_command(App& app, const Args& args);
Result<nlohmann::ordered_json> save_ai_api_key_command(App& app, const Args& args);
Result<nlohmann::ordered_json> remove_ai_api_key_command(App& app, const Args& args);

}  // namespace quorvex
