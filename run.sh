#!/usr/bin/env bash
# Installs what is missing, builds, and starts the main program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/build
main=quorvia
for candidate in ratslupe; do
  if [ -x "build/bin/$candidate" ]; then main=$candidate; break; fi
done
exec "build/bin/$main" "$@"
