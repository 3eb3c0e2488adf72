#!/usr/bin/env bash
# Installs what is missing, builds if needed, and runs the program with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" >/dev/null
build="${QUERNLY_BUILD_DIR:-$root/build}"
exec "$build/bin/Quernly" "$@"
