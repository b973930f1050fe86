/*
 * Builds the support ZIP from a payload the front end sends. diagnostics_entries lays out eleven
 * entries under one folder: a manifest, an app-info record, eight payload parts and the log text.
 * Each JSON entry goes through canonical_json, which uses sorted to rebuild the value as a plain,
 * key-ordered nlohmann::json before dumping it. export_diagnostics_zip checks the path, then
 * streams the entries into a ZipWriter in order and stops at the first failure.
 */
#include "commands/diagnostics.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <memory>
#include <string_view>

#include "config/context.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "core/zip_writer.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

// The payload parts written as JSON entries, in archive order, each under the key it has in the
// payload and the file name it has in the archive.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kParts = {{
    {"buildInfo", "build-info.json"},
    {"toolsStatus", "tools-status.json"},
    {"settings", "settings.json"},
    {"presets", "presets.json"},
    {"downloadQueue", "download-queue.json"},
    {"historySummary", "history-summary.json"},
    {"performance", "performance.json"},
    {"librarySummary", "library-summary.json"},
}};

// nlohmann's plain json keeps object members in a std::map, whose std::string keys compare as
// unsigned bytes: the UTF-8 byte order the archive promises.
nlohmann::json sorted(const json& value) {
  // Members are copied into a plain object one by one, so the std::map orders the keys no matter
  // what order the payload used.
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) object[key] = sorted(member);
    return object;
  }
  if (value.is_array()) {
    nlohmann::json list = nlohmann::json::array();
    for (const json& item : value) list.push_back(sorted(item));
    return list;
  }
  // Scalars are rebuilt by kind. Null, and any kind not listed here such as binary, comes out as
  // null.
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

const std::string& application_version() {
  // The asset table is empty because only the package version is read from the generated context.
  static const EmbeddedAssetTable kNoAssets{};
  // Static, so the context is built only on the first call and each later export reuses the text.
  static const std::string version = generated_context(kNoAssets).package_info.version.text();
  return version;
}

std::string machine_architecture() {
  struct utsname name;
  // A failed uname gives "unknown" instead of failing the export; otherwise the kernel's machine
  // name, such as "x86_64".
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

std::string entry_name(std::string_view file) {
  // For example, "settings.json" becomes "Quorvex-diagnostics/settings.json".
  return fmt::format("{}{}", kDiagnosticsFolder, file);
}

struct Entry {
  std::string name;
  std::string content;
};

// The eleven entries in archive order. Parts that are missing, or all of them when the payload
// is not an object, are written as null.
std::vector<Entry> diagnostics_entries(const json& payload) {
  const json empty = json::object();
  // A payload that is not an object is read as an empty one, so every part() lookup then gives
  // null.
  const json& parts = payload.is_object() ? payload : empty;
  auto part = [&](std::string_view key) -> json {
    auto found = parts.find(key);
    return found == parts.end() ? json(nullptr) : *found;
  };
  const json created = part("createdAt");
  // A createdAt that is missing or not a string is written as "" in both the manifest and
  // app-info.
  const std::string created_at = created.is_string() ? created.get<std::string>() : "";

  // The name list is built once and used for both the manifest's "files" and the entries. Entries
  // 0 and 1 come first, which is why the parts below use files[i + 2].
  std::vector<std::string> files = {entry_name("manifest.json"), entry_name("app-info.json")};
  for (const auto& [key, file] : kParts) files.push_back(entry_name(file));
  files.push_back(entry_name("logs.txt"));

  const json manifest = {{"createdAt", created_at},
                         {"files", files},
                         {"redaction", part("redaction")},
                         {"schemaVersion", 1}};
  const json app_info = {{"appVersion", application_version()},
                         {"arch", machine_architecture()},
                         {"createdAt", created_at},
                         {"os", "linux"}};
  std::vector<Entry> entries = {{files[0], canonical_json(manifest)},
                                {files[1], canonical_json(app_info)}};
  for (std::size_t i = 0; i < kParts.size(); ++i)
    entries.push_back({files[i + 2], canonical_json(part(kParts[i].first))});
  const json logs = part("logsText");
  // The log is written as raw text, not as JSON. Anything other than a string gives an empty
  // logs.txt.
  entries.push_back({files.back(), logs.is_string() ? logs.get<std::string>() : ""});
  return entries;
}

}  // namespace

std::string canonical_json(const json& value) {
  // Two-space indents and no ASCII escaping; invalid UTF-8 in a string is replaced rather than
  // making dump throw.
  return sorted(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> export_diagnostics_zip(const std::string& output_path, const json& payload) {
  // Checked before check_path so that a blank path gets its own message.
  if (trim_unicode_whitespace(output_path).empty()) return fail("Output path is empty");
  if (auto checked = check_path(output_path); !checked)
    return fail("Failed to create zip file: " + checked.error());

  auto writer = ZipWriter::create(output_path);
  if (!writer) return fail("Failed to create zip file: " + writer.error());
  // Entries are written in the order diagnostics_entries returns. The first failing step ends the
  // export with the entry's name in the message.
  for (const Entry& entry : diagnostics_entries(payload)) {
    if (auto started = writer.value()->start_entry(entry.name); !started)
      return fail(fmt::format("Zip start_file failed ({}): {}", entry.name, started.error()));
    if (auto written = writer.value()->write(entry.content); !written)
      return fail(fmt::format("Zip write failed ({}): {}", entry.name, written.error()));
  }
  if (auto finished = writer.value()->finish(); !finished)
    return fail("Zip finish failed: " + finished.error());
  // The reply is the path exactly as it was given.
  return output_path;
}

Result<json> export_diagnostics_zip_command(App&, const Args& args) {
  return reply_value(export_diagnostics_zip(args.text("outputPath"), args.value("payload")));
}

}  // namespace quorvex
