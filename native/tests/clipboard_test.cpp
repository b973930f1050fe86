/*
 * Tests the clipboard commands against a real X display. Pasted path texts must become existing
 * files, pictures must turn into a DIB plus a PNG, a file list must be offered under several
 * targets, text must be read from other owners with a timeout and a length cap, and a wait must be
 * answered when the clipboard changes owner. The fixture writes files into a temporary tree and
 * reads the clipboard back through xclip. While xclip runs, run_until keeps the main loop turning,
 * so this process can still answer for a selection it owns. ForeignOwner makes a separate xclip
 * the owner and can stop it with SIGSTOP to stand for an owner that never answers.
 */
#include "commands/clipboard.h"

#include "platform/clipboard.h"
// Before Xlib's macros (None, Status) arrive with the test surroundings.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "commands/command_table.h"
#include "core/app.h"
#include "desktop_env.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::run_for;
using testing::run_until;
using testing::TestDisplay;

class ClipboardTest : public ::testing::Test {
 protected:
  // The temporary ofstream is destroyed at the end of the statement, so the content is flushed and
  // closed before the path is returned.
  std::string file(const std::string& name, const std::string& content = "data") {
    std::string path = (root_ / name).string();
    std::ofstream(path) << content;
    return path;
  }

  // A picture saved with gdk-pixbuf in the format its name asks for.
  std::string picture(const std::string& name, const char* format, int width = 1, int height = 1) {
    // An 8-bit RGB pixbuf with an alpha channel, so the conversion has to carry transparency
    // through.
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x11223380);  // red 0x11, green 0x22, blue 0x33, alpha 0x80
    std::string path = (root_ / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), format, nullptr, nullptr)) << name;
    return path;
  }

  // Runs xclip against the clipboard while this process keeps serving it.
  static std::string xclip_output(const char* target) {
    // -o prints the selection, and -t asks for the named target, such as TARGETS or image/png.
    const char* argv[] = {"xclip", "-selection", "clipboard", "-o", "-t", target, nullptr};
    g_autoptr(GSubprocess) child =
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          nullptr);
    struct Outcome {
      bool done = false;
      std::string out;
    } outcome;
    // Asynchronous, so the caller's run_until can keep the main loop running while xclip waits for
    // an answer that this process may have to give itself.
    g_subprocess_communicate_async(
        child, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GBytes* bytes = nullptr;
          // Only stdout is collected, because stderr is silenced. If nothing comes back, bytes
          // stays null and the output stays empty.
          g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &bytes, nullptr, nullptr);
          if (bytes) {
            gsize size = 0;
            const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            out->out.assign(raw, size);
            g_bytes_unref(bytes);
          }
          // done is set even when there is no output, so run_until always has something to stop
          // on.
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(run_until([&] { return outcome.done; }));
    return outcome.out;
  }

  // tree_ is declared before root_, so it is built first and root_ can take its root from it.
  testing::TempTree tree_;
  fs::path root_{tree_.root()};
};

TEST_F(ClipboardTest, NormalisesPathTextsToExistingFiles) {
  const std::string video = file("a b.mp4");
  const std::string other = file("c.mkv");
  const fs::path previous = fs::current_path();
  // Needed so that the relative "c.mkv" resolves into the temporary tree. The previous folder is
  // restored at the end.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  struct Row {
    std::vector<std::string> texts;
    std::vector<std::string> kept;
  };
  const Row rows[] = {
      {{"file://" + video}, {video}},
      {{"  \"" + video + "\"\r\n"}, {video}},
      {{"'" + video + "'"}, {video}},
      {{"FILE://localhost" + video}, {video}},
      {{"file:" + video}, {video}},
      {{"c.mkv"}, {other}},
      {{video, root_.string() + "/missing.mp4", other}, {video, other}},
      {{"\"", "", "   ", "file://"}, {}},
      // Percent escapes stay as written: the front end decodes addresses before it calls.
      {{"file://" + root_.string() + "/a%20b.mp4"}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(clipboard_paths(row.texts), row.kept) << row.texts[0];
  fs::current_path(previous);
}

TEST_F(ClipboardTest, ConvertsOnlyStillPicturesByExtension) {
  const std::string png = picture("one.png", "png");
  auto converted = image_file_to_clipboard_bitmap(png);
  ASSERT_TRUE(converted.has_value());
  // 44 bytes is a 40-byte header plus one pixel of 4 bytes.
  ASSERT_EQ(converted->dib.size(), 44u);
  auto u32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(converted->dib.data() + at);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  };
  // These are little-endian BITMAPINFOHEADER fields. The header size is 40, the width 1, and the
  // height -1, which means top-down rows. Offset 20 holds an image size of 4 bytes.
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(u32(4), 1u);
  EXPECT_EQ(static_cast<std::int32_t>(u32(8)), -1);
  EXPECT_EQ(u32(12), 1u | (32u << 16));  // planes 1, 32 bits a pixel
  EXPECT_EQ(u32(20), 4u);
  // The pixel comes out in B G R A order, with the filled values unchanged, including the alpha of
  // 0x80.
  EXPECT_EQ(converted->dib.substr(40), std::string("\x33\x22\x11\x80", 4));  // B G R A
  // Bytes 1 to 3 of a PNG signature spell "PNG".
  EXPECT_EQ(converted->png.substr(1, 3), "PNG");

  // An upper-case extension is accepted. A 3 by 2 picture gives 40 + 3 * 2 * 4 = 64 bytes.
  const std::string jpeg = picture("photo.JPG", "jpeg", 3, 2);
  auto from_jpeg = image_file_to_clipboard_bitmap(jpeg);
  ASSERT_TRUE(from_jpeg.has_value());
  EXPECT_EQ(from_jpeg->dib.size(), 40u + 3 * 2 * 4);

  const std::string bmp = picture("old.bmp", "bmp", 2, 2);
  EXPECT_TRUE(image_file_to_clipboard_bitmap(bmp).has_value());

  // Refused paths: a text name, a name ending in .png that does not decode, no extension, "..",
  // and a real PNG named with a .gif ending.
  const std::string no_pictures[] = {file("notes.txt"), file("fake.png", "not a picture"),
                                     file("noext"), file(".."), png + ".gif"};
  fs::copy_file(png, png + ".gif");
  for (const std::string& path : no_pictures)
    EXPECT_FALSE(image_file_to_clipboard_bitmap(path).has_value()) << path;
  // A picture whose extension names another format does not decode.
  fs::copy_file(png, root_ / "renamed.jpg");
  EXPECT_FALSE(image_file_to_clipboard_bitmap((root_ / "renamed.jpg").string()).has_value());
}

TEST_F(ClipboardTest, CopyRefusesEmptyAndMissingLists) {
  // An empty list and a list with only empty or missing paths give different errors.
  EXPECT_EQ(copy_files_to_clipboard({}).error(), "No files provided");
  EXPECT_EQ(copy_files_to_clipboard({"", (root_ / "gone.mp4").string()}).error(),
            "No valid files provided");
}

TEST_F(ClipboardTest, CopyOffersTextFileListAndOnePicture) {
  ASSERT_TRUE(TestDisplay::ensure());
  const std::string png = picture("shot.png", "png", 4, 3);
  const std::string video = file("clip one.mp4");

  // A single picture is offered as text, as a URI list, in the GNOME copied-files form, and as PNG
  // and BMP.
  ASSERT_TRUE(copy_files_to_clipboard({png}).ok());
  const std::string targets = xclip_output("TARGETS");
  for (const char* target : {"UTF8_STRING", "text/plain", "text/uri-list",
                             "x-special/gnome-copied-files", "image/png", "image/bmp"})
    EXPECT_NE(targets.find(target), std::string::npos) << target << " in " << targets;
  g_autofree char* png_uri = g_filename_to_uri(png.c_str(), nullptr, nullptr);
  // The plain-text target is the bare path. The URI list ends with CR LF. The GNOME form is "copy"
  // followed by a newline and the URI.
  EXPECT_EQ(xclip_output("UTF8_STRING"), png);
  EXPECT_EQ(xclip_output("text/uri-list"), std::string(png_uri) + "\r\n");
  EXPECT_EQ(xclip_output("x-special/gnome-copied-files"), "copy\n" + std::string(png_uri));
  EXPECT_EQ(xclip_output("image/png").substr(1, 3), "PNG");
  const std::string bmp = xclip_output("image/bmp");
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // 14-byte file header + 40-byte info header + 4 * 3 pixels * 4 bytes = 102 bytes.
  EXPECT_EQ(bmp.size(), 14u + 40u + 4 * 3 * 4);

  // With two files, no picture is offered. The text and the GNOME list join their items with
  // newlines and have no trailing newline.
  ASSERT_TRUE(copy_files_to_clipboard({png, video}).ok());
  const std::string two = xclip_output("TARGETS");
  EXPECT_EQ(two.find("image/png"), std::string::npos);
  EXPECT_EQ(xclip_output("UTF8_STRING"), png + "\n" + video);
  g_autofree char* video_uri = g_filename_to_uri(video.c_str(), nullptr, nullptr);
  EXPECT_EQ(xclip_output("x-special/gnome-copied-files"),
            "copy\n" + std::string(png_uri) + "\n" + video_uri);
  // The space in the name is percent-encoded in the URI.
  EXPECT_NE(std::string(video_uri).find("clip%20one.mp4"), std::string::npos);
}

bool is_stopped(const std::string& stat_path) {
  g_autofree gchar* contents = nullptr;
  if (!g_file_get_contents(stat_path.c_str(), &contents, nullptr, nullptr)) return false;
  // The state letter follows the command name, which ends with the last ')'.
  const char* close = strrchr(contents, ')');
  // In /proc stat, 'T' marks a stopped process and 't' one stopped under tracing.
  return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

// Another program owns the clipboard: xclip in the foreground, so the test knows its process.
class ForeignOwner {
 public:
  // Closing stdin gives xclip end of input, after which it takes the clipboard with the written
  // text.
  explicit ForeignOwner(const std::string& text) {
    const char* argv[] = {"xclip", "-selection", "clipboard", "-i", "-quiet", nullptr};
    child_ = g_subprocess_newv(argv,
                               static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                               nullptr);
    GOutputStream* in = g_subprocess_get_stdin_pipe(child_);
    g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
  }
  // A frozen owner is continued before it is killed, and then reaped, so no stopped xclip outlives
  // the test.
  ~ForeignOwner() {
    g_subprocess_send_signal(child_, SIGCONT);
    g_subprocess_force_exit(child_);
    g_subprocess_wait(child_, nullptr, nullptr);
    g_object_unref(child_);
  }
  // SIGSTOP takes effect asynchronously; a read sent before the owner has really stopped would
  // still be answered, so wait until the kernel reports it stopped.
  void freeze() {
    g_subprocess_send_signal(child_, SIGSTOP);
    const std::string stat_path =
        std::string("/proc/") + g_subprocess_get_identifier(child_) + "/stat";
    // Polls at most 200 times, 5 ms apart, so about a second. After that it gives up without
    // reporting.
    for (int i = 0; i < 200 && !is_stopped(stat_path); ++i) g_usleep(5000);
  }

 private:
  GSubprocess* child_ = nullptr;
};

TEST_F(ClipboardTest, ReadsTextAndGivesUpOnAFrozenOwner) {
  ASSERT_TRUE(TestDisplay::ensure());
  {
    ForeignOwner owner("https://example.com/watch?v=1 ü");
    // Ownership is taken asynchronously, so the test waits until xclip itself serves the text
    // before reading.
    ASSERT_TRUE(
        run_until([] { return xclip_output("UTF8_STRING") == "https://example.com/watch?v=1 ü"; }));
    auto text = read_text_from_clipboard();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "https://example.com/watch?v=1 ü");
  }
  {
    ForeignOwner owner("frozen");
    ASSERT_TRUE(run_until([] { return xclip_output("UTF8_STRING") == "frozen"; }));
    owner.freeze();
    const auto start = std::chrono::steady_clock::now();
    auto text = read_text_from_clipboard();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(text.ok()) << "read: " << text.value();
    EXPECT_NE(text.error().find("did not answer within 500 ms"), std::string::npos);
    // 450 to 800 ms shows that the 500 ms timeout is really waited out, and not much longer.
    EXPECT_LT(waited, std::chrono::milliseconds(800));
    EXPECT_GE(waited, std::chrono::milliseconds(450));
  }
  {
    // Text beyond 1,048,576 UTF-16 units is cut there; "€" is one unit, "😀" two.
    std::string huge = std::string(1'048'574, 'a') + "€😀";
    ForeignOwner owner(huge);
    // Waits until the whole text is served, so the read below sees all of it.
    ASSERT_TRUE(run_until([&] { return xclip_output("UTF8_STRING").size() == huge.size(); }));
    auto text = read_text_from_clipboard();
    ASSERT_TRUE(text.ok()) << text.error();
    // Trace: 1,048,574 'a' units plus "€" make 1,048,575 units. The emoji needs two units but only
    // one fits, so the cut half becomes U+FFFD, written as "\xEF\xBF\xBD".
    EXPECT_EQ(text.value(), std::string(1'048'574, 'a') + "€\xEF\xBF\xBD");
  }
  // With no owner left the clipboard is empty.
  auto empty = read_text_from_clipboard();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  // A clipboard that holds only a picture answers with no text.
  ASSERT_TRUE(write_clipboard(ClipboardOffer{"", {}, "\x89PNG", ""}).ok());
  EXPECT_EQ(xclip_output("TARGETS").find("UTF8_STRING"), std::string::npos);
  auto text = read_text_from_clipboard();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "");
}

// The page waits for the clipboard's next change instead of reading it over and over: a wait is
// answered when another program copies, and not while the clipboard stays as it is.
TEST_F(ClipboardTest, AWaitForAChangeIsAnsweredOnlyWhenTheClipboardChangesOwner) {
  ASSERT_TRUE(TestDisplay::ensure());
  testing::HostFakeApp app;
  using Answer = std::optional<Result<json>>;
  // Issues a read with afterChange and returns a shared slot that the callback fills. The slot is
  // shared because the answer arrives after the lambda has returned, and it stays empty until
  // then.
  auto wait = [&](std::uint64_t after) {
    auto answer = std::make_shared<Answer>();
    EXPECT_TRUE(
        invoke_handler(app, Call{"read_text_from_clipboard", json{{"afterChange", after}},
                                 [answer](Result<json> result) { *answer = std::move(result); }}));
    return answer;
  };
  // A change number the page has not seen is answered at once with the current one.
  auto now = wait(UINT64_MAX);
  ASSERT_TRUE(now->has_value());
  ASSERT_TRUE(now->value().ok()) << now->value().error();
  const std::uint64_t seen = now->value().value().at("change").get<std::uint64_t>();

  auto first = wait(seen);
  auto second = wait(seen);
  // 400 ms of main-loop time with no change, during which both waits must stay open.
  run_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(first->has_value()) << "answered while nothing changed";
  EXPECT_FALSE(second->has_value());

  // A new owner counts as a change. Both pending waits are answered with a change number larger
  // than the one seen.
  ForeignOwner owner("https://example.com/watch?v=2");
  ASSERT_TRUE(run_until([&] { return first->has_value() && second->has_value(); }));
  for (const auto& answer : {first, second}) {
    ASSERT_TRUE(answer->value().ok());
    EXPECT_GT(answer->value().value().at("change").get<std::uint64_t>(), seen);
  }
  // Without a change number the call still reads the text.
  std::optional<Result<json>> read;
  invoke_handler(app, Call{"read_text_from_clipboard", json::object(),
                           [&](Result<json> result) { read = std::move(result); }});
  ASSERT_TRUE(read && read->ok());
  EXPECT_EQ(read->value(), "https://example.com/watch?v=2");
}

}  // namespace
}  // namespace quorvex
