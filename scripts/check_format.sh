#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says, with
# clang-format 14 (the version the layout was made with; others lay out some
# constructs differently). Changes nothing; prints each place off the layout
# and fails when there is one. CI runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" clang-format-14
cd "$root"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
echo "layout: every tracked C++ file as .clang-format says"
