#include "appshell/shell_services.h"
// Before Xlib's macros (None, Status) arrive with the test surroundings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "commands/app_bin.h"
#include "core/app.h"
#include "desktop_env.h"
#include "platform/child_process.h"
#include "platform/tool_owner.h"
#include "scope_fixture.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::FakeApp;
using testing::run_until;

class RecordingFileManager : public platform::FileManager {
 public:
  Status open(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  Status select_item(const std::string& path) override {
    std::this_thread::sleep_for(select_delay);
    selected.push_back(path);
    return {};
  }
  std::chrono::milliseconds select_delay{0};
  std::vector<std::string> opened;
  std::vector<std::string> selected;
};

// The process's shared session-bus connection ends the process with SIGTERM when its bus goes
// away; the private test bus stops while the process exits.
void keep_running_when_the_bus_ends() {
  testing::ensure_private_session_bus();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
}

class ShellServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopeVariables vars = testing::scope_variables_under(root_.string());
    for (const std::string& dir : {vars.download, vars.app_data + "/bin",
                                   vars.app_data + "/thumbnails", (root_ / "other").string()})
      fs::create_directories(dir);
    std::ofstream(root_ / "other/secret.txt") << "secret";
    // A link in the home, which is no folder the user chose to save into, leads nowhere the
    // page may go.
    fs::create_directory_symlink(root_ / "other", vars.home + "/escape");
    vars_ = vars;
    services_ = std::make_unique<ShellServices>(
        built_in_access_grant(), vars, testing::configured_scopes(vars),
        AppIdentity{"Quorvex", "0.6.0", "com.tivon.quorvex"});
    services_->set_file_manager(files_);
    services_->open_url = [this](const std::string& url) -> Status {
      urls_.push_back(url);
      return {};
    };
  }

  // How long an answer or a program's end is waited for: what the suite's own limit of 90 s leaves
  // room for. The programs here end in moments; a busy machine only makes them slower (at 12
  // processes a core, 32 MiB of output took the execute service more than 10 s).
  static constexpr std::chrono::milliseconds kWait{80000};

  // Calls a service and turns the main loop until it has answered.
  Result<json> call(const std::string& command, const json& args = json::object(),
                    ServiceCaller caller = {}) {
    std::optional<Result<json>> answer;
    invoke_shell_service(app_, *services_, command, args, caller,
                         [&](Result<json> result) { answer.emplace(std::move(result)); });
    EXPECT_TRUE(run_until([&] { return answer.has_value(); }, kWait)) << command;
    return answer ? *answer : Result<json>(fail("no answer"));
  }

  // Calls one of the host's own commands and turns the main loop until it has answered.
  Result<json> host_call(const std::string& command, const json& args) {
    std::optional<Result<json>> answer;
    const bool known = invoke_host_command(
        app_, *services_,
        Call{command, args, [&](Result<json> result) { answer.emplace(std::move(result)); }});
    EXPECT_TRUE(known) << command;
    EXPECT_TRUE(run_until([&] { return answer.has_value(); }, kWait)) << command;
    return answer ? *answer : Result<json>(fail("no answer"));
  }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  std::string download(const std::string& name) const { return vars_.download + "/" + name; }

  // A program in the per-user bin folder, reachable as "local-<name>".
  void tool(const std::string& name, const std::string& script) {
    std::string path = vars_.app_data + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << script;
    chmod(path.c_str(), 0755);
  }

  // A program that says "ready", and asked to end notes it in `log`, takes a second to save its
  // state as aria2c does, notes that it has gone and ends.
  static std::string saving_program(const std::string& log) {
    return "trap 'echo \"asked $0\" >> \"" + log + "\"; sleep 1; echo \"gone $0\" >> \"" + log +
           "\"; exit 0' TERM\n"
           "echo ready\n"
           "while :; do sleep 0.05; done\n";
  }

  // The "shell-process" events of one started program, once it has closed.
  std::vector<json> events_until_close(const json& channel,
                                       std::chrono::milliseconds limit = kWait) {
    std::vector<json> events;
    EXPECT_TRUE(run_until(
        [&] {
          events.clear();
          for (const auto& event : app_.events())
            if (event.name == kShellProcessEvent && event.payload["channel"] == channel)
              events.push_back(event.payload);
          return !events.empty() && events.back()["event"] == "close";
        },
        limit));
    return events;
  }

  testing::TempTree tree_;
  fs::path root_{tree_.root()};
  ScopeVariables vars_;
  FakeApp app_;
  RecordingFileManager files_;
  std::vector<std::string> urls_;
  std::unique_ptr<ShellServices> services_;
};

TEST_F(ShellServicesTest, RefusesWhatTheGrantDoesNotAllow) {
  struct Row {
    std::string command;
    ServiceCaller caller;
    std::string error;
  };
  const Row rows[] = {
      {"plugin:window|hide", {}, "Command plugin:window|hide not allowed by ACL"},
      {"plugin:shell|stdin_write", {}, "Command plugin:shell|stdin_write not allowed by ACL"},
      {"plugin:app|version", {"main", false}, "Command plugin:app|version not allowed by ACL"},
      {"plugin:fs|exists", {"quick", true}, "Command plugin:fs|exists not allowed by ACL"},
      {"plugin:fs|scope-app-index", {}, "Command plugin:fs|scope-app-index not found"},
      {"plugin:window|is_visible", {}, "Main window is unavailable"},
  };
  for (const Row& row : rows) {
    auto answer = call(row.command, {{"path", download("a")}}, row.caller);
    ASSERT_FALSE(answer.ok()) << row.command;
    EXPECT_EQ(answer.error(), row.error);
  }
  EXPECT_EQ(call("plugin:app|version").value(), "0.6.0");
  EXPECT_EQ(call("plugin:app|name").value(), "Quorvex");
  EXPECT_EQ(call("plugin:app|identifier").value(), "com.tivon.quorvex");
  struct utsname name;
  ASSERT_EQ(::uname(&name), 0);
  EXPECT_EQ(call("plugin:os|platform").value(), "linux");
  EXPECT_EQ(call("plugin:os|version").value(), name.release);
  EXPECT_EQ(call("plugin:os|arch").value(), name.machine);
}

TEST_F(ShellServicesTest, FileSystemStaysInsideItsScope) {
  std::ofstream(download("video.mp4")) << "12345";
  const std::string outside = "Path is outside the allowed folders: ";
  struct Row {
    std::string command;
    json args;
    json value;         // expected answer when `error` is empty
    std::string error;  // expected failure text (prefix)
  };
  const Row rows[] = {
      {"plugin:fs|exists", {{"path", download("video.mp4")}}, true, ""},
      {"plugin:fs|exists", {{"path", download("missing.mp4")}}, false, ""},
      {"plugin:fs|size", {{"path", download("video.mp4")}}, 5, ""},
      {"plugin:fs|exists", {{"path", at("other/secret.txt")}}, nullptr, outside},
      {"plugin:fs|exists", {{"path", download("../../other/secret.txt")}}, nullptr, outside},
      {"plugin:fs|read_text_file", {{"path", at("home/escape/secret.txt")}}, nullptr, outside},
      {"plugin:fs|exists", {{"path", "thumbnails/../../x"}}, nullptr, "Path is not absolute"},
      {"plugin:fs|exists", {{"path", "  "}}, nullptr, "Path is empty"},
      {"plugin:fs|exists", {{"path", 7}}, nullptr, "invalid args `path` for command"},
      {"plugin:fs|exists", json::object(), nullptr, "invalid args `path` for command"},
      {"plugin:fs|write_text_file",
       {{"path", at("other/planted.txt")}, {"contents", "x"}},
       nullptr,
       outside},
      {"plugin:fs|mkdir", {{"path", at("other/made")}, {"recursive", true}}, nullptr, outside},
      {"plugin:fs|mkdir", {{"path", download("a/b")}}, nullptr, "Failed to create folder: "},
  };
  for (const Row& row : rows) {
    auto answer = call(row.command, row.args);
    if (row.error.empty()) {
      ASSERT_TRUE(answer.ok()) << row.command << " " << row.args << ": " << answer.error();
      EXPECT_EQ(answer.value(), row.value) << row.command << " " << row.args;
    } else {
      ASSERT_FALSE(answer.ok()) << row.command << " " << row.args;
      EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << answer.error();
    }
  }
  EXPECT_FALSE(fs::exists(at("other/planted.txt")));
  EXPECT_FALSE(fs::exists(at("other/made")));

  ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", download("a/b")}, {"recursive", true}}).ok());
  ASSERT_TRUE(call("plugin:fs|write_text_file",
                   {{"path", download("a/b/notes.txt")}, {"contents", "héllo\n"}})
                  .ok());
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", download("a/b/notes.txt")}}).value(),
            "héllo\n");
  // A FIFO in scope answers at once instead of waiting for a writer on the main thread.
  ASSERT_EQ(::mkfifo(download("a/b/pipe").c_str(), 0600), 0);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", download("a/b/pipe")}}).error(),
            "Failed to read file: " + download("a/b/pipe") + " is not a regular file");
  ::unlink(download("a/b/pipe").c_str());
  auto listing = call("plugin:fs|read_dir", {{"path", download("a/b")}});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing.value(), json::parse(R"([{"name":"notes.txt","isFile":true,
                                            "isDirectory":false,"isSymlink":false}])"));
  auto stat = call("plugin:fs|stat", {{"path", download("a")}});
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ(stat.value()["isDirectory"], true);
  EXPECT_EQ(call("plugin:fs|size", {{"path", download("a")}}).value(), 7);
}

// The placement tells the file it moved from one that came to its name by the file's identity.
TEST_F(ShellServicesTest, StatAndLstatTellWhichFileItIsLstatALinkAsItself) {
  // A job's own folder: a link in it is never followed out of the scopes.
  const std::string job = "Quorvex download [3f2504e0-4f89-41d3-9a0c-0305e82c3301]";
  fs::create_directories(download(job));
  std::ofstream(download(job + "/clip.mp4")) << "x";
  fs::create_symlink(download(job + "/clip.mp4"), download(job + "/link.mp4"));
  fs::create_directories(at("other"));
  std::ofstream(at("other/clip.mp4")) << "x";
  fs::create_symlink(at("other/clip.mp4"), download(job + "/out.mp4"));
  const auto id_of = [](const std::string& path) {
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  };
  const std::string file = id_of(download(job + "/clip.mp4"));
  struct Row {
    std::string command;
    std::string path;
    bool is_file;
    bool is_link;
    std::string file_id;  // empty for a refusal
  };
  const Row rows[] = {
      {"plugin:fs|stat", download(job + "/clip.mp4"), true, false, file},
      {"plugin:fs|lstat", download(job + "/clip.mp4"), true, false, file},
      {"plugin:fs|stat", download(job + "/link.mp4"), true, false, file},
      {"plugin:fs|lstat", download(job + "/link.mp4"), false, true,
       id_of(download(job + "/link.mp4"))},
      {"plugin:fs|lstat", download(job + "/out.mp4"), false, true,
       id_of(download(job + "/out.mp4"))},
      {"plugin:fs|stat", download(job + "/out.mp4"), false, false, ""},
      {"plugin:fs|lstat", at("other/clip.mp4"), false, false, ""},
  };
  for (const Row& row : rows) {
    auto answer = call(row.command, {{"path", row.path}});
    if (row.file_id.empty()) {
      ASSERT_FALSE(answer.ok()) << row.command << " " << row.path;
      EXPECT_EQ(answer.error().rfind("Path is outside the allowed folders: ", 0), 0u)
          << answer.error();
      continue;
    }
    ASSERT_TRUE(answer.ok()) << row.command << " " << row.path << ": " << answer.error();
    EXPECT_EQ(answer.value()["isFile"], row.is_file) << row.command << " " << row.path;
    EXPECT_EQ(answer.value()["isSymlink"], row.is_link) << row.command << " " << row.path;
    EXPECT_EQ(answer.value()["fileId"], row.file_id) << row.command << " " << row.path;
  }
  // A rename keeps a file's identity; a file made anew at the name has another.
  fs::rename(download(job + "/clip.mp4"), download("clip.mp4"));
  std::ofstream(download(job + "/clip.mp4")) << "x";
  EXPECT_EQ(call("plugin:fs|lstat", {{"path", download("clip.mp4")}}).value()["fileId"], file);
  EXPECT_NE(call("plugin:fs|lstat", {{"path", download(job + "/clip.mp4")}}).value()["fileId"],
            file);
}

TEST_F(ShellServicesTest, CopyFileCopiesToAFreeNameInScopeNeverThroughALink) {
  fs::create_directories(download("job"));
  fs::create_directories(download("u"));
  std::ofstream(download("job/clip.mp4")) << "the media";
  std::ofstream(download("u/clip.mp4")) << "the user's";
  fs::create_directories(at("other"));
  std::ofstream(at("other/secret.txt")) << "secret";
  fs::create_symlink(at("other/secret.txt"), download("job/linked.txt"));
  fs::create_symlink(at("other"), at("home/out"));
  const std::string outside = "Path is outside the allowed folders: ";
  struct Row {
    std::string from;
    std::string to;
    std::string error;  // failure text (prefix); empty when the copy is made
  };
  const Row rows[] = {
      {download("job/clip.mp4"), download("u/clip.mp4"), "Failed to copy file: File exists"},
      {download("job/linked.txt"), download("u/secret.txt"), "Failed to copy file: Too many"},
      {at("other/secret.txt"), download("u/secret.txt"), outside},
      {download("job/clip.mp4"), at("home/out/clip.mp4"), outside},
      {download("job/clip.mp4"), download("u/Quorvex download [1] 1.part"), ""},
  };
  for (const Row& row : rows) {
    auto answer = call("plugin:fs|copy_file", {{"fromPath", row.from}, {"toPath", row.to}});
    if (row.error.empty()) {
      ASSERT_TRUE(answer.ok()) << row.from << ": " << answer.error();
      continue;
    }
    ASSERT_FALSE(answer.ok()) << row.from << " " << row.to;
    EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << answer.error();
  }
  std::ifstream copied(download("u/Quorvex download [1] 1.part"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "the media");
  std::ifstream kept(download("u/clip.mp4"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's");
  EXPECT_FALSE(fs::exists(download("u/secret.txt")));
  EXPECT_FALSE(fs::exists(at("other/clip.mp4")));
}

TEST_F(ShellServicesTest, RemoveTakesOnlyAnEmptyFolderInScopeNeverWhatALinkPointsAt) {
  fs::create_directories(download("job/sub"));
  fs::create_directories(download("kept"));
  std::ofstream(download("job/sub/clip.mp4")) << "x";
  fs::create_directories(at("other/empty"));
  fs::create_symlink(download("kept"), download("link"));
  const std::string outside = "Path is outside the allowed folders: ";
  struct Row {
    std::string path;
    std::string error;  // failure text (prefix); empty when the removal succeeds
  };
  const Row rows[] = {
      {download("job/sub"), "Failed to remove folder: "},
      {download("job/sub/clip.mp4"), "Failed to remove folder: "},
      {download("link"), "Failed to remove folder: "},
      {at("other/empty"), outside},
      {download("../../other/empty"), outside},
      {download("job/.."), outside},
      {"relative/folder", "Path is not absolute"},
  };
  for (const Row& row : rows) {
    auto answer = call("plugin:fs|remove", {{"path", row.path}});
    ASSERT_FALSE(answer.ok()) << row.path;
    EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << row.path << ": " << answer.error();
  }
  EXPECT_TRUE(fs::exists(download("job/sub/clip.mp4")));
  EXPECT_TRUE(fs::is_directory(download("kept")));
  EXPECT_TRUE(fs::is_directory(at("other/empty")));

  fs::remove(download("job/sub/clip.mp4"));
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", download("job/sub/")}}).ok());
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", download("job")}}).ok());
  EXPECT_FALSE(fs::exists(download("job")));
}

TEST_F(ShellServicesTest, AFolderListedAsItselfIsNeverReadThroughALink) {
  fs::create_directories(download("job/sub"));
  fs::create_directories(download("mine"));
  std::ofstream(download("job/clip.mp4")) << "x";
  std::ofstream(download("mine/holiday.mp4")) << "x";
  fs::create_symlink(download("mine"), download("link"));
  fs::create_symlink(download("mine/holiday.mp4"), download("job/linked.mp4"));
  std::ofstream(download("file")) << "x";

  for (const std::string& path : {download("link"), download("link/"), download("file")}) {
    auto answer = call("plugin:fs|read_dir", {{"path", path}, {"noFollow", true}});
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error().rfind("Not a folder: ", 0), 0u) << path << ": " << answer.error();
  }
  // The plain listing still reads a linked folder, as a linked download folder needs.
  EXPECT_TRUE(call("plugin:fs|read_dir", {{"path", download("link")}}).ok());

  auto listing = call("plugin:fs|read_dir", {{"path", download("job")}, {"noFollow", true}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::map<std::string, json> by_name;
  for (const json& entry : listing.value()) by_name[entry["name"]] = entry;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["clip.mp4"]["isFile"], true);
  EXPECT_EQ(by_name["sub"]["isDirectory"], true);
  EXPECT_EQ(by_name["linked.mp4"]["isSymlink"], true);
  EXPECT_EQ(by_name["linked.mp4"]["isFile"], false);
}

// The host's own commands that move or delete a file reach only what the file-system service
// reaches: never a hidden file of the home (a login runs ~/.profile), nor a folder outside.
TEST_F(ShellServicesTest, TheHostsFileCommandsTakeOnlyPathsTheScopeAdmits) {
  std::ofstream(download("clip.mp4")) << "the media";
  std::ofstream(at("home/.profile")) << "the user's";
  const std::string outside = "Path is outside the allowed folders: ";
  struct Row {
    std::string command;
    json args;
    std::string refused;  // the path the refusal names
  };
  const Row rows[] = {
      {"rename_file",
       {{"from", download("clip.mp4")}, {"to", at("home/.profile")}},
       at("home/.profile")},
      {"rename_file",
       {{"from", download("clip.mp4")}, {"to", at("home/.profile")}, {"noReplace", true}},
       at("home/.profile")},
      {"rename_file",
       {{"from", at("other/secret.txt")}, {"to", download("secret.txt")}},
       at("other/secret.txt")},
      {"rename_file",
       {{"from", download("clip.mp4")}, {"to", at("home/escape/clip.mp4")}},
       at("home/escape/clip.mp4")},
      {"delete_file", {{"path", at("other/secret.txt")}}, at("other/secret.txt")},
      {"delete_file",
       {{"path", download("../../other/secret.txt")}},
       download("../../other/secret.txt")},
      {"delete_file", {{"path", at("home/.profile")}}, at("home/.profile")},
  };
  for (const Row& row : rows) {
    auto answer = host_call(row.command, row.args);
    ASSERT_FALSE(answer.ok()) << row.command << " " << row.args;
    EXPECT_EQ(answer.error(), outside + row.refused);
  }
  EXPECT_EQ(testing::read_all(at("home/.profile")), "the user's");
  EXPECT_EQ(testing::read_all(at("other/secret.txt")), "secret");
  EXPECT_EQ(testing::read_all(download("clip.mp4")), "the media");
  EXPECT_FALSE(fs::exists(at("other/clip.mp4")));

  // Inside the scope they work as they always did; a blank path names nothing to delete.
  ASSERT_TRUE(
      host_call("rename_file", {{"from", download("clip.mp4")}, {"to", download("a.mp4")}}).ok());
  ASSERT_TRUE(host_call("delete_file", {{"path", download("a.mp4")}}).ok());
  EXPECT_FALSE(fs::exists(download("a.mp4")));
  EXPECT_EQ(host_call("delete_file", {{"path", " "}}).value(), nullptr);
}

// A link the user made in the folder they save into leads where they chose to save, wherever that
// is; a link anywhere else, inside the app's own folder of a download among them, leads nowhere.
TEST_F(ShellServicesTest, AUsersLinkInTheDownloadFolderLeadsWhereTheyChoseToSave) {
  fs::create_directories(at("second disk/Channel"));
  std::ofstream(at("second disk/clip.mp4")) << "the user's";
  std::ofstream(at("second disk/.hidden")) << "x";
  fs::create_directory_symlink(at("second disk"), download("u"));
  const std::string job = download("Quorvex download [3f2504e0-4f89-41d3-9a0c-0305e82c3301]");
  fs::create_directories(job);
  fs::create_directory_symlink(at("second disk"), job + "/sub");
  std::ofstream(download("clip.mp4")) << "the media";
  const std::string outside = "Path is outside the allowed folders: ";
  struct Row {
    std::string command;
    json args;
    std::string error;  // failure text (prefix); empty when the call succeeds
  };
  const Row rows[] = {
      {"plugin:fs|exists", {{"path", download("u/clip.mp4")}}, ""},
      {"plugin:fs|lstat", {{"path", download("u/clip.mp4")}}, ""},
      {"plugin:fs|mkdir", {{"path", download("u/Channel/2024")}, {"recursive", true}}, ""},
      {"plugin:fs|copy_file",
       {{"fromPath", download("clip.mp4")}, {"toPath", download("u/Channel/clip.mp4")}},
       ""},
      {"plugin:fs|exists", {{"path", download("u/.hidden")}}, outside},
      {"plugin:fs|exists", {{"path", download("u/../second disk/clip.mp4")}}, outside},
      {"plugin:fs|lstat", {{"path", job + "/sub/clip.mp4"}}, outside},
      {"plugin:fs|exists", {{"path", at("home/escape/secret.txt")}}, outside},
  };
  for (const Row& row : rows) {
    auto answer = call(row.command, row.args);
    if (row.error.empty()) {
      EXPECT_TRUE(answer.ok()) << row.command << " " << row.args << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer.ok()) << row.command << " " << row.args;
      EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << answer.error();
    }
  }
  EXPECT_TRUE(fs::is_directory(at("second disk/Channel/2024")));
  EXPECT_EQ(testing::read_all(at("second disk/Channel/clip.mp4")), "the media");
  ASSERT_TRUE(host_call("rename_file", {{"from", download("clip.mp4")},
                                        {"to", download("u/Channel/2024/clip.mp4")}})
                  .ok());
  EXPECT_FALSE(host_call("delete_file", {{"path", job + "/sub/clip.mp4"}}).ok());
  EXPECT_EQ(testing::read_all(at("second disk/clip.mp4")), "the user's");
}

// A folder that cannot be made says why: a link whose disk is not there, or a file in its way.
TEST_F(ShellServicesTest, AFolderThatCannotBeMadeSaysWhatStandsInItsWay) {
  fs::create_directory_symlink(at("unmounted"), download("u"));
  std::ofstream(download("notes")) << "x";
  struct Row {
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {download("u/Channel"), "Failed to create folder: " + download("u") + " leads to " +
                                  at("unmounted") + ", which is not there"},
      {download("notes/Channel"),
       "Failed to create folder: " + download("notes") + " is not a folder"},
  };
  for (const Row& row : rows) {
    auto answer = call("plugin:fs|mkdir", {{"path", row.path}, {"recursive", true}});
    ASSERT_FALSE(answer.ok()) << row.path;
    EXPECT_EQ(answer.error(), row.error);
  }
  EXPECT_FALSE(fs::exists(at("unmounted")));
}

TEST_F(ShellServicesTest, PathAndOpenerServices) {
  EXPECT_EQ(
      call("plugin:path|join", {{"paths", {"/home/u/Downloads", "%(title)s.%(ext)s"}}}).value(),
      "/home/u/Downloads/%(title)s.%(ext)s");
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a/", "/b", "", "c"}}}).value(), "/a/b/c");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/b/c.mp4"}}).value(), "/a/b");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/"}}).value(), "/");
  EXPECT_FALSE(call("plugin:path|dirname", {{"path", "/"}}).ok());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "download"}}).value(),
            vars_.download);
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "root"}}).ok());

  std::ofstream(download("video.mp4")) << "x";
  ASSERT_TRUE(call("plugin:opener|open_path", {{"path", download("video.mp4")}}).ok());
  ASSERT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", download("video.mp4")}}).ok());
  EXPECT_EQ(files_.opened, std::vector<std::string>{download("video.mp4")});
  EXPECT_EQ(files_.selected, std::vector<std::string>{download("video.mp4")});
  for (const std::string& path : {std::string("video.mp4"), vars_.app_data + "/bin"}) {
    auto refused = call("plugin:opener|open_path", {{"path", path}});
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error(), "Not allowed to open path " + path);
  }

  ASSERT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/a/b"}}).ok());
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)"}) {
    auto refused = call("plugin:opener|open_url", {{"url", url}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Not allowed to open url " + url);
  }
  EXPECT_EQ(urls_, std::vector<std::string>{"https://example.com/a/b"});
  EXPECT_EQ(files_.opened.size(), 1u);
}

TEST_F(ShellServicesTest, RevealLeavesTheMainLoopFreeWhileTheFileManagerAnswers) {
  std::ofstream(download("video.mp4")) << "x";
  files_.select_delay = std::chrono::milliseconds(300);
  std::optional<Result<json>> answer;
  invoke_shell_service(app_, *services_, "plugin:opener|reveal_item_in_dir",
                       {{"path", download("video.mp4")}}, ServiceCaller{},
                       [&](Result<json> result) { answer.emplace(std::move(result)); });
  EXPECT_FALSE(answer.has_value());
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok());
  EXPECT_EQ(files_.selected, std::vector<std::string>{download("video.mp4")});
}

TEST_F(ShellServicesTest, SpawnStreamsLinesAndClose) {
  tool("yt-dlp", "echo one; printf 'two\\r\\nthree'; echo \"err $QV_TEST\" >&2; exit 3\n");
  auto pid = call("plugin:shell|spawn", {{"program", "local-yt-dlp"},
                                         {"args", {"--version"}},
                                         {"options", {{"env", {{"QV_TEST", "set"}}}}},
                                         {"channel", 7}});
  ASSERT_TRUE(pid.ok()) << pid.error();
  std::vector<json> events = events_until_close(7);
  std::vector<std::pair<std::string, json>> seen;
  for (const json& event : events) {
    EXPECT_EQ(event["pid"], pid.value());
    seen.emplace_back(event["event"], event["event"] == "close" ? event["code"] : event["data"]);
  }
  std::vector<std::pair<std::string, json>> stdout_lines;
  for (const auto& entry : seen)
    if (entry.first == "stdout") stdout_lines.push_back(entry);
  EXPECT_EQ(stdout_lines, (std::vector<std::pair<std::string, json>>{
                              {"stdout", "one\n"}, {"stdout", "two\r\n"}, {"stdout", "three"}}));
  EXPECT_NE(
      std::find(seen.begin(), seen.end(), std::pair<std::string, json>{"stderr", "err set\n"}),
      seen.end());
  EXPECT_EQ(seen.back(), (std::pair<std::string, json>{"close", 3}));

  tool("ffprobe", "printf 'A\\377'\n");
  auto raw =
      call("plugin:shell|spawn",
           {{"program", "local-ffprobe"}, {"options", {{"encoding", "raw"}}}, {"channel", "raw"}});
  ASSERT_TRUE(raw.ok());
  events = events_until_close("raw");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["data"], json::array({65, 255}));
}

TEST_F(ShellServicesTest, AProgramThatReachesItsMemoryBoundEndsWithALineThatSaysSo) {
  // Half of it is far above this test program's own memory, which a spawned program's peak counts
  // in (see platform::ended_at_memory_limit).
  testing::ScopedEnv limit("QUORVEX_TOOL_MEMORY_LIMIT_MIB", "200");
  // Takes memory 16 MiB at a time, as yt-dlp reading a page that never ends does, up to 1 GiB.
  // Python from its own path: a version manager's shim in front of it on the PATH costs more than
  // the whole test's work.
  tool("yt-dlp",
       "exec /usr/bin/python3 -c 'held = []\n"
       "while len(held) < 64: held.append(b\"x\" * (16 << 20))\n"
       "exit(1)'\n");
  const std::string said = "yt-dlp used more than 200 MiB of memory and was stopped\n";
  // Each run fills up to 200 MiB: two seconds of work, and up to a minute on a machine at load
  // 30, where every page it touches waits its turn.
  const auto slow = std::chrono::seconds(120);

  ASSERT_TRUE(call("plugin:shell|spawn", {{"program", "local-yt-dlp"}, {"channel", "hog"}}).ok());
  std::vector<json> events = events_until_close("hog", slow);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2]["event"], "stderr");
  EXPECT_EQ(events[events.size() - 2]["data"], said);
  EXPECT_EQ(events.back()["code"], 1);

  std::optional<Result<json>> ran;
  invoke_shell_service(app_, *services_, "plugin:shell|execute",
                       {{"program", "local-yt-dlp"}, {"args", json::array()}}, ServiceCaller{},
                       [&](Result<json> result) { ran.emplace(std::move(result)); });
  ASSERT_TRUE(run_until([&] { return ran.has_value(); }, slow));
  ASSERT_TRUE(ran->ok()) << ran->error();
  EXPECT_EQ(ran->value()["code"], 1);
  EXPECT_TRUE(ran->value()["stderr"].get<std::string>().ends_with("MemoryError\n" + said));
}

TEST_F(ShellServicesTest, KillEndsTheWholeGroupAndOnlyOurPrograms) {
  tool("ffmpeg", "sleep 30 &\necho $!\nwait\n");
  auto pid = call("plugin:shell|spawn", {{"program", "local-ffmpeg"}, {"channel", "k"}});
  ASSERT_TRUE(pid.ok());
  std::string grandchild;
  ASSERT_TRUE(run_until([&] {
    for (const auto& event : app_.events())
      if (event.payload.value("event", "") == "stdout") grandchild = event.payload["data"];
    return !grandchild.empty();
  }));
  ASSERT_TRUE(call("plugin:shell|kill", {{"pid", pid.value()}}).ok());
  std::vector<json> events = events_until_close("k");
  // Asked to end, the shell running the program leaves at once.
  EXPECT_EQ(events.back()["signal"], SIGTERM);
  const std::string proc = "/proc/" + grandchild.substr(0, grandchild.size() - 1) + "/stat";
  EXPECT_TRUE(run_until([&] {
    std::ifstream stat(proc);
    std::string text;
    std::getline(stat, text);
    return text.empty() || text.find(") Z") != std::string::npos;  // gone or a zombie
  }));

  // The process is reaped: killing it again, or any process we did not start, is refused.
  for (json other : {pid.value(), json(getppid()), json(1)}) {
    auto refused = call("plugin:shell|kill", {{"pid", other}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "No running program with process id " + other.dump());
  }
}

TEST_F(ShellServicesTest, KillLetsTheGroupSaveItsStateWithoutHoldingTheMainLoop) {
  // The leader ends at once while a process it started saves its state first, and says so on its
  // output, as yt-dlp and aria2c do; or the whole group ignores the request. The saver takes 2 s,
  // as aria2c writing its control file can on a busy machine: inside the 5 s a group is given,
  // and past a grace time cut to 1 s.
  struct Row {
    const char* channel;
    std::string script;
    bool saves;
  };
  const std::string saved = at("saved");
  const Row rows[] = {
      {"saver",
       "(trap 'sleep 2; echo saving; echo saved > \"" + saved +
           "\"; exit 0' TERM; echo ready\n"
           " while :; do sleep 0.05; done) &\n"
           "wait\n",
       true},
      {"ignorer", "trap '' TERM\necho ready\nsleep 60\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    tool("yt-dlp", row.script);
    auto pid = call("plugin:shell|spawn", {{"program", "local-yt-dlp"}, {"channel", row.channel}});
    ASSERT_TRUE(pid.ok()) << pid.error();
    ASSERT_TRUE(run_until([&] {
      for (const auto& event : app_.events())
        if (event.payload.value("channel", "") == row.channel &&
            event.payload.value("event", "") == "stdout")
          return true;
      return false;
    }));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("plugin:shell|kill", {{"pid", pid.value()}}).ok());
    // The answer does not wait for the group: the window stays responsive meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    std::vector<json> events = events_until_close(row.channel);
    ASSERT_FALSE(events.empty());
    // "close" comes once the whole group has gone: the saving process had its 2 s, with its
    // output still open to it, and a group that ignores the request is killed once its 5 s are
    // up, no sooner.
    const auto took = std::chrono::steady_clock::now() - asked;
    if (row.saves) {
      std::ifstream file(saved);
      std::string text;
      EXPECT_TRUE(std::getline(file, text) && text == "saved");
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& event) {
        return event["event"] == "stdout" && event["data"] == "saving\n";
      }));
      EXPECT_EQ(events.back()["signal"], SIGTERM);
      EXPECT_GE(took, std::chrono::seconds(2));
      EXPECT_LT(took, std::chrono::seconds(5));
    } else {
      EXPECT_EQ(events.back()["signal"], SIGKILL);
      EXPECT_GE(took, std::chrono::seconds(5));
    }
    auto again = call("plugin:shell|kill", {{"pid", pid.value()}});
    ASSERT_FALSE(again.ok());
  }
}

TEST_F(ShellServicesTest, AFileCallWaitsForTheSavedDownloadFoldersOnlyWhenItNeedsThem) {
  // A download folder of an earlier run outside every scope, named in the saved settings, whose
  // read is held open: a check of a file in it waits for the read and then finds the file; a
  // check inside the scopes, or of a path the read cannot open, answers at once.
  const std::string clip = at("usb/Videos/clip.mp4");
  fs::create_directories(at("usb/Videos"));
  std::ofstream(clip) << "x";
  std::ofstream(download("here.mp4")) << "x";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  services_->saved_folders().start([released, folder = at("usb/Videos")] {
    released.wait();
    return std::vector<std::string>{folder};
  });

  std::map<std::string, Result<json>> answers;
  const auto exists = [&](const std::string& name, const std::string& path) {
    invoke_shell_service(app_, *services_, "plugin:fs|exists", {{"path", path}}, {},
                         [&answers, name](Result<json> result) { answers.emplace(name, result); });
  };
  exists("saved folder", clip);
  exists("download folder", download("here.mp4"));
  exists("elsewhere", at("other/secret.txt"));
  const std::map<std::string, Result<json>> at_once = answers;
  // The calls that wait hold this frame's answers: the read ends before any check can leave it.
  release.set_value();
  EXPECT_TRUE(run_until([&] { return !services_->saved_folders().pending(); }));
  EXPECT_EQ(at_once.count("saved folder"), 0u);
  EXPECT_EQ(at_once.count("elsewhere"), 0u) << "it may lie in a saved folder too";
  ASSERT_EQ(at_once.count("download folder"), 1u);
  EXPECT_EQ(at_once.at("download folder").value(), true);

  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers.at("saved folder").ok()) << answers.at("saved folder").error();
  EXPECT_EQ(answers.at("saved folder").value(), true);
  EXPECT_FALSE(answers.at("elsewhere").ok());
  exists("refused at once", at("other/secret.txt"));
  EXPECT_EQ(answers.count("refused at once"), 1u);
}

TEST_F(ShellServicesTest, AQuitAsksEveryProgramAndEveryToolToEndAtOnce) {
  // Two programs started for the front end and two tools of the commands' table, as a quit finds
  // them while downloads run through system and managed copies of the tools. Each notes the
  // request to end, then takes a moment to save its state before it goes, as aria2c does. Were
  // they asked one after another, a later one would note its request only after an earlier one
  // had gone, and a quit with many downloads would outlast every bound.
  const std::string log = at("ending.log");
  const std::string script = saving_program(log);
  tool("yt-dlp", script);
  for (const char* channel : {"first", "second"}) {
    auto pid = call("plugin:shell|spawn", {{"program", "local-yt-dlp"}, {"channel", channel}});
    ASSERT_TRUE(pid.ok()) << pid.error();
    ASSERT_TRUE(run_until([&] {
      for (const auto& event : app_.events())
        if (event.payload.value("channel", "") == channel &&
            event.payload.value("event", "") == "stdout")
          return true;
      return false;
    }));
  }
  std::vector<platform::ChildProcess> tools;
  for (const char* name : {"tool-a", "tool-b"}) {
    auto child = platform::spawn_child("/bin/sh", {"-c", script, name}, {});
    ASSERT_TRUE(child.ok()) << child.error();
    char ready[6] = {};
    ASSERT_EQ(::read(child.value().stdout_fd, ready, sizeof ready), 6);
    app_.children().insert(child.value().pid, child.value().pid);
    tools.push_back(child.value());
  }

  services_->end_processes([this] { app_.children().end_all(); });

  std::ifstream file(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u) << "every program asked and gone";
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(lines[i].starts_with("asked "))
        << "asked only after another had gone: " << lines[i];
  for (const platform::ChildProcess& child : tools) {
    EXPECT_FALSE(platform::group_has_running_process(child.pid));
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
  }
}

TEST_F(ShellServicesTest, AQuitWaitsForWhatAPauseIsAlreadyEnding) {
  // A pause asked a program started for the front end, or a tool of the commands' table, to end a
  // moment before the quit, and it takes a second to save its state, as yt-dlp and aria2c do. The
  // quit ends the app only once it has gone: the next start must not meet a tool still writing
  // the files it continues.
  const std::string log = at("ending.log");
  const std::string script = saving_program(log);
  tool("yt-dlp", script);
  const auto lines = [&] {
    std::ifstream file(log);
    std::vector<std::string> read;
    for (std::string line; std::getline(file, line);) read.push_back(line);
    return read;
  };
  const auto said = [&](const std::string& start) {
    const std::vector<std::string> read = lines();
    return std::any_of(read.begin(), read.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
  };

  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "a tool of the commands' table" : "a program of the shell service");
    fs::remove(log);
    std::thread pause;
    std::optional<platform::ChildProcess> tool_process;
    if (managed) {
      auto child = platform::spawn_child("/bin/sh", {"-c", script, "managed-tool"}, {});
      ASSERT_TRUE(child.ok()) << child.error();
      char ready[6] = {};
      ASSERT_EQ(::read(child.value().stdout_fd, ready, sizeof ready), 6);
      app_.children().insert(child.value().pid, child.value().pid);
      tool_process = child.value();
      // The command runs on a worker, as the front end's kill does.
      pause = std::thread([&] { EXPECT_TRUE(kill_app_bin_tool(app_, tool_process->pid).ok()); });
    } else {
      auto program = call("plugin:shell|spawn", {{"program", "local-yt-dlp"}, {"channel", "p"}});
      ASSERT_TRUE(program.ok()) << program.error();
      ASSERT_TRUE(run_until([&] {
        for (const auto& event : app_.events())
          if (event.payload.value("channel", "") == "p" &&
              event.payload.value("event", "") == "stdout")
            return true;
        return false;
      }));
      ASSERT_TRUE(call("plugin:shell|kill", {{"pid", program.value()}}).ok());
    }
    ASSERT_TRUE(run_until([&] { return said("asked "); }));

    services_->end_processes([this] { app_.children().end_all(); });
    EXPECT_TRUE(said("gone ")) << "the quit ended before what a pause was ending";
    if (pause.joinable()) pause.join();
    if (tool_process) {
      ::close(tool_process->stdout_fd);
      ::close(tool_process->stderr_fd);
    }
  }
}

TEST_F(ShellServicesTest, AReloadedPageStartsNoToolBeforeThoseOfThePageBeforeHaveGone) {
  // The page loaded anew runs the downloads it finds running again at once. The tools of the page
  // before take a second to save their state when asked to end, as aria2c does: no tool of the
  // next page may start before they have gone, or two would write one job's folder.
  platform::own_tools(at("data"), "");
  platform::wait_until_tools_may_start();
  const std::string log = at("ending.log");
  const std::string script = saving_program(log);
  tool("yt-dlp", script);
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "a tool of the commands' table" : "a program of the shell service");
    fs::remove(log);
    std::optional<platform::ChildProcess> tool_process;
    if (managed) {
      auto child = platform::spawn_child("/bin/sh", {"-c", script, "page-before"}, {});
      ASSERT_TRUE(child.ok()) << child.error();
      char ready[6] = {};
      ASSERT_EQ(::read(child.value().stdout_fd, ready, sizeof ready), 6);
      app_.children().insert(child.value().pid, child.value().pid);
      tool_process = child.value();
    } else {
      auto program = call("plugin:shell|spawn", {{"program", "local-yt-dlp"}, {"channel", "p"}});
      ASSERT_TRUE(program.ok()) << program.error();
      ASSERT_TRUE(run_until([&] {
        for (const auto& event : app_.events())
          if (event.payload.value("channel", "") == "p" &&
              event.payload.value("event", "") == "stdout")
            return true;
        return false;
      }));
    }

    services_->end_processes_before_tools_start([this] { app_.children().end_all(); });
    auto next =
        platform::spawn_child("/bin/sh", {"-c", "echo \"started next\" >> \"$0\"", log}, {});
    ASSERT_TRUE(next.ok()) << next.error();
    platform::wait_until_tools_may_start();
    int status = 0;
    ::waitpid(next.value().pid, &status, 0);
    ::close(next.value().stdout_fd);
    ::close(next.value().stderr_fd);

    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << "asked, gone and the next page's start";
    EXPECT_TRUE(lines[0].starts_with("asked "));
    EXPECT_TRUE(lines[1].starts_with("gone "))
        << "the next page's tool started first: " << lines[1];
    EXPECT_EQ(lines[2], "started next");
    if (tool_process) {
      ::close(tool_process->stdout_fd);
      ::close(tool_process->stderr_fd);
    }
  }
}

TEST_F(ShellServicesTest, ExecuteAndProgramScopes) {
  tool("deno", "echo out; echo err >&2; exit 2\n");
  auto result = call("plugin:shell|execute", {{"program", "local-deno"}, {"args", json::array()}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(),
            json({{"code", 2}, {"signal", nullptr}, {"stdout", "out\n"}, {"stderr", "err\n"}}));
  // Output past the bound ends the program instead of filling the memory.
  tool("ffmpeg", "head -c 40000000 /dev/zero; sleep 60\n");
  auto flood = call("plugin:shell|execute", {{"program", "local-ffmpeg"}, {"args", json::array()}});
  ASSERT_FALSE(flood.ok());
  EXPECT_EQ(flood.error(), "Failed to run local-ffmpeg: output larger than 32 MiB");

  const std::pair<std::string, std::string> refusals[] = {
      {"plugin:shell|spawn", "pip"},
      {"plugin:shell|spawn", "ffmpeg.exe"},
      {"plugin:shell|execute", "sh"},
      {"plugin:shell|execute", "/bin/sh"},
  };
  for (const auto& [command, program] : refusals) {
    auto refused = call(command, {{"program", program}, {"channel", 1}});
    ASSERT_FALSE(refused.ok()) << program;
    EXPECT_EQ(refused.error(), "program not allowed on the configured shell scope: " + program);
  }
  auto missing = call("plugin:shell|spawn", {{"program", "local-aria2c"}, {"channel", 1}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to spawn local-aria2c: ", 0), 0u) << missing.error();
}

TEST_F(ShellServicesTest, ProgressBarSignalsTheLauncherEntry) {
  keep_running_when_the_bus_ends();
  GDBusConnection* peer = testing::open_peer_connection();
  std::vector<GVariant*> updates;
  guint subscription = g_dbus_connection_signal_subscribe(
      peer, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) {
        static_cast<std::vector<GVariant*>*>(data)->push_back(g_variant_ref(params));
      },
      &updates, nullptr);
  ASSERT_TRUE(
      call("plugin:window|set_progress_bar", {{"status", "normal"}, {"progress", 41}}).ok());
  ASSERT_TRUE(call("plugin:window|set_progress_bar", {{"status", "none"}}).ok());
  ASSERT_TRUE(run_until([&] { return updates.size() == 2; }));
  const char* uri = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(updates[0], "(&s@a{sv})", &uri, &properties);
  EXPECT_STREQ(uri, "application://com.tivon.quorvex.desktop");
  double progress = -1;
  gboolean visible = FALSE;
  g_variant_lookup(properties, "progress", "d", &progress);
  g_variant_lookup(properties, "progress-visible", "b", &visible);
  EXPECT_DOUBLE_EQ(progress, 0.41);
  EXPECT_TRUE(visible);
  g_variant_unref(properties);
  g_variant_get(updates[1], "(&s@a{sv})", &uri, &properties);
  g_variant_lookup(properties, "progress-visible", "b", &visible);
  EXPECT_FALSE(visible);
  g_variant_unref(properties);
  for (GVariant* update : updates) g_variant_unref(update);
  g_dbus_connection_signal_unsubscribe(peer, subscription);
  g_object_unref(peer);

  EXPECT_FALSE(call("plugin:window|set_progress_bar", {{"status", "busy"}}).ok());
}

TEST_F(ShellServicesTest, PickedFolderWidensTheScopes) {
  // The file chooser talks to the session bus; without one GLib would launch a bus tied to the
  // test display. The private bus ends before the process does, which must not end the process.
  keep_running_when_the_bus_ends();
  // Settings and volume services would each hold a bus connection of their own.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GIO_USE_VFS", "local", TRUE);
  g_setenv("GIO_USE_VOLUME_MONITOR", "unix", TRUE);
  ASSERT_TRUE(testing::TestDisplay::ensure());
  const std::string picked = at("other");
  const std::string inside = at("other/secret.txt");
  EXPECT_FALSE(call("plugin:fs|exists", {{"path", inside}}).ok());

  // Answers the dialog the service shows once it is on screen.
  auto answer_dialog = [](const std::string& folder, bool accept) {
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<std::string, bool>*>(data);
          GList* windows = gtk_window_list_toplevels();
          for (GList* item = windows; item; item = item->next) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) ||
                !gtk_widget_get_visible(GTK_WIDGET(item->data)))
              continue;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(item->data);
            // The chooser loads folders in the background; select until the choice holds.
            gtk_file_chooser_select_filename(chooser, job->first.c_str());
            g_autofree char* selected = gtk_file_chooser_get_filename(chooser);
            if (job->second && (!selected || job->first != selected)) break;
            gtk_dialog_response(GTK_DIALOG(item->data),
                                job->second ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            g_list_free(windows);
            delete job;
            return G_SOURCE_REMOVE;
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        new std::pair<std::string, bool>(folder, accept));
  };

  answer_dialog(picked, false);
  EXPECT_EQ(call("plugin:dialog|open", {{"directory", true}}).value(), nullptr);
  EXPECT_FALSE(call("plugin:fs|exists", {{"path", inside}}).ok());

  answer_dialog(picked, true);
  auto chosen = call("plugin:dialog|open", {{"directory", true}, {"defaultPath", at("")}});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen.value(), picked);
  EXPECT_EQ(call("plugin:fs|exists", {{"path", inside}}).value(), true);
  EXPECT_TRUE(services_->scopes().asset_allows(inside));
  EXPECT_FALSE(services_->scopes().asset_allows(at("elsewhere.jpg")));
}

TEST_F(ShellServicesTest, ProcessExitAsksTheLoopToEnd) {
  ASSERT_TRUE(call("plugin:process|exit", {{"code", 3}}).ok());
  EXPECT_EQ(app_.exit_codes(), std::vector<int>{3});
  EXPECT_FALSE(call("plugin:process|exit", {{"code", "3"}}).ok());
}

}  // namespace
}  // namespace quorvex
