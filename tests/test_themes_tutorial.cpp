// The tutorial dialog: window settings, the page's items in order with their
// texts and settings, the button row, and how the dialog ends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

#include "views/tutorial_dialog.h"

namespace quernly {
namespace {

// Gives UTF-8, the form in which the expected texts below are written.
std::string s(const QString& q) { return q.toStdString(); }

// Relies on the scroll area being the first item of the dialog's layout, which must not be empty.
// Returns null when there is no layout or the first item is another kind of widget.
QScrollArea* scroll_of(TutorialDialog& d) {
  auto* outer = d.layout();
  return outer ? qobject_cast<QScrollArea*>(outer->itemAt(0)->widget()) : nullptr;
}

// Insists on exactly one button in the whole dialog: with none or several it returns null, so
// adding a second button makes the tests that use this helper fail.
QPushButton* close_button_of(TutorialDialog& d) {
  const auto buttons = d.findChildren<QPushButton*>();
  return buttons.size() == 1 ? buttons.first() : nullptr;
}

TEST(Tutorial, WindowSettings) {
  TutorialDialog d;
  EXPECT_EQ(s(d.windowTitle()), "使用教程");
  EXPECT_EQ(d.minimumSize(), QSize(520, 420));
  // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the dialog can be enlarged freely.
  EXPECT_EQ(d.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.parent(), nullptr);

  QWidget owner;
  // Declared after its owner and so destroyed before it; the other way round the owner would
  // delete a child that lives on the stack.
  TutorialDialog child(&owner);
  EXPECT_EQ(child.parentWidget(), &owner);
}

TEST(Tutorial, PageItemsInOrder) {
  enum Kind { Label, Spacing, Separator, Stretch };
  // The defaults let a row stop at the last member its kind needs: a separator gives its kind
  // alone, while a spacing fills the members before it with empty values to reach the last one.
  struct Item {
    Kind kind;
    const char* name = "";  // object name of a label
    const char* text = "";  // label text
    bool wrap = false;
    const char* style = "";
    int spacing = 0;
  };
  const char* steps = "line-height: 1.6;";
  // A row's index is the item's index in the page layout, so inserting or moving an item in the
  // dialog needs the same change here. Spacings count as items of their own and come on top of the
  // layout's general spacing of 12.
  const Item expected[] = {
      {Label, "title", "📖 使用教程", false},
      {Spacing, "", "", false, "", 5},
      {Label, "hint", "这个工具可以帮您一键批量处理多个 Word 文档，\n非常适合合同、保函等需要重复填写相同信息的场景。",
       true},
      {Separator},
      {Spacing, "", "", false, "", 5},
      {Label, "subtitle", "🎯 软件特色", false},
      {Label, "hint",
       "✨ 图形界面 (GUI)\n   简洁直观的操作界面，快速上手\n\n\u2328\uFE0F 命令行接口 (CLI)\n"
       "   支持 AI Agent 自动化调用，使用 --help 查看帮助\n\n📚 SKILL 技能文件\n"
       "   完整的自动化工作流指南，位于 skills/ 目录下",
       true, "line-height: 1.8;"},
      {Spacing, "", "", false, "", 8},
      {Separator},
      {Spacing, "", "", false, "", 5},
      {Label, "subtitle", "🔧 操作步骤", false},
      {Label, "hint", "1. 在 Word 模板中添加标记：{字段名}\n   例如：{项目名称}、{合同金额}、{负责人}", true, steps},
      {Spacing, "", "", false, "", 6},
      {Label, "hint", "2. 选择存放模板的文件夹，点击\u300C扫描字段\u300D", true, steps},
      {Spacing, "", "", false, "", 6},
      {Label, "hint", "3. 填写每个字段的值，还可设置自动函数或字段映射", true, steps},
      {Spacing, "", "", false, "", 6},
      {Label, "hint", "4. 设置好输出目录，点击\u300C批量生成\u300D，搞定！", true, steps},
      {Spacing, "", "", false, "", 8},
      {Label, "hint", "💡 提示：仅支持 .docx 格式文件，\n.doc 格式请先另存为 .docx 后使用", true,
       "line-height: 1.6; padding: 10px; background-color: rgba(33, 150, 243, 0.1); border-radius: 6px;"},
      {Stretch},
  };

  TutorialDialog d;
  QScrollArea* scroll = scroll_of(d);
  ASSERT_NE(scroll, nullptr);
  QWidget* page = scroll->widget();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->objectName().isEmpty());
  auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->spacing(), 12);
  EXPECT_EQ(layout->contentsMargins(), QMargins(25, 25, 25, 25));
  // Must stop the test on a mismatch, because the loop below uses the layout's count to index the
  // table; with more than its 21 rows it would read past the end.
  ASSERT_EQ(layout->count(), static_cast<int>(std::size(expected)));

  for (int i = 0; i < layout->count(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const Item& e = expected[i];
    QLayoutItem* item = layout->itemAt(i);
    switch (e.kind) {
      case Label: {
        auto* label = qobject_cast<QLabel*>(item->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(s(label->objectName()), e.name);
        EXPECT_EQ(s(label->text()), e.text);
        EXPECT_EQ(label->wordWrap(), e.wrap);
        EXPECT_EQ(s(label->styleSheet()), e.style);
        // Only the first item, the title, is centred; the other labels keep QLabel's default
        // alignment. The explicit conversion gives both branches of the conditional a common type.
        const Qt::Alignment align = i == 0 ? Qt::AlignCenter : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
        EXPECT_EQ(label->alignment(), align);
        break;
      }
      case Separator: {
        auto* frame = qobject_cast<QFrame*>(item->widget());
        ASSERT_NE(frame, nullptr);
        // QLabel derives from QFrame, so the cast above would accept a label too; this check
        // excludes it.
        EXPECT_EQ(qobject_cast<QLabel*>(frame), nullptr);
        EXPECT_EQ(frame->frameShape(), QFrame::HLine);
        EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(frame->objectName().isEmpty());
        break;
      }
      case Spacing: {
        QSpacerItem* spacer = item->spacerItem();
        ASSERT_NE(spacer, nullptr);
        EXPECT_EQ(spacer->sizeHint().height(), e.spacing);
        // Spacings and the stretch are both spacer items; the vertical policy tells them apart,
        // Fixed here and Expanding for the stretch.
        EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        break;
      }
      case Stretch: {
        QSpacerItem* spacer = item->spacerItem();
        ASSERT_NE(spacer, nullptr);
        EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(layout->stretch(i), 0);  // addStretch() with no argument
        break;
      }
    }
  }
}

TEST(Tutorial, ScrollAreaAndButtonRow) {
  TutorialDialog d;
  auto* outer = qobject_cast<QVBoxLayout*>(d.layout());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->spacing(), 0);
  EXPECT_EQ(outer->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(outer->count(), 2);
  // Neither item has a stretch factor, so the height is shared by size policy: the scroll area
  // expands and the button row keeps its natural height.
  EXPECT_EQ(outer->stretch(0), 0);
  EXPECT_EQ(outer->stretch(1), 0);

  QScrollArea* scroll = scroll_of(d);
  ASSERT_NE(scroll, nullptr);
  // The page follows the width of the viewport, so its labels wrap to fit; with the horizontal bar
  // switched off, anything wider would be out of reach.
  EXPECT_TRUE(scroll->widgetResizable());
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);

  auto* row = qobject_cast<QHBoxLayout*>(outer->itemAt(1)->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(25, 15, 25, 20));
  // With no stretch or second widget beside it, the button fills the row between the margins.
  ASSERT_EQ(row->count(), 1);
  QPushButton* button = close_button_of(d);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(row->itemAt(0)->widget(), button);
  EXPECT_EQ(s(button->text()), "关闭");
  EXPECT_EQ(s(button->objectName()), "btnSuccess");
}

TEST(Tutorial, GeometryAtAnySize) {
  TutorialDialog d;
  d.resize(640, 480);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QScrollArea* scroll = scroll_of(d);
  QPushButton* button = close_button_of(d);
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(button, nullptr);

  // The order matters: the checks after the loop need the dialog at its last size, 900 x 2000,
  // which is taller than the page.
  for (const QSize size : {QSize(640, 480), QSize(520, 420), QSize(900, 2000)}) {
    SCOPED_TRACE(size.width());
    d.resize(size);
    QApplication::processEvents();
    // Applies any layout work still pending, so the geometries read below belong to the new size.
    d.layout()->activate();
    // Scroll area flush with the top, left and right edges; the button row
    // right below it; the button spans its row 25 pixels in from each side.
    EXPECT_EQ(scroll->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(scroll->width(), d.width());
    EXPECT_EQ(button->geometry().left(), 25);
    EXPECT_EQ(button->width(), d.width() - 50);
    // bottom() is the last pixel row of the scroll area, so 1 leads to the row after it and 15 is
    // the button row's top margin.
    EXPECT_EQ(button->geometry().top(), scroll->geometry().bottom() + 1 + 15);
    // The dialog's last pixel row is its height less 1, and 20 is the bottom margin: at a height
    // of 480 the button ends at 459.
    EXPECT_EQ(button->geometry().bottom(), d.height() - 1 - 20);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  }

  // Taller than the page: no vertical bar and the blocks stay at the top, the
  // free space gathering below the format hint.
  QApplication::processEvents();
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  const auto labels = scroll->widget()->findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  // Takes the label created last; the check of its first character confirms that it is the hint
  // meant here.
  const QLabel* tip = labels.last();
  EXPECT_TRUE(tip->text().startsWith("💡"));
  // At least 200 pixels of the page must be free below the hint, which shows that the stretch
  // takes the spare height and the blocks are not spread out.
  EXPECT_LT(tip->geometry().bottom(), scroll->widget()->height() - 200);

  // At the minimum size the page is taller than the viewport and scrolls.
  d.resize(520, 420);
  QApplication::processEvents();
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST(Tutorial, CloseButtonAcceptsAndEscapeRejects) {
  {
    TutorialDialog d;
    // exec() blocks in an event loop of its own, so the click has to be queued beforehand; the
    // zero timer fires once that loop runs.
    QTimer::singleShot(0, &d, [&] { close_button_of(d)->click(); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
  }
  {
    TutorialDialog d;
    QTimer::singleShot(0, &d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
  }
}

TEST(Tutorial, EachOpeningStartsAtTheTop) {
  // The first round ends scrolled to the bottom, so a position remembered from one dialog to the
  // next would show up in the second round.
  for (int i = 0; i < 2; ++i) {
    TutorialDialog d;
    // At this size the page overflows the viewport, so the bar has a range and the move to its
    // maximum really scrolls.
    d.resize(520, 420);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(scroll_of(d)->verticalScrollBar()->value(), 0);
    scroll_of(d)->verticalScrollBar()->setValue(scroll_of(d)->verticalScrollBar()->maximum());
  }
}

}  // namespace
}  // namespace quernly
