// An empty front end for the test build of the headless bridge, which never serves pages.
#include "config/assets.h"

namespace quorvex {

const EmbeddedAssetTable& embedded_asset_table() {
  static const EmbeddedAssetTable table{};
  return table;
}

}  // namespace quorvex
