// An asset:// address as the page requests it, checked against a scope pattern; and the same
// pattern as a URL scope. The input's first line is the pattern, the rest the address's path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "appshell/asset_scheme.h"
#include "config/access_grant.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string pattern = input.substr(0, line_end);
  const std::string rest = line_end == std::string::npos ? "" : input.substr(line_end + 1);

  ScopeVariables vars{"/fuzz/data", "/fuzz/exe", "/fuzz/home", "/fuzz/home/Downloads",
                      "/fuzz/home/Desktop"};
  PathScope asset;
  asset.allow_pattern(pattern, vars);
  RuntimeScopes scopes(PathScope{}, asset);
  auto resolved = resolve_asset_request("asset://localhost/" + rest, scopes);
  // Whatever is served lies inside the scope.
  if (resolved && !scopes.asset_allows(resolved.value())) std::abort();

  // The page's own addresses decode back to the path they name.
  auto canonical = canonical_path(rest);
  if (canonical) {
    PathScope everything;
    everything.allow_literal("/", true);
    RuntimeScopes open_scopes(PathScope{}, everything);
    auto again = resolve_asset_request(asset_address_for_path(rest), open_scopes);
    if (again && again.value() != canonical.value()) std::abort();
  }

  ScopeSet urls;
  urls.allow.push_back({{"url", pattern}});
  (void)url_allowed({urls}, rest);
  return 0;
}
