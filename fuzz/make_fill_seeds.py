#!/usr/bin/env python3
"""Writes the fill seeds of fuzz/seeds: packages followed by the harness's
recipe mark and a recipe, the bytes that choose the fill's entries (see
fuzz_package.cpp: entry_names, add_chain, add_long_name,
generated_main_part, value_of and check_bounded_fill read them in that
order). Also writes hyperlinks.docx, a
template whose markers stand in, across and between hyperlinks.

Run from the repository's root: python3 fuzz/make_fill_seeds.py
"""

import random
import zipfile
from pathlib import Path

SEEDS = Path(__file__).resolve().parent / "seeds"
MARK = b"@@quernly-fill@@"
# The harness's kCharacters, in its order.
CHARACTERS = ["a", "b", "{", "}", "{", "}", "中", "\t", "\n", "\r", " ", "<", "&", "-", "x", "}{"]

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
)
RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    'Target="word/document.xml"/></Relationships>'
)


def run(text):
    return '<w:r><w:t xml:space="preserve">' + text + "</w:t></w:r>"


def link(inner):
    return "<w:hyperlink>" + inner + "</w:hyperlink>"


# Markers inside one hyperlink, across a hyperlink's boundary, across two
# hyperlinks side by side, next to tabs and breaks, in a table cell; and
# "{a}{a}{a}" whose first "{a}{a}" crosses a boundary while the next one does
# not.
HYPERLINKS_BODY = (
    "<w:p>" + run("前{甲") + link(run("方}{乙方}")) + run("{丙") + link(run("}")) + run("尾") + "</w:p>"
    "<w:p>" + link(run("{链}")) + "<w:r><w:t>{接}</w:t><w:tab/><w:t>{甲方}</w:t><w:br/><w:t>{甲方}</w:t></w:r>"
    + link(run("{a")) + link(run("}")) + "</w:p>"
    "<w:p>" + run("{a") + link(run("}{a}{a}")) + "</w:p>"
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>{乙方}</w:t><w:tab/><w:t>{丙}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
)


def document_xml(body):
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        + body
        + "</w:body></w:document>"
    )


def package(main_xml):
    path = SEEDS / "hyperlinks.docx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", RELS),
                           ("word/document.xml", main_xml)):
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 17, 3, 40, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data.encode("utf-8"))
    return path.read_bytes()


class Recipe:
    """Bytes in the order the harness takes them."""

    def __init__(self, flags=0):
        self.bytes = bytearray([flags])
        self.count = 0  # the names so far

    def below(self, n, value):
        # A number below n: one byte, or two past 256.
        if n > 256:
            self.put(value >> 8, value)
        else:
            self.put(value)

    def put(self, *values):
        self.bytes.extend(v & 0xFF for v in values)

    def chars(self, text):
        for c in text:
            self.put(CHARACTERS.index(c))

    # Names: the template's marker at `index` (in the order they are counted),
    # a made-up name, or an earlier name made longer.
    def names(self, *names):
        self.put(len(names) - 1)
        self.count = len(names)
        for name in names:
            if name[0] == "template":
                self.put(0, name[1])
            elif name[0] == "made":
                self.put(5, len(name[1]))
                self.chars(name[1])
            else:  # ("longer", earlier index, text)
                self.put(7, name[1], len(name[2]))
                self.chars(name[2])

    # With flag 2: a chain of `links` links after the names, each value
    # bringing in the next link's marker and `count` (times 16 with `by16`)
    # markers of the name at `other` (counted when the values are made:
    # the long name too), the next link first (0), last (1) or in the middle
    # (2). Returns the index of its first link.
    def chain(self, links, other, count, by16, where):
        first = self.count
        self.put((links - 2) >> 8, links - 2)
        self.put(other >> 8, other)
        self.put(count - 1, 0 if by16 else 1)
        self.put(where)
        self.count += links
        return first

    # With flag 4: a name of `character` (1 + a) * (1 + b) times (b < 16),
    # alone (kind 0), after the name at `index` (1) or before it (2).
    # Returns its index.
    def long_name(self, character, a, b, kind, index=0):
        self.put(CHARACTERS.index(character), a, b, kind)
        self.below(self.count, index)
        self.count += 1
        return self.count - 1

    # With flag 1: a main part of the recipe's making, before the values:
    # paragraphs of pieces (as in `pieces`, without "chars" of more than
    # three characters), each character of its text in the same run.
    # `texts` gives each piece's text, for the bytes that cut the runs.
    def main_part(self, *paragraphs):
        self.put(len(paragraphs) - 1)
        for paragraph in paragraphs:
            self.put(len(paragraph))
            text = ""
            for kind, arg, shown in paragraph:
                self.below(self.count, 0 if kind == "chars" else arg)
                self.put({"marker": 0, "open": 3, "close": 4, "chars": 5}[kind])
                if kind == "chars":
                    self.put(len(arg) - 1)
                    self.chars(arg)
                text += shown
            self.put(*([0] * len(text)))  # one byte per character: no cut
            self.put(1)  # not in a table

    # Values, one per name in order (none for the links of a chain).
    def empty(self):
        self.put(0)

    def expand(self, offset, times, by16, last=False):
        # Markers of the later entry `offset` places after the next one.
        self.put(2)
        if not last:
            self.put(offset)
        self.put(times - 2, 0 if by16 else 1)

    def repeat(self, character, a, b, k):
        # `character` (1 + a) * (1 + b) * (1 + k) times.
        self.put(3, CHARACTERS.index(character), a, b, k)

    def pieces(self, *pieces):
        self.put(4, len(pieces) - 1)
        for kind, arg in pieces:
            if kind == "marker":
                self.put(0)
                self.below(self.count, arg)
            elif kind == "open":
                self.put(4)
                self.below(self.count, arg)
            elif kind == "close":
                self.put(5)
                self.below(self.count, arg)
            else:  # ("chars", text)
                self.put(6, len(arg) - 1)
                self.chars(arg)

    # The bounds of the fill through replace_markers_in_paragraphs: each of
    # occurrences and bytes "any", "below", "at", "above", "half" or a small
    # number; memory "any", "at", ("below", n), ("scaled", percent - 50) or
    # ("above", n).
    def bounds(self, occurrences, value_bytes, memory):
        for bound in (occurrences, value_bytes):
            if isinstance(bound, int):
                self.put(5, bound)
            else:
                self.put(["any", "below", "at", "above", "half"].index(bound))
        if memory == "any":
            self.put(0)
        elif memory == "at":
            self.put(2)
        else:
            self.put({"below": 3, "scaled": 4, "above": 5}[memory[0]], memory[1])


def write(name, package_bytes, recipe):
    (SEEDS / name).write_bytes(package_bytes + MARK + bytes(recipe.bytes))


def main():
    main_first = (SEEDS / "main-first.docx").read_bytes()  # markers 甲方, 乙方, 链接 (in a hyperlink), 日期
    libreoffice = (SEEDS / "libreoffice.docx").read_bytes()  # 委托人, 受托人, 事项, 签订日期, 甲方, 乙方
    hyperlinks = package(document_xml(HYPERLINKS_BODY))  # 甲方 (across), 乙方, 丙 (across), 链, 接, 甲方, a...

    # Values that bring in later entries' markers, a marker made of a half
    # and the text after it, an empty name, tabs, breaks and a carriage return.
    def chain():
        r = Recipe()
        r.names(("template", 0), ("template", 1), ("made", "a\tb"), ("template", 3), ("made", ""))
        r.pieces(("marker", 1), ("chars", "\n"), ("marker", 2))
        r.pieces(("open", 3), ("chars", "}"))
        r.pieces(("chars", "\r"), ("marker", 4))
        r.pieces(("chars", "<&"))
        r.empty()
        return r

    r = chain()
    r.bounds("at", "at", ("scaled", 45))
    write("fill-chain", main_first, r)

    # The same with bounds just short of what the fill needs.
    r = chain()
    r.bounds("below", "half", ("below", 1))
    write("fill-chain-bounded", main_first, r)

    # 257 markers of b, each 60 markers of x, taken out again: 15,678
    # occurrences, the bound one short of them.
    r = Recipe()
    r.names(("template", 0), ("made", "b"), ("made", "x"))
    r.expand(0, 257, False)
    r.expand(0, 60, False)
    r.empty()
    r.bounds("below", "at", "any")
    write("fill-work-bound", main_first, r)

    # 4112 markers of b, each 62 markers of x: more occurrences than the
    # harness lets a fill replace, so the bounds it sets must refuse it.
    r = Recipe()
    r.names(("template", 0), ("made", "b"), ("made", "x"))
    r.expand(0, 257, True)
    r.expand(0, 62, False)
    r.empty()
    r.bounds("any", "any", "any")
    write("fill-work-past", main_first, r)

    # 4112 markers of b, each 262,144 bytes: over 1 GB brought in.
    r = Recipe()
    r.names(("template", 0), ("made", "b"))
    r.expand(0, 257, True)
    r.repeat("x", 255, 255, 3)
    r.bounds(200, 100, "any")
    write("fill-bytes-bound", main_first, r)

    # A value of 60 markers of the next entry, each 200 tabs.
    r = Recipe()
    r.names(("template", 1), ("made", "a"))
    r.expand(0, 60, False)
    r.repeat("\t", 99, 1, 0)
    r.bounds("at", "below", "at")
    write("fill-tabs", main_first, r)

    # Markers that values join across and around hyperlinks.
    r = Recipe()
    r.names(("template", 1), ("made", "a}{a"), ("template", 3), ("template", 4), ("template", 2), ("made", "a"))
    r.pieces(("chars", "\t"), ("marker", 5))
    r.pieces(("chars", "-"))
    r.pieces(("open", 0))
    r.empty()
    r.pieces(("close", 3), ("marker", 1))
    r.pieces(("chars", "{"), ("marker", 5))
    r.bounds("at", "above", ("above", 3))
    write("fill-hyperlinks", hyperlinks, r)

    r = Recipe()
    r.names(("template", 0), ("template", 1), ("template", 2), ("template", 3), ("template", 4), ("template", 5))
    r.pieces(("marker", 1), ("marker", 1))
    r.pieces(("marker", 2))
    r.pieces(("chars", "\t中\n"))
    r.empty()
    r.pieces(("open", 5))
    r.pieces(("chars", "}"))
    r.bounds("half", "any", "any")
    write("fill-libreoffice", libreoffice, r)

    # Chains of hundreds of links whose first marker is a paragraph's first
    # '{' or its last, or stands between two markers: each value puts the
    # next link's marker first, last or between the markers it leaves, so
    # that the room between the places of markers runs out beside the
    # paragraph's start, beside its end or between two markers. The markers
    # left are of b, whose turn has passed, or of x, which comes after the
    # chain and takes them out.
    def chain_recipe(links, other, count, by16, where, *paragraphs):
        r = Recipe(flags=1 | 2 | 4)
        r.names(("made", "b"))
        first = r.chain(links, other, count, by16, where)
        long_x = r.long_name("x", 0, 0, 0)  # "x": taken after the chain
        chain0 = ("marker", first, "{链0}")
        b = ("marker", 0, "{b}")
        r.main_part(*[[chain0 if piece == "chain" else b if piece == "b" else ("chars", piece, piece)
                       for piece in paragraph] for paragraph in paragraphs])
        r.empty()  # b
        r.empty()  # x
        r.bounds("any", "any", "any")
        return r, long_x

    # At the paragraph's start, alone and after text: the room runs out
    # beside the start at the 105th link.
    r, _ = chain_recipe(300, 0, 1, False, 0, ["chain"], ["a ", "chain", "-"])
    write("fill-chain-start", main_first, r)
    # At its end, the next link last: the room runs out beside the end.
    r, _ = chain_recipe(400, 0, 2, False, 1, ["b", "chain"], ["ab", "b", "chain", " "])
    write("fill-chain-end", main_first, r)
    # Between two markers, the next link in the middle of three.
    r, _ = chain_recipe(200, 0, 3, False, 2, ["b", "chain", "b"], ["chain", "b"])
    write("fill-chain-between", main_first, r)
    # 500 links at the start, each leaving 16 markers of x, which x takes out.
    r, _ = chain_recipe(500, 501, 1, True, 0, ["chain", "b"])
    write("fill-chain-long", main_first, r)
    # Eight links at the start and at the end, each leaving 1,008 markers of
    # x: the room runs out within a few links.
    r, _ = chain_recipe(8, 8 + 1, 63, True, 0, ["chain"], ["b", "chain"])
    write("fill-chain-thousands", main_first, r)

    # A value that brings in 4,112 markers of a later entry, each of which
    # brings in three markers of the next, emptied in its turn.
    r = Recipe()
    r.names(("template", 0), ("made", "b"), ("made", "x"))
    r.expand(0, 257, True)
    r.pieces(("marker", 2), ("marker", 2), ("marker", 2))
    r.empty()
    r.bounds("at", "at", "any")
    write("fill-thousands", main_first, r)

    # Names of thousands of characters: 4,096 letters after an earlier name,
    # 4,096 '}', 2,048 '{' before an earlier name; their markers stand in the
    # text, are built by a value and the text after it, or by two values,
    # and are brought in whole.
    def long_recipe(character, a, b, kind):
        r = Recipe(flags=1 | 4)
        r.names(("made", "b"), ("made", "a"), ("made", "中"))
        long = r.long_name(character, a, b, kind, 0)
        name = {0: "", 1: "b", 2: ""}[kind] + character * ((1 + a) * (1 + b)) + {2: "b"}.get(kind, "")
        r.main_part(
            [("marker", 0, "{b}"), ("chars", "}", "}"), ("marker", long, "{" + name + "}")],
            [("marker", 1, "{a}"), ("marker", 2, "{中}")],
            [("chars", "a", "a"), ("open", long, "{" + name), ("chars", "}", "}")])
        r.pieces(("open", long))  # b: "{" and the name, closed by the text after it
        r.pieces(("chars", "{"))  # a: "{", and 中 the rest
        r.pieces(("close", long))
        r.pieces(("chars", "中"), ("marker", long))  # the long entry's own marker again
        r.bounds("any", "any", "any")
        return r

    write("fill-long-letters", main_first, long_recipe("x", 255, 15, 1))
    write("fill-long-closes", main_first, long_recipe("}", 255, 15, 0))
    write("fill-long-opens", main_first, long_recipe("{", 127, 15, 2))

    # Main parts of the recipe's making.
    rng = random.Random(20261217)
    for n in range(4):
        r = Recipe(flags=1)
        r.put(*(rng.randrange(256) for _ in range(300)))
        write(f"fill-generated-{n}", main_first if n % 2 == 0 else hyperlinks, r)


if __name__ == "__main__":
    main()
