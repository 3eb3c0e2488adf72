#!/usr/bin/env bash
# Installs what is missing, builds the program if needed (not the tests), and
# runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" Quernly >/dev/null
build="$(cd "${QUERNLY_BUILD_DIR:-$root/build}" && pwd)"
# The window of a development build finds its style sheets under the working
# folder; the command line takes paths from where it was called.
if [ $# -eq 0 ]; then cd "$root"; fi
exec "$build/bin/Quernly" "$@"
