#!/usr/bin/env bash
# Builds the Debian package build/quorvex_<version>_amd64.deb from a finished build (run
# scripts/build.sh first).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../build"
cpack -G DEB
