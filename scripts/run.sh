#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvex. Arguments are passed on to the app.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
./scripts/build.sh
exec ./build/quorvex "$@"
