#!/usr/bin/env bash
# Configures and builds into build/: everything (the host, the front end it embeds, the tests and
# the fuzz targets), or only the targets named, as in `scripts/build.sh quorvex quorvex-bridge`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/node_path.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
(($#)) && targets=(--target "$@")
cmake --build build --parallel "$(nproc)" "${targets[@]}"
