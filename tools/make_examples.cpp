// Writes the example templates shipped in examples/: a purchase contract with
// a table, a business letter and a power of attorney.
//
//   quernly-make-examples OUTPUT_DIR

#include <iostream>
#include <string>

#include "docx_fixture.h"

namespace fx = quernly::fixture;

namespace {

// Paragraph properties, passed as the second argument of fx::p. Spacing is in twentieths of a
// point, so 240 leaves 12 pt below the title.
const std::string kTitle = "<w:jc w:val=\"center\"/><w:spacing w:after=\"240\"/>";
// Run properties, passed as the second argument of fx::r. Font size is in half-points, so 36 gives
// 18 pt.
const std::string kBoldBig = "<w:b/><w:sz w:val=\"36\"/>";
const std::string kBold = "<w:b/>";
const std::string kIndent = "<w:ind w:firstLine=\"480\"/>";
const std::string kRight = "<w:jc w:val=\"right\"/>";

// A table cell must hold at least one paragraph, so the run is wrapped in one even for a single
// word.
std::string cell(const std::string& text, const std::string& rpr = {}) { return fx::p(fx::r(text, rpr)); }

std::string contract() {
  std::string body;
  body += fx::p(fx::r("购 销 合 同", kBoldBig), kTitle);
  body += fx::p(fx::r("合同编号：") + fx::r("{合同编号}"), kRight);
  body += fx::p(fx::r("甲方（买方）：", kBold) + fx::r("{甲方}"));
  body += fx::p(fx::r("乙方（卖方）：", kBold) + fx::r("{乙方}"));
  body += fx::p(fx::r("甲乙双方经友好协商，就甲方向乙方采购下列货物一事达成如下协议，共同遵守。"), kIndent);
  body += fx::p(fx::r("一、货物名称、数量及价款", kBold));
  // The last row has two cells for four columns: the first spans 3, and 3 + 1 = 4. Its w:tcPr is
  // put before the paragraph because cell properties must come first in a cell.
  body += fx::tbl({
      {cell("货物名称", kBold), cell("数量", kBold), cell("单价（元）", kBold), cell("金额（元）", kBold)},
      {cell("{货物名称}"), cell("{数量}"), cell("{单价}"), cell("{合同金额}")},
      {"<w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr>" + cell("合计人民币（大写）："), cell("{金额大写}")},
  });
  body += fx::p(fx::r("二、交货地点：") + fx::r("{交货地点}"));
  // Word often splits a marker over runs when it is typed in pieces.
  body += fx::p(fx::r("三、付款方式：甲方于收货后十日内向乙方支付全部货款，联系人：") + fx::r("{甲方", kBold) +
                fx::r("联系人}") + fx::r("。"));
  body += fx::p(fx::r("四、本合同一式两份，甲乙双方各执一份，自双方签字盖章之日起生效。"), kIndent);
  // Repeats {甲方} and {乙方} from the top of the contract, here inside a run that also holds the
  // label.
  body += fx::p(fx::r("甲方（盖章）：{甲方}") + "<w:r><w:tab/></w:r>" + fx::r("乙方（盖章）：{乙方}"));
  body += fx::p(fx::r("签订日期：{签订日期}"));
  return body;
}

std::string letter() {
  std::string body;
  body += fx::p(fx::r("关于{事由}的函", kBoldBig), kTitle);
  body += fx::p(fx::r("{收件人}：", kBold));
  body += fx::p(fx::r("您好！我司拟于{会议日期}在{会议地点}召开{事由}沟通会，诚邀贵司派员参加。"), kIndent);
  // The marker has its own run so that the underline covers it and not the text around it.
  body += fx::p(fx::r("会议议程及资料请见附件，如有疑问请联系 ") + fx::r("{联系人}", "<w:u w:val=\"single\"/>") +
                    fx::r("，电话 {联系电话}。"),
                kIndent);
  body += fx::p(fx::r("特此函告。"), kIndent);
  body += fx::p(fx::r("{发函单位}"), kRight);
  body += fx::p(fx::r("{日期}"), kRight);
  return body;
}

// Shares {甲方} and {签订日期} with the contract, so one fields file can supply both documents.
std::string attorney() {
  std::string body;
  body += fx::p(fx::r("授权委托书", kBoldBig), kTitle);
  body += fx::p(fx::r("委托人：{甲方}"));
  body += fx::p(fx::r("受托人：{受托人}，身份证号码：{身份证号}"));
  body +=
      fx::p(fx::r("现委托上述受托人代表委托人办理{委托事项}相关事宜，受托人在权限范围内签署的文件，委托人均予以承认。"),
            kIndent);
  body += fx::p(fx::r("委托期限：自{签订日期}起至{有效期至}止。"), kIndent);
  body += fx::p(fx::r("委托人（签字）：{甲方签字}"), kRight);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quernly-make-examples OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  fx::write_docx(dir + "/购销合同.docx", contract());
  fx::write_docx(dir + "/商务函件.docx", letter());
  fx::write_docx(dir + "/授权委托书.docx", attorney());
  return 0;
}
