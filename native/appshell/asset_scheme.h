#pragma once

#include <memory>
#include <string>

#include "config/access_grant.h"
#include "core/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvex {

inline constexpr const char* kAssetScheme = "asset";

// Turns an "asset://localhost/<percent-encoded absolute path>" address into the canonical path of
// a file inside the asset scope, or the refusal text the page's request fails with.
Result<std::string> resolve_asset_request(const std::string& uri, const RuntimeScopes& scopes);

// The page's way to name a local file: the inverse of resolve_asset_request.
std::string asset_address_for_path(const std::string& path);

// Serves the scheme in this web context (secure and CORS-enabled, like the page's own scheme).
// The scopes must outlive the context.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const RuntimeScopes> scopes);

}  // namespace quorvex
