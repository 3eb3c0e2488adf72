#!/usr/bin/env python3
"""Fills of one paragraph that holds much, through the command line.

Each shape puts a great deal of text or many markers into one paragraph and
is measured against a baseline that fills the same text in a shape whose cost
is already linear in it (the same markers a hundred to a paragraph, or the
long text without the markers). When a fill grows with the paragraph's
length times the entries it holds, the shape takes many times its baseline;
when it costs what its text costs, about the same.

  markers     one paragraph of 60,000 distinct markers {m0}..{m59999}, each
              given "v"; baseline: the same markers, 100 to a paragraph
  cascade     {a}, where a is those 60,000 markers and the entries after it
              empty each one; baseline: {a0}..{a599} in a paragraph each,
              each given 100 of the markers, which the same entries empty
  long-value  {a}, where a is 10 MB of text followed by {m0}..{m999}, each
              emptied by a later entry; baseline: a is the 10 MB alone
  pad         {pad}{m0}..{m199} in one paragraph, pad given 30 MB of text and
              each m given "x" (no value brings a marker in); baseline:
              {pad} alone
The larger sizes, made only when named (each with its -base):
  markers-large, cascade-large   100,000 markers
  long-value-large               30 MB of text and 1,000 markers
  pad-large                      30 MB of text and 1,000 markers

Long names and values of many "{": each shape against its twin (its -base),
which gives one entry a name of one character in place of thousands. That
entry's marker stands nowhere, so both make the same copy, which is checked
against the texts it must hold:
  open-run      "{" n times then {a} n times, a given "y", and an entry
                named by 8n letters; n = 2,000
  open-value    {a}, a given "{" n times and a "}", and an entry named by n
                letters; n = 50,000
  close-name    {z} 2,000 times then {a} n times, a emptied, and an entry
                named by 2,000 "}" (twin: one "}"); n = 20,000
  open-places   {a} 50 times, a given "{" n times, and an entry named by n
                letters; n = 2,000
  open-million  {a}, a given "{" a million times; baseline: a given "x" a
                million times
and, made only when named: open-run-4k, open-run-8k, open-value-100k,
open-value-200k, close-name-80k, close-name-160k, open-places-4k and
open-places-8k.

Long names beside many markers, each a field of its own: every field's turn
reads the places before the marker it replaces again, as far as the longest
name reaches. Each against its twin (its -base), which gives each long name
one character (several of them each a different CJK character), so both
make the same copy, checked as above. The long names come after the markers'
fields and their markers stand nowhere:
  lone-open       "{" n times then {m0}..{m(n-1)}, each emptied, and a field
                  named by 8n letters; n = 8,000
  spread-names    the same with 64 names of letters, of 8n/64, 2*8n/64, ..,
                  8n letters, in place of the one; n = 4,000
  spread-reach    the same with 64 names of 2n/64, 2*2n/64, .., 2n letters,
                  each short enough to reach back over the lone "{"; n = 8,000
  every-length    the same with names of every length from 1 to 2n letters
                  in place of the one; n = 500
  close-run-name  {m0}..{m(n-1)}, each given "v", the field file listing them
                  from the last to the first, and a field named by 8n "}"
                  (twin: one "}"); no lone "{"; n = 4,000
  name-1k         lone-open with a name of 1,024 letters; n = 8,000
and, made only when named: lone-open-16k, lone-open-32k, lone-open-64k,
spread-names-8k, spread-names-16k, spread-names-32k, spread-reach-16k,
every-length-1k,
every-length-2k, close-run-name-8k, close-run-name-16k, close-run-name-32k,
name-1k-16k, name-1k-32k and name-1k-64k.

Usage:
  paragraph_shapes.py make DIR [SHAPE...]
      writes DIR/CASE/template.docx and DIR/CASE/fields.json for each shape
      and its baseline (CASE is SHAPE and SHAPE-base); the shapes above at
      their first sizes when none is named
  paragraph_shapes.py cmd DIR CASE QUERNLY
      prints the command that fills CASE with the program QUERNLY into a
      fresh output folder (DIR/CASE/out, removed first, so that no run
      replaces a file, which would sync it to disk), for a timer of one's own
  paragraph_shapes.py run DIR CASE QUERNLY
      fills CASE once and checks the copy: the program succeeded and the
      copy's main part holds no "{" (or, for a shape that leaves some, its
      paragraphs hold the texts in DIR/CASE/expected.json)
  paragraph_shapes.py measure DIR QUERNLY [-n RUNS] [SHAPE...]
      each shape against its baseline, taking turns, RUNS times each (default
      3) after one run of each not counted (none with -n 1); prints the
      median CPU time (user + system, from wait4) and wall time of each and
      the median of the ratios shape / baseline, pair by pair
  paragraph_shapes.py compare DIR OLD NEW [-n RUNS] [CASE...]
      each case filled by the program OLD and by the program NEW, taking
      turns; prints the median CPU time of each and the median ratio OLD / NEW

The templates are minimal packages (content types, package relationships and
the main part), written with the standard library alone; every marker stands
in one run.
"""
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path
from xml.etree import ElementTree

MB = 1 << 20

# name -> (what it is, the maker of the shape, the maker of its baseline)
SHAPES = {}


def filler(size):
    """`size` bytes of plain text without braces."""
    sentence = "The quick brown fox jumps over the lazy dog, and the dog sleeps on. "
    return (sentence * (size // len(sentence) + 1))[:size]


def markers(first, count):
    return "".join(f"{{m{i}}}" for i in range(first, first + count))


def one_paragraph_markers(count, per_paragraph):
    """{m0}.. in paragraphs of `per_paragraph`, each given "v"."""
    paragraphs = [markers(i, min(per_paragraph, count - i)) for i in range(0, count, per_paragraph)]
    return paragraphs, [(f"m{i}", "v") for i in range(count)]


def cascade(count, per_paragraph):
    """{a} (or {a0}, {a1}, .. for several paragraphs) given the markers,
    which the entries after it empty."""
    groups = range(0, count, per_paragraph)
    names = ["a"] if len(groups) == 1 else [f"a{k}" for k in range(len(groups))]
    values = [(name, markers(i, min(per_paragraph, count - i))) for name, i in zip(names, groups)]
    return [f"{{{name}}}" for name in names], values + [(f"m{i}", "") for i in range(count)]


def long_value(size, count):
    """{a} given `size` bytes of text and then `count` markers, each emptied."""
    return ["{a}"], [("a", filler(size) + markers(0, count))] + [(f"m{i}", "") for i in range(count)]


def long_value_alone(size):
    return ["{a}"], [("a", filler(size))]


def pad(size, count):
    """{pad}{m0}.. in one paragraph: pad given `size` bytes of text, each m "x"."""
    return ["{pad}" + markers(0, count)], [("pad", filler(size))] + [(f"m{i}", "x") for i in range(count)]


def pad_alone(size):
    return ["{pad}"], [("pad", filler(size))]


def shape(name, what, make, make_base):
    SHAPES[name] = (what, make, make_base)


# Long names and values of many "{": (paragraphs, values, the texts the copy
# must hold). `twin` gives the long name one character.
def open_run(n, twin):
    return (["{" * n + "{a}" * n], [("a", "y"), ("q" * (1 if twin else 8 * n), "")], ["{" * n + "y" * n])


def open_value(n, twin):
    return ["{a}"], [("a", "{" * n + "}"), ("q" * (1 if twin else n), "")], ["{" * n + "}"]


def close_name(n, twin):
    return ["{z}" * 2000 + "{a}" * n], [("a", ""), ("}" * (1 if twin else 2000), "")], ["{z}" * 2000]


def open_places(n, twin):
    return ["{a}" * 50], [("a", "{" * n), ("q" * (1 if twin else n), "")], ["{" * (50 * n)]


def one_value(n, c):
    return ["{a}"], [("a", c * n)], [c * n]


# Long names beside many markers, each a field of its own. The long names
# come last, after every field whose marker stands, and stand nowhere; the
# twin gives each one character: "q" (or "}") for one name, a different CJK
# character each for several, so that no two are the same.
def long_names(lengths, twin, c="q"):
    if not twin:
        return [(c * length, "") for length in lengths]
    if len(lengths) == 1:
        return [(c, "")]
    return [(chr(0x4E00 + k), "") for k in range(len(lengths))]


def lone_open(n, twin, lengths):
    """"{" n times then {m0}..{m(n-1)}, each emptied, beside names of `lengths` letters."""
    return (["{" * n + markers(0, n)], [(f"m{i}", "") for i in range(n)] + long_names(lengths, twin),
            ["{" * n])


def close_run_name(n, twin):
    """{m0}..{m(n-1)}, each given "v", filled from the last to the first (so the
    markers before each stand at its turn), beside a name of 8n "}"."""
    return ([markers(0, n)], [(f"m{i}", "v") for i in reversed(range(n))] + long_names([8 * n], twin, "}"),
            ["v" * n])


shape("markers", "one paragraph of 60,000 markers, each given v; baseline 100 to a paragraph",
      lambda: one_paragraph_markers(60000, 60000), lambda: one_paragraph_markers(60000, 100))
shape("cascade", "{a} = 60,000 markers, each emptied; baseline {a0}..{a599}, 100 markers each",
      lambda: cascade(60000, 60000), lambda: cascade(60000, 100))
shape("long-value", "{a} = 10 MB of text + 1,000 markers, each emptied; baseline a = the text alone",
      lambda: long_value(10 * MB, 1000), lambda: long_value_alone(10 * MB))
shape("pad", "{pad}{m0}..{m199}, pad = 30 MB of text, each m = x; baseline {pad} alone",
      lambda: pad(30 * MB, 200), lambda: pad_alone(30 * MB))
# name -> (maker, what it is at size n, first size, the larger sizes made only when named)
NAMED = {
    "open-run": (open_run, lambda n: f'"{{" {n:,} times, {{a}} {n:,} times, a = y, a name of {8 * n:,} letters',
                 2000, ((4000, "4k"), (8000, "8k"))),
    "open-value": (open_value, lambda n: f'{{a}}, a = "{{" {n:,} times and "}}", a name of {n:,} letters',
                   50000, ((100000, "100k"), (200000, "200k"))),
    "close-name": (close_name, lambda n: f'{{z}} 2,000 times, {{a}} {n:,} times, a empty, a name of 2,000 "}}"',
                   20000, ((80000, "80k"), (160000, "160k"))),
    "open-places": (open_places, lambda n: f'{{a}} 50 times, a = "{{" {n:,} times, a name of {n:,} letters',
                    2000, ((4000, "4k"), (8000, "8k"))),
    "lone-open": (lambda n, twin: lone_open(n, twin, [8 * n]),
                  lambda n: f'"{{" {n:,} times, {{m0}}..{{m{n - 1}}} each emptied, a name of {8 * n:,} letters',
                  8000, ((16000, "16k"), (32000, "32k"), (64000, "64k"))),
    "spread-names": (lambda n, twin: lone_open(n, twin, [8 * n * k // 64 for k in range(1, 65)]),
                     lambda n: f'"{{" {n:,} times, {{m0}}..{{m{n - 1}}} each emptied, 64 names of '
                               f'{8 * n // 64:,}, {2 * 8 * n // 64:,}, .. {8 * n:,} letters',
                     4000, ((8000, "8k"), (16000, "16k"), (32000, "32k"))),
    "spread-reach": (lambda n, twin: lone_open(n, twin, [2 * n * k // 64 for k in range(1, 65)]),
                     lambda n: f'"{{" {n:,} times, {{m0}}..{{m{n - 1}}} each emptied, 64 names of '
                               f'{2 * n // 64:,}, {2 * 2 * n // 64:,}, .. {2 * n:,} letters',
                     8000, ((16000, "16k"),)),
    "every-length": (lambda n, twin: lone_open(n, twin, range(1, 2 * n + 1)),
                     lambda n: f'"{{" {n:,} times, {{m0}}..{{m{n - 1}}} each emptied, names of every '
                               f'length 1..{2 * n:,} letters',
                     500, ((1000, "1k"), (2000, "2k"))),
    "close-run-name": (close_run_name,
                       lambda n: f'{{m0}}..{{m{n - 1}}} each = v, filled last to first, a name of {8 * n:,} "}}"',
                       4000, ((8000, "8k"), (16000, "16k"), (32000, "32k"))),
    "name-1k": (lambda n, twin: lone_open(n, twin, [1024]),
                lambda n: f'"{{" {n:,} times, {{m0}}..{{m{n - 1}}} each emptied, a name of 1,024 letters',
                8000, ((16000, "16k"), (32000, "32k"), (64000, "64k"))),
}


def named_shape(label, maker, what, n):
    shape(label, what(n) + "; baseline each long name of one character",
          lambda: maker(n, False), lambda: maker(n, True))


for label, (maker, what, n, _) in NAMED.items():
    named_shape(label, maker, what, n)
shape("open-million", '{a}, a = "{" a million times; baseline a = "x" a million times',
      lambda: one_value(1000000, "{"), lambda: one_value(1000000, "x"))
TABLE = list(SHAPES)
shape("markers-large", "one paragraph of 100,000 markers, each given v; baseline 100 to a paragraph",
      lambda: one_paragraph_markers(100000, 100000), lambda: one_paragraph_markers(100000, 100))
shape("cascade-large", "{a} = 100,000 markers, each emptied; baseline {a0}..{a999}, 100 markers each",
      lambda: cascade(100000, 100000), lambda: cascade(100000, 100))
shape("long-value-large", "{a} = 30 MB of text + 1,000 markers, each emptied; baseline a = the text alone",
      lambda: long_value(30 * MB, 1000), lambda: long_value_alone(30 * MB))
shape("pad-large", "{pad}{m0}..{m999}, pad = 30 MB of text, each m = x; baseline {pad} alone",
      lambda: pad(30 * MB, 1000), lambda: pad_alone(30 * MB))
for label, (maker, what, _, sizes) in NAMED.items():
    for n, suffix in sizes:
        named_shape(f"{label}-{suffix}", maker, what, n)


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    "</Types>")
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    'Target="word/document.xml"/></Relationships>')


def document_xml(paragraphs):
    """A main part of one paragraph of one run for each text (no text needs escaping)."""
    body = "".join(f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>' for text in paragraphs)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            f'<w:body>{body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')


def write_case(folder, paragraphs, values, expected=None):
    folder.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(folder / "template.docx", "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", PACKAGE_RELS)
        package.writestr("word/document.xml", document_xml(paragraphs))
    names = [name for name, _ in values]
    assert len(set(names)) == len(names), "an entry named twice"
    with open(folder / "fields.json", "w", encoding="utf-8") as out:
        json.dump(dict(values), out, ensure_ascii=False)
    expected_file = folder / "expected.json"
    if expected is None:
        expected_file.unlink(missing_ok=True)
    else:
        expected_file.write_text(json.dumps(expected), encoding="utf-8")


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def paragraph_texts(main_xml):
    """The texts of the paragraphs of a main part whose runs hold text elements only."""
    root = ElementTree.fromstring(main_xml)
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.iter(W + "p")]


def cases_of(shapes):
    return [case for name in shapes for case in (name, f"{name}-base")]


def command(work, case, exe):
    folder = Path(work) / case
    return [exe, "--template", str(folder / "template.docx"), "--field-file", str(folder / "fields.json"),
            "--output-dir", str(folder / "out"), "-e"]


def run_once(work, case, exe):
    """(CPU s, wall s) of one fill of `case` by `exe` into a fresh folder; checks the copy."""
    out = Path(work) / case / "out"
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    child = subprocess.Popen(command(work, case, exe), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{case}: {exe} ended with status {code}:\n{output.decode(errors='replace')}")
    copies = list(out.glob("*.docx"))
    if len(copies) != 1:
        sys.exit(f"{case}: expected one copy in {out}, found {len(copies)}")
    expected_file = Path(work) / case / "expected.json"
    with zipfile.ZipFile(copies[0]) as package:
        main_xml = package.read("word/document.xml")
        if expected_file.exists():
            if paragraph_texts(main_xml) != json.loads(expected_file.read_text(encoding="utf-8")):
                sys.exit(f"{case}: the copy holds other texts than it should")
        elif b"{" in main_xml:
            sys.exit(f"{case}: the copy still holds a marker")
    return usage.ru_utime + usage.ru_stime, wall


def taking_turns(runs, first, second):
    """(first's, second's) (CPU, wall) of `runs` counted runs each, taking turns
    after one run of each not counted (none when runs is 1)."""
    if runs > 1:
        first(), second()
    a, b = [], []
    for _ in range(runs):
        a.append(first())
        b.append(second())
    return a, b


def median(values):
    return statistics.median(values)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    action, work, rest = argv[1], argv[2], argv[3:]
    runs = 3
    if "-n" in rest:
        at = rest.index("-n")
        runs = int(rest[at + 1])
        del rest[at:at + 2]
    if action == "make":
        for name in rest or TABLE:
            if name not in SHAPES:
                sys.exit(f"no shape {name}: {', '.join(SHAPES)}")
            _, make, make_base = SHAPES[name]
            write_case(Path(work) / name, *make())
            write_case(Path(work) / f"{name}-base", *make_base())
            size = os.path.getsize(Path(work) / name / "fields.json")
            print(f"{name}: field file {size / MB:.2f} MB; {name}-base")
    elif action == "cmd":
        case, exe = rest
        inner = f"rm -rf {shlex.quote(str(Path(work) / case / 'out'))} && exec {shlex.join(command(work, case, exe))}"
        print(shlex.join(["sh", "-c", inner]))
    elif action == "run":
        case, exe = rest
        cpu, wall = run_once(work, case, exe)
        print(f"{case}: {cpu:.3f} s CPU, {wall:.3f} s wall")
    elif action == "measure":
        exe, shapes = rest[0], rest[1:] or TABLE
        print(f"{exe}: CPU seconds, median of {runs} (wall in brackets), and the median ratio shape / baseline")
        for name in shapes:
            if not (Path(work) / name).is_dir():
                sys.exit(f"no {name} in {work}: make it first")
            a, b = taking_turns(runs, lambda: run_once(work, name, exe), lambda: run_once(work, f"{name}-base", exe))
            ratio = median([x[0] / y[0] for x, y in zip(a, b)])
            print(f"  {name:18} {median([x[0] for x in a]):8.3f} [{median([x[1] for x in a]):8.3f}]"
                  f"   baseline {median([y[0] for y in b]):7.3f} [{median([y[1] for y in b]):7.3f}]"
                  f"   ratio {ratio:6.1f}   ({SHAPES[name][0]})", flush=True)
    elif action == "compare":
        old, new, cases = rest[0], rest[1], rest[2:] or cases_of(TABLE)
        print(f"CPU seconds, median of {runs}, taking turns; ratio old / new pair by pair\n"
              f"  old: {old}\n  new: {new}")
        for case in cases:
            a, b = taking_turns(runs, lambda: run_once(work, case, old), lambda: run_once(work, case, new))
            ratio = median([x[0] / y[0] for x, y in zip(a, b)])
            print(f"  {case:22} old {median([x[0] for x in a]):8.3f}   new {median([y[0] for y in b]):8.3f}"
                  f"   old/new {ratio:6.2f}", flush=True)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
