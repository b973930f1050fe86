#pragma once

// Independent readers of the archives the host writes: Python's zipfile, Info-ZIP's `unzip -t`
// and libzip. An archive that all three read back the same way is one every user's tool opens.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvex::testing {

struct ProgramOutput {
  int status = -1;
  std::string output;
};

// Runs a shell command line built from fixed text and test-made paths; answers its exit status
// and standard output.
inline ProgramOutput run_program(const std::string& command) {
  ProgramOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A path as one shell word, whatever spaces or quotes it holds.
inline std::string shell_word(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Every entry as Python's zipfile reads it, with its content checked against its CRC.
inline nlohmann::json python_zip_entries(const std::string& archive) {
  const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([{"name": i.filename, "date_time": list(i.date_time),
                       "compress_type": i.compress_type, "create_system": i.create_system,
                       "external_attr": i.external_attr, "flag_bits": i.flag_bits,
                       "comment": i.comment.decode(), "extra": i.extra.hex(),
                       "data": z.read(i).decode("utf-8", "replace")} for i in z.infolist()]))
)";
  auto result =
      run_program("/usr/bin/python3 -c '" + std::string(script) + "' " + shell_word(archive));
  EXPECT_EQ(result.status, 0) << result.output;
  if (result.status != 0) return nlohmann::json::array();
  return nlohmann::json::parse(result.output);
}

// `unzip -t`, which checks every entry's CRC.
inline ProgramOutput unzip_test(const std::string& archive) {
  return run_program("unzip -t " + shell_word(archive) + " 2>&1");
}

struct LibzipEntry {
  std::string name;
  std::string data;
};

// Every entry as libzip reads it, or a failure reported to the test.
inline std::vector<LibzipEntry> libzip_entries(const std::string& archive) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
      zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), zip_discard);
  EXPECT_TRUE(zip) << "libzip error " << error;
  std::vector<LibzipEntry> entries;
  if (!zip) return entries;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    EXPECT_EQ(zip_stat_index(zip.get(), i, 0, &info), 0);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), i, 0),
                                                            zip_fclose);
    EXPECT_TRUE(file);
    std::string data(info.size, '\0');
    if (file && info.size > 0) {
      EXPECT_EQ(zip_fread(file.get(), data.data(), info.size), static_cast<zip_int64_t>(info.size));
    }
    entries.push_back({info.name, data});
  }
  return entries;
}

}  // namespace quorvex::testing
