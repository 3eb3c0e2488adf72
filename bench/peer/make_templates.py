"""Writes COUNT contract-like templates with python-docx for the peer
comparison: about 48 KB each, 120 paragraphs holding markers (some of them
split over differently formatted runs, as Word often stores them), a table of
goods and a logo in the page header; and the field file that fills every
marker.

usage: make_templates.py FOLDER COUNT FIELD_FILE
"""
import io
import json
import random
import struct
import zlib
import sys
from pathlib import Path

import docx  # Debian's python3-docx
import docx.shared

FIELDS = {
    "合同编号": "GX-2026-0158",
    "甲方": "东方贸易有限公司",
    "乙方": "青石机械制造有限公司",
    "签订日期": "2026年12月16日",
    "签订地点": "上海市浦东新区",
    "货物名称": "数控车床 CK6150",
    "数量": "2 台",
    "单价": "186000.00",
    "合同金额": "372000.00",
    "金额大写": "叁拾柒万贰仟元整",
    "交货地点": "上海市浦东新区张江路 88 号",
    "交货日期": "2027年1月31日",
    "甲方联系人": "王晓明",
    "乙方联系人": "李静",
    "联系电话": "021-5888 6601",
    "开户银行": "中国工商银行上海张江支行",
    "银行账号": "1001 2345 6789 0123 456",
    "质保期": "十二个月",
}

CLAUSES = [
    "甲方{甲方}与乙方{乙方}本着平等互利的原则，经友好协商，就{货物名称}的买卖事宜达成如下协议，双方共同遵守。",
    "本合同编号为{合同编号}，于{签订日期}在{签订地点}签订，自双方签字盖章之日起生效，有效期至货款结清之日止。",
    "乙方应于{交货日期}前将货物运至{交货地点}，运输费用及途中风险由乙方承担，甲方收货后应当场清点数量。",
    "合同总价款为人民币{合同金额}元（大写：{金额大写}），该价款已包含税费、包装费、运输费及安装调试费用。",
    "甲方应在货物验收合格后十五个工作日内付清全部货款，付款方式为银行转账，收款账户开户行为{开户银行}。",
    "乙方收款账号为{银行账号}，如账户信息发生变更，乙方应提前七日书面通知甲方，否则由此产生的损失由乙方承担。",
    "货物的质量保证期为{质保期}，自验收合格之日起计算，质保期内因质量问题产生的维修费用全部由乙方承担。",
    "甲方联系人为{甲方联系人}，乙方联系人为{乙方联系人}，联系电话{联系电话}，双方往来通知以书面形式送达为准。",
]

EXTRAS = [
    "本条未尽事宜，由双方另行协商解决；协商不成的，任何一方均可向甲方所在地人民法院提起诉讼。",
    "逾期履行本条义务的，每逾期一日按未履行部分价款的千分之{d}向对方支付违约金，但累计不超过合同总价的百分之十。",
    "因不可抗力致使本条约定无法履行的，受影响一方应在{d}日内书面通知对方并提供有关机构出具的证明文件。",
    "双方确认本条第{n}款所述的技术参数以附件二《技术规格书》为准，附件与正文具有同等法律效力。",
    "任何一方对本条内容负有保密义务，未经对方书面同意不得向第三方披露，保密期限为合同终止后{d}个月。",
    "本条所称工作日不包括国家法定节假日；期限届满之日为法定节假日的，以节假日后的第一个工作日为届满日。",
    "乙方交付的货物应附有产品合格证、使用说明书及装箱清单各一份，缺少任一文件的视为交付不完整，须在{d}日内补齐。",
    "验收时发现货物规格、型号与约定不符的，甲方有权拒收，乙方应在接到通知后{d}日内予以更换并承担全部费用。",
    "双方在履行本合同第{n}条过程中发生的往来函件、会议纪要及补充协议，均构成本合同不可分割的组成部分。",
    "乙方保证所供货物不侵犯任何第三方的知识产权，如因此引起纠纷，由乙方负责处理并赔偿甲方因此遭受的全部损失。",
    "本合同项下的款项均以人民币结算，发票应为增值税专用发票，税率按国家规定执行，开票信息以甲方书面提供为准。",
    "本条约定的通知方式包括专人送达、挂号信及电子邮件，以电子邮件发送的，自进入对方系统之日起第{d}日视为送达。",
]


def add_clause(document, number, text, split, rng):
    paragraph = document.add_paragraph()
    paragraph.add_run(f"第{number}条 ").bold = True
    if split and "{" in text:
        # Split the first marker over two runs of different formatting.
        at = text.index("{") + 2
        paragraph.add_run(text[:at])
        paragraph.add_run(text[at:at + 3]).italic = True
        paragraph.add_run(text[at + 3:])
    else:
        paragraph.add_run(text)
    for extra in rng.sample(EXTRAS, 2):
        run = paragraph.add_run(extra.format(n=rng.randint(1, 20), d=rng.randint(3, 90)))
        run.font.name = "宋体"
        run.font.size = docx.shared.Pt(10.5)


def logo_png(rng, width=160, height=48):
    """A small company logo: a coloured band with a textured mark, as a PNG
    of about 7 KB."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            if 8 <= x < 56 and 4 <= y < 44:  # the textured mark
                row += bytes((rng.randrange(40, 90), rng.randrange(90, 160), rng.randrange(160, 230)))
            else:
                row += bytes((30, 80 + y, 150)) if y > 40 else bytes((255, 255, 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def make(path, index):
    rng = random.Random(index)
    document = docx.Document()
    header = document.sections[0].header.paragraphs[0]
    header.add_run().add_picture(io.BytesIO(logo_png(rng)), width=docx.shared.Cm(3.2))
    header.add_run("　购销合同（示范文本）")
    document.add_heading(f"购销合同（第 {index + 1} 号）", level=1)
    for i in range(118):
        add_clause(document, i + 1, CLAUSES[(i + index) % len(CLAUSES)], split=(i % 5 == 2), rng=rng)
        if i == 59:
            table = document.add_table(rows=4, cols=4)
            rows = [("货物名称", "数量", "单价", "金额"),
                    ("{货物名称}", "{数量}", "{单价}", "{合同金额}"),
                    ("交货地点", "{交货地点}", "交货日期", "{交货日期}"),
                    ("合计（大写）", "{金额大写}", "合同编号", "{合同编号}")]
            for row, texts in zip(table.rows, rows):
                for cell, text in zip(row.cells, texts):
                    cell.text = text
    document.add_paragraph("甲方（盖章）：{甲方}　　　　乙方（盖章）：{乙方}")
    document.save(str(path))


def main():
    folder, count, field_file = Path(sys.argv[1]), int(sys.argv[2]), Path(sys.argv[3])
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        make(folder / f"合同{i + 1:03d}.docx", i)
    field_file.write_text(json.dumps(FIELDS, ensure_ascii=False, indent=2), encoding="utf-8")


if __name__ == "__main__":
    main()
