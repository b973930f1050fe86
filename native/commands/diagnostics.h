#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// The folder every entry of the support ZIP lies in.
inline constexpr std::string_view kDiagnosticsFolder = "Quorvex-diagnostics/";

// A JSON value as the support ZIP writes it: two-blank indents, the keys of every object in the
// byte order of their UTF-8 text, only quotes, backslashes and control characters escaped, whole
// numbers received as fractions kept with ".0". Readers get the same bytes for the same data,
// whatever order the front end built its objects in.
std::string canonical_json(const nlohmann::ordered_json& value);

// Writes the payload the front end built as the support ZIP at `output_path`; answers that path.
// The host redacts nothing: the payload arrives redacted.
Result<std::string> export_diagnostics_zip(const std::string& output_path,
                                           const nlohmann::ordered_json& payload);

Result<nlohmann::ordered_json> export_diagnostics_zip_command(App& app, const Args& args);

}  // namespace quorvex
