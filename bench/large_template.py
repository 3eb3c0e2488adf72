#!/usr/bin/env python3
"""Copies of a template with large pictures, through the command line.

The template is examples/商务函件.docx with five pictures added as a word
processor stores them: incompressible data, deflated (zlib level 6, so the
deflate streams are mostly stored blocks), four of 8 MB and one of 20 MB,
52 MB of parts that the fill checks and copies unchanged. Its one filled
field is 事由.

A copy is set against a yardstick made of C tools on the same file: unzip
-tqq (reads the file, inflates every part and compares its checksum) and
then cat of the file into a new one, in one shell. A fill that reads,
checks and writes the template's bytes as cheaply as those tools costs
about as much; one that writes them from a large buffer in memory costs
more of the kernel's time.

Usage:
  large_template.py make FILE
      writes the template to FILE (the pictures' bytes are the same at every
      call)
  large_template.py make-zeros FILE GB
      writes a template whose one further part, word/media/zeros.bin,
      inflates to GB gigabytes of zero bytes (deflated, about 1 MB per GB):
      every part is checked as the template is read, this one too
  large_template.py measure FILE QUERNLY [QUERNLY_B] [-n RUNS]
      fills FILE once per round with the program QUERNLY (and QUERNLY_B,
      such as the build before a change) and runs the yardstick, taking
      turns, RUNS rounds (default 9) after one not counted; each copy goes
      into a fresh folder. Prints the median CPU time (user + system, from
      wait4) and system time of each, and the median of the ratios round by
      round: each program against the yardstick, and QUERNLY / QUERNLY_B.

Every copy is checked: the program succeeded, and the copy holds the same
pictures byte for byte and no marker 事由.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "商务函件.docx"
PICTURES = [8 << 20, 8 << 20, 20 << 20, 8 << 20, 8 << 20]
FIELD = "事由=会议"


def picture(index, size):
    # Random bytes stand for a photograph: deflate finds nothing to shrink.
    return random.Random(index).randbytes(size)


def make(path):
    with zipfile.ZipFile(EXAMPLE) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as out:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"<Default ", b'<Default Extension="png" ContentType="image/png"/><Default ', 1)
            elif info.filename == "word/_rels/document.xml.rels":
                rels = "".join(
                    f'<Relationship Id="rIdPic{i}" '
                    f'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" '
                    f'Target="media/image{i}.png"/>'
                    for i in range(1, len(PICTURES) + 1)
                )
                data = data.replace(b"</Relationships>", rels.encode() + b"</Relationships>")
            out.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)
        for i, size in enumerate(PICTURES, 1):
            out.writestr(f"word/media/image{i}.png", picture(i, size))


def make_zeros(path, gigabytes):
    with zipfile.ZipFile(EXAMPLE) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as out:
        for info in src.infolist():
            out.writestr(info, src.read(info), compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)
        chunk = bytes(64 << 20)
        with out.open("word/media/zeros.bin", "w", force_zip64=True) as part:
            for _ in range(int(gigabytes * (1 << 30)) // len(chunk)):
                part.write(chunk)


def run(cmd):
    """CPU seconds (user + system) and system seconds of one run."""
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    err = child.stderr.read()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, cmd))}\n{err.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, usage.ru_stime


def check_copy(template, copy):
    with zipfile.ZipFile(template) as t, zipfile.ZipFile(copy) as c:
        if c.testzip() is not None:
            sys.exit(f"damaged copy: {copy}")
        for i in range(1, len(PICTURES) + 1):
            name = f"word/media/image{i}.png"
            if t.read(name) != c.read(name):
                sys.exit(f"{name} differs in {copy}")
        if "{事由}" in c.read("word/document.xml").decode():
            sys.exit(f"事由 not filled in {copy}")


def measure(template, programs, rounds):
    work = Path(tempfile.mkdtemp(prefix="large-template-"))
    try:
        yard_out = work / "yardstick.docx"
        commands = {
            "yardstick": ["sh", "-c", 'unzip -tqq "$1" && cat "$1" > "$2"', "sh", str(template), str(yard_out)],
        }
        for label, exe in programs:
            commands[label] = [exe, "--template", str(template), "--field", FIELD, "--output-dir", str(work / label),
                               "--execute"]
        order = [label for label, _ in programs] + ["yardstick"]
        times = {label: [] for label in order}
        for n in range(rounds + 1):
            for label in order:
                shutil.rmtree(work / label, ignore_errors=True)
                yard_out.unlink(missing_ok=True)
                result = run(commands[label])
                if label != "yardstick":
                    check_copy(template, work / label / (Path(template).stem + "_output.docx"))
                if n > 0:
                    times[label].append(result)
        print(f"{rounds} rounds, taking turns; median CPU (user + system) / system seconds:")
        for label in order:
            cpu = statistics.median(t[0] for t in times[label])
            system = statistics.median(t[1] for t in times[label])
            lo = min(t[0] for t in times[label])
            hi = max(t[0] for t in times[label])
            print(f"  {label:10} {cpu:.3f} / {system:.3f}   (CPU {lo:.3f}-{hi:.3f})")

        def ratio(a, b):
            pairs = [x[0] / y[0] for x, y in zip(times[a], times[b])]
            return statistics.median(pairs), min(pairs), max(pairs)

        for label, _ in programs:
            print("  %s / yardstick: %.2f (%.2f-%.2f)" % (label, *ratio(label, "yardstick")))
        if len(programs) == 2:
            print("  %s / %s: %.2f (%.2f-%.2f)" % (programs[0][0], programs[1][0], *ratio(programs[0][0],
                                                                                      programs[1][0])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) >= 2 and argv[0] == "make":
        make(argv[1])
        print(f"{argv[1]}: {os.path.getsize(argv[1]) / 1e6:.1f} MB")
        return
    if len(argv) == 3 and argv[0] == "make-zeros":
        make_zeros(argv[1], float(argv[2]))
        print(f"{argv[1]}: {os.path.getsize(argv[1]) / 1e6:.1f} MB")
        return
    if len(argv) >= 3 and argv[0] == "measure":
        args = argv[1:]
        rounds = 9
        if "-n" in args:
            i = args.index("-n")
            rounds = int(args[i + 1])
            del args[i:i + 2]
        if shutil.which("unzip") is None:
            sys.exit("the yardstick needs unzip (apt-get install unzip)")
        template, exes = args[0], args[1:]
        if not 1 <= len(exes) <= 2:
            sys.exit(__doc__)
        labels = ["A", "B"] if len(exes) == 2 else ["Quernly"]
        measure(template, list(zip(labels, exes)), rounds)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
