#!/usr/bin/env bash
# Installs what is missing, builds the program if needed (not the tests), and
# runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
# What the set-up and the build print goes to standard error, so that a
# first run shows its progress while standard output carries only the
# program's own output (./run.sh --list-fields FILE | ...). An up-to-date
# build says nothing.
"$root/scripts/deps.sh" >&2
"$root/scripts/build.sh" Quernly 2>&1 |
  sed -u -E '/^ninja: no work to do\.$/d; /^\[0\/[0-9]+\] Re-checking globbed directories\.\.\.$/d' >&2
build="$(cd "${QUERNLY_BUILD_DIR:-$root/build}" && pwd)"
# The window of a development build finds its style sheets under the working
# folder; the command line takes paths from where it was called.
if [ $# -eq 0 ]; then cd "$root"; fi
exec "$build/bin/Quernly" "$@"
