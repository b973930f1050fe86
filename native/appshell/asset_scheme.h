#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/access_grant.h"
#include "config/download_folders.h"
#include "core/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvex {

inline constexpr const char* kAssetScheme = "asset";

// Turns an "asset://localhost/<percent-encoded absolute path>" address into the canonical path of
// a file inside the asset scope, or the refusal text the page's request fails with.
Result<std::string> resolve_asset_request(const std::string& uri, const RuntimeScopes& scopes);

// Answers as resolve_asset_request does, on the main thread; a refusal while the saved download
// folders are being read waits for the read and is checked again, since the file may lie in one
// of them.
void resolve_asset_request_when_open(std::string uri, std::shared_ptr<const RuntimeScopes> scopes,
                                     SavedFolderScan saved_folders,
                                     std::function<void(Result<std::string>)> answer);

// The page's way to name a local file: the inverse of resolve_asset_request.
std::string asset_address_for_path(const std::string& path);

// Serves the scheme in this web context (secure and CORS-enabled, like the page's own scheme),
// each request resolved by resolve_asset_request_when_open.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const RuntimeScopes> scopes,
                           SavedFolderScan saved_folders);

}  // namespace quorvex
