"""Packages as other writers make them, and packages damaged in the ways a
disk, a transfer or a careless tool damages them, each given to the listing
(--list-fields) and to the fill (--template ... --execute) of the real
program.

Both must judge each package alike. A good package (stored, deflated,
streamed with data descriptors, with ZIP64 records, with folder entries and
empty parts, with extra fields in one header only) lists its markers and
fills into a copy that zipfile tests whole and python-docx opens. A damaged
one is refused by both with status 1 and a message in the program's words
that names the part at fault; the good copy already at the destination
stays as it was, and nothing else is left beside it.

usage: check_damaged_packages.py QUERNLY_EXECUTABLE TEMPLATE.docx
"""
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

import docx  # Debian's python3-docx

LOCAL, CENTRAL, END = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06"
MAIN = "word/document.xml"
STYLES = "word/styles.xml"


def parts_of(template):
    with zipfile.ZipFile(template) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def zipped(parts, compression=zipfile.ZIP_DEFLATED, force_zip64=False, extra=()):
    """The parts as python's zipfile writes them, plus the (name, data) of `extra`."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in list(parts) + list(extra):
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else compression
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return bytearray(out.getvalue())


def zip_crypto(data, password=b"secret"):
    """`data` encrypted the traditional PKWARE way, with its 12-byte header."""
    table = [0] * 256
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table[n] = c
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = table[(keys[0] ^ b) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
        keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for b in password:
        update(b)
    out = bytearray()
    for b in bytes(11) + bytes([0]) + data:
        t = (keys[2] | 2) & 0xFFFF
        c = b ^ ((t * (t ^ 1)) >> 8) & 0xFF
        out.append(c)
        update(b)
    return bytes(out)


def raw_zip(parts, streamed=False, encrypt=(), local_extra=b""):
    """The parts deflated, written field by field: with data descriptors
    (sizes and checksum zero in the local headers), with `local_extra` in
    every local header alone, or with the parts named in `encrypt`
    encrypted."""
    out = bytearray()
    central = bytearray()
    for name, data in parts:
        raw_name = name.encode()
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        crc = zlib.crc32(data)
        flags = 0x0800 | (0x0008 if streamed else 0)
        if name in encrypt:
            packed = zip_crypto(packed)
            flags |= 0x0001
        offset = len(out)
        local_crc, local_comp, local_size = (0, 0, 0) if streamed else (crc, len(packed), len(data))
        out += LOCAL + struct.pack("<HHHHHIIIHH", 20, flags, 8, 0, 0x21, local_crc, local_comp, local_size,
                                   len(raw_name), len(local_extra)) + raw_name + local_extra + packed
        if streamed:
            out += b"PK\x07\x08" + struct.pack("<III", crc, len(packed), len(data))
        central += CENTRAL + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, flags, 8, 0, 0x21, crc, len(packed), len(data),
                                         len(raw_name), 0, 0, 0, 0, 0, offset) + raw_name
    out += central + END + struct.pack("<HHHHIIH", 0, 0, len(parts), len(parts), len(central), len(out) - 0, 0)
    # The directory's offset is where it starts: before it was appended.
    directory_offset = len(out) - len(central) - 22
    struct.pack_into("<I", out, len(out) - 6, directory_offset)
    return out


class Layout:
    """Where the records of one entry stand in a package's bytes."""

    def __init__(self, data, name):
        end = data.rfind(END)
        self.end = end
        count, size, offset = struct.unpack_from("<HII", data, end + 10)
        at = offset
        for _ in range(count):
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
            if data[at + 46:at + 46 + name_len] == name.encode():
                self.central = at
                self.local = struct.unpack_from("<I", data, at + 42)[0]
                self.comp_size = struct.unpack_from("<I", data, at + 20)[0]
                local_name, local_extra = struct.unpack_from("<HH", data, self.local + 26)
                self.data = self.local + 30 + local_name + local_extra
                return
            at += 46 + name_len + extra_len + comment_len
        raise KeyError(name)


def damaged(base, name, how):
    data = bytearray(base)
    at = Layout(data, name)
    if how == "crc-both":
        for field in (at.local + 14, at.central + 16):
            data[field] ^= 0x55
    elif how == "crc-central":
        data[at.central + 16] ^= 0x55
    elif how == "data-byte":
        data[at.data + at.comp_size // 2] ^= 0xFF
    elif how == "local-name-short":
        struct.pack_into("<H", data, at.local + 26, struct.unpack_from("<H", data, at.local + 26)[0] - 1)
    elif how == "name-to-extra":
        # Four bytes of the name counted as an extra field: the data stays where it was.
        name_len, extra_len = struct.unpack_from("<HH", data, at.local + 26)
        struct.pack_into("<HH", data, at.local + 26, name_len - 4, extra_len + 4)
    elif how == "local-method":
        struct.pack_into("<H", data, at.local + 8, 0)
    elif how == "local-size":
        data[at.local + 22] ^= 0x01
    elif how == "local-name-byte":
        data[at.local + 30] ^= 0x20
    else:
        raise ValueError(how)
    return data


def with_end(base, offset, value, size):
    data = bytearray(base)
    end = data.rfind(END)
    data[end + offset:end + offset + size] = value.to_bytes(size, "little")
    return data


def end_field(base, offset, size):
    end = base.rfind(END)
    return int.from_bytes(base[end + offset:end + offset + size], "little")


def run(exe, args, cwd):
    p = subprocess.run([exe] + args, cwd=cwd, capture_output=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def main():
    exe, template = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    parts = parts_of(template)
    names = [n for n, _ in parts]
    assert MAIN in names and STYLES in names, names
    deflated = zipped(parts)
    folders = [("word/", b""), ("word/media/", b""), ("customXml/", b"")]
    empty = [("word/empty.bin", b""), ("docProps/empty.xml", b"")]
    with open(template, "rb") as f:
        original = bytearray(f.read())

    good = {
        "as-shipped": original,
        "deflated": deflated,
        "stored": zipped(parts, zipfile.ZIP_STORED),
        "zip64-local-extra": zipped(parts, force_zip64=True),
        "folders-and-empty-parts": zipped(parts, extra=folders + empty),
        "stored-folders-and-empty-parts": zipped(parts, zipfile.ZIP_STORED, extra=folders + empty),
        "data-descriptors": raw_zip(parts, streamed=True),
        "local-extra-field": raw_zip(parts, local_extra=b"\x55\x54\x05\x00\x01\x00\x00\x00\x00"),
    }
    # (package, what the refusal says)
    bad = {}
    for target in (STYLES, MAIN):
        short = target.split("/")[-1]
        for how, says in [("crc-both", f"无法读取文档包中的 {target}: 内容与校验和不符，文档包已损坏"),
                          ("crc-central", f"部件 {target} 的文件头与目录记录不一致"),
                          ("data-byte", f"无法读取文档包中的 {target}: "),
                          ("local-name-short", f"部件 {target} 的文件头与目录记录不一致"),
                          ("name-to-extra", f"部件 {target} 的文件头与目录记录不一致"),
                          ("local-name-byte", f"部件 {target} 的文件头与目录记录不一致"),
                          ("local-method", f"部件 {target} 的文件头与目录记录不一致"),
                          ("local-size", f"部件 {target} 的文件头与目录记录不一致")]:
            bad[f"{short}-{how}"] = (damaged(deflated, target, how), says)
        bad[f"{short}-encrypted"] = (raw_zip(parts, encrypt=(target,)), f"文档包中的部件 {target} 已加密，无法读取")
    bzip2 = zipped(parts, zipfile.ZIP_BZIP2)
    bad["bzip2"] = (bzip2, "使用了本程序无法读取的压缩方式（12）")
    cd_size, cd_offset = end_field(deflated, 12, 4), end_field(deflated, 16, 4)
    bad["end-record-disk"] = (with_end(deflated, 4, 1, 2), "不是有效的 Word 文档包（目录的结尾记录已损坏）")
    bad["directory-size-larger"] = (with_end(deflated, 12, cd_size + 1, 4), "不是有效的 Word 文档包（它的目录已损坏）")
    bad["directory-size-smaller"] = (with_end(deflated, 12, cd_size - 1, 4), "不是有效的 Word 文档包（它的目录已损坏）")
    bad["directory-offset"] = (with_end(deflated, 16, cd_offset + 1, 4), "不是有效的 Word 文档包（它的目录已损坏）")
    bad["directory-count"] = (with_end(with_end(deflated, 8, 3, 2), 10, 3, 2), "不是有效的 Word 文档包（它的目录已损坏）")
    for fraction in (2, 4, 10):
        bad[f"truncated-{fraction}"] = (deflated[:len(deflated) * (fraction - 1) // fraction],
                                        "文档包不完整，文件可能已被截断")
    bad["truncated-in-end-record"] = (deflated[:-10], "文档包不完整，文件可能已被截断")
    bad["not-a-zip"] = (bytearray(b"\xd0\xcf\x11\xe0" + bytes(2000)), "不是有效的 Word 文档包（不是 ZIP 格式的文件）")

    failures = []
    work = Path(tempfile.mkdtemp(prefix="quernly-damaged-"))
    try:
        # The good copy that a refused fill must leave in place.
        seed_dir = work / "seed"
        seed_dir.mkdir()
        shutil.copy(template, seed_dir / "t.docx")
        code, text = run(exe, ["--template", "t.docx", "--field", "事由=东方", "--output-file", "out.docx",
                               "--output-dir", "out", "--execute"], seed_dir)
        assert code == 0, text
        good_copy = (seed_dir / "out" / "out.docx").read_bytes()

        cases = [(n, d, None) for n, d in good.items()] + [(n, d, s) for n, (d, s) in bad.items()]
        for name, data, says in cases:
            case = work / name
            (case / "out").mkdir(parents=True)
            (case / "t.docx").write_bytes(bytes(data))
            (case / "out" / "out.docx").write_bytes(good_copy)
            list_code, list_text = run(exe, ["--list-fields", "t.docx"], case)
            fill_code, fill_text = run(exe, ["--template", "t.docx", "--field", "事由=东方", "--output-file",
                                             "out.docx", "--output-dir", "out", "--execute"], case)
            left = sorted(p.name for p in (case / "out").iterdir())
            if list_code != fill_code:
                failures.append(f"{name}: listing {list_code}, fill {fill_code}\n{list_text}{fill_text}")
                continue
            if says is None:
                if list_code != 0:
                    failures.append(f"{name}: a good package refused\n{list_text}{fill_text}")
                    continue
                copy = case / "out" / "out.docx"
                with zipfile.ZipFile(copy) as z:
                    if z.testzip() is not None:
                        failures.append(f"{name}: the copy fails its test")
                    if sorted(z.namelist()) != sorted(zipfile.ZipFile(io.BytesIO(bytes(data))).namelist()):
                        failures.append(f"{name}: the copy's entries differ")
                text = "\n".join(p.text for p in docx.Document(str(copy)).paragraphs)
                if "{事由}" in text or "东方" not in text:
                    failures.append(f"{name}: the copy was not filled")
                continue
            if list_code != 1:
                failures.append(f"{name}: a damaged package listed\n{list_text}")
                continue
            for what, text in (("listing", list_text), ("fill", fill_text)):
                if says not in text or "读取文档失败: " not in text:
                    failures.append(f"{name}: {what} says {text!r}, not {says!r}")
                # libzip's own words stay out of the message.
                if re.search(r"Zip|zip archive|No such file|password|Multi-disk|error", text):
                    failures.append(f"{name}: {what} speaks libzip's words: {text!r}")
            if left != ["out.docx"] or (case / "out" / "out.docx").read_bytes() != good_copy:
                failures.append(f"{name}: the good copy was not kept as it was ({left})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print(f"{len(good)} good and {len(bad)} damaged packages, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
