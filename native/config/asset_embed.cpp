#include "config/asset_embed.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace quorvex {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string_view file_name(std::string_view key) {
  auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Octal escapes, so that a following digit can never extend an escape.
std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

GeneratedAssets pack_assets(std::vector<AssetFile> files) {
  std::sort(files.begin(), files.end(),
            [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
  GeneratedAssets out;
  std::vector<std::pair<std::string, std::string>> hashes;  // (name, hash)
  for (const AssetFile& file : files) {
    std::string compressed = brotli_compress(file.bytes);
    out.entries.push_back({file.key, out.blob.size(), compressed.size()});
    out.blob += compressed;
    if (is_script(file.key))
      hashes.emplace_back(lowered(file_name(file.key)), csp_sha256(file.bytes));
  }
  std::stable_sort(hashes.begin(), hashes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, hash] : hashes) out.script_hashes.push_back(std::move(hash));
  return out;
}

std::string render_asset_source(const GeneratedAssets& assets, std::string_view blob_path) {
  std::string source =
      "// Generated from the front end's build output by tools/embed_assets. Do not edit.\n"
      "#include \"config/assets.h\"\n\n"
      "// The compressed bytes come straight from the blob file, so the compiler never parses "
      "them.\n"
      "__asm__(\".section .rodata\\n\"\n"
      "        \".balign 16\\n\"\n"
      "        \"quorvex_embedded_blob:\\n\"\n"
      "        \".incbin \\\"\" ";
  // The path sits inside an assembler string inside a C string: escape for both.
  std::string asm_path;
  for (char c : blob_path) {
    if (c == '"' || c == '\\') asm_path += '\\';
    asm_path += c;
  }
  source +=
      c_string(asm_path) +
      " \"\\\"\\n\"\n"
      "        \".previous\\n\");\n"
      "extern \"C\" const char quorvex_embedded_blob[] __asm__(\"quorvex_embedded_blob\");\n\n"
      "namespace quorvex {\n\nnamespace {\n\n"
      "const char* const kBlob = quorvex_embedded_blob;\n\n"
      "const EmbeddedAsset kFiles[] = {\n";
  for (const EmbeddedEntry& entry : assets.entries)
    source += "    {" + c_string(entry.key) + ", {kBlob + " + std::to_string(entry.offset) + ", " +
              std::to_string(entry.size) + "}},\n";
  if (assets.entries.empty()) source += "    {\"\", {}},\n";
  source += "};\n\nconst CspHash kScriptHashes[] = {\n";
  for (const std::string& hash : assets.script_hashes)
    source += "    {CspHashKind::Script, " + c_string(hash) + "},\n";
  if (assets.script_hashes.empty()) source += "    {CspHashKind::Script, \"\"},\n";
  source += "};\n\n}  // namespace\n\n";
  source += "const EmbeddedAssetTable& embedded_asset_table() {\n";
  source += "  static const EmbeddedAssetTable table{\n";
  source += "      std::span<const EmbeddedAsset>(kFiles, " +
            std::to_string(assets.entries.size()) + "),\n";
  source += "      std::span<const CspHash>(kScriptHashes, " +
            std::to_string(assets.script_hashes.size()) + "),\n";
  source += "      {}};\n  return table;\n}\n\n}  // namespace quorvex\n";
  return source;
}

}  // namespace quorvex
