#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
# No include may point to a higher or sibling layer.
scripts/check-layers
# Checked here: a compiler warning fails the build.
QUORVIA_WARNINGS_AS_ERRORS=ON scripts/build
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j "$(nproc)"
