/*
 * Tests the diagnostics export: canonical_json, which sorts object keys by byte, indents by two
 * spaces and escapes only what JSON requires, and export_diagnostics_zip, which writes eleven
 * entries in a fixed order from one JSON payload. Each archive is read back by Python, unzip's
 * test mode and libzip, so the writer is checked by readers other than itself. Missing or wrongly
 * typed payload parts become null or empty text. Failures return a message and leave no file
 * behind, and the command table runs the export as a task.
 */
#include "commands/diagnostics.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

#include "commands/command_table.h"
#include "host_fake_app.h"
#include "temp_tree.h"
#include "zip_readers.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::entries_of;
using testing::exists;
using testing::read_all;
using testing::TempTree;

// The archive order every test expects. The manifest's "files" list must equal it, and read_back
// indices rely on it: 0 manifest, 1 app-info, 2 build-info, 4 settings, 6 download-queue, 10 logs.
const std::vector<std::string> kEntryNames = {
    "Quorvex-diagnostics/manifest.json",
    "Quorvex-diagnostics/app-info.json",
    "Quorvex-diagnostics/build-info.json",
    "Quorvex-diagnostics/tools-status.json",
    "Quorvex-diagnostics/settings.json",
    "Quorvex-diagnostics/presets.json",
    "Quorvex-diagnostics/download-queue.json",
    "Quorvex-diagnostics/history-summary.json",
    "Quorvex-diagnostics/performance.json",
    "Quorvex-diagnostics/library-summary.json",
    "Quorvex-diagnostics/logs.txt",
};

// The archive's entries as Python reads them: name to content, in archive order.
std::vector<std::pair<std::string, std::string>> read_back(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : testing::python_zip_entries(archive))
    entries.emplace_back(entry["name"], entry["data"]);
  return entries;
}

// In the first row, "Zed" comes before "a" because uppercase bytes sort below lowercase ones. The
// non-ASCII key comes last because its first byte is above every ASCII byte, and nested objects
// are sorted and indented the same way.
TEST(CanonicalJson, SortsKeysByBytesIndentsAndEscapesOnlyWhatItMust) {
  struct Row {
    json value;
    std::string text;
  };
  const Row rows[] = {
      {json::parse(
           R"({"theme":"dark","accentColor":"teal","Zed":1,"\u00e9":2,"a":{"b":[],"A":{}}})"),
       "{\n  \"Zed\": 1,\n  \"a\": {\n    \"A\": {},\n    \"b\": []\n  },\n  \"accentColor\": "
       "\"teal\",\n  \"theme\": \"dark\",\n  \"\xC3\xA9\": 2\n}"},
      {json("q\" b\\ /slash \xC3\xA9 \b\f\n\r\t \x01\x1f"),
       "\"q\\\" b\\\\ /slash \xC3\xA9 \\b\\f\\n\\r\\t \\u0001\\u001f\""},
      {json::parse("[1, -3, 2.5, 3.0, 0.1, 18446744073709551615, 1e300]"),
       "[\n  1,\n  -3,\n  2.5,\n  3.0,\n  0.1,\n  18446744073709551615,\n  1e+300\n]"},
      {json::object(), "{}"},
      {json::array(), "[]"},
      {json(nullptr), "null"},
      {json::array({true, false, nullptr}), "[\n  true,\n  false,\n  null\n]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(canonical_json(row.value), row.text);
  }
}

TEST(DiagnosticsZip, WritesElevenEntriesFromAPayloadInTheirOrder) {
  TempTree tree;
  const std::string archive = tree.path("report.zip");
  const json payload = json::parse(R"({
    "schemaVersion": 2,
    "createdAt": "2026-01-31T09:05:07.123Z",
    "redaction": {"redactUrls": true, "redactPaths": true},
    "buildInfo": {"userAgent": "UA", "appMode": "LITE"},
    "toolsStatus": {"tools": []},
    "settings": {"theme": "dark", "accentColor": "teal"},
    "presets": [],
    "downloadQueue": {"jobs": [{"url": "site.example/watch", "title": "caf\u00e9 \ud83c\udfac"}]},
    "historySummary": {"count": 0},
    "performance": {"available": false},
    "librarySummary": {"watchlists": []},
    "logsText": "[t] [INFO] one\n[t] [WARN] two"
  })");
  // On success the result carries the path that was written.
  auto written = export_diagnostics_zip(archive, payload);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(), archive);

  const auto entries = read_back(archive);
  ASSERT_EQ(entries.size(), 11u);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].first, kEntryNames[i]);
  // schemaVersion is always 1 here, whatever the payload's own version. The comparison is on exact
  // text, so the sorted redaction keys and the indentation must match byte for byte.
  const json manifest = {{"createdAt", "2026-01-31T09:05:07.123Z"},
                         {"files", kEntryNames},
                         {"redaction", {{"redactPaths", true}, {"redactUrls", true}}},
                         {"schemaVersion", 1}};
  EXPECT_EQ(entries[0].second, canonical_json(manifest));
  // Compared as parsed JSON. arch is uname -m with its trailing newline removed.
  EXPECT_EQ(json::parse(entries[1].second),
            json({{"appVersion", "0.6.0"},
                  {"arch", testing::run_program("uname -m | tr -d '\\n'").output},
                  {"createdAt", "2026-01-31T09:05:07.123Z"},
                  {"os", "linux"}}));
  EXPECT_EQ(entries[2].second, "{\n  \"appMode\": \"LITE\",\n  \"userAgent\": \"UA\"\n}");
  EXPECT_EQ(entries[4].second, "{\n  \"accentColor\": \"teal\",\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(nlohmann::json::parse(entries[6].second),
            nlohmann::json::parse(payload["downloadQueue"].dump()));
  EXPECT_NE(entries[6].second.find("caf\xC3\xA9 \xF0\x9F\x8E\xAC"), std::string::npos);
  EXPECT_EQ(entries[10].second, "[t] [INFO] one\n[t] [WARN] two");

  auto tested = testing::unzip_test(archive);
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(testing::libzip_entries(archive).size(), 11u);
}

// An empty object and non-object payloads alike give null for entries 2 to 9, an empty createdAt
// and empty logs.
TEST(DiagnosticsZip, MissingPartsAndOtherPayloadsBecomeNull) {
  TempTree tree;
  for (const json& payload : {json::object(), json::array({1}), json("text"), json(nullptr)}) {
    SCOPED_TRACE(payload.dump());
    // The same path is reused on each pass, so every export replaces the previous archive.
    const std::string archive = tree.path("report.zip");
    ASSERT_TRUE(export_diagnostics_zip(archive, payload).ok());
    const auto entries = read_back(archive);
    ASSERT_EQ(entries.size(), 11u);
    const json manifest = json::parse(entries[0].second);
    EXPECT_EQ(manifest["createdAt"], "");
    EXPECT_EQ(manifest["redaction"], nullptr);
    EXPECT_EQ(manifest["schemaVersion"], 1);
    EXPECT_EQ(json::parse(entries[1].second)["createdAt"], "");
    for (size_t i = 2; i < 10; ++i) EXPECT_EQ(entries[i].second, "null");
    EXPECT_EQ(entries[10].second, "");
  }
  // A createdAt or logsText of the wrong type also falls back to empty text.
  const json odd = {{"createdAt", 5}, {"logsText", {"not", "text"}}};
  ASSERT_TRUE(export_diagnostics_zip(tree.path("odd.zip"), odd).ok());
  const auto entries = read_back(tree.path("odd.zip"));
  EXPECT_EQ(json::parse(entries[0].second)["createdAt"], "");
  EXPECT_EQ(entries[10].second, "");
}

TEST(DiagnosticsZip, RefusesPathsItCannotWriteWithoutLeavingAnything) {
  TempTree tree;
  const std::string locked = tree.path("locked");
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  struct Row {
    std::string path;
    std::string failure;
  };
  // Paths made only of whitespace, including a non-ASCII space, count as empty. Other failures
  // carry the system error text and its number.
  const Row rows[] = {
      {"   ", "Output path is empty"},
      {"\t\u3000", "Output path is empty"},
      {tree.path("missing/report.zip"),
       "Failed to create zip file: No such file or directory (os error 2)"},
      {"relative.zip", "Failed to create zip file: Path is not absolute: relative.zip"},
  };
  for (const Row& row : rows) {
    auto written = export_diagnostics_zip(row.path, json::object());
    ASSERT_FALSE(written.ok()) << row.path;
    EXPECT_EQ(written.error(), row.failure);
  }
  // Root ignores permission bits, so the locked directory would not refuse it.
  if (::geteuid() != 0) {
    EXPECT_EQ(export_diagnostics_zip(locked + "/report.zip", json::object()).error(),
              "Failed to create zip file: Permission denied (os error 13)");
  }
  // No partial or temporary file remains anywhere after these failures.
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"locked"});
  EXPECT_EQ(entries_of(locked), std::vector<std::string>{});
}

TEST(DiagnosticsZip, SavingOverAFileReplacesItWhole) {
  TempTree tree;
  // A 1 MiB file of 'x' is replaced by an archive under 4096 bytes, so the old content is not left
  // trailing. Only report.zip remains afterwards.
  const std::string archive = tree.write("report.zip", std::string(1 << 20, 'x'));
  ASSERT_TRUE(export_diagnostics_zip(archive, json::object()).ok());
  EXPECT_LT(read_all(archive).size(), 4096u);
  EXPECT_EQ(read_back(archive).size(), 11u);
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"report.zip"});
}

TEST(DiagnosticsZip, AFullDiskNamesTheEntryAndKeepsTheOldFile) {
  TempTree tree;
  const std::string archive = tree.write("report.zip", "old");
  // The fixed seed makes the logs the same on every run. Random printable bytes ('!' plus 0 to 89)
  // keep 512 KiB of logs from compressing below the 128 KiB limit.
  std::mt19937 generator(11);
  std::string logs(512 * 1024, '\0');
  for (char& byte : logs) byte = static_cast<char>('!' + generator() % 90);
  const json payload = {{"logsText", logs}};

  // Given a failing value first, so it can be assigned inside the block where the size limit
  // applies.
  Result<std::string> written = fail("not run");
  {
    // The limit ends with this block, so the checks below can read files normally.
    testing::FileSizeLimit full_disk(128 * 1024);
    written = export_diagnostics_zip(archive, payload);
  }

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Zip write failed (Quorvex-diagnostics/logs.txt): File too large (os error 27)");
  // The old content survives the failed write whole, with no leftover temporary file beside it.
  EXPECT_EQ(read_all(archive), "old");
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"report.zip"});
}

TEST(DiagnosticsZip, RunsOnAWorkerAndTakesAnyPayload) {
  TempTree tree;
  testing::HostFakeApp app;
  auto call = [&](json args) { return testing::call_task(app, "export_diagnostics_zip", args); };
  const std::string archive = tree.path("report.zip");
  // Through the command table any JSON payload is accepted, an array here, but the payload key
  // itself is required.
  EXPECT_EQ(call({{"outputPath", archive}, {"payload", {1, 2}}}).value(), archive);
  EXPECT_EQ(read_back(archive).size(), 11u);
  EXPECT_EQ(call({{"outputPath", archive}}).error(),
            "invalid args `payload` for command `export_diagnostics_zip`: missing required key");
}

}  // namespace
}  // namespace quorvex
