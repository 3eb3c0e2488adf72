#!/usr/bin/env bash
# Quernly against python-docx on the same batch.
#
#   bench/peer_compare.sh [BUILD_DIR]
#
# Makes 40 contract-like templates (about 48 KB each: 120 paragraphs with
# markers, a table, a logo; bench/peer/make_templates.py) and fills them
# with `Quernly --template-dir ... --field-file ... --execute` and with the
# python-docx script bench/peer/peer_fill.py, which makes the same
# replacements. Both run pinned to one core (CORE, default 0), REPEAT times
# each (default 3), taking turns; prints the median wall and CPU time of each
# and the ratio python-docx / Quernly. Then fills 500 templates with Quernly
# for linearity (time per template against the 40) and its peak memory
# (maximum resident set size).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${QUERNLY_BUILD_DIR:-$root/build}}" && pwd)"
exe="$build/bin/Quernly"
core="${CORE:-0}"
repeat="${REPEAT:-3}"
python=/usr/bin/python3  # Debian's python3-docx lives in the system Python
[ -x "$exe" ] || { echo "missing $exe: build the project first (cmake --build build)" >&2; exit 1; }
"$python" -c "import docx" 2>/dev/null || { echo "python3-docx is missing (apt-get install python3-docx)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "Making templates in $work ..."
"$python" "$root/bench/peer/make_templates.py" "$work/t40" 40 "$work/fields.json"
# The 500 are the 40 over and over under new names: the same work per file.
mkdir -p "$work/t500"
for i in $(seq 0 499); do
  cp "$work/t40/合同$(printf %03d $((i % 40 + 1))).docx" "$work/t500/合同$(printf %03d $((i + 1))).docx"
done
echo "40 templates of $(du -k "$work/t40/合同001.docx" | cut -f1) KB each"

# measure NAME OUTPUT CMD...: runs CMD pinned to the core, with a fresh
# output folder, and appends "wall cpu maxrss_kb" to $work/NAME.
measure() {
  local name="$1" out="$2"
  shift 2
  rm -rf "$out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" taskset -c "$core" "$@" >/dev/null
  awk '{printf "%.3f %.3f %d\n", $1, $2 + $3, $4}' "$work/time.txt" >>"$work/$name"
  local made
  made=$(find "$out" -name '*_output.docx' | wc -l)
  echo "$made" >"$work/$name.count"
}

quernly() { measure "$1" "$work/out_$1" "$exe" --template-dir "$2" --field-file "$work/fields.json" \
  --output-dir "$work/out_$1" --execute; }
peer() { measure "$1" "$work/out_$1" "$python" "$root/bench/peer/peer_fill.py" "$2" "$work/fields.json" \
  "$work/out_$1"; }

for _ in $(seq "$repeat"); do
  quernly q40 "$work/t40"
  peer p40 "$work/t40"
done
for _ in $(seq "$repeat"); do
  quernly q500 "$work/t500"
done

median() { sort -n -k"$2" "$work/$1" | awk -v k="$2" '{v[NR] = $k} END {print v[int((NR + 1) / 2)]}'; }
for name in q40 p40 q500; do
  declare "${name}_wall=$(median $name 1)" "${name}_cpu=$(median $name 2)" "${name}_rss=$(median $name 3)"
done
echo
echo "Median of $repeat runs on core $core (wall / CPU seconds):"
awk -v qw="$q40_wall" -v qc="$q40_cpu" -v pw="$p40_wall" -v pc="$p40_cpu" \
    -v lw="$q500_wall" -v lc="$q500_cpu" -v rss="$q500_rss" -v qn="$(cat "$work/q40.count")" \
    -v pn="$(cat "$work/p40.count")" -v ln="$(cat "$work/q500.count")" 'BEGIN {
  printf "  40 templates, Quernly      %7.3f / %7.3f   (%d documents)\n", qw, qc, qn
  printf "  40 templates, python-docx  %7.3f / %7.3f   (%d documents)\n", pw, pc, pn
  printf "  python-docx / Quernly      %7.1f x / %5.1f x\n", pw / qw, pc / qc
  printf "  500 templates, Quernly     %7.3f / %7.3f   (%d documents)\n", lw, lc, ln
  printf "  per template, 40 / 500     %6.2f ms / %6.2f ms CPU\n", 1000 * qc / 40, 1000 * lc / 500
  printf "  peak memory, 500 templates %7.1f MB (maximum resident set)\n", rss / 1024
}'
