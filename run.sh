#!/usr/bin/env bash
# Installs what is missing, builds, and starts the main program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
# Only built to run: a warning of this compiler does not stop it. The same build as ./test.sh,
# which fails for the warnings this build kept note of.
QUORVIA_WARNINGS_AS_ERRORS=OFF scripts/build
main=quorvia
for candidate in ratslupe; do
  if [ -x "build/bin/$candidate" ]; then main=$candidate; break; fi
done
exec "build/bin/$main" "$@"
