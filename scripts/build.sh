#!/usr/bin/env bash
# Configures (once) and builds the project into ./build: the named targets,
# or everything when none is named. Warnings are errors in this build: it is
# the one the tests and CI run.
#   scripts/build.sh            the whole tree (./test.sh)
#   scripts/build.sh Quernly    the program alone: the executable and its window library (./run.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUERNLY_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the build in $build ..." >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUERNLY_WERROR=ON >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" "${targets[@]}" -- -j"$(nproc)"
