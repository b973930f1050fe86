#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Build-time side of the embedded front end: the generator in tools/ turns the front end's
// output folder into one Brotli blob and a C++ source that describes it.

struct AssetFile {
  std::string key;    // "/index.html"
  std::string bytes;  // uncompressed
};

struct EmbeddedEntry {
  std::string key;
  std::size_t offset = 0;  // into the blob
  std::size_t size = 0;    // compressed length
};

struct GeneratedAssets {
  std::vector<EmbeddedEntry> entries;      // sorted by key
  std::vector<std::string> script_hashes;  // script files by name, case-insensitively
  std::string blob;                        // the compressed files, back to back
};

std::string brotli_compress(std::string_view data);

// "'sha256-" + Base64(SHA-256(data)) + "'", the form a content security policy takes.
std::string csp_sha256(std::string_view data);

GeneratedAssets pack_assets(std::vector<AssetFile> files);

// The C++ source that defines embedded_asset_table() over the blob file at blob_path.
std::string render_asset_source(const GeneratedAssets& assets, std::string_view blob_path);

}  // namespace quorvex
