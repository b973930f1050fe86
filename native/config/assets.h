#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// GLib's shared bytes, declared as glib.h declares them: not every user of this header builds
// with GLib.
typedef struct _GBytes GBytes;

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

// Each file of a table unpacked once, on its first request, and kept for every later one: the
// page asks for its files on the host's main thread, and unpacking the same scripts again for
// every request (each screen's code is asked for again when it is reopened) held up the window.
// Main thread only.
class UnpackedAssets {
 public:
  explicit UnpackedAssets(const EmbeddedAssetTable& table) : table_(table) {}
  UnpackedAssets(const UnpackedAssets&) = delete;
  UnpackedAssets& operator=(const UnpackedAssets&) = delete;
  ~UnpackedAssets();

  // A new reference to the file's bytes; null when there is no such key or its data is damaged.
  GBytes* get(std::string_view key);
  // How many times a file was unpacked, damaged ones included.
  std::size_t unpack_count() const { return unpack_count_; }

 private:
  const EmbeddedAssetTable& table_;
  std::map<std::string, GBytes*, std::less<>> unpacked_;  // null for damaged data
  std::size_t unpack_count_ = 0;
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
