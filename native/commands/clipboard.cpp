/*
 * Turns pasted texts into paths of existing files and offers them to the clipboard, reads
 * clipboard text, and holds waits for the clipboard's next owner change. copy_files_to_clipboard
 * filters inputs through clipboard_paths and joins them as text and file URIs. For a single
 * picture it decodes the file with gdk-pixbuf into one RGBA pixbuf, from which both the DIB behind
 * the BMP and the PNG are made. hold_for_clipboard_change shares a function-local counter and
 * waiting list with the owner-change callback.
 */
#include "commands/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/utf8.h"
#include "platform/clipboard.h"

namespace quorvex {

namespace {

// The clipboard is given five chances 100 ms apart before a read gives up.
constexpr std::chrono::milliseconds kReadBudget{500};
// Cap on the text handed back, counted in UTF-16 units rather than bytes.
constexpr std::size_t kMaxUtf16Units = 1'048'576;
// Byte ceiling for width × height × 4, taken from the file's header before decoding, so an
// oversized picture is refused unread.
constexpr std::uint64_t kDecodeLimit = 536'870'912;

std::string trim(std::string text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
  return text;
}

std::string normalize_one(std::string text) {
  text = trim(std::move(text));
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  if (starts_with_ignoring_ascii_case(text, "file://"))
    text.erase(0, 7);
  else if (starts_with_ignoring_ascii_case(text, "file:/"))
    text.erase(0, 5);  // keeps the root slash of "file:/home/…"
  // "file://localhost/home/a" names "/home/a".
  if (text.size() >= 10 && starts_with_ignoring_ascii_case(text, "localhost/")) text.erase(0, 9);
  text = trim(std::move(text));
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    text = text.substr(1, text.size() - 2);
  text = trim(std::move(text));
  if (text.empty() || text[0] == '/') return text;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return text;
  std::string absolute = std::string(cwd) + "/" + text;
  free(cwd);
  return absolute;
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Writes the 40-byte header, then 32-bit pixels; rows are read at the pixbuf's rowstride, which
// may exceed width × 4, but written packed at four bytes per pixel.
std::string dib_from_rgba(const GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);

  std::string dib;
  dib.reserve(40 + area * 4);
  put_u32(dib, 40);
  put_u32(dib, static_cast<std::uint32_t>(width));
  put_u32(dib, static_cast<std::uint32_t>(-height));  // negative: rows run top to bottom
  put_u16(dib, 1);
  put_u16(dib, 32);
  put_u32(dib, 0);
  // Width × height × 4, or 0xffffffff once the area reaches 2^30 pixels and the byte count no
  // longer fits 32 bits; 100 × 50 gives 20000.
  put_u32(dib, area >= (1ull << 30) ? 0xffffffffu : static_cast<std::uint32_t>(area * 4));
  for (int i = 0; i < 4; ++i) put_u32(dib, 0);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + std::size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + x * 4;
      dib += static_cast<char>(p[2]);
      dib += static_cast<char>(p[1]);
      dib += static_cast<char>(p[0]);
      dib += static_cast<char>(p[3]);
    }
  }
  return dib;
}

// A BMP file is the bitmap behind a 14-byte file header.
std::string bmp_file_from_dib(const std::string& dib) {
  std::string file = "BM";
  std::uint64_t size = 14 + dib.size();
  put_u32(file, size > 0xffffffffu ? 0 : static_cast<std::uint32_t>(size));
  put_u32(file, 0);
  // Pixel data starts at 54: the 14-byte file header plus the 40-byte info header, with no palette
  // between.
  put_u32(file, 54);
  return file + dib;
}

// Takes the extension after the last slash and compares it case-insensitively; no dot or an
// unlisted extension gives none, and the file is then offered only as a path.
const char* loader_for_extension(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name == "..") return nullptr;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == "png") return "png";
  if (ext == "jpg" || ext == "jpeg") return "jpeg";
  if (ext == "webp") return "webp";
  if (ext == "bmp") return "bmp";
  return nullptr;
}

// Checks the header size against kDecodeLimit before reading the file, then feeds all of it to a
// loader of the given type. Returns null on any failure; otherwise the caller owns one reference.
GdkPixbuf* decode_picture(const std::string& path, const char* loader_type) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return nullptr;
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) * 4 > kDecodeLimit)
    return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return nullptr;

  g_autoptr(GError) error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_type, &error);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// Cuts text after `limit` UTF-16 units, as a reader of UTF-16 text would; a character split
// between its two units becomes U+FFFD.
std::string limit_utf16_units(const std::string& text, std::size_t limit) {
  std::size_t units = 0;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    std::size_t width = c > 0xffff ? 2 : 1;
    // With limit 3, "ab" followed by U+1F600 reaches that character at 2 units, and it would need
    // 4, so "ab" is kept plus U+FFFD for the third unit; with limit 2 the cut is "ab" with nothing
    // added.
    if (units + width > limit) {
      std::string cut = text.substr(0, p - text.c_str());
      if (units < limit) cut += "\xEF\xBF\xBD";
      return cut;
    }
    units += width;
  }
  return text;
}

}  // namespace

// Order and duplicates are kept; stat follows symbolic links, and any path stat cannot reach is
// dropped.
std::vector<std::string> clipboard_paths(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    std::string path = normalize_one(text);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) continue;
    kept.push_back(path);
  }
  return kept;
}

std::optional<ClipboardPicture> image_file_to_clipboard_bitmap(const std::string& path) {
  const char* loader_type = loader_for_extension(path);
  if (!loader_type) return std::nullopt;
  g_autoptr(GdkPixbuf) decoded = decode_picture(path, loader_type);
  if (!decoded) return std::nullopt;
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8) return std::nullopt;

  ClipboardPicture picture;
  picture.dib = dib_from_rgba(rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(rgba, &buffer, &size, "png", nullptr, nullptr))
    return std::nullopt;
  picture.png.assign(buffer, size);
  g_free(buffer);
  return picture;
}

Status copy_files_to_clipboard(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("No files provided");
  std::vector<std::string> kept = clipboard_paths(paths);
  if (kept.empty()) return fail("No valid files provided");

  ClipboardOffer offer;
  for (const std::string& path : kept) {
    if (!offer.text.empty()) offer.text += "\n";
    offer.text += path;
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) offer.file_uris.push_back(uri);
  }
  // A picture is offered only for a single file that also turned into a URI; several files go as
  // paths alone.
  if (kept.size() == 1 && !offer.file_uris.empty()) {
    if (auto picture = image_file_to_clipboard_bitmap(kept[0])) {
      offer.png = std::move(picture->png);
      offer.bmp = bmp_file_from_dib(picture->dib);
    }
  }
  return write_clipboard(offer);
}

Result<std::string> read_text_from_clipboard() {
  auto text = read_clipboard_text(kReadBudget);
  if (!text) return text;
  g_autofree char* valid = g_utf8_make_valid(text.value().c_str(), -1);
  return limit_utf16_units(valid, kMaxUtf16Units);
}

Result<nlohmann::ordered_json> copy_files_to_clipboard_command(App&, const Args& args) {
  Status copied = copy_files_to_clipboard(args.texts("paths"));
  if (!copied) return copied.failure();
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> read_text_from_clipboard_command(App&, const Args&) {
  auto text = read_text_from_clipboard();
  if (!text) return text.failure();
  return nlohmann::ordered_json(std::move(text).value());
}

namespace {

// The changes of the clipboard's owner seen since the first wait, and the calls waiting for the
// next one. Main thread only.
struct ClipboardChanges {
  std::uint64_t count = 0;
  std::vector<Responder> waiting;
};

// The waiting list is swapped out before answering, so a responder that queues a new wait lands in
// the fresh list instead of the one being walked.
void on_clipboard_change(ClipboardChanges& changes) {
  changes.count += 1;
  std::vector<Responder> waiting;
  waiting.swap(changes.waiting);
  for (Responder& respond : waiting) respond(nlohmann::ordered_json{{"change", changes.count}});
}

}  // namespace

bool hold_for_clipboard_change(App&, const Args& args, Responder& respond) {
  const std::optional<std::uint64_t> after = args.u64_or_null("afterChange");
  if (!after) return false;
  // Function-local statics: the watch is installed once, on the first call carrying afterChange.
  // Its status is kept, so a failed watch fails every later call too.
  static ClipboardChanges changes;
  static const Status watched = watch_clipboard_owner([] { on_clipboard_change(changes); });
  if (!watched)
    respond(watched.failure());
  else if (changes.count != *after)
    respond(nlohmann::ordered_json{{"change", changes.count}});
  else
    changes.waiting.push_back(std::move(respond));
  return true;
}

}  // namespace quorvex
