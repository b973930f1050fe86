#include "commands/collection_zip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/zip_writer.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

// The last component of a path, or nothing when it ends in a separator or names "." or "..".
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// Opens a source for reading when it is a regular file now; nothing otherwise. The type is
// checked before the open (opening a FIFO would wait for a writer) and again on the open
// descriptor, in case the path was replaced in between.
UniqueFd open_regular_file(const std::string& path) {
  if (!check_path(path)) return {};
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return fd;
}

}  // namespace

json to_json(const CollectionExportResult& result) {
  return json{
      {"outputPath", result.output_path}, {"added", result.added}, {"skipped", result.skipped}};
}

std::string sanitize_zip_entry_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  return out;
}

std::string collection_entry_name(std::size_t position, std::string_view source_path) {
  std::string_view name = last_component(source_path);
  const std::string file =
      name.empty() || !is_valid_utf8(name) ? "media-file" : sanitize_zip_entry_name(name);
  return fmt::format("Media/{:04}-{}", position, file);
}

Result<CollectionExportResult> export_collection_zip(const std::string& output_path,
                                                     const std::vector<std::string>& files) {
  if (trim_unicode_whitespace(output_path).empty()) return fail("Output path is empty");
  if (auto checked = check_path(output_path); !checked)
    return fail("Failed to create ZIP: " + checked.error());
  auto created = ZipWriter::create(output_path);
  if (!created) return fail("Failed to create ZIP: " + created.error());
  ZipWriter& writer = *created.value();

  CollectionExportResult result{output_path, 0, {}};
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& source = files[index];
    UniqueFd fd = open_regular_file(source);
    if (fd.get() < 0) {
      result.skipped.push_back(source);
      continue;
    }
    if (auto started = writer.start_entry(collection_entry_name(index + 1, source)); !started)
      return fail("Could not add ZIP entry: " + started.error());
    if (auto failure = writer.copy_from(fd.get())) {
      return fail((failure->reading ? "Could not read source file: " : "Could not write ZIP: ") +
                  failure->text);
    }
    // Closed before the next source opens: a folder of thousands never holds more than one.
    fd.reset();
    ++result.added;
  }
  if (auto finished = writer.finish(); !finished)
    return fail("Could not finish ZIP: " + finished.error());
  return result;
}

Result<json> export_collection_zip_command(App&, const Args& args) {
  auto result = export_collection_zip(args.text("outputPath"), args.texts("files"));
  if (!result) return result.failure();
  return to_json(result.value());
}

}  // namespace quorvex
