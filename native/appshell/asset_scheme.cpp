/*
 * Serves local files to the page under the asset scheme, and builds the addresses that name them.
 * Registering the scheme stores the scopes and the saved-folder scan as the handler's data. Each
 * request is resolved through the saved-folder wait to a canonical path, then answered by
 * streaming that file from disk. A refusal at any step fails the request with its text.
 */
#include "appshell/asset_scheme.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cctype>

#include "core/utf8.h"

namespace quorvex {

namespace {

constexpr std::string_view kPrefix = "asset://localhost/";

Failure invalid(const std::string& uri, const std::string& cause) {
  return fail("asset protocol path \"" + uri + "\" is not valid: " + cause);
}

// Every failure, including a missing file, reaches the page as a permission-denied error carrying
// this text.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  g_autoptr(GError) error =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// Owned by the scheme registration, which deletes it through its destroy callback.
struct AssetSource {
  std::shared_ptr<const RuntimeScopes> scopes;
  SavedFolderScan saved_folders;
};

// Only a regular file is served. Its size from the query becomes the response length, and the file
// is streamed rather than read into memory.
void serve_path(WebKitURISchemeRequest* request, const Result<std::string>& path) {
  if (!path) return finish_with_error(request, path.error());

  g_autoptr(GFile) file = g_file_new_for_path(path.value().c_str());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GFileInfo) info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
  if (!info) return finish_with_error(request, error->message);
  if (g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR)
    return finish_with_error(request, "asset protocol path is not a file: " + path.value());
  g_autoptr(GFileInputStream) stream = g_file_read(file, nullptr, &error);
  if (!stream) return finish_with_error(request, error->message);

  // Guessed from the file name alone, since no data is passed; an unknown type falls back to
  // application/octet-stream.
  g_autofree char* content_type = g_content_type_guess(path.value().c_str(), nullptr, 0, nullptr);
  g_autofree char* mime = g_content_type_get_mime_type(content_type);
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), g_file_info_get_size(info),
                                   mime ? mime : "application/octet-stream");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<AssetSource*>(data);
  // The answer may come only after the saved folders are read, so the request is kept alive until
  // the callback finishes it and drops this reference.
  g_object_ref(request);
  resolve_asset_request_when_open(webkit_uri_scheme_request_get_uri(request), source->scopes,
                                  source->saved_folders, [request](Result<std::string> path) {
                                    serve_path(request, path);
                                    g_object_unref(request);
                                  });
}

}  // namespace

Result<std::string> resolve_asset_request(const std::string& uri, const RuntimeScopes& scopes) {
  if (!starts_with_ignoring_ascii_case(uri, kPrefix))
    return invalid(uri, "the address does not begin with asset://localhost/");
  std::string encoded = uri.substr(kPrefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  // Fails on a malformed escape and on an escaped NUL, which no path can hold.
  g_autofree char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return invalid(uri, "the address holds a malformed percent-escape");
  // Its failure text becomes the cause of the refusal.
  auto canonical = canonical_path(decoded);
  if (!canonical) return invalid(uri, canonical.error());
  // The refusal quotes the decoded path, not the canonical one.
  if (!scopes.asset_allows(canonical.value()))
    return fail("asset protocol not configured to allow the path: " + std::string(decoded));
  return canonical;
}

void resolve_asset_request_when_open(std::string uri, std::shared_ptr<const RuntimeScopes> scopes,
                                     SavedFolderScan saved_folders,
                                     std::function<void(Result<std::string>)> answer) {
  auto path = resolve_asset_request(uri, *scopes);
  // A resolved path, or a refusal with no scan pending, is answered at once.
  if (path || !saved_folders.pending()) return answer(std::move(path));
  // A file of a saved download folder is refused until the read of those folders has ended:
  // asked again then, it is served, not shown as missing.
  saved_folders.after([uri = std::move(uri), scopes, answer = std::move(answer)] {
    answer(resolve_asset_request(uri, *scopes));
  });
}

std::string asset_address_for_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string address(kPrefix);
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      address += static_cast<char>(c);
    } else {
      address += '%';
      // High nibble first, so byte 0x2F becomes "2F".
      address += hex[c >> 4];
      address += hex[c & 15];
    }
  }
  return address;
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const RuntimeScopes> scopes,
                           SavedFolderScan saved_folders) {
  // WebKit owns the AssetSource from here and deletes it when the scheme's handler is dropped.
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme, serve, new AssetSource{std::move(scopes), std::move(saved_folders)},
      [](gpointer data) { delete static_cast<AssetSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace quorvex
