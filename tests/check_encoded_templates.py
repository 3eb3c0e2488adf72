"""Fills templates whose main part is stored in UTF-16, Latin-1, windows-1252
and GBK, and reads the copies back with python-docx, as a real reader would:
each copy must say UTF-8 in its declaration, hold UTF-8 bytes and give the
filled text with every accent and ideograph intact. A main part whose bytes
are not in the encoding it names must be refused, with no copy written.

usage: check_encoded_templates.py QUERNLY_EXECUTABLE
"""
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import docx  # Debian's python3-docx

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    '<Override PartName="/word/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>')
RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'officeDocument" Target="word/document.xml"/></Relationships>')
DOC_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'styles" Target="styles.xml"/></Relationships>')
STYLES = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="{W}">'
          '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
          '</w:styles>')


def main_part(label, paragraphs):
    encoding = f' encoding="{label}"' if label else ""
    body = "".join(f'<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'
                   for text in paragraphs)
    return (f'<?xml version="1.0"{encoding} standalone="yes"?>\r\n'
            f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>')


def write_template(path, main_bytes):
    # The parts in the order a word processor writes them.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("word/document.xml", main_bytes)
        z.writestr("word/_rels/document.xml.rels", DOC_RELS)
        z.writestr("word/styles.xml", STYLES)


# name, declared label, Python codec, byte order mark, template paragraphs,
# field values, expected paragraphs of the copy
CASES = [
    ("utf16le", "UTF-16", "utf-16-le", b"\xff\xfe", ["甲方：{甲方}", "Café {城市}"],
     {"甲方": "东方贸易有限公司", "城市": "Zürich"}, ["甲方：东方贸易有限公司", "Café Zürich"]),
    ("utf16be", "UTF-16", "utf-16-be", b"\xfe\xff", ["{甲方}签字"], {"甲方": "Müller"}, ["Müller签字"]),
    ("latin1", "ISO-8859-1", "latin-1", b"", ["Café {nom} à Zürich", "Straße {rue}"],
     {"nom": "东方 Müller", "rue": "Gasse"}, ["Café 东方 Müller à Zürich", "Straße Gasse"]),
    ("cp1252", "windows-1252", "cp1252", b"", ["„{nom}“ kostet 5 €"], {"nom": "Größe"},
     ["„Größe“ kostet 5 €"]),
    ("gbk", "GBK", "gbk", b"", ["甲方：{甲方}，乙方：{乙方}"], {"甲方": "東方 café"},
     ["甲方：東方 café，乙方：{乙方}"]),
]


def run(program, template, fields, out):
    args = [program, "--template", str(template), "--output-dir", str(out), "--execute"]
    for name, value in fields.items():
        args += ["--field", f"{name}={value}"]
    return subprocess.run(args, capture_output=True, encoding="utf-8", errors="replace")


def main():
    program = sys.argv[1]
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        for name, label, codec, bom, paragraphs, fields, expected in CASES:
            template = work / f"{name}.docx"
            write_template(template, bom + main_part(label, paragraphs).encode(codec))
            result = run(program, template, fields, work / "out")
            check(result.returncode == 0, f"{name}: fill failed: {result.stdout}{result.stderr}")
            copy = work / "out" / f"{name}_output.docx"
            if not copy.exists():
                failures.append(f"{name}: no copy written")
                continue
            raw = zipfile.ZipFile(copy).read("word/document.xml")
            check(raw.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
                  f"{name}: declaration {raw[:60]!r}")
            try:
                raw.decode("utf-8")
            except UnicodeDecodeError as e:
                failures.append(f"{name}: the copy is no UTF-8: {e}")
            try:
                texts = [p.text for p in docx.Document(str(copy)).paragraphs]
            except Exception as e:  # python-docx refuses the copy
                failures.append(f"{name}: python-docx cannot read the copy: {e}")
                continue
            check(texts == expected, f"{name}: {texts!r} != {expected!r}")

        # Bytes that are not what the declaration names: refused, nothing written.
        refused = [
            ("mislabelled", main_part("UTF-16", ["{甲方}"]).encode("utf-8")),
            ("unknown", main_part("x-no-such-charset", ["{甲方}"]).encode("utf-8")),
            ("broken_gbk", main_part("GBK", ["{甲方}"]).encode("gbk").replace(b"</w:t>", b"\x81 </w:t>")),
        ]
        for name, data in refused:
            template = work / f"{name}.docx"
            write_template(template, data)
            result = run(program, template, {"甲方": "东方"}, work / "refused")
            check(result.returncode != 0, f"{name}: reported success: {result.stdout}")
            check("读取文档失败: " in result.stdout, f"{name}: message: {result.stdout}")
            check("成功: " not in result.stdout, f"{name}: reported success: {result.stdout}")
            check(not (work / "refused" / f"{name}_output.docx").exists(), f"{name}: a copy was written")

    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
