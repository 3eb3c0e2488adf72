#!/usr/bin/env bash
# Builds the optimised build (the release preset: tests, benchmarks and tools
# too) with each compiler the code is kept clean with, g++ 12 and
# clang++ 14, with warnings as errors. Warnings differ between compilers and
# between optimisation levels (GCC's flow analysis at -O3 warns where -O2
# does not), so the build of ./test.sh alone does not show them. CI runs it
# after ./test.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" clang-14
cd "$root"
for compiler in g++-12 clang++-14; do
  dir="$root/build-check-$compiler"
  echo "== release build with $compiler, warnings as errors"
  cmake --preset release -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DQUERNLY_WERROR=ON >/dev/null
  cmake --build "$dir" -- -j"$(nproc)" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log"; exit 1; }
  echo "   built"
done
