#include "appshell/asset_scheme.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "desktop_env.h"
#include "scope_fixture.h"
// Before Xlib's macros (None, Status) arrive with the test surroundings.
#include "core/app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

using testing::configured_scopes;

class AssetScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    vars_ = testing::scope_variables_under(root_.string());
    fs::create_directories(vars_.app_data + "/thumbnails");
    fs::create_directories(vars_.app_data + "/bin");
    fs::create_directories(root_ / "home/Pictures");
    for (const std::string& file : {vars_.app_data + "/thumbnails/job 1 (ü).jpg",
                                    vars_.app_data + "/bin/yt-dlp", vars_.home + "/Pictures/p.png"})
      std::ofstream(file) << "x";
    fs::create_symlink(vars_.home + "/Pictures/p.png", vars_.app_data + "/thumbnails/link.png");
    scopes_ = configured_scopes(vars_);
  }

  testing::TempTree tree_;
  fs::path root_{tree_.root()};
  ScopeVariables vars_;
  std::shared_ptr<RuntimeScopes> scopes_;
};

TEST_F(AssetScheme, ServesOnlyFilesInsideTheScope) {
  const std::string thumb = vars_.app_data + "/thumbnails/job 1 (ü).jpg";
  const std::string address = asset_address_for_path(thumb);
  EXPECT_EQ(address.find("asset://localhost/%2F"), 0u);
  EXPECT_EQ(resolve_asset_request(address, *scopes_).value(), thumb);
  // The page may also build addresses with encodeURIComponent, which leaves "(" and ")" alone,
  // and may add a query to defeat caching.
  std::string js_style = address;
  for (auto [from, to] : {std::pair{"%28", "("}, std::pair{"%29", ")"}})
    js_style.replace(js_style.find(from), 3, to);
  EXPECT_EQ(resolve_asset_request(js_style + "?v=2#top", *scopes_).value(), thumb);

  struct Refusal {
    std::string path;
    std::string text;
  };
  const std::string pictures = vars_.home + "/Pictures/p.png";
  const std::string escape = vars_.app_data + "/thumbnails/../bin/yt-dlp";
  const std::string via_link = vars_.app_data + "/thumbnails/link.png";
  const Refusal refusals[] = {
      {pictures, "asset protocol not configured to allow the path: " + pictures},
      {escape, "asset protocol not configured to allow the path: " + escape},
      {via_link, "asset protocol not configured to allow the path: " + via_link},
  };
  for (const Refusal& row : refusals) {
    auto resolved = resolve_asset_request(asset_address_for_path(row.path), *scopes_);
    ASSERT_FALSE(resolved.ok()) << row.path;
    EXPECT_EQ(resolved.error(), row.text);
  }

  scopes_->allow_picked(pictures, false);
  EXPECT_EQ(resolve_asset_request(asset_address_for_path(pictures), *scopes_).value(), pictures);
}

TEST_F(AssetScheme, RefusesAddressesThatAreNoPath) {
  const std::pair<std::string, std::string> rows[] = {
      {"asset://localhost/", "Path is empty"},
      {"asset://localhost/thumbnails%2F..%2F..%2Fx", "Path is not absolute: thumbnails/../../x"},
      {"asset://localhost/%2Ftmp%2Fa%00b", "malformed percent-escape"},
      {"asset://localhost/%2Ftmp%2F%zz", "malformed percent-escape"},
      {"asset://evil.example/%2Ftmp%2Fx", "does not begin with asset://localhost/"},
      {"app://localhost/%2Ftmp%2Fx", "does not begin with asset://localhost/"},
  };
  for (const auto& [uri, cause] : rows) {
    auto resolved = resolve_asset_request(uri, *scopes_);
    ASSERT_FALSE(resolved.ok()) << uri;
    EXPECT_EQ(resolved.error().rfind("asset protocol path \"" + uri + "\" is not valid: ", 0), 0u)
        << resolved.error();
    EXPECT_NE(resolved.error().find(cause), std::string::npos) << resolved.error();
  }
}

// What a web view gets for one address of the scheme: the content type, or the failure text.
TEST_F(AssetScheme, ARefusalWhileTheSavedFoldersAreReadWaitsForThem) {
  // A picture of an earlier run's download folder outside the scopes, and one the saved folders
  // do not open: while the read of those folders is held open, both wait; once it has ended, the
  // first is served and the second refused, and a refusal after that comes at once.
  const std::string saved = vars_.home + "/Pictures/p.png";
  const std::string other = (root_ / "elsewhere.png").string();
  std::ofstream(other) << "x";
  SavedFolderScan scan(scopes_);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  scan.start([released, folder = vars_.home + "/Pictures"] {
    released.wait();
    return std::vector<std::string>{folder};
  });
  std::map<std::string, Result<std::string>> answers;
  for (const std::string& path : {saved, other})
    resolve_asset_request_when_open(
        asset_address_for_path(path), scopes_, scan,
        [&answers, path](Result<std::string> answer) { answers.emplace(path, std::move(answer)); });
  EXPECT_TRUE(answers.empty());

  release.set_value();
  ASSERT_TRUE(testing::run_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.at(saved).value(), saved);
  EXPECT_EQ(answers.at(other).error(), "asset protocol not configured to allow the path: " + other);
  answers.clear();
  resolve_asset_request_when_open(asset_address_for_path(other), scopes_, scan,
                                  [&answers, &other](Result<std::string> answer) {
                                    answers.emplace(other, std::move(answer));
                                  });
  EXPECT_EQ(answers.size(), 1u);
}

struct Load {
  bool done = false;
  std::string mime;
  std::string error;
};

// Loads `uri` in `view` and answers how the load ended. The wait lasts as long as the suite's own
// limit of 90 s leaves room for: a web view's first load starts its web process, which a machine
// at 12 processes a core took more than 20 s to do.
Load load_in_web_view(WebKitWebView* view, const std::string& uri) {
  Load load;
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                                  gpointer data) -> gboolean {
                     auto* out = static_cast<Load*>(data);
                     out->error = error->message;
                     out->done = true;
                     return TRUE;
                   }),
                   &load);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* out = static_cast<Load*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || out->done) return;
                     WebKitURIResponse* response =
                         webkit_web_resource_get_response(webkit_web_view_get_main_resource(view));
                     out->mime = response ? webkit_uri_response_get_mime_type(response) : "";
                     out->done = true;
                   }),
                   &load);
  webkit_web_view_load_uri(view, uri.c_str());
  EXPECT_TRUE(testing::run_until([&] { return load.done; }, std::chrono::milliseconds(75000)))
      << uri;
  g_signal_handlers_disconnect_by_data(view, &load);
  return load;
}

TEST_F(AssetScheme, WebViewGetsTheFileOrTheRefusal) {
  ASSERT_TRUE(testing::TestDisplay::ensure());
  WebKitWebContext* context = webkit_web_context_new();
  register_asset_scheme(context, scopes_, SavedFolderScan(nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_ref_sink(view);

  const std::string thumb = vars_.app_data + "/thumbnails/job 1 (ü).jpg";
  Load served = load_in_web_view(view, asset_address_for_path(thumb));
  EXPECT_EQ(served.error, "");
  EXPECT_EQ(served.mime, "image/jpeg");

  const std::string pictures = vars_.home + "/Pictures/p.png";
  Load refused = load_in_web_view(view, asset_address_for_path(pictures));
  EXPECT_EQ(refused.error, "asset protocol not configured to allow the path: " + pictures);

  Load folder = load_in_web_view(view, asset_address_for_path(vars_.app_data + "/thumbnails"));
  EXPECT_NE(folder.error.find("is not a file"), std::string::npos) << folder.error;

  g_object_unref(view);
  g_object_unref(context);
}

}  // namespace
}  // namespace quorvex
