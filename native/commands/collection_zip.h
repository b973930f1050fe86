#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// What a folder export wrote: the output path as received, how many files went in, and the
// input paths left out (missing, unreadable, not a regular file), in input order.
struct CollectionExportResult {
  std::string output_path;
  std::size_t added = 0;
  std::vector<std::string> skipped;
};

nlohmann::ordered_json to_json(const CollectionExportResult& result);

// A file name as an archive entry may carry it: "/", ":" and "\" become "_", all else stays.
std::string sanitize_zip_entry_name(std::string_view name);

// "Media/" and the 1-based position among all inputs (at least four digits), "-" and the
// source's sanitised file name; "media-file" stands in for a path without a usable last name.
std::string collection_entry_name(std::size_t position, std::string_view source_path);

// Packs the given files into one ZIP at `output_path`, each as Media/<position>-<name>, read in
// 64 KiB blocks with one source open at a time. Inputs that cannot be added are listed, not
// failed; a failure of the archive itself answers its text and leaves no partial archive.
Result<CollectionExportResult> export_collection_zip(const std::string& output_path,
                                                     const std::vector<std::string>& files);

Result<nlohmann::ordered_json> export_collection_zip_command(App& app, const Args& args);

}  // namespace quorvex
