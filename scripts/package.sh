#!/usr/bin/env bash
# Builds the Debian package build/quorvex_<version>_amd64.deb. It first builds what the package
# holds (the app and the compressed documents), so it works on a build made by scripts/run.sh,
# which builds the app only, as well as on a full one; run scripts/setup.sh once before.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/build.sh quorvex package_docs
cd build
cpack -G DEB
