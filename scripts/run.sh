#!/usr/bin/env bash
# Installs what is missing, builds the app, and starts Quorvex. Arguments are passed on to the app.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
# The app and the bridge only: the tests and the fuzz targets are scripts/test.sh's to build.
./scripts/build.sh quorvex quorvex-bridge
exec ./build/quorvex "$@"
