#!/usr/bin/env bash
# Installs what is missing, builds the program if needed (not the tests), and
# runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" Quernly >/dev/null
build="${QUERNLY_BUILD_DIR:-$root/build}"
exec "$build/bin/Quernly" "$@"
