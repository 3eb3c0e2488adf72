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
# and the ratio python-docx / Quernly (of the medians, and of the least
# times). Then fills 500 templates with Quernly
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

# Each run is started pinned to the core with a fresh output folder; its CPU
# time (user + system) and peak memory come from wait4, exact to the
# microsecond, its wall time from the clock. Quernly and the peer take turns
# run by run, so that a busy machine slows both alike.
"$python" - "$core" "$repeat" "$work" "$exe" "$root" <<'PY'
import os, shutil, statistics, subprocess, sys, time

core, repeat, work, exe, root = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:]
fields = f"{work}/fields.json"
# Children inherit the core; pinning this process (which only waits) spares
# them any work of their own between fork and exec.
os.sched_setaffinity(0, {core})

def quernly(folder, out):
    return [exe, "--template-dir", folder, "--field-file", fields, "--output-dir", out, "--execute"]

def peer(folder, out):
    return [sys.executable, f"{root}/bench/peer/peer_fill.py", folder, fields, out]

def run(make_cmd, folder):
    """(wall s, CPU s, peak KB, documents made) of one run."""
    out = f"{work}/out"
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    child = subprocess.Popen(make_cmd(folder, out), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(make_cmd(folder, out))}")
    made = sum(1 for _, _, files in os.walk(out) for f in files if f.endswith("_output.docx"))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, made

runs = {"q40": [], "p40": [], "q500": []}
for _ in range(repeat):
    runs["q40"].append(run(quernly, f"{work}/t40"))
    runs["p40"].append(run(peer, f"{work}/t40"))
for _ in range(repeat):
    runs["q500"].append(run(quernly, f"{work}/t500"))

def median(name, i):
    return statistics.median(r[i] for r in runs[name])

def least(name, i):
    return min(r[i] for r in runs[name])

qw, qc, pw, pc = median("q40", 0), median("q40", 1), median("p40", 0), median("p40", 1)
lw, lc = median("q500", 0), median("q500", 1)
print()
print(f"Median of {repeat} runs on core {core} (wall / CPU seconds):")
print(f"  40 templates, Quernly      {qw:7.3f} / {qc:7.3f}   ({runs['q40'][0][3]} documents)")
print(f"  40 templates, python-docx  {pw:7.3f} / {pc:7.3f}   ({runs['p40'][0][3]} documents)")
print(f"  python-docx / Quernly      {pw / qw:7.1f} x / {pc / qc:5.1f} x"
      f"   (least times: {least('p40', 0) / least('q40', 0):.1f} x / {least('p40', 1) / least('q40', 1):.1f} x)")
print(f"  500 templates, Quernly     {lw:7.3f} / {lc:7.3f}   ({runs['q500'][0][3]} documents)")
print(f"  per template, 40 / 500     {1000 * qc / 40:6.2f} ms / {1000 * lc / 500:6.2f} ms CPU")
print(f"  peak memory, 500 templates {median('q500', 2) / 1024:7.1f} MB (maximum resident set)")
PY
