/*
 * Runs two HTTP operations through http::perform, each steered by callbacks on an Exchange. A form
 * post collects its whole body in memory and decodes it by the charset the response declares. A
 * media download shares its state across the callbacks: on_final_headers checks the watch's limits
 * and the content type, makes sure the folder exists and creates the locked temporary; on_body
 * appends to that temporary and counts the bytes; on_tick enforces the watch's time limit. After
 * perform returns, the temporary is flushed, closed and renamed over the destination, or unlinked
 * if any step failed.
 */
#include "commands/http.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/download_limits.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/os_error.h"

namespace quorvex {

using http::Exchange;
using http::Request;

Result<std::string> post_form_for_text(const std::string& url, const std::string& body,
                                       const std::optional<std::string>& referer,
                                       const std::optional<std::string>& origin,
                                       const std::optional<std::string>& user_agent,
                                       const std::optional<std::string>& accept_language) {
  Request request{url, body, {}};
  request.headers = {
      "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
      "Accept: text/html, text/plain, */*",
      "Accept-Language: " + clean_header_override(accept_language, kDefaultAcceptLanguage),
      "User-Agent: " + clean_header_override(user_agent, kDefaultUserAgent),
  };
  if (referer) request.headers.push_back("Referer: " + *referer);
  if (origin) request.headers.push_back("Origin: " + *origin);
  // Runs after Referer and Origin are appended, so caller-supplied values are checked too, and a
  // bad one fails before any connection is made.
  if (auto valid = http::check_header_values(request.headers, "Request failed: "); !valid)
    return valid.failure();

  Exchange exchange;
  exchange.caller_url = url;
  std::string received;
  exchange.on_body = [&](std::string_view piece) -> Status {
    received.append(piece);
    return {};
  };
  if (auto done =
          http::perform(std::move(request), exchange, "Request failed: ", "Read body failed: ");
      !done) {
    return done.failure();
  }
  // The content type is known only once perform has run, so the decoding charset is chosen here
  // rather than per piece.
  return http::decode_body(received, http::declared_charset(exchange.content_type));
}

Status download_url_to_file(const std::string& url, const std::string& dest,
                            const std::optional<std::string>& referer,
                            const std::optional<std::string>& user_agent,
                            const std::optional<std::string>& accept_language) {
  // Checked before any network traffic. Because a path that passes is absolute, it holds a '/',
  // which the name split further down relies on.
  if (auto checked = check_path(dest); !checked)
    return fail("File create failed: " + checked.error());
  Request request{url, std::nullopt, {}};
  // The body streams to disk, never into memory: media files of any size are fine. A server
  // that trickles just inside the stall limit is ended by the watch's time limit instead.
  request.max_body_bytes = std::nullopt;
  DownloadWatch watch{DownloadLimits{}};
  request.headers = {
      "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,video/*,audio/*,*/*;q=0.8",
      "Accept-Language: " + clean_header_override(accept_language, kDefaultAcceptLanguage),
      "User-Agent: " + clean_header_override(user_agent, kDefaultUserAgent),
  };
  if (referer) request.headers.push_back("Referer: " + *referer);
  if (auto valid = http::check_header_values(request.headers, "Download failed: "); !valid)
    return valid;

  const std::string dir = parent_path(dest);
  // For "/data/media/clip.mp4", rfind finds the last '/' at index 11, so the name is "clip.mp4"
  // and dir is "/data/media".
  const std::string dest_name = dest.substr(dest.rfind('/') + 1);
  std::optional<TemporaryFile> temp;
  size_t written_bytes = 0;
  Exchange exchange;
  exchange.caller_url = url;
  exchange.on_tick = [&]() -> Status {
    if (auto going = watch.in_time(); !going) return fail("Read body failed: " + going.error());
    return {};
  };
  // The temporary is created only here, after the length and type are accepted, so a refused
  // response leaves no file behind.
  exchange.on_final_headers = [&](const std::optional<std::string>& content_type) -> Status {
    if (auto allowed = watch.announced(exchange.content_length); !allowed)
      return fail("Download failed: " + allowed.error());
    if (content_type && http::is_visible_ascii(*content_type)) {
      const std::string type = http::lower_ascii(*content_type);
      if (type.starts_with("text/html") || type.starts_with("application/json")) {
        return fail("Unexpected response type while downloading media: " + type);
      }
    }
    struct stat info;
    // A folder at the destination would only make the final rename fail after the whole body had
    // arrived, so it is refused up front.
    if (::stat(dest.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return fail("File create failed: " + os_error(EISDIR));
    }
    // Only a folder that cannot be stat'ed is created; an existing one is used as it is.
    if (::stat(dir.c_str(), &info) != 0) {
      if (const int error = create_directories(dir))
        return fail("mkdir failed: " + os_error(error));
    }
    // The body goes to a temporary file beside the destination, so a failed or cut-off download
    // never replaces a good file with a broken one.
    auto created = create_temporary_file(dir, ".quorvex-download-", dest_name);
    if (!created) return fail("File create failed: " + created.error());
    temp = std::move(created).value();
    return {};
  };
  exchange.on_body = [&](std::string_view piece) -> Status {
    // temp is set by on_final_headers, which perform calls before any body piece.
    if (const int error = write_all(temp->fd.get(), piece))
      return fail("File write failed: " + os_error(error));
    written_bytes += piece.size();
    if (auto taken = watch.received(piece.size()); !taken)
      return fail("Read body failed: " + taken.error());
    return {};
  };

  Status outcome =
      http::perform(std::move(request), exchange, "Download failed: ", "Read body failed: ");
  // A successful exchange with no body bytes still counts as a failure, so an empty download never
  // replaces the destination.
  if (outcome && written_bytes == 0) outcome = fail("Empty response body");
  // Flushed before the rename, so the name never points at content that is not yet on disk.
  if (outcome && ::fsync(temp->fd.get()) != 0)
    outcome = fail("File flush failed: " + os_error(errno));
  // The descriptor is closed on every path, but a close error is reported only when nothing failed
  // earlier, so the first cause is the one kept.
  if (const int error = temp ? temp->fd.close() : 0; error && outcome)
    outcome = fail("File flush failed: " + os_error(error));
  // The temporary sits in the same folder as dest, which lets rename swap in the new content in
  // one step.
  if (outcome && ::rename(temp->path.c_str(), dest.c_str()) != 0) {
    outcome = fail("File write failed: " + os_error(errno));
  }
  // temp is empty when the failure came before the headers, and then there is nothing to remove.
  if (!outcome && temp) ::unlink(temp->path.c_str());
  // A download of the same file that was killed part-way left its temporary behind.
  if (outcome) remove_stale_temporaries(dir, dest_name);
  return outcome;
}

Result<nlohmann::ordered_json> post_form_for_text_command(App&, const Args& args) {
  return reply_value(post_form_for_text(args.text("url"), args.text("body"),
                                        args.text_or_null("referer"), args.text_or_null("origin"),
                                        args.text_or_null("userAgent"),
                                        args.text_or_null("acceptLanguage")));
}

Result<nlohmann::ordered_json> download_url_to_file_command(App&, const Args& args) {
  return reply_null(
      download_url_to_file(args.text("url"), args.text("dest"), args.text_or_null("referer"),
                           args.text_or_null("userAgent"), args.text_or_null("acceptLanguage")));
}

}  // namespace quorvex
