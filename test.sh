#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
# No include may point to a higher or sibling layer.
scripts/check-layers
# The same build as ./run.sh (one build serves both); checked here: a compiler warning of any
# compile of this build, also one that ./run.sh made, fails the run.
QUORVIA_WARNINGS_AS_ERRORS=OFF scripts/build
scripts/check-warnings
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j "$(nproc)"
