// Packs the front end's build output into the host: embed_assets <dist dir> <out.cpp> <out.bin>.
// Every file is Brotli-compressed into one blob; the generated source maps each "/path" key to
// its slice and carries the script hashes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/asset_embed.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return data.str();
}

void write_file(const fs::path& path, const std::string& data) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <dist dir> <out.cpp> <out.bin>\n";
    return 2;
  }
  try {
    fs::path dist = argv[1];
    std::vector<quorvex::AssetFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
      files.push_back({key, read_file(entry.path())});
    }
    if (files.empty()) throw std::runtime_error("no files in " + dist.string());
    quorvex::GeneratedAssets assets = quorvex::pack_assets(std::move(files));
    fs::path blob = fs::absolute(argv[3]);
    write_file(blob, assets.blob);
    write_file(argv[2], quorvex::render_asset_source(assets, blob.string()));
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
