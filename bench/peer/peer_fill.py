"""The python-docx peer of `Quernly --template-dir ... --field-file ...
--execute`: fills every .docx template directly in FOLDER with the values of
FIELD_FILE and writes NAME_output.docx into OUTPUT. Replacement follows the
same rules: body paragraphs and the cells of body-level tables; a marker
inside one run is replaced in that run; a marker split over runs moves the
paragraph's whole text into its first run; markers without a value stay.

usage: peer_fill.py FOLDER FIELD_FILE OUTPUT
"""
import json
import re
import sys
from pathlib import Path

import docx  # Debian's python3-docx

MARKER = re.compile(r"\{([^}]+)\}")


def paragraphs(document):
    yield from document.paragraphs
    for table in document.tables:
        for row in table.rows:
            for cell in row.cells:
                yield from cell.paragraphs


def fill(paragraph, values):
    def replace(text):
        return MARKER.sub(lambda m: values.get(m.group(1), m.group(0)), text)

    def has_value(text):
        return any(name in values for name in MARKER.findall(text))

    if "{" not in paragraph.text or not has_value(paragraph.text):
        return
    runs = paragraph.runs
    for run in runs:
        if "{" in run.text:
            new = replace(run.text)
            if new != run.text:
                run.text = new
    whole = paragraph.text
    if runs and has_value(whole):  # a marker split over runs
        runs[0].text = replace(whole)
        for run in runs[1:]:
            run.text = ""


def main():
    folder, field_file, output = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    values = {k: str(v) for k, v in json.loads(field_file.read_text(encoding="utf-8")).items()}
    output.mkdir(parents=True, exist_ok=True)
    templates = sorted(p for p in folder.iterdir() if p.suffix.lower() == ".docx" and p.is_file())
    for template in templates:
        document = docx.Document(str(template))
        for paragraph in paragraphs(document):
            fill(paragraph, values)
        document.save(str(output / f"{template.stem}_output{template.suffix}"))
    print(f"filled {len(templates)} templates")


if __name__ == "__main__":
    main()
