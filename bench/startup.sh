#!/usr/bin/env bash
# Start-up cost of the command line against a yardstick.
#
#   bench/startup.sh [BUILD_DIR [RUNS]]
#
# Measures the CPU time (user + system, from wait4) and the wall time of RUNS
# runs (default 20, after one warm-up run each) of:
#   empty        a C++ program that prints a line (the floor)
#   yardstick    a program that links only what the command line needs
#                (Qt Core, libzip, pugixml) and prints a line
#   --version    Quernly --version
#   fill         Quernly filling one small template (examples/购销合同.docx)
# The programs take turns run by run, so a busy machine slows all of them
# alike. Prints the mean, median and least CPU time of each and the ratio of
# the medians and of the least times to the yardstick's. The goal for
# --version and the fill is at most 1.3 times the yardstick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${QUERNLY_BUILD_DIR:-$root/build}}" && pwd)"
runs="${2:-20}"
exe="$build/bin/Quernly"
for f in "$exe" "$build/bench/startup_yardstick" "$build/bench/startup_empty"; do
  [ -x "$f" ] || { echo "missing $f: build the project first (cmake --build build)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

exec python3 - "$runs" "$work" "$build" "$exe" "$root" <<'PY'
import os, statistics, subprocess, sys, time

runs, work, build, exe, root = int(sys.argv[1]), *sys.argv[2:]
programs = [
    ("empty C++ program", [f"{build}/bench/startup_empty"]),
    ("yardstick (Qt Core, libzip, pugixml)", [f"{build}/bench/startup_yardstick"]),
    ("Quernly --version", [exe, "--version"]),
    ("Quernly one-template fill", [exe, "--template", f"{root}/examples/购销合同.docx",
                                   "--field-file", f"{root}/examples/fields.json",
                                   "--output-dir", f"{work}/out", "--execute"]),
]

def run(cmd):
    """CPU and wall milliseconds of one run of cmd."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed with status {child.returncode}: {' '.join(cmd)}")
    return (usage.ru_utime + usage.ru_stime) * 1000, wall * 1000

for _, cmd in programs:
    run(cmd)  # warm-up: page cache, dynamic loader cache
cpu = {name: [] for name, _ in programs}
wall = {name: [] for name, _ in programs}
for _ in range(runs):
    for name, cmd in programs:
        c, w = run(cmd)
        cpu[name].append(c)
        wall[name].append(w)

yard = programs[1][0]
y_med, y_min = statistics.median(cpu[yard]), min(cpu[yard])
print(f"CPU time per run over {runs} runs, ms (wall median in brackets):")
print(f"  {'':38} {'mean':>7} {'median':>7} {'least':>7}   ratio to yardstick (median / least)")
for name, _ in programs:
    c = cpu[name]
    line = (f"  {name:38} {statistics.mean(c):7.2f} {statistics.median(c):7.2f} {min(c):7.2f}"
            f"  [{statistics.median(wall[name]):6.2f}]")
    if name not in (yard, programs[0][0]):
        line += f"   {statistics.median(c) / y_med:.2f} / {min(c) / y_min:.2f}"
    print(line)
PY
