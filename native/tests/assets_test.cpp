/*
 * Tests the embedded web assets. pack_assets compresses files into one blob with an entry table
 * and script hashes, and PackedTable rebuilds over that blob the views generated source would
 * hold. That lets lookups, brotli round trips, the unpack-once cache, request-path fallback,
 * content types and the rendered source be checked without a build step. The last test checks the
 * built-in application context: window settings, asset scopes, the deep-link scheme and the
 * default icon.
 */
#include "config/assets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "config/asset_embed.h"
#include "config/context.h"

namespace quorvex {
namespace {

// A table over a packed blob, laid out as the generated source lays it out.
struct PackedTable {
  // Each entry's offset and size slice packed.blob. The views point into that string, so they stay
  // valid only while this object lives.
  explicit PackedTable(std::vector<AssetFile> files) : packed(pack_assets(std::move(files))) {
    for (const EmbeddedEntry& entry : packed.entries)
      files_.push_back({entry.key, std::string_view(packed.blob).substr(entry.offset, entry.size)});
    // Assigned only after the loop, because growing files_ could move its storage.
    table.files = files_;
  }
  GeneratedAssets packed;
  EmbeddedAssetTable table;

 private:
  std::vector<EmbeddedAsset> files_;
};

// Mixed-case script names test hash order, 200000 repeated bytes test compression, and nested
// index pages test fallback. A name with a space tests percent-decoding.
std::vector<AssetFile> sample_files() {
  return {
      {"/index.html", "<!doctype html><div id=root></div>"},
      {"/assets/index-AbC12345.js", "console.log('main')"},
      {"/assets/Zeta-1.js", "abc"},
      {"/assets/alpha-2.js", std::string(200000, 'x')},
      {"/assets/index-AbC12345.css", "body{}"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/my file.txt", "spaced"},
  };
}

TEST(EmbeddedAssets, PackedFilesUnpackToTheirBytes) {
  PackedTable packed(sample_files());
  for (const AssetFile& file : sample_files()) {
    SCOPED_TRACE(file.key);
    auto bytes = packed.table.get(file.key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, file.bytes);
  }
  // 200000 repeated bytes compress to under 1000.
  EXPECT_LT(packed.table.find("/assets/alpha-2.js")->compressed.size(), 1000u);
  // Lookups are exact: both case and the leading slash matter.
  EXPECT_FALSE(packed.table.get("/INDEX.HTML"));
  EXPECT_FALSE(packed.table.get("index.html"));
}

TEST(EmbeddedAssets, ScriptHashesAreSha256OfUncompressedScriptsInNameOrder) {
  PackedTable packed(sample_files());
  // Only the three .js files are hashed; CSS and HTML are not.
  ASSERT_EQ(packed.packed.script_hashes.size(), 3u);
  // alpha-2.js, index-AbC12345.js, Zeta-1.js: names compared without regard to case.
  EXPECT_EQ(packed.packed.script_hashes[0], csp_sha256(std::string(200000, 'x')));
  EXPECT_EQ(packed.packed.script_hashes[1], csp_sha256("console.log('main')"));
  EXPECT_EQ(packed.packed.script_hashes[2],
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // Content-security-policy source form: the quote and 'sha256-' (8 characters), 44 base64
  // characters and a closing quote, 53 in all.
  EXPECT_EQ(packed.packed.script_hashes[2].size(), 53u);
}

TEST(EmbeddedAssets, EachFileIsUnpackedOnceForAllItsRequests) {
  PackedTable packed(sample_files());
  UnpackedAssets unpacked(packed.table);
  for (int round = 0; round < 3; ++round) {
    for (const AssetFile& file : sample_files()) {
      SCOPED_TRACE(file.key);
      g_autoptr(GBytes) bytes = unpacked.get(file.key);
      ASSERT_TRUE(bytes);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      EXPECT_EQ(std::string_view(data, size), file.bytes);
    }
  }
  // Each key is unpacked only on its first get: three rounds over 8 files give 8 unpacks, and a
  // missing key adds none.
  EXPECT_EQ(unpacked.unpack_count(), sample_files().size());
  EXPECT_EQ(unpacked.get("/assets/missing-1.js"), nullptr);
  EXPECT_EQ(unpacked.unpack_count(), sample_files().size());
}

TEST(EmbeddedAssets, DamagedFilesAreTriedOnceAndServeNothing) {
  PackedTable packed(sample_files());
  // The first three bytes of a brotli stream. The failed unpack is remembered, so the second get
  // does not try again.
  std::string damaged = brotli_compress("hello world").substr(0, 3);
  const EmbeddedAsset files[] = {{"/broken.js", damaged}};
  EmbeddedAssetTable table = packed.table;
  table.files = files;
  UnpackedAssets unpacked(table);
  EXPECT_EQ(unpacked.get("/broken.js"), nullptr);
  EXPECT_EQ(unpacked.get("/broken.js"), nullptr);
  EXPECT_EQ(unpacked.unpack_count(), 1u);
}

TEST(EmbeddedAssets, DamagedDataUnpacksToNothing) {
  std::string compressed = brotli_compress("hello world, hello world");
  EXPECT_EQ(brotli_decompress(compressed), "hello world, hello world");
  EXPECT_FALSE(brotli_decompress(compressed.substr(0, compressed.size() / 2)));
  // A truncated stream and trailing bytes both fail rather than yielding partial output.
  EXPECT_FALSE(brotli_decompress(compressed + "trailing"));
}

TEST(EmbeddedAssets, RequestPathsFallBackToTheFirstPage) {
  PackedTable packed(sample_files());
  // Empty or '/' gives the first page. '/about' and '/about/' try '.html', '/docs' tries
  // '/docs/index.html', and escapes are decoded. Anything else falls back to '/index.html':
  // unknown, case-mismatched, malformed ('%zz') or decoding to NUL.
  const std::pair<std::string, std::string> rows[] = {
      {"/", "/index.html"},           {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js"},
      {"/about", "/about.html"},      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},  {"/my%20file.txt", "/my file.txt"},
      {"/downloads", "/index.html"},  {"/assets/missing-1.js", "/index.html"},
      {"/INDEX.HTML", "/index.html"}, {"/%zz", "/index.html"},
      {"/%00", "/index.html"},
  };
  for (const auto& [path, key] : rows)
    EXPECT_EQ(resolve_asset_key(packed.table, path), key) << path;
}

TEST(EmbeddedAssets, ContentTypes) {
  // The type comes from the extension, regardless of case ('.CSS'). With no extension it comes
  // from the bytes: readable words give text/plain and control bytes give octet-stream.
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"/index.html", "<html>", "text/html"},
      {"/assets/a.js", "", "text/javascript"},
      {"/assets/a.CSS", "", "text/css"},
      {"/vite.svg", "<svg/>", "image/svg+xml"},
      {"/assets/symbol.png", "\x89PNG", "image/png"},
      {"/assets/font.woff2", "", "font/woff2"},
      {"/LICENSE", "plain words", "text/plain"},
      {"/blob", std::string("\0\1\2", 3), "application/octet-stream"},
  };
  for (const auto& [key, bytes, type] : rows) EXPECT_EQ(asset_mime_type(key, bytes), type) << key;
}

TEST(EmbeddedAssets, GeneratedSourceEscapesKeysAndBlobPath) {
  // Keys go into C string literals and the blob path into an .incbin directive, with octal
  // escapes: \042 for a double quote, \134 for a backslash.
  GeneratedAssets packed = pack_assets({{"/we\"ird\\1.txt", "x"}, {"/index.html", "y"}});
  std::string source = render_asset_source(packed, "/build \"dir\"/assets.bin");
  EXPECT_NE(source.find(R"("/we\042ird\1341.txt")"), std::string::npos);
  EXPECT_NE(source.find(R"(.incbin \"" "/build \134\042dir\134\042/assets.bin" "\"\n")"),
            std::string::npos);
  EXPECT_NE(source.find("std::span<const EmbeddedAsset>(kFiles, 2)"), std::string::npos);
}

TEST(ApplicationContext, BuiltInValues) {
  EmbeddedAssetTable empty;
  ApplicationContext context = create_context_on_thread(empty);
  // The context points to the given table; it holds no copy.
  EXPECT_EQ(context.assets, &empty);
  EXPECT_EQ(context.package_info.version.text(), "0.6.0");
  EXPECT_EQ(context.configuration.identifier, "com.tivon.quorvex");
  ASSERT_EQ(context.configuration.windows.size(), 1u);
  const WindowSettings& window = context.configuration.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.width, 1000);
  EXPECT_EQ(window.height, 600);
  EXPECT_FALSE(window.center);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.zoom_hotkeys_enabled);
  EXPECT_EQ(context.configuration.security.asset_scope_allow,
            (std::vector<std::string>{"$APPDATA/thumbnails/**", "$APPDATA/state/**",
                                      "$EXE/portable-data/thumbnails/**",
                                      "$EXE/portable-data/state/**"}));
  EXPECT_EQ(context.configuration.plugins["deep-link"]["desktop"]["schemes"],
            nlohmann::ordered_json({"quorvex"}));
  ASSERT_TRUE(context.default_window_icon);
  // 1024 bytes of RGBA, so width times height is 256.
  EXPECT_EQ(context.default_window_icon->width * context.default_window_icon->height * 4, 1024u);
  // Not a blank square: the icon has opaque and transparent pixels.
  const auto& pixels = default_window_icon_pixels();
  EXPECT_EQ(pixels[3], 0);
  // The alpha byte of row 8, column 8 with 16 pixels per row. Pixel 0 is transparent, and this one
  // is opaque.
  EXPECT_EQ(pixels[(8 * 16 + 8) * 4 + 3], 255);
}

}  // namespace
}  // namespace quorvex
