#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html", "/assets/index-1a2b3c4d.js", ...
  std::string_view compressed;  // one raw Brotli stream
};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string_view value;  // "'sha256-<base64>'"
};

// The front end's files, compiled into the program. The files are sorted by key so that a lookup
// is a binary search with an exact comparison of the whole key.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> files;
  std::span<const CspHash> script_hashes;
  std::span<const CspHash> page_hashes;

  const EmbeddedAsset* find(std::string_view key) const;
  // The entry's bytes, unpacked; none when there is no such key or its data is damaged.
  std::optional<std::string> get(std::string_view key) const;
};

// The table generated from the front end's build; linked only into the executables.
const EmbeddedAssetTable& embedded_asset_table();

// The key a request path of the application's origin is answered from: the path without one
// trailing "/", percent-decoded, then tried as is, with ".html", with "/index.html", and finally
// "/index.html", so every unknown path gets the first page.
std::string resolve_asset_key(const EmbeddedAssetTable& table, std::string_view request_path);

// Content type from the key's extension, falling back to a look at the bytes.
std::string asset_mime_type(std::string_view key, std::string_view bytes);

// Unpacks one raw Brotli stream; none when the data is damaged.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace quorvex
