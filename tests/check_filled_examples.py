"""Fills the shipped example templates and reads the copies back with
python-docx, as a real reader would: every value in place, run formatting
kept, tables filled, no marker with a value left behind.

usage: check_filled_examples.py QUERNLY_EXECUTABLE EXAMPLES_DIR
"""
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import docx  # Debian's python3-docx


def paragraphs(document):
    for p in document.paragraphs:
        yield p
    for table in document.tables:
        for row in table.rows:
            for cell in row.cells:
                yield from cell.paragraphs


def main():
    program, examples = sys.argv[1], Path(sys.argv[2])
    fields = json.loads((examples / "fields.json").read_text(encoding="utf-8"))
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as out:
        result = subprocess.run([program, "--template-dir", str(examples), "--field-file",
                                 str(examples / "fields.json"), "--output-dir", out, "--execute"],
                                capture_output=True, text=True)
        check(result.returncode == 0, f"fill failed: {result.stdout}{result.stderr}")
        outputs = sorted(Path(out).glob("*_output.docx"))
        check(len(outputs) == 3, f"expected 3 copies, got {[o.name for o in outputs]}")

        date = re.compile(r"^\d{4}年\d{2}月\d{2}日$")
        for path in outputs:
            document = docx.Document(str(path))
            texts = [p.text for p in paragraphs(document)]
            whole = "\n".join(texts)
            for name in fields:
                check("{" + name + "}" not in whole, f"{path.name}: {{{name}}} left unfilled")
            check("{" not in whole, f"{path.name}: a marker is left: {whole!r}")

            if path.name.startswith("购销合同"):
                check("甲方（买方）：东方贸易有限公司" in texts, f"contract party line: {texts}")
                # The label run keeps its bold, the value run is plain.
                party = next(p for p in document.paragraphs if p.text.startswith("甲方（买方）"))
                check([r.bold for r in party.runs] == [True, None], f"party runs: {[r.bold for r in party.runs]}")
                # A marker split over a bold and a plain run: the value sits
                # in the bold run where the marker began; the text after it
                # stays in its own run.
                pay = next(p for p in document.paragraphs if p.text.startswith("三、付款方式"))
                check(pay.text.endswith("联系人：王晓明。"), f"payment line: {pay.text!r}")
                check([(r.text, r.bold) for r in pay.runs][1:] == [("王晓明", True), ("", None), ("。", None)],
                      f"payment runs: {[(r.text, r.bold) for r in pay.runs]}")
                table = document.tables[0]
                check([c.text for c in table.rows[1].cells] == ["数控车床 CK6150", "2 台", "186000.00", "372000.00"],
                      f"table row: {[c.text for c in table.rows[1].cells]}")
                check(table.rows[2].cells[-1].text == "叁拾柒万贰仟元整", "amount in words")
                sign = next(t for t in texts if t.startswith("签订日期："))
                check(date.match(sign[len("签订日期："):]) is not None, f"signing date: {sign!r}")
            elif path.name.startswith("商务函件"):
                check(texts[0] == "关于年度供货计划的函", f"letter title: {texts[0]!r}")
                check(date.match(texts[-1]) is not None, f"letter date: {texts[-1]!r}")
                contact = next(p for p in document.paragraphs if "李静" in p.text)
                check(any(r.text == "李静" and r.underline for r in contact.runs), "contact keeps its underline")
            elif path.name.startswith("授权委托书"):
                check(texts[-1] == "委托人（签字）：\u3000\u3000\u3000\u3000", f"signature: {texts[-1]!r}")

    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
