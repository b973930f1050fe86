/*
 * Serves the front end's files at run time from the embedded Brotli-compressed table and maps
 * request paths to them. EmbeddedAssetTable finds entries by key and decompresses on every get,
 * while UnpackedAssets decompresses each key at most once and hands out GBytes references from its
 * cache. resolve_asset_key turns a request path into a key the table holds, falling back to the
 * index page, and asset_mime_type chooses the content type served with it.
 */
#include "config/assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace quorvex {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // This binary search is correct only while files are sorted by key, as pack_assets sorts them.
  // lower_bound gives the first key not less than the wanted one, so an exact match must still be
  // checked.
  auto found = std::lower_bound(
      files.begin(), files.end(), key,
      [](const EmbeddedAsset& asset, std::string_view wanted) { return asset.key < wanted; });
  if (found == files.end() || found->key != key) return nullptr;
  return &*found;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->compressed);
}

UnpackedAssets::~UnpackedAssets() {
  for (auto& [key, bytes] : unpacked_)
    if (bytes) g_bytes_unref(bytes);
}

GBytes* UnpackedAssets::get(std::string_view key) {
  auto found = unpacked_.find(key);
  if (found == unpacked_.end()) {
    const EmbeddedAsset* asset = table_.find(key);
    if (!asset) return nullptr;
    // The cache stores its result even when it is null, so an entry that fails to decompress is
    // tried only once. A key absent from the table is never cached.
    ++unpack_count_;
    GBytes* bytes = nullptr;
    if (std::optional<std::string> unpacked = brotli_decompress(asset->compressed)) {
      // The decompressed string moves to the heap, and the GBytes points at its buffer without
      // copying. The free function deletes the string when the last reference goes.
      auto* owned = new std::string(std::move(*unpacked));
      bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
          owned);
    }
    found = unpacked_.emplace(std::string(key), bytes).first;
  }
  // The cache keeps its own reference, released in the destructor; each caller gets a new one that
  // it must unref.
  return found->second ? g_bytes_ref(found->second) : nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  BrotliDecoderState* state = decoder.get();
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result;
  // Output comes out in 64 KiB pieces. The loop continues only while the decoder asks for more
  // room, so truncated input ends it with a result other than success.
  do {
    size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Bytes left over after a complete stream also count as failure.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string resolve_asset_key(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  g_autofree char* decoded_raw = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  // An escape that does not decode (such as "%2" or "%00") can name no file.
  if (!decoded_raw) return "/index.html";
  std::string decoded = decoded_raw;
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  // For "/settings/", the slash is dropped, then "/settings", "/settings.html" and
  // "/settings/index.html" are tried in turn. "/" becomes "/index.html", and a path that matches
  // none of its candidates is served the index page too.
  for (std::string candidate :
       {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html"})
    if (table.find(candidate)) return candidate;
  return "/index.html";
}

std::string asset_mime_type(std::string_view key, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},  {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},      {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  std::string lowered(key);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  for (const auto& [extension, type] : kByExtension)
    if (lowered.ends_with(extension)) return std::string(type);

  // A key with no listed extension, matched without regard to case, is sniffed: valid UTF-8 with
  // no NUL byte counts as plain text, and anything else as raw bytes.
  bool text = g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) &&
              bytes.find('\0') == std::string_view::npos;
  return text ? "text/plain" : "application/octet-stream";
}

}  // namespace quorvex
