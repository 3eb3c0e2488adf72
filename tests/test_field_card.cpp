// The field card: widgets per field type, tooltip, source line, value and
// automatic-function events, mapping state and unmapping, field data, theme
// styles and the drag it starts.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <optional>
#include <string>
#include <vector>

#include "managers/theme_manager.h"
#include "test_field_support.h"
#include "utils/json_store.h"
#include "utils/theme_helpers.h"
#include "views/field_area.h"

namespace quernly {
namespace {

using field_test::s;
using Json = nlohmann::ordered_json;

// The full-width space that the placeholder function writes into the value. Expected texts are
// built with `repeated(n)`, where n is the number of code points in the card's marker.
const QString kIdeographicSpace(QChar(0x3000));

// Takes the first match anywhere below the card, or null when no label has that name. Tests that
// dereference the result without a check rely on the card having built that label.
QLabel* label_named(FieldCard& card, const char* name) {
  const auto labels = card.findChildren<QLabel*>(QString::fromUtf8(name));
  return labels.isEmpty() ? nullptr : labels.first();
}

// Keeps the order in which `findChildren` walks the object tree, so comparing the list checks the
// order of the labels as well as their texts and number.
QStringList label_texts(FieldCard& card, const char* name) {
  QStringList out;
  for (QLabel* l : card.findChildren<QLabel*>(QString::fromUtf8(name))) out << l->text();
  return out;
}

// The declarations of the rule of `sheet` whose selector is `selector`, as
// written between the braces; empty when no rule has that selector.
std::string rule_of(const QString& sheet, const char* selector) {
  // Splitting at "}" leaves pieces of the form "selector { declarations", and whatever follows the
  // last brace has no "{" and is passed over. The whole trimmed selector must match: asking for
  // "#fieldCard" does not return the rule of "#fieldCard QLabel#hint".
  for (const QString& rule : sheet.split(QLatin1Char('}'))) {
    const qsizetype open = rule.indexOf(QLatin1Char('{'));
    if (open >= 0 && rule.left(open).trimmed() == QLatin1String(selector)) return s(rule.mid(open + 1).trimmed());
  }
  // An empty result makes each `find` of a declaration yield `npos`, so a missing rule fails the
  // tests that look for parts in it.
  return "";
}

// Spies on all seven signals of a card.
struct CardSpies {
  // Counting starts here. Tests therefore build the spies after set-up calls such as `set_value`,
  // so that signals from the set-up cannot be mistaken for those under test.
  explicit CardSpies(FieldCard& c)
      : mapping(&c, &FieldCard::mapping_clicked),
        value(&c, &FieldCard::value_changed),
        finished(&c, &FieldCard::value_editing_finished),
        function(&c, &FieldCard::auto_function_changed),
        placeholder(&c, &FieldCard::placeholder_changed),
        unmap(&c, &FieldCard::unmap_clicked),
        drag(&c, &FieldCard::drag_started) {}
  // Zero proves that a call was silent on every signal. A total of 1 beside one count of 1 proves
  // that the expected signal came alone, without side signals.
  int total() const {
    return static_cast<int>(mapping.count() + value.count() + finished.count() + function.count() +
                            placeholder.count() + unmap.count() + drag.count());
  }
  QSignalSpy mapping, value, finished, function, placeholder, unmap, drag;
};

// ---- Structure -------------------------------------------------------------

TEST(FieldCardStructure, WidgetsPerFieldType) {
  // The two flags exclude each other: required and optional cards get the mapping button, and
  // automatic cards get the function selector instead.
  struct Case {
    FieldType type;
    bool map_button;
    bool selector;
  };
  for (const Case c : {Case{FieldType::REQUIRED, true, false}, Case{FieldType::OPTIONAL, true, false},
                       Case{FieldType::SYSTEM_AUTO, false, true}}) {
    SCOPED_TRACE(std::string(field_type_value(c.type)));
    FieldCard card(QStringLiteral("合同金额"), 2, c.type, QStringLiteral("模板甲"));
    EXPECT_EQ(card.objectName(), QStringLiteral("fieldCard"));
    // Equal minimum and maximum heights pin the card at 140, so a layout can stretch it sideways
    // but not vertically.
    EXPECT_EQ(card.minimumHeight(), 140);
    EXPECT_EQ(card.maximumHeight(), 140);
    EXPECT_EQ(card.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(card.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    QLabel* title = label_named(card, "cardTitle");
    // An assertion rather than an expectation, because the pointer is dereferenced in the next
    // lines and a null would crash the whole test program.
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(s(title->text()), "合同金额");
    EXPECT_EQ(s(title->toolTip()), "合同金额");
    EXPECT_EQ(title->maximumWidth(), 150);

    EXPECT_EQ(card.mapping_indicator->objectName(), QStringLiteral("mappingIndicator"));
    EXPECT_TRUE(card.mapping_indicator->text().isEmpty());
    EXPECT_EQ(card.mapping_indicator->maximumWidth(), 100);

    // A card type without the button leaves the member null. Code that handles cards of mixed
    // types must therefore test the pointer before using it, as the next line does.
    ASSERT_EQ(card.map_button != nullptr, c.map_button);
    if (card.map_button) {
      EXPECT_EQ(s(card.map_button->text()), "\u2194\uFE0F");
      EXPECT_EQ(s(card.map_button->toolTip()), "🔗 点击配置与其他字段的映射关系");
      // The card is not shown in this test, so `isVisible` would be false for every child.
      // `isHidden` tells a child that was hidden on purpose from one that merely waits for its
      // parent to be shown.
      EXPECT_FALSE(card.map_button->isHidden());
      // Without this attribute a press that the button ignores would travel on to the card, where
      // a press followed by a move can start a drag.
      EXPECT_TRUE(card.map_button->testAttribute(Qt::WA_NoMousePropagation));
    }
    // Unlike the mapping button, this one exists for all three types. It stays hidden until the
    // card has a recorded mapping source.
    ASSERT_NE(card.unmap_button, nullptr);
    EXPECT_EQ(s(card.unmap_button->text()), "🔗");
    EXPECT_EQ(s(card.unmap_button->toolTip()), "🔗 点击解除与其他字段的映射关系");
    EXPECT_TRUE(card.unmap_button->isHidden());
    EXPECT_TRUE(card.unmap_button->testAttribute(Qt::WA_NoMousePropagation));

    EXPECT_TRUE(card.value_input->text().isEmpty());
    EXPECT_EQ(s(card.value_input->placeholderText()), "请输入值");
    EXPECT_EQ(s(card.value_input->toolTip()), "📝 输入该字段的值");
    EXPECT_FALSE(card.value_input->isReadOnly());
    EXPECT_TRUE(card.value_input->testAttribute(Qt::WA_NoMousePropagation));

    EXPECT_EQ(card.template_source_label->objectName(), QStringLiteral("templateSource"));
    EXPECT_TRUE(card.template_source_label->wordWrap());
    EXPECT_EQ(card.template_source_label->maximumWidth(), 250);
    EXPECT_EQ(s(card.template_source_label->text()), "模板甲");

    // The caption of the selector comes last, after the two captions that all types share, because
    // the list comparison is sensitive to order.
    QStringList captions{QStringLiteral("值:"), QStringLiteral("出自:")};
    if (c.selector) captions << QStringLiteral("自动化:");
    EXPECT_EQ(label_texts(card, "hint"), captions);

    ASSERT_EQ(card.auto_combo != nullptr, c.selector);
    if (card.auto_combo) {
      // The first of each pair is what the user reads, and the second is the item data, the name
      // stored under "auto_function". The positions matter too: other tests choose "placeholder"
      // by index 4 and "none" by index 0.
      const std::vector<std::pair<std::string, std::string>> items{
          {"无", "none"},
          {"当日小写日期", "date_lower"},
          {"当日大写日期", "date_upper"},
          {"当前时间", "time"},
          {"占位符", "placeholder"},
          {"小写金额转大写", "amount_to_upper"},
          {"大写金额转小写", "amount_to_lower"},
          {"小写日期转大写", "date_to_upper"},
          {"大写日期转小写", "date_to_lower"},
      };
      // Stops the test before the loop if the count differs, since the loop indexes both the
      // selector and the list of nine pairs.
      ASSERT_EQ(card.auto_combo->count(), 9);
      for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s(card.auto_combo->itemText(i)), items[i].first);
        EXPECT_EQ(s(card.auto_combo->itemData(i).toString()), items[i].second);
      }
      EXPECT_EQ(card.auto_combo->currentIndex(), 0);
      EXPECT_EQ(s(card.auto_combo->toolTip()), "⚡ 选择自动填充的函数");
      EXPECT_TRUE(card.auto_combo->testAttribute(Qt::WA_NoMousePropagation));
    }

    // Comparing the dump fixes the order of the keys as well as their values, since the ordered
    // JSON type writes them in insertion order. The stored data has no "value" or
    // "placeholder_spaces"; `get_field_data` adds those two to its result.
    EXPECT_EQ(
        card.field_data.dump(),
        R"({"template_name":"模板甲","auto_function":"none","auto_params":{},"mapped_from":null,"mapping_rule":null})");
    EXPECT_TRUE(card.marker_files.isEmpty());
    EXPECT_EQ(card.drag_start_pos, QPoint(0, 0));
  }
}

// The buttons take their look from the sheet of the zone that holds the card,
// which addresses each by its object name.
TEST(FieldCardStructure, ButtonStyleSheets) {
  FieldZone zone(FieldType::REQUIRED, QStringLiteral("基础字段"), QStringLiteral("requiredGroup"));
  // The card is a stack object with a widget of the zone as its parent. It has to be declared
  // after the zone, so that it is destroyed first and leaves its parent's child list; in the other
  // order the zone would delete an object on the stack.
  FieldCard card(QStringLiteral("甲方"), 1, FieldType::REQUIRED, QString(), std::nullopt, zone.content_widget);
  // These names are the link to the sheet: a renamed button would no longer match its selector and
  // would silently lose its look.
  EXPECT_EQ(card.map_button->objectName(), QStringLiteral("mapButton"));
  EXPECT_EQ(card.unmap_button->objectName(), QStringLiteral("unmapButton"));
  const QString sheet = zone.styleSheet();
  struct Rule {
    const char* selector;
    std::vector<const char*> parts;
  };
  // Each part is searched for on its own, so the declarations of a rule may stand in any order and
  // others may be added without breaking the test.
  const Rule rules[] = {
      {"#fieldCard QPushButton#mapButton",
       {"background-color: transparent;", "border: none;", "color: #2196F3;", "font-size: 16px;", "padding: 2px;",
        "min-width: 0px;"}},
      {"#fieldCard QPushButton#mapButton:hover", {"background-color: rgba(33, 150, 243, 0.1);", "border-radius: 4px;"}},
      {"#fieldCard QPushButton#unmapButton",
       {"background-color: transparent;", "border: none;", "color: #CF6679;", "font-size: 14px;", "padding: 4px 8px;",
        "min-width: 0px;"}},
      {"#fieldCard QPushButton#unmapButton:hover", {"color: #B00020;"}},
  };
  for (const Rule& rule : rules) {
    const std::string declarations = rule_of(sheet, rule.selector);
    for (const char* part : rule.parts) {
      EXPECT_NE(declarations.find(part), std::string::npos) << rule.selector << ": " << part;
    }
  }
}

// `click()` works on a button that is not shown. The signal has to carry the card's marker, by
// which a receiver can tell which field was meant.
TEST(FieldCardStructure, MapButtonClickEmitsMarkerOnce) {
  FieldCard card(QStringLiteral("乙方"), 1, FieldType::OPTIONAL);
  CardSpies spies(card);
  card.map_button->click();
  ASSERT_EQ(spies.mapping.count(), 1);
  EXPECT_EQ(s(spies.mapping.at(0).at(0).toString()), "乙方");
  EXPECT_EQ(spies.total(), 1);
}

// The seven lines are name, type, count, an empty line, "---", the drag hint and a closing hint.
// Only the second and the last depend on the field type, and they are what the table varies.
TEST(FieldCardStructure, TooltipHasSevenLines) {
  struct Case {
    FieldType type;
    const char* type_text;
    const char* last;
  };
  for (const Case c : {Case{FieldType::REQUIRED, "必填字段", "🔗 可配置字段映射关系"},
                       Case{FieldType::OPTIONAL, "可选字段", "🔗 可配置字段映射关系"},
                       Case{FieldType::SYSTEM_AUTO, "自动填充字段", "⚡ 可选择自动填充函数"}}) {
    FieldCard card(QStringLiteral("项目名称"), 3, c.type);
    EXPECT_EQ(s(card.toolTip()), std::string("📋 字段名称: 项目名称\n🎯 字段类型: ") + c.type_text +
                                     "\n📊 出现次数: 3次\n\n---\n✋ 左键按住可拖动卡片\n" + c.last);
  }
}

// Leaving out the list and having no files look the same from outside: `marker_files` is empty in
// both cases, not an optional.
TEST(FieldCardStructure, FileListIsTheCallersOrEmpty) {
  FieldCard without(QStringLiteral("a"), 1, FieldType::REQUIRED);
  EXPECT_TRUE(without.marker_files.isEmpty());
  FieldCard with(QStringLiteral("a"), 1, FieldType::REQUIRED, QString(), QStringList{"x.docx", "y.docx"});
  EXPECT_EQ(with.marker_files, (QStringList{"x.docx", "y.docx"}));
}

// Changing the type replaces the input widgets but keeps the field data. The typed text is lost
// because it lives in the widget, while the function "time" survives because it is stored data.
// Widget pointers have to be read from the card again after such a call.
TEST(FieldCardStructure, SetFieldTypeRebuildsWidgetsAndKeepsData) {
  FieldCard card(QStringLiteral("日期"), 1, FieldType::REQUIRED, QStringLiteral("模板"));
  card.set_value(QStringLiteral("旧值"));
  card.set_auto_function(QStringLiteral("time"));
  CardSpies spies(card);
  card.set_field_type(FieldType::SYSTEM_AUTO);
  EXPECT_EQ(card.map_button, nullptr);
  ASSERT_NE(card.auto_combo, nullptr);
  EXPECT_TRUE(card.value_input->text().isEmpty());
  EXPECT_EQ(s(card.get_auto_function()), "time");
  EXPECT_EQ(label_texts(card, "hint"), (QStringList{"值:", "出自:", "自动化:"}));
  // Counted straight after the call, with no event processing in between, so the old input must
  // already be out of the object tree when `set_field_type` returns. A leftover would make this 2.
  EXPECT_EQ(card.findChildren<QLineEdit*>().size(), 1);
  EXPECT_TRUE(card.toolTip().contains(QStringLiteral("自动填充字段")));

  card.set_field_type(FieldType::OPTIONAL);
  EXPECT_EQ(card.auto_combo, nullptr);
  ASSERT_NE(card.map_button, nullptr);
  EXPECT_EQ(card.findChildren<QComboBox*>().size(), 0);
  // Two rebuilds, which create, fill and remove widgets, send out none of the seven signals, so a
  // listener does not mistake a change of type for an edit by the user.
  EXPECT_EQ(spies.total(), 0);
}

// ---- Values ----------------------------------------------------------------

TEST(FieldCardValues, TypingEmitsSetValueDoesNot) {
  FieldCard card(QStringLiteral("甲方"), 1, FieldType::REQUIRED);
  CardSpies spies(card);
  // A key press stands for the user's typing. `Key_A` without a modifier enters a lower-case "a".
  QTest::keyClick(card.value_input, Qt::Key_A);
  ASSERT_EQ(spies.value.count(), 1);
  EXPECT_EQ(s(spies.value.at(0).at(0).toString()), "甲方");
  EXPECT_EQ(s(spies.value.at(0).at(1).toString()), "a");

  card.set_value(QStringLiteral("设定"));
  // Still the one signal from the key press: a value set by code is not reported back, which keeps
  // a caller that sets values in answer to this signal from looping.
  EXPECT_EQ(spies.value.count(), 1);
  EXPECT_EQ(s(card.get_value()), "设定");

  // After `set_value` the cursor stands at the end of the new text, so the letter is appended and
  // the signal carries the whole text, not just the added letter.
  QTest::keyClick(card.value_input, Qt::Key_B);
  ASSERT_EQ(spies.value.count(), 2);
  EXPECT_EQ(s(spies.value.at(1).at(1).toString()), "设定b");

  // Return ends the editing and reports the marker together with the final text.
  QTest::keyClick(card.value_input, Qt::Key_Return);
  ASSERT_EQ(spies.finished.count(), 1);
  EXPECT_EQ(s(spies.finished.at(0).at(0).toString()), "甲方");
  EXPECT_EQ(s(spies.finished.at(0).at(1).toString()), "设定b");
}

TEST(FieldCardValues, ChoosingPlaceholderFillsOneIdeographicSpacePerCodePoint) {
  // Four characters, one of them outside the basic plane (two UTF-16 units).
  const QString marker = QStringLiteral("签\U00020000名处");
  // Makes sure that the marker really has more UTF-16 units than characters: 5 units for 4 code
  // points. A fill that used `size()` would then give 5 spaces and fail below.
  ASSERT_EQ(marker.size(), 5);
  FieldCard card(marker, 1, FieldType::SYSTEM_AUTO);
  CardSpies spies(card);
  // Changing the index from code makes the combo box emit its signal just as a choice by the user
  // does, so this runs the card's handling of a selection.
  card.auto_combo->setCurrentIndex(4);
  EXPECT_EQ(card.value_input->text(), kIdeographicSpace.repeated(4));
  EXPECT_TRUE(card.value_input->isReadOnly());
  ASSERT_EQ(spies.function.count(), 1);
  EXPECT_EQ(spies.function.at(0).at(0).toString(), marker);
  EXPECT_EQ(s(spies.function.at(0).at(1).toString()), "placeholder");
  // The fill changes the text of the input, yet it is announced through the function signal alone
  // and not as a value edit.
  EXPECT_EQ(spies.value.count(), 0);
  const Json data = card.get_field_data();
  EXPECT_EQ(data["value"], kIdeographicSpace.repeated(4).toStdString());
  // This entry is a flag, not a length: it is 1 although four spaces were filled in.
  EXPECT_EQ(data["placeholder_spaces"], 1);
  EXPECT_EQ(data["auto_function"], "placeholder");

  card.auto_combo->setCurrentIndex(0);
  EXPECT_FALSE(card.value_input->isReadOnly());
  // Going back to "none" unlocks the input but leaves the spaces in it; the text from before the
  // fill is not restored.
  EXPECT_EQ(card.value_input->text(), kIdeographicSpace.repeated(4));
  ASSERT_EQ(spies.function.count(), 2);
  EXPECT_EQ(s(spies.function.at(1).at(1).toString()), "none");
  EXPECT_EQ(spies.value.count(), 0);
}

TEST(FieldCardValues, SetAutoFunction) {
  // Sets a function from code and follows its four effects: the stored name, the selector, the
  // read-only state and the text. The total of zero signals at the end separates this path from a
  // choice made in the selector.
  struct Case {
    FieldType type;
    const char* func;
    const char* shown;  // selector text afterwards; "" without selector
    bool read_only;
    const char* text;  // input text afterwards (starts as "值")
  };
  // Two spaces for the two code points of the marker used below. The string has to outlive the
  // table, which keeps a pointer into it.
  const std::string spaces = kIdeographicSpace.repeated(2).toStdString();
  // With a selector, a function other than "none" locks the input. An unknown name is stored as
  // given and locks it too, while the selector falls back to its first entry, "无". Without a
  // selector the name is stored and nothing else changes: "placeholder" on an optional card leaves
  // the text "值" editable.
  const Case cases[] = {
      {FieldType::SYSTEM_AUTO, "time", "当前时间", true, "值"},
      {FieldType::SYSTEM_AUTO, "placeholder", "占位符", true, spaces.c_str()},
      {FieldType::SYSTEM_AUTO, "none", "无", false, "值"},
      {FieldType::SYSTEM_AUTO, "no_such_function", "无", true, "值"},
      {FieldType::REQUIRED, "time", "", false, "值"},
      {FieldType::OPTIONAL, "placeholder", "", false, "值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(field_type_value(c.type)) + " " + c.func);
    FieldCard card(QStringLiteral("时间"), 1, c.type);
    card.set_value(QStringLiteral("值"));
    CardSpies spies(card);
    card.set_auto_function(QString::fromUtf8(c.func));
    EXPECT_EQ(s(card.get_auto_function()), c.func);
    if (card.auto_combo) {
      EXPECT_EQ(s(card.auto_combo->currentText()), c.shown);
    }
    EXPECT_EQ(card.value_input->isReadOnly(), c.read_only);
    EXPECT_EQ(s(card.get_value()), c.text);
    EXPECT_EQ(spies.total(), 0);
  }
}

TEST(FieldCardValues, SetPlaceholderSpaces) {
  FieldCard card(QStringLiteral("空白"), 1, FieldType::SYSTEM_AUTO);
  CardSpies spies(card);
  // On a card without a function, zero leaves the function at "none".
  card.set_placeholder_spaces(0);
  EXPECT_EQ(s(card.get_auto_function()), "none");
  card.set_placeholder_spaces(2);
  EXPECT_EQ(s(card.get_auto_function()), "placeholder");
  // A count of 2 is read back as 1, because the getter reports whether the placeholder function is
  // set and not how many spaces were asked for.
  EXPECT_EQ(card.get_placeholder_spaces(), 1);
  EXPECT_EQ(s(card.auto_combo->currentText()), "占位符");
  EXPECT_EQ(card.value_input->text(), kIdeographicSpace.repeated(2));
  EXPECT_FALSE(card.value_input->isReadOnly());  // the read-only state is left alone
  EXPECT_EQ(spies.total(), 0);
}

// ---- Source line -----------------------------------------------------------

TEST(FieldCardSource, SourceLine) {
  // Twenty characters and the five of ".docx" sit exactly on the longest length shown whole. One
  // more character in front gives the shortest name that is cut.
  const QString n25 = QStringLiteral("一二三四五六七八九十一二三四五六七八九十.docx");  // 25 code points
  ASSERT_EQ(code_point_length(n25), 25);
  const QString n26 = QStringLiteral("〇") + n25;
  // 26 code points in 52 units show that the limit counts code points. Cutting by units could also
  // split a pair and leave half a character on the card.
  const QString wide = QStringLiteral("\U00020000").repeated(26);  // 26 code points, 52 UTF-16 units
  struct Case {
    const char* name;
    QStringList files;
    QString template_name;
    QString text;
    QString tooltip;
  };
  // Files take precedence over the template name. A single name longer than 25 code points is cut
  // to 22 plus "...", which makes 25 again. Several names are joined with ", " when the result
  // fits: three of 6 characters and two separators give 22. At 12 + 2 + 13 = 27 the line shows the
  // first name and the number of files instead, and that first name is not cut even at 26. The
  // tooltip holds the full names, one to a line.
  const Case cases[] = {
      {"nothing", {}, QString(), QString(), QString()},
      {"template name", {}, QStringLiteral("合同模板"), QStringLiteral("合同模板"), QStringLiteral("合同模板")},
      {"one file of 25", {n25}, QStringLiteral("模板"), n25, n25},
      {"one file of 26", {n26}, QString(), QStringLiteral("〇一二三四五六七八九十一二三四五六七八九十.") + "...", n26},
      {"wide characters", {wide}, QString(), QStringLiteral("\U00020000").repeated(22) + "...", wide},
      {"long template name", {}, n26, QStringLiteral("〇一二三四五六七八九十一二三四五六七八九十.") + "...", n26},
      {"short files", {"a.docx", "b.docx", "c.docx"}, QString(), "a.docx, b.docx, c.docx", "a.docx\nb.docx\nc.docx"},
      {"27 characters, two files",
       {"合同甲方信息表.docx", "合同乙方信息表一.docx"},
       QString(),
       QStringLiteral("合同甲方信息表.docx 等2个文件"),
       QStringLiteral("合同甲方信息表.docx\n合同乙方信息表一.docx")},
      {"three long files",
       {n26, "b.docx", "c.docx"},
       QString(),
       n26 + QStringLiteral(" 等3个文件"),
       n26 + "\nb.docx\nc.docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldCard card(QStringLiteral("甲"), 1, FieldType::REQUIRED, c.template_name, c.files);
    EXPECT_EQ(card.template_source_label->text(), c.text);
    EXPECT_EQ(card.template_source_label->toolTip(), c.tooltip);
  }
}

TEST(FieldCardSource, SetTemplateNameKeepsFilesUnlessGiven) {
  FieldCard card(QStringLiteral("甲"), 1, FieldType::REQUIRED, QStringLiteral("旧"), QStringList{"a.docx"});
  card.set_template_name(QStringLiteral("新模板"));
  EXPECT_EQ(s(card.get_template_name()), "新模板");
  EXPECT_EQ(card.field_data["template_name"], "新模板");
  // The template name has changed in the data, but the line still shows the file, because the list
  // was kept and files take precedence.
  EXPECT_EQ(s(card.template_source_label->text()), "a.docx");
  // An empty list is different from no list: it clears the files, and the line falls back to the
  // template name.
  card.set_template_name(QStringLiteral("新模板"), QStringList());
  EXPECT_EQ(s(card.template_source_label->text()), "新模板");
}

// ---- Mapping state ---------------------------------------------------------

TEST(FieldCardMapping, IndicatorShowsSourceTargetOrNeither) {
  FieldCard a(QStringLiteral("A"), 1, FieldType::REQUIRED);
  FieldCard b(QStringLiteral("B"), 1, FieldType::REQUIRED);
  // Has the same marker as `b` but the other kind of widgets, to show that the state depends on
  // the marker and also works on a card without a mapping button.
  FieldCard auto_b(QStringLiteral("B"), 1, FieldType::SYSTEM_AUTO);
  // Each key is the marker of a source field, and its "target" names the field that receives the
  // value. A card finds its role by looking for its own marker on either side.
  Json mappings = Json::parse(R"({"A": {"target": "B"}})");
  a.update_mapping_indicator(mappings);
  b.update_mapping_indicator(mappings);
  auto_b.update_mapping_indicator(mappings);

  EXPECT_EQ(s(a.mapping_indicator->text()), "→ B");
  EXPECT_EQ(s(a.mapping_indicator->toolTip()), "→ B");
  // A source keeps its mapping button, so its mapping can still be configured, and gets no button
  // for undoing it; that one appears on the target.
  EXPECT_FALSE(a.map_button->isHidden());
  EXPECT_TRUE(a.unmap_button->isHidden());
  EXPECT_EQ(a.get_mapped_from(), std::nullopt);

  EXPECT_EQ(s(b.mapping_indicator->text()), "← A");
  EXPECT_EQ(s(b.mapping_indicator->toolTip()), "← A");
  // On a target the two buttons change places: the one for undoing replaces the one for mapping.
  EXPECT_TRUE(b.map_button->isHidden());
  EXPECT_FALSE(b.unmap_button->isHidden());
  EXPECT_EQ(b.get_mapped_from(), std::optional<QString>(QStringLiteral("A")));

  EXPECT_EQ(s(auto_b.mapping_indicator->text()), "← A");
  EXPECT_FALSE(auto_b.unmap_button->isHidden());
  EXPECT_EQ(auto_b.field_data["mapped_from"], "A");

  mappings.erase("A");
  // The state is worked out from the whole map on each call, so removing an entry has to clear the
  // arrow, the tooltip, the stored source and the button that an earlier call had set.
  b.update_mapping_indicator(mappings);
  EXPECT_TRUE(b.mapping_indicator->text().isEmpty());
  EXPECT_TRUE(b.mapping_indicator->toolTip().isEmpty());
  EXPECT_TRUE(b.unmap_button->isHidden());
  EXPECT_FALSE(b.map_button->isHidden());
  EXPECT_TRUE(b.field_data["mapped_from"].is_null());
}

TEST(FieldCardMapping, FirstTargetingEntryWinsAndSourceBeatsTarget) {
  FieldCard b(QStringLiteral("B"), 1, FieldType::REQUIRED);
  // Both entries point at "B". The ordered map keeps the order of the text, so "X" is found first
  // and "Y" has no effect.
  b.update_mapping_indicator(Json::parse(R"({"X": {"target": "B"}, "Y": {"target": "B"}})"));
  EXPECT_EQ(s(b.mapping_indicator->text()), "← X");
  // Here "B" is the target of "X" and also the source for "C". Its own entry decides, so the arrow
  // points outwards.
  b.update_mapping_indicator(Json::parse(R"({"X": {"target": "B"}, "B": {"target": "C"}})"));
  EXPECT_EQ(s(b.mapping_indicator->text()), "→ C");
}

TEST(FieldCardMapping, EntriesWithoutATextTargetMapNothing) {
  FieldCard a(QStringLiteral("A"), 1, FieldType::REQUIRED);
  // Three malformed entries: one without a target, one with a number as target, and one that is
  // bare text instead of an object. Each is passed over without an exception, and the card counts
  // as unmapped.
  a.update_mapping_indicator(Json::parse(R"({"A": {}, "X": {"target": 5}, "Y": "A"})"));
  EXPECT_TRUE(a.mapping_indicator->text().isEmpty());
  EXPECT_TRUE(a.unmap_button->isHidden());
  // Even the container may have the wrong form: an array holding the marker is treated like an
  // empty map.
  a.update_mapping_indicator(Json::parse(R"(["A"])"));
  EXPECT_TRUE(a.mapping_indicator->text().isEmpty());
}

TEST(FieldCardMapping, UnmapAsksAndEmitsTheTargetsOwnMarker) {
  field_test::RecordingDialogs dialogs;
  FieldCard b(QStringLiteral("B"), 1, FieldType::REQUIRED);
  CardSpies spies(b);

  // `click()` also reaches a hidden button as long as it is enabled, so the handler itself has to
  // check that a source is recorded before it asks anything.
  b.unmap_button->click();  // no source recorded: nothing at all
  EXPECT_TRUE(dialogs.calls.empty());

  b.set_mapped_from(QStringLiteral("A"));
  EXPECT_FALSE(b.unmap_button->isHidden());
  b.unmap_button->click();  // answered No (the empty script)
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(s(dialogs.calls[0].kind), "question");
  EXPECT_EQ(s(dialogs.calls[0].title), "确认解除映射");
  EXPECT_EQ(s(dialogs.calls[0].text), "确定要解除与「A」字段的映射关系吗？");
  EXPECT_EQ(dialogs.questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
  // With No as the default, confirming the dialog without reading it leaves the mapping in place.
  EXPECT_EQ(dialogs.questions[0].default_button, QMessageBox::No);
  EXPECT_EQ(spies.unmap.count(), 0);

  dialogs.answers.push_back(QMessageBox::Yes);
  b.unmap_button->click();
  ASSERT_EQ(spies.unmap.count(), 1);
  // The question names the source "A", but the signal carries the card's own marker "B". A
  // receiver has to look the mapping up by its target.
  EXPECT_EQ(s(spies.unmap.at(0).at(0).toString()), "B");
  EXPECT_EQ(b.get_mapped_from(), std::optional<QString>(QStringLiteral("A")));  // the card changes nothing itself

  // An empty string stands for no source and hides the button again.
  b.set_mapped_from(QString());
  EXPECT_TRUE(b.unmap_button->isHidden());
}

// ---- Field data ------------------------------------------------------------

TEST(FieldCardData, NewCardEntry) {
  // What is handed out adds the current text as "value" and the derived "placeholder_spaces" to
  // the stored entries. The dump fixes their places in the order of keys too.
  FieldCard card(QStringLiteral("甲"), 1, FieldType::REQUIRED, QStringLiteral("模板甲"));
  EXPECT_EQ(card.get_field_data().dump(),
            R"({"value":"","template_name":"模板甲","auto_function":"none","auto_params":{},)"
            R"("placeholder_spaces":0,"mapped_from":null,"mapping_rule":null})");
}

TEST(FieldCardData, ApplyingEntries) {
  struct Case {
    const char* name;
    FieldType type;
    const char* entry;
    const char* function;  // auto_function afterwards
    const char* value;     // value afterwards (starts as "原值")
    const char* template_name;
  };
  // The marker "甲乙" has two code points, hence two spaces. Like the table above, this one keeps a
  // pointer into the string, which must therefore live as long as the table.
  const std::string two_spaces = kIdeographicSpace.repeated(2).toStdString();
  // "auto_function" decides when it is present; "use_placeholder" and "placeholder_spaces" are
  // consulted only without it, and either one being truthy selects the placeholder. A "note"
  // without "template_name" empties the name. Keys that are absent or of the wrong type leave the
  // card as it was. Only a card with a selector fills in the spaces: there they overwrite the "新值"
  // of the same entry, while required cards keep their text.
  const Case cases[] = {
      {"empty map changes nothing", FieldType::REQUIRED, "{}", "none", "原值", "模板"},
      {"placeholder with 0 spaces", FieldType::REQUIRED, R"({"auto_function": "placeholder", "placeholder_spaces": 0})",
       "placeholder", "原值", "模板"},
      {"legacy use_placeholder", FieldType::REQUIRED, R"({"use_placeholder": true})", "placeholder", "原值", "模板"},
      {"legacy spaces 2", FieldType::REQUIRED, R"({"placeholder_spaces": 2})", "placeholder", "原值", "模板"},
      {"legacy unset", FieldType::REQUIRED, R"({"use_placeholder": false, "placeholder_spaces": 0})", "none", "原值",
       "模板"},
      {"legacy text", FieldType::REQUIRED, R"({"use_placeholder": "yes"})", "placeholder", "原值", "模板"},
      {"function wins over legacy", FieldType::REQUIRED, R"({"auto_function": "none", "use_placeholder": true})",
       "none", "原值", "模板"},
      {"note empties the name", FieldType::REQUIRED, R"({"note": "x"})", "none", "原值", ""},
      {"name wins over note", FieldType::REQUIRED, R"({"template_name": "新", "note": "x"})", "none", "原值", "新"},
      {"value and unknown function", FieldType::REQUIRED, R"({"value": "新值", "auto_function": "whatever"})",
       "whatever", "新值", "模板"},
      {"wrong forms are skipped", FieldType::REQUIRED,
       R"({"value": 5, "template_name": [], "auto_function": null, "auto_params": "x", "mapped_from": 3})", "none",
       "原值", "模板"},
      {"placeholder on a mapped field replaces the value", FieldType::SYSTEM_AUTO,
       R"({"value": "新值", "auto_function": "placeholder"})", "placeholder", two_spaces.c_str(), "模板"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldCard card(QStringLiteral("甲乙"), 1, c.type, QStringLiteral("模板"));
    // Gives the card a value that differs from the empty default, so a row expecting "原值" shows
    // that the text was left alone and not cleared.
    card.set_value(QStringLiteral("原值"));
    CardSpies spies(card);
    card.set_field_data(Json::parse(c.entry));
    EXPECT_EQ(s(card.get_auto_function()), c.function);
    EXPECT_EQ(s(card.get_value()), c.value);
    EXPECT_EQ(s(card.get_template_name()), c.template_name);
    // The number follows from the function alone, whatever the entry said: "placeholder_spaces" of
    // 0 still reads back as 1 with the placeholder function, and 2 also becomes 1.
    EXPECT_EQ(card.get_placeholder_spaces(), std::string(c.function) == "placeholder" ? 1 : 0);
    EXPECT_EQ(spies.total(), 0);
  }
}

TEST(FieldCardData, ALegacyPlaceholderFlagCountsByTheStoresTruth) {
  // Entries as the store reads them from a library file, where an integer
  // beyond 64 bits is kept as its digits: such a flag is a non-zero number.
  const struct {
    const char* entry;
    const char* function;
  } cases[] = {
      {R"({"use_placeholder": 123456789012345678901234567890})", "placeholder"},
      {R"({"use_placeholder": -99999999999999999999})", "placeholder"},
      {R"({"use_placeholder": 0, "placeholder_spaces": 0})", "none"},
      {R"({"use_placeholder": "0"})", "placeholder"},
      {R"({"use_placeholder": null})", "none"},
  };
  // Truth follows the kind of value: numbers count unless they are zero, null does not count, and
  // text counts when it is not empty, so the text "0" selects the placeholder although the number
  // 0 does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::optional<Json> entry = store::parse_store_text(c.entry);
    // The parser reports failure through an empty optional, which must not be dereferenced below.
    ASSERT_TRUE(entry.has_value());
    FieldCard card(QStringLiteral("甲乙"), 1, FieldType::REQUIRED);
    card.set_field_data(*entry);
    EXPECT_EQ(s(card.get_auto_function()), c.function);
  }
}

TEST(FieldCardData, RoundTripOfMappingAndParams) {
  FieldCard card(QStringLiteral("乙"), 1, FieldType::REQUIRED);
  // The parameters and the rule are handed back with their structure intact, nested values
  // included. The source does more than that: recording it also reveals the button for undoing the
  // mapping.
  card.set_field_data(Json::parse(R"({"auto_params": {"k": [1, 2]}, "mapped_from": "甲", "mapping_rule": {"r": 1}})"));
  const Json data = card.get_field_data();
  EXPECT_EQ(data["auto_params"].dump(), R"({"k":[1,2]})");
  EXPECT_EQ(data["mapped_from"], "甲");
  EXPECT_EQ(data["mapping_rule"].dump(), R"({"r":1})");
  EXPECT_FALSE(card.unmap_button->isHidden());
  // Null is a value in its own right here: it clears the source, whereas leaving the key out would
  // keep it.
  card.set_field_data(Json::parse(R"({"mapped_from": null})"));
  EXPECT_TRUE(card.get_field_data()["mapped_from"].is_null());
  EXPECT_TRUE(card.unmap_button->isHidden());
}

// ---- Theme styles ----------------------------------------------------------

class FieldCardTheme : public ::testing::Test {
 protected:
  // The registered manager is a local of the test body and is already destroyed at this point.
  // Resetting the global pointer keeps later tests from reaching it.
  void TearDown() override { set_theme_manager(nullptr); }
};

// The zone's sheet styles its cards after the registry's theme; the cards and
// their parts carry no sheet of their own.
TEST_F(FieldCardTheme, FollowsTheRegistry) {
  {
    // No registry: dark styles, nothing connected.
    FieldZone zone(FieldType::SYSTEM_AUTO, QStringLiteral("映射字段"), QStringLiteral("autoGroup"));
    EXPECT_NE(rule_of(zone.styleSheet(), "#fieldCard").find("#37373D"), std::string::npos);
    EXPECT_EQ(rule_of(zone.styleSheet(), "#fieldCard QLabel#cardTitle"),
              "font-weight: bold; font-size: 14px; color: #FFFFFF;");
  }

  // Declared before the zone and the card, so that it outlives both. It is registered before they
  // are built because a zone that finds no registry connects to nothing and would miss the later
  // changes.
  ThemeManager tm(qApp);
  set_theme_manager(&tm);
  FieldZone zone(FieldType::SYSTEM_AUTO, QStringLiteral("映射字段"), QStringLiteral("autoGroup"));
  FieldCard card(QStringLiteral("甲"), 1, FieldType::SYSTEM_AUTO, QStringLiteral("模板"), std::nullopt,
                 zone.content_widget);
  // Fetches the sheet anew on each call, since a change of theme replaces it. The light variant
  // gives the title no colour of its own, and it sets nothing for the captions, where an absent
  // rule and an empty one both read as "".
  const auto check = [&](bool dark) {
    const QString sheet = zone.styleSheet();
    const std::string frame = rule_of(sheet, "#fieldCard");
    EXPECT_NE(frame.find(dark ? "background-color: #37373D;" : "background-color: #FAFAFA;"), std::string::npos);
    EXPECT_NE(frame.find(dark ? "border: 1px solid #424242;" : "border: 1px solid #ECEFF1;"), std::string::npos);
    EXPECT_NE(frame.find("border-radius: 8px;"), std::string::npos);
    EXPECT_EQ(rule_of(sheet, "#fieldCard QLabel#cardTitle"),
              dark ? "font-weight: bold; font-size: 14px; color: #FFFFFF;" : "font-weight: bold; font-size: 14px;");
    EXPECT_EQ(rule_of(sheet, "#fieldCard QLabel#templateSource"),
              dark ? "color: #78909C; font-size: 10px;" : "color: #B0BEC5; font-size: 10px;");
    EXPECT_EQ(rule_of(sheet, "#fieldCard QLabel#mappingIndicator"), "color: #2196F3; font-size: 12px;");
    EXPECT_EQ(rule_of(sheet, "#fieldCard QLabel#hint"), dark ? "color: #90A4AE;" : "");
    EXPECT_TRUE(card.styleSheet().isEmpty());
    // A sheet set on a part would take precedence over that of the zone, and the part would then
    // stop following the theme.
    for (QWidget* part : card.findChildren<QWidget*>()) EXPECT_TRUE(part->styleSheet().isEmpty());
  };
  check(true);
  ASSERT_TRUE(tm.set_current_theme(QStringLiteral("light")));
  emit tm.theme_changed(QStringLiteral("dark"));  // the argument is not consulted
  check(false);
  ASSERT_TRUE(tm.set_current_theme(QStringLiteral("dark")));
  emit tm.theme_changed(QStringLiteral("dark"));
  check(true);

  // A registered theme other than "dark" gets the light styles, so the choice is between dark and
  // everything else and needs no entry for each theme.
  ASSERT_TRUE(tm.register_theme(QStringLiteral("sepia"), QStringLiteral("Sepia"), QStringLiteral("x.qss")));
  ASSERT_TRUE(tm.set_current_theme(QStringLiteral("sepia")));
  emit tm.theme_changed(QStringLiteral("sepia"));
  check(false);
}

TEST_F(FieldCardTheme, HeightStaysWhateverTheContent) {
  // A marker of 70 characters and a file name of 125 put pressure on the title, which is limited
  // in width, and on the source line, which wraps and could otherwise push the card taller.
  FieldCard card(QStringLiteral("很长的标记名称").repeated(10), 1, FieldType::SYSTEM_AUTO, QString(),
                 QStringList{QStringLiteral("很长的文件名").repeated(20) + ".docx"});
  field_test::show_at(card, QSize(300, 400));
  EXPECT_EQ(card.height(), 140);
  EXPECT_LE(label_named(card, "cardTitle")->width(), 150);
}

// What a label of `card` shows when its text does not fit: drawn like a
// plain label of the same name and look that holds the text cut by the
// label's own font at a character boundary, followed by "…".
struct Shown {
  // Kept beside the result of the comparison so that the caller can examine where the cut fell,
  // which cannot be read from the pixels.
  QString text;  // the text the reference label holds
  bool same_pixels = false;
};

// Compares pictures because the label's `text()` stays whole and does not tell what is drawn. The
// reference label gets the same name, sheet, size and position, and holds the text as Qt's own
// elision would cut it; equal pixels then mean that the card's label cuts at the same place.
Shown shown_by(FieldCard& card, QLabel* label) {
  const QString expected =
      label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->contentsRect().width());
  // Being a child of the card, it takes on the same inherited font and style. It is a local, so it
  // leaves the card again on return and cannot turn up in later searches by name.
  QLabel reference(&card);
  reference.setObjectName(label->objectName());
  reference.setStyleSheet(label->styleSheet());
  reference.setTextFormat(Qt::PlainText);
  reference.setText(expected);
  reference.setGeometry(label->geometry());
  reference.show();
  // Applies the style before the picture is taken; without it the first grab could still use
  // unstyled metrics.
  reference.ensurePolished();
  QApplication::processEvents();
  return {expected, label->grab().toImage() == reference.grab().toImage()};
}

TEST(FieldCardLook, LongTitlesAndIndicatorsAreCutAtACharacterWithAnEllipsis) {
  struct Case {
    const char* marker;
    bool cut;
  };
  // The first marker fits and the others do not. The last two test the place of the cut with
  // characters made of two UTF-16 units and with letters that carry a separate accent.
  const Case cases[] = {
      {"甲方", false},
      {"甲方公司法定代表人姓名及身份证号码", true},
      {"Contract signing representative name and title", true},
      {"\U00020000\U00020001\U00020002\U00020003\U00020004\U00020005\U00020006\U00020007\U00020008"
       "\U00020009\U0002000A\U0002000B\U0002000C\U00020000\U00020001\U00020002\U00020003\U00020004"
       "\U00020005\U00020006\U00020007\U00020008\U00020009\U0002000A\U0002000B\U0002000C",
       true},  // beyond U+FFFF: two UTF-16 units each
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
       "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
       true},  // combining accents stay with their letter
  };
  for (const Case& c : cases) {
    const QString marker = QString::fromUtf8(c.marker);
    SCOPED_TRACE(c.marker);
    FieldCard card(marker, 1, FieldType::REQUIRED);
    FieldMappings mappings = FieldMappings::object();
    // Maps the field to itself, so the card counts as a source and its indicator shows the arrow
    // followed by the same long marker. Both labels are then tested with one text. The nested
    // braces produce the object {"target": marker}.
    mappings[marker.toStdString()] = Json{{"target", c.marker}};
    card.update_mapping_indicator(mappings);
    field_test::show_at(card, QSize(480, 140));
    QLabel* title = label_named(card, "cardTitle");
    const QString indicator_text = QStringLiteral("→ ") + marker;

    // The texts and tooltips stay whole, and the widths as they were.
    EXPECT_EQ(title->text(), marker);
    EXPECT_EQ(title->toolTip(), marker);
    EXPECT_EQ(card.mapping_indicator->text(), indicator_text);
    EXPECT_EQ(card.mapping_indicator->toolTip(), indicator_text);
    EXPECT_LE(title->width(), 150);
    EXPECT_LE(card.mapping_indicator->width(), 100);

    for (QLabel* label : {title, card.mapping_indicator}) {
      SCOPED_TRACE(s(label->objectName()));
      const Shown shown = shown_by(card, label);
      EXPECT_TRUE(shown.same_pixels);
      // The table predicts the cut for the title only. The indicator is narrower, 100 against 150,
      // and has the arrow in front, so whether it is cut is read from the reference.
      if (label == title) {
        EXPECT_EQ(shown.text != marker, c.cut);
      }
      if (shown.text != label->text()) {
        ASSERT_TRUE(shown.text.endsWith(QChar(0x2026)));
        // The ellipsis is a single UTF-16 unit, so dropping one unit leaves exactly the part of
        // the text that was kept. The unit at that position in the full text is the first one left
        // out.
        const QString kept = shown.text.chopped(1);
        EXPECT_TRUE(label->text().startsWith(kept));
        // Cut between characters: never inside a UTF-16 pair, never before a
        // combining mark.
        const QChar next = label->text().at(kept.size());
        // A low surrogate here would mean that its high half was kept, and a combining mark that
        // its letter was kept without the accent.
        EXPECT_FALSE(next.isLowSurrogate());
        EXPECT_NE(next.category(), QChar::Mark_NonSpacing);
      }
    }
  }
}

// ---- Drag ------------------------------------------------------------------

TEST(FieldCardDrag, ThresholdOfTenPixels) {
  struct Case {
    QPoint move;
    Qt::MouseButtons held;
    bool drags;
  };
  // The distance is the sum of both axes: (5, 4) gives 9 and does not drag, while (6, 4) gives 10
  // and does, though neither axis reaches 10 by itself. The sign does not matter, and ten is
  // already enough. The right button starts nothing, however far it moves.
  const Case cases[] = {
      {{5, 4}, Qt::LeftButton, false}, {{6, 4}, Qt::LeftButton, true},   {{-10, 0}, Qt::LeftButton, true},
      {{0, 9}, Qt::LeftButton, false}, {{0, -10}, Qt::LeftButton, true}, {{30, 30}, Qt::RightButton, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.move.x()) + "," + std::to_string(c.move.y()));
    // Set up before the mouse events, so that a drag started by them is recorded in `seen` instead
    // of being left to a real pointer.
    field_test::DragScript script;
    FieldCard card(QStringLiteral("甲方"), 1, FieldType::REQUIRED);
    card.resize(300, 140);
    const QPoint press(50, 50);
    const Qt::MouseButton pressed = c.held == Qt::RightButton ? Qt::RightButton : Qt::LeftButton;
    field_test::press_and_move(&card, press, press + c.move, c.held, pressed);
    EXPECT_EQ(script.seen.size(), c.drags ? 1u : 0u);
  }
}

TEST(FieldCardDrag, DragCarriesOnlyTheMarkerAndOffersMove) {
  field_test::DragScript script;
  FieldCard card(QStringLiteral("合同编号"), 1, FieldType::SYSTEM_AUTO);
  card.resize(300, 140);
  QSignalSpy started(&card, &FieldCard::drag_started);
  int started_before_run = -1;
  QPixmap pixmap;
  QPoint hot_spot;
  // Runs while the drag is under way. The signal count taken here shows whether the card announced
  // the drag before running it, which a count taken afterwards could not tell.
  script.on_drag = [&](QDrag& drag) {
    started_before_run = static_cast<int>(started.count());
    pixmap = drag.pixmap();
    hot_spot = drag.hotSpot();
    // From the mime data of a running drag the card itself can be recovered. A drop target can
    // thus tell a card from other text, although the data offers nothing but plain text.
    EXPECT_EQ(FieldCard::card_drag_of(drag.mimeData()), &card);
  };
  field_test::press_and_move(&card, QPoint(40, 30), QPoint(52, 30));
  ASSERT_EQ(script.seen.size(), 1u);
  EXPECT_EQ(s(script.seen[0].text), "合同编号");
  EXPECT_EQ(script.seen[0].formats, QStringList{QStringLiteral("text/plain")});
  EXPECT_EQ(script.seen[0].supported, Qt::DropActions(Qt::MoveAction));
  EXPECT_EQ(started_before_run, 1);
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(qvariant_cast<FieldCard*>(started.at(0).at(0)), &card);
  // The pixmap is measured in device pixels and the card in logical ones, so the ratio has to be
  // included for the test to hold on scaled screens.
  EXPECT_EQ(pixmap.size(), card.size() * pixmap.devicePixelRatio());
  // This is the point of the move that started the drag, not the press at (40, 30), so the picture
  // lies under the pointer where it is at that moment.
  EXPECT_EQ(hot_spot, QPoint(52, 30));
  EXPECT_EQ(FieldCard::card_drag_of(nullptr), nullptr);
  field_test::flush_deletions();
}

TEST(FieldCardDrag, PressesOnChildWidgetsNeverStartADrag) {
  field_test::DragScript script;
  FieldCard required(QStringLiteral("甲"), 1, FieldType::REQUIRED);
  FieldCard automatic(QStringLiteral("乙"), 1, FieldType::SYSTEM_AUTO);
  required.set_mapped_from(QStringLiteral("丙"));  // shows the unmap button
  // Moves of 38 and 28 pixels are far beyond the threshold, so a drag that fails to start is due
  // to the child keeping the press and not to the distance.
  for (QWidget* w : std::vector<QWidget*>{required.map_button, required.unmap_button, required.value_input,
                                          automatic.value_input, automatic.auto_combo}) {
    field_test::press_and_move(w, QPoint(2, 2), QPoint(40, 30));
  }
  // A press can open the list of the selector, and an open popup would take the mouse events meant
  // for the label below.
  automatic.auto_combo->hidePopup();
  EXPECT_TRUE(script.seen.empty());
  // A press on a label reaches the card.
  field_test::press_and_move(label_named(required, "cardTitle"), QPoint(2, 2), QPoint(40, 30));
  // Exactly one drag, from the label. Labels let the press through to the card, so most of its
  // surface can still be used to pick it up.
  EXPECT_EQ(script.seen.size(), 1u);
}

// ---- Plain text and drops into the input -----------------------------------

TEST(FieldCardPlainText, MarkupInNamesIsShownAsText) {
  const QString marker = QStringLiteral("<b>金额</b>");
  FieldCard card(marker, 1, FieldType::REQUIRED, QString(), QStringList{QStringLiteral("<i>x</i>.docx")});
  QLabel* title = label_named(card, "cardTitle");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.template_source_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.mapping_indicator->textFormat(), Qt::PlainText);

  // Renders a tooltip by the rule Qt applies: text that looks like markup is laid out as HTML, and
  // anything else is shown as it is. Comparing the rendered text lets the card escape such names
  // and still requires the reader to see them literally.
  const auto shown = [](const QString& tooltip) {
    if (!Qt::mightBeRichText(tooltip)) return tooltip;
    QTextDocument doc;
    doc.setHtml(tooltip);
    return doc.toPlainText();
  };
  EXPECT_EQ(shown(title->toolTip()), marker);
  EXPECT_EQ(shown(card.template_source_label->toolTip()), QStringLiteral("<i>x</i>.docx"));
  EXPECT_EQ(shown(card.toolTip()), QStringLiteral("📋 字段名称: <b>金额</b>\n🎯 字段类型: 必填字段\n📊 出现次数: 1次\n\n"
                                                  "---\n✋ 左键按住可拖动卡片\n🔗 可配置字段映射关系"));
  // Both the marker and the target contain tags. The label takes the raw text because its format
  // is plain, while the tooltip has no such setting and goes through the rendering above.
  card.update_mapping_indicator(Json::parse(R"({"<b>金额</b>": {"target": "<u>t</u>"}})"));
  EXPECT_EQ(s(card.mapping_indicator->text()), "→ <u>t</u>");
  EXPECT_EQ(shown(card.mapping_indicator->toolTip()), QStringLiteral("→ <u>t</u>"));
}

TEST(FieldCardPlainText, InputTakesOutsideTextButNotACardsDrag) {
  FieldCard target(QStringLiteral("乙方"), 1, FieldType::REQUIRED);
  FieldCard dragged(QStringLiteral("甲方"), 1, FieldType::REQUIRED);
  field_test::show_at(target, QSize(300, 140));
  dragged.resize(300, 140);
  const QPoint in_input = target.value_input->rect().center();

  field_test::DragScript script;
  field_test::DropResult during_drag;
  // The drop is tried inside the callback because the refusal concerns a card's drag in progress,
  // with the mime data of that very drag.
  script.on_drag = [&](QDrag& drag) {
    during_drag = field_test::enter_and_drop(target.value_input, in_input, drag.mimeData(), Qt::MoveAction);
  };
  field_test::press_and_move(&dragged, QPoint(20, 20), QPoint(40, 20));
  ASSERT_EQ(script.seen.size(), 1u);
  EXPECT_FALSE(during_drag.entered);  // nothing under the input takes it here
  EXPECT_TRUE(target.value_input->text().isEmpty());

  // This is plain text, the same format a card's drag carries. Since it is accepted, the refusal
  // above must depend on where the drag comes from and not on its format.
  QMimeData outside;
  outside.setText(QStringLiteral("外部文字"));
  const auto r = field_test::enter_and_drop(target.value_input, in_input, &outside, Qt::CopyAction);
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(s(target.value_input->text()), "外部文字");
  field_test::flush_deletions();
}

}  // namespace
}  // namespace quernly
