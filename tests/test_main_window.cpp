// The main window: its widget tree and texts, the menus and window buttons,
// the size and position rules, the drag by the menu bar, the Edit and Help
// actions, the preferences, the exit confirmation and the window geometry.

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>
#include <QVariant>

#include <sys/stat.h>

#include "test_main_window_support.h"
#include "views/tutorial_dialog.h"

namespace quernly::main_window_test {
namespace {

// Delivers the event synchronously with sendEvent, so the handlers have run by the time this
// returns and a test can check the window on its next line. `pos` is in the coordinates of `w` and
// `global` in screen coordinates; neither is derived from the other. `button` is the one that
// caused the event, NoButton for a move, and `held` lists those still down after it.
void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(pos), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The labels of a layout's items, in order.
std::vector<std::string> menu_entries(QMenu* menu) {
  std::vector<std::string> out;
  // Separators become "---" so that a comparison of the list also pins where they stand.
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "---" : s(a->text()));
  return out;
}

// Matches the raw action text exactly; nullptr when no title fits.
QMenu* menu_titled(MainWindow& w, const QString& title) {
  for (QAction* a : w.menuBar()->actions()) {
    if (a->text() == title) return a->menu();
  }
  return nullptr;
}

// Takes the first exact match and returns nullptr when the menu or the entry is not found. The
// tests call trigger() on the result unchecked, so the texts they pass must equal the menu's own.
QAction* action_of(MainWindow& w, const QString& menu, const QString& entry) {
  QMenu* m = menu_titled(w, menu);
  if (!m) return nullptr;
  for (QAction* a : m->actions()) {
    if (a->text() == entry) return a;
  }
  return nullptr;
}

// The buttons of the menu bar's right corner, left to right.
std::vector<QPushButton*> corner_buttons(MainWindow& w) {
  std::vector<QPushButton*> out;
  QWidget* corner = w.menuBar()->cornerWidget(Qt::TopRightCorner);
  if (!corner || !corner->layout()) return out;
  for (int i = 0; i < corner->layout()->count(); ++i) {
    // Spacers and nested layouts have no widget, and the cast turns that null, like any widget
    // that is no QPushButton, into nullptr, so they are skipped.
    if (auto* b = qobject_cast<QPushButton*>(corner->layout()->itemAt(i)->widget())) out.push_back(b);
  }
  return out;
}

// --- Layout numbers -----------------------------------------------------------------

// The layout of the central widget: the folder row, the separator, the panes.
QBoxLayout* rows_of(MainWindow& w) {
  // A missing central widget yields nullptr, which box_at, spacing, margins and stretch pass on. A
  // broken tree then ends as an invalid QVariant in the layout table instead of a crash.
  return w.centralWidget() ? qobject_cast<QBoxLayout*>(w.centralWidget()->layout()) : nullptr;
}

// The box layout at `index` of `layout`; nullptr when there is none.
QBoxLayout* box_at(QBoxLayout* layout, int index) {
  // Just the upper end is checked, so `index` must not be negative. An item that holds a widget
  // has no layout and comes out as nullptr as well.
  if (!layout || index >= layout->count()) return nullptr;
  return qobject_cast<QBoxLayout*>(layout->itemAt(index)->layout());
}

// The top row: the template folder group, the output folder group, the
// generate button.
QBoxLayout* folder_row(MainWindow& w) { return box_at(rows_of(w), 0); }

// The layout of the three window buttons in the menu bar's right corner.
QLayout* window_buttons(MainWindow& w) {
  QWidget* corner = w.menuBar()->cornerWidget(Qt::TopRightCorner);
  return corner ? corner->layout() : nullptr;
}

// One number of a layout; nothing when the layout is missing.
QVariant spacing(QLayout* layout) { return layout ? QVariant(layout->spacing()) : QVariant(); }
// QVariant has no constructor for QMargins, hence fromValue here and in the expected values of the
// table.
QVariant margins(QLayout* layout) { return layout ? QVariant::fromValue(layout->contentsMargins()) : QVariant(); }
// Stretch factors by index belong to QBoxLayout, not to QLayout, which is why the row helpers
// return the narrower type.
QVariant stretch(QBoxLayout* layout, int index) { return layout ? QVariant(layout->stretch(index)) : QVariant(); }

QString shown(const QVariant& value) {
  QString text;
  // QDebug can print a QVariant whatever it holds, so one helper makes ints, margins and size
  // lists readable in a failure message.
  QDebug(&text).nospace().noquote() << value;
  return text;
}

// The window's layout numbers, in one table: spacings, margins, stretch
// factors and fixed sizes, each read from the layout or widget that holds it.
const struct LayoutNumber {
  const char* what;
  // A plain function pointer: the lambdas capture nothing and read everything through `w`, so the
  // table can be built before any window exists.
  QVariant (*actual)(MainWindow& w);
  // Must hold the same type that `actual` yields, such as int for a spacing or QMargins for
  // margins, because the two variants are compared directly.
  QVariant expected;
} kLayoutNumbers[] = {
    {"spacing between the rows", [](MainWindow& w) { return spacing(rows_of(w)); }, 8},
    {"margins around the rows", [](MainWindow& w) { return margins(rows_of(w)); },
     QVariant::fromValue(QMargins(8, 8, 8, 8))},
    {"stretch of the panes", [](MainWindow& w) { return stretch(rows_of(w), 2); }, 1},
    {"stretch of the template folder group", [](MainWindow& w) { return stretch(folder_row(w), 0); }, 2},
    {"stretch of the output folder group", [](MainWindow& w) { return stretch(folder_row(w), 1); }, 2},
    {"stretch of the generate button", [](MainWindow& w) { return stretch(folder_row(w), 2); }, 0},
    {"stretch of the template folder field", [](MainWindow& w) { return stretch(box_at(folder_row(w), 0), 1); }, 1},
    {"stretch of the output folder field", [](MainWindow& w) { return stretch(box_at(folder_row(w), 1), 1); }, 1},
    {"minimum width of the generate button", [](MainWindow& w) { return QVariant(w.generate_btn->minimumWidth()); },
     120},
    {"share of the template pane",
     [](MainWindow& w) { return QVariant(w.template_space->sizePolicy().horizontalStretch()); }, 3},
    {"share of the field pane", [](MainWindow& w) { return QVariant(w.field_area->sizePolicy().horizontalStretch()); },
     17},
    {"margins around the window buttons", [](MainWindow& w) { return margins(window_buttons(w)); },
     QVariant::fromValue(QMargins(0, 0, 0, 0))},
    {"spacing between the window buttons", [](MainWindow& w) { return spacing(window_buttons(w)); }, 0},
    {"minimum and maximum size of each window button",
     [](MainWindow& w) {
       // Two entries per button, minimum then maximum, so three buttons give the six equal sizes
       // expected. Equal minimum and maximum make the size fixed, and a missing or extra button
       // changes the length of the list.
       QVariantList sizes;
       for (QPushButton* b : corner_buttons(w)) sizes << b->minimumSize() << b->maximumSize();
       return QVariant(sizes);
     },
     QVariantList(6, QSize(40, 30))},
};

using MainWindowLayoutTest = MainWindowTest;

TEST_F(MainWindowLayoutTest, SpacesAndSizesItsPartsByTheLayoutTable) {
  MainWindow& w = open_window();
  // EXPECT rather than ASSERT, so one wrong number does not hide the rows after it; `what` names
  // the row that failed.
  for (const auto& n : kLayoutNumbers) {
    const QVariant actual = n.actual(w);
    EXPECT_TRUE(actual == n.expected) << n.what << ": " << s(shown(actual)) << ", expected " << s(shown(n.expected));
  }
}

// Walks the tree by position. ASSERT guards each pointer or count that later lines rely on, EXPECT
// checks the rest.
TEST_F(MainWindowLayoutTest, BuildsTheFolderRowAndTheTwoPanes) {
  MainWindow& w = open_window();
  EXPECT_EQ(s(w.windowTitle()), "Quernly");

  auto* central = w.centralWidget();
  ASSERT_NE(central, nullptr);
  auto* main_layout = qobject_cast<QVBoxLayout*>(central->layout());
  ASSERT_NE(main_layout, nullptr);
  // Folder row, separator and splitter. Another item here would shift the indices used below and
  // in the layout table, where the panes are item 2.
  ASSERT_EQ(main_layout->count(), 3);

  // The top row: template folder group (2), output folder group (2), generate.
  auto* top_layout = qobject_cast<QHBoxLayout*>(main_layout->itemAt(0)->layout());
  ASSERT_NE(top_layout, nullptr);
  ASSERT_EQ(top_layout->count(), 3);
  EXPECT_EQ(top_layout->itemAt(2)->widget(), w.generate_btn);

  struct Group {
    int index;
    const char* label;
    QLineEdit* input;
    std::vector<QPushButton*> buttons;
  } groups[] = {{0, "模板目录:", w.template_dir_input, {w.select_template_btn, w.scan_btn}},
                {1, "输出目录:", w.output_dir_input, {w.select_output_btn}}};
  for (const auto& g : groups) {
    auto* layout = qobject_cast<QHBoxLayout*>(top_layout->itemAt(g.index)->layout());
    ASSERT_NE(layout, nullptr);
    // A label, a field and the buttons: four items in the template group, three in the output
    // group.
    ASSERT_EQ(layout->count(), 2 + static_cast<int>(g.buttons.size()));
    auto* label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(s(label->text()), g.label);
    EXPECT_TRUE(label->objectName().isEmpty());
    EXPECT_EQ(layout->itemAt(1)->widget(), g.input);
    EXPECT_TRUE(g.input->isReadOnly());
    EXPECT_TRUE(g.input->text().isEmpty());
    EXPECT_TRUE(g.input->placeholderText().isEmpty());
    for (std::size_t i = 0; i < g.buttons.size(); ++i) {
      // Buttons start at index 2, behind the label at 0 and the field at 1; `g.buttons` lists them
      // in layout order.
      EXPECT_EQ(layout->itemAt(2 + static_cast<int>(i))->widget(), g.buttons[i]);
    }
  }

  struct Button {
    QPushButton* button;
    const char* text;
    const char* object_name;
    const char* tooltip;
  } buttons[] = {
      {w.select_template_btn, "选择模板目录", "btnSecondary",
       "📁 选择包含 Word 模板的文件夹，将扫描文件夹中所有 .docx 文件"},
      {w.scan_btn, "扫描字段", "", "🔍 扫描模板目录中的 Word 文件，提取所有可替换标记字段"},
      {w.select_output_btn, "选择输出目录", "btnSecondary", "📂 选择生成文档的保存位置"},
      {w.generate_btn, "批量生成", "btnSuccess", "🚀 根据填写的字段值，批量生成并保存所有文档"},
  };
  for (const auto& b : buttons) {
    EXPECT_EQ(s(b.button->text()), b.text);
    // A Qt style sheet can select widgets by object name, so a changed name can alter the look
    // without any error.
    EXPECT_EQ(s(b.button->objectName()), b.object_name) << b.text;
    EXPECT_EQ(s(b.button->toolTip()), b.tooltip);
    // The buttons are enabled from the start, although no folder has been chosen yet.
    EXPECT_TRUE(b.button->isEnabled());
  }

  auto* separator = qobject_cast<QFrame*>(main_layout->itemAt(1)->widget());
  ASSERT_NE(separator, nullptr);
  EXPECT_EQ(separator->frameShape(), QFrame::HLine);
  EXPECT_EQ(separator->frameShadow(), QFrame::Sunken);

  auto* splitter = qobject_cast<QSplitter*>(main_layout->itemAt(2)->widget());
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  ASSERT_EQ(splitter->count(), 2);
  EXPECT_EQ(splitter->widget(0), w.template_space);
  EXPECT_EQ(splitter->widget(1), w.field_area);

  // The members as construction leaves them.
  EXPECT_TRUE(w.field_area->field_cards.empty());
  EXPECT_TRUE(w.template_dir.empty());
  EXPECT_TRUE(w.output_dir.empty());
  EXPECT_TRUE(w.template_files.empty());
  EXPECT_TRUE(w.current_values.empty());
  // Tests that the optional holds no id, not that the id is empty.
  EXPECT_FALSE(w.current_template_id);
  EXPECT_FALSE(w.current_preset_id);
  EXPECT_FALSE(w.is_dragging);
  EXPECT_FALSE(w.drag_start_position);
  // Pointer equality: the window works on the fixture's registry itself, so theme changes made
  // through either are seen by both.
  EXPECT_EQ(w.theme_manager, registry.get());
  EXPECT_FALSE(w.generator_thread);
}

TEST_F(MainWindowLayoutTest, ListsTheStoredTemplatesNewestFirstBeforeAnyRestore) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方"}}});
  {
    ConfigManager st = store();
    // Fixed times 100 seconds apart make the order depend on the stored times and not on how fast
    // the test runs. The older record is added first, so insertion order would give the opposite
    // list.
    set_clock([] { return TimePoint(std::chrono::seconds(1700000000)); });
    st.add_template(dir, std::nullopt, std::string("旧"));
    set_clock([] { return TimePoint(std::chrono::seconds(1700000100)); });
    st.add_template(dir, std::nullopt, std::string("新"));
  }
  MainWindow& w = open_window();
  ASSERT_EQ(w.template_space->templates.size(), 2u);
  EXPECT_EQ((*w.template_space->templates[0])["name"], "新");
  EXPECT_EQ((*w.template_space->templates[1])["name"], "旧");
  // Opening the window is enough to fill the template list; the workspace restore has not run yet
  // and no cards exist.
  EXPECT_FALSE(w.workspace_restored());
  EXPECT_TRUE(w.field_area->field_cards.empty());
}

TEST_F(MainWindowLayoutTest, MenusHoldTheirEntriesInOrder) {
  MainWindow& w = open_window();
  // A native bar may be drawn by the platform outside the window, where the corner buttons and the
  // drag by the bar would have no place.
  EXPECT_FALSE(w.menuBar()->isNativeMenuBar());
  std::vector<std::string> titles;
  for (QAction* a : w.menuBar()->actions()) titles.push_back(s(a->text()));
  EXPECT_EQ(titles, (std::vector<std::string>{"文件", "编辑", "设置", "帮助"}));
  EXPECT_EQ(menu_entries(menu_titled(w, "文件")), (std::vector<std::string>{"新建模板", "---", "退出"}));
  EXPECT_EQ(menu_entries(menu_titled(w, "编辑")), (std::vector<std::string>{"清空所有字段"}));
  EXPECT_EQ(menu_entries(menu_titled(w, "设置")), (std::vector<std::string>{"偏好"}));
  EXPECT_EQ(menu_entries(menu_titled(w, "帮助")), (std::vector<std::string>{"使用教程", "---", "关于"}));
  for (QAction* title : w.menuBar()->actions()) {
    for (QAction* a : title->menu()->actions()) {
      EXPECT_TRUE(a->shortcut().isEmpty()) << s(a->text());
      if (!a->isSeparator()) {
        // The window owns the entries. Separators are left out because QMenu::addSeparator()
        // parents its action to the menu.
        EXPECT_EQ(a->parent(), &w) << s(a->text());
      }
    }
  }

  // Each entry reaches its operation.
  action_of(w, "文件", "新建模板")->trigger();
  // With no template folder chosen, the entry stops at this warning and runs no dialog, so the
  // count of three below comes from the other triggers.
  EXPECT_EQ(calls_of("warning"), (std::vector<std::string>{"提示|请先选择模板目录！"}));
  action_of(w, "设置", "偏好")->trigger();
  action_of(w, "帮助", "使用教程")->trigger();
  action_of(w, "帮助", "关于")->trigger();
  std::vector<std::string> titles_run;
  for (const auto& c : dialogs.of_kind("dialog")) titles_run.push_back(s(c.text));
  // One run per trigger, in trigger order. Index 1 is the tutorial, whose type is checked in
  // TutorialRunsModallyOverTheWindow.
  ASSERT_EQ(titles_run.size(), 3u);
  EXPECT_EQ(titles_run[0], "偏好");
  EXPECT_EQ(titles_run[2], "关于");
}

TEST_F(MainWindowLayoutTest, CornerHoldsTheThreeWindowButtons) {
  MainWindow& w = open_window();
  QWidget* spacer = w.menuBar()->cornerWidget(Qt::TopLeftCorner);
  ASSERT_NE(spacer, nullptr);
  // Expanding lets the spacer take the free width of the bar;
  // TheEmptyPartOfTheMenuBarDragsTheWindow uses that area to drag the window.
  EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);

  const auto buttons = corner_buttons(w);
  ASSERT_EQ(buttons.size(), 3u);
  const char* texts[] = {"─", "□", "✕"};
  const char* names[] = {"menuControlBtn", "menuControlBtn", "menuCloseBtn"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s(buttons[i]->text()), texts[i]);
    EXPECT_EQ(s(buttons[i]->objectName()), names[i]);
    // With NoFocus a click on a window button leaves the keyboard focus where it was, for instance
    // in a field being edited.
    EXPECT_EQ(buttons[i]->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(buttons[i]->toolTip().isEmpty());
  }
  EXPECT_EQ(buttons[1], w.maximize_btn);
}

TEST_F(MainWindowLayoutTest, MinimiseButtonMinimisesAndCloseAsksFirst) {
  MainWindow& w = open_window();
  // Runs the restore by hand instead of waiting for the event loop to do it, so the window is in
  // its restored state before it is shown and clicked.
  w._restore_workspace_state();
  w.show();
  corner_buttons(w)[0]->click();
  EXPECT_TRUE(w.isMinimized());
  w.showNormal();

  // "✕" and "退出" both go through the exit question; cancelled, both leave
  // the window open.
  corner_buttons(w)[2]->click();
  action_of(w, "文件", "退出")->trigger();
  const auto runs = dialogs.of_kind("dialog");
  // Two runs, one for each way out. This test sets no answer of its own and depends on the
  // fixture's default being a refusal.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(s(runs[0].text), "确认退出");
  EXPECT_EQ(s(runs[1].text), "确认退出");
  EXPECT_TRUE(w.isVisible());
}

// Needs no window: centered_position is a plain function of two sizes. As it receives no
// rectangle, the origin of the available area cannot enter the result.
TEST(MainWindowPositionTest, CentresByFloorDivisionWithoutTheAreaOrigin) {
  // Each coordinate is the difference of the sizes halved and rounded down. 1921 - 1280 = 641
  // gives 320. 999 - 1280 = -281 gives -141, where truncation would give -140, and 719 - 720 = -1
  // gives -1 instead of 0. A window larger than the area gets a negative position; it is not
  // clamped to 0.
  struct Case {
    QSize available;
    QSize window;
    QPoint expected;
  } cases[] = {
      // clang-format off
      {{1920, 1040}, {1280, 720}, {320, 160}},
      {{1921, 1041}, {1280, 720}, {320, 160}},
      {{1000, 720}, {1280, 720}, {-140, 0}},
      {{999, 719}, {1280, 720}, {-141, -1}},
      {{800, 600}, {1280, 720}, {-240, -60}},
      {{1280, 720}, {1280, 720}, {0, 0}},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centered_position(c.available, c.window), c.expected)
        << c.available.width() << "x" << c.available.height();
  }
}

TEST_F(MainWindowLayoutTest, OpensAt1280By720CentredOnThePrimaryScreen) {
  MainWindow& w = open_window();
  EXPECT_EQ(w.size(), QSize(1280, 720));
  EXPECT_EQ(w.minimumSize(), QSize(800, 600));
  // Taken from the actual screen, so the expected position holds at any resolution. Dropping the
  // origin matches what centered_position works with.
  const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_EQ(w.pos(), centered_position(available, QSize(1280, 720)));
  EXPECT_FALSE(w.isMaximized());
}

TEST_F(MainWindowLayoutTest, MaximiseButtonFollowsTheActualState) {
  MainWindow& w = open_window();
  w._restore_workspace_state();
  w.show();
  EXPECT_EQ(s(w.maximize_btn->text()), "□");
  w.maximize_btn->click();
  EXPECT_TRUE(w.isMaximized());
  // "▢" marks a window maximised through the button, "□" one that a click would maximise or that
  // was maximised in another way.
  EXPECT_EQ(s(w.maximize_btn->text()), "▢");
  w.maximize_btn->click();
  EXPECT_FALSE(w.isMaximized());
  EXPECT_EQ(s(w.maximize_btn->text()), "□");

  // Maximised by other means: the text stays, the next click restores.
  w.showMaximized();
  EXPECT_EQ(s(w.maximize_btn->text()), "□");
  // The handler goes by the window's real state, not by its own text: the button still shows "□",
  // yet the click restores instead of maximising again.
  w.maximize_btn->click();
  EXPECT_FALSE(w.isMaximized());
  EXPECT_EQ(s(w.maximize_btn->text()), "□");
}

TEST_F(MainWindowLayoutTest, DragsOnlyFromALeftPressInTheMenuBar) {
  MainWindow& w = open_window();
  // A known start for the positions worked out below.
  w.move(100, 100);
  // The bar's geometry is in window coordinates, which is what a mouse event sent to the window
  // itself needs.
  const QPoint in_bar = w.menuBar()->geometry().center();
  const QPoint below_bar(in_bar.x(), w.menuBar()->geometry().bottom() + 40);

  // Presses that start no drag.
  send_mouse(&w, QEvent::MouseButtonPress, below_bar, QPoint(500, 500), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(w.is_dragging);
  // The place is right but the button is not: a right press in the bar starts no drag either.
  send_mouse(&w, QEvent::MouseButtonPress, in_bar, QPoint(500, 500), Qt::RightButton, Qt::RightButton);
  EXPECT_FALSE(w.is_dragging);
  send_mouse(&w, QEvent::MouseButtonRelease, in_bar, QPoint(500, 500), Qt::RightButton, Qt::NoButton);

  // A left press in the bar, two moves: the window follows pixel for pixel.
  send_mouse(&w, QEvent::MouseButtonPress, in_bar, QPoint(500, 500), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(w.is_dragging);
  // The start is kept in screen coordinates, which stay meaningful while the window moves under
  // the pointer.
  EXPECT_EQ(w.drag_start_position, QPoint(500, 500));
  send_mouse(&w, QEvent::MouseMove, in_bar, QPoint(530, 480), Qt::NoButton, Qt::LeftButton);
  // From (500, 500) to (530, 480) is (30, -20), added to the window's (100, 100). The local
  // position stays the same in both moves, so the shift comes from the global one.
  EXPECT_EQ(w.pos(), QPoint(130, 80));
  send_mouse(&w, QEvent::MouseMove, in_bar, QPoint(520, 490), Qt::NoButton, Qt::LeftButton);
  // Each move is measured from the one before: (520, 490) - (530, 480) = (-10, 10), added to (130,
  // 80). Had the start stayed at (500, 500), the offset (20, -10) would have been added a second
  // time over and given (150, 70).
  EXPECT_EQ(w.pos(), QPoint(120, 90));
  EXPECT_EQ(w.drag_start_position, QPoint(520, 490));

  // Any release ends it.
  send_mouse(&w, QEvent::MouseButtonRelease, in_bar, QPoint(520, 490), Qt::MiddleButton, Qt::LeftButton);
  EXPECT_FALSE(w.is_dragging);
  EXPECT_FALSE(w.drag_start_position);
  send_mouse(&w, QEvent::MouseMove, in_bar, QPoint(600, 600), Qt::NoButton, Qt::NoButton);
  // Without a drag the move is ignored, and the window stays where the last one put it.
  EXPECT_EQ(w.pos(), QPoint(120, 90));
}

TEST_F(MainWindowLayoutTest, AMaximisedWindowDoesNotMoveButTheDragStays) {
  MainWindow& w = open_window();
  w._restore_workspace_state();
  w.show();
  w.showMaximized();
  // The position after maximising; a move that got through would shift it by (60, 60).
  const QPoint before = w.pos();
  const QPoint in_bar = w.menuBar()->geometry().center();
  send_mouse(&w, QEvent::MouseButtonPress, in_bar, QPoint(500, 500), Qt::LeftButton, Qt::LeftButton);
  send_mouse(&w, QEvent::MouseMove, in_bar, QPoint(560, 560), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.pos(), before);
  EXPECT_TRUE(w.is_dragging);
  // The ignored move does not advance the start position either, so the drag remains exactly as
  // the press left it.
  EXPECT_EQ(w.drag_start_position, QPoint(500, 500));
}

TEST_F(MainWindowLayoutTest, TheEmptyPartOfTheMenuBarDragsTheWindow) {
  MainWindow& w = open_window();
  w._restore_workspace_state();
  w.show();
  // Placed after show(), so this is the position the drag starts from.
  w.move(50, 50);
  QMenuBar* bar = w.menuBar();
  // The spacer in the left corner hands its presses on to the bar.
  QWidget* spacer = bar->cornerWidget(Qt::TopLeftCorner);
  ASSERT_NE(spacer, nullptr);
  const QPoint at = spacer->rect().center();
  // Sent to the spacer and not to the window: is_dragging can become true here just by the press
  // being passed on from the corner widget.
  send_mouse(spacer, QEvent::MouseButtonPress, at, QPoint(300, 300), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(w.is_dragging);
  // The move goes to the bar, so the point is mapped from spacer to bar coordinates. The global
  // offset (10, 5) takes the window from (50, 50) to (60, 55).
  send_mouse(bar, QEvent::MouseMove, spacer->mapTo(bar, at), QPoint(310, 305), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.pos(), QPoint(60, 55));
  send_mouse(bar, QEvent::MouseButtonRelease, spacer->mapTo(bar, at), QPoint(310, 305), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(w.is_dragging);
}

TEST_F(MainWindowLayoutTest, AboutShowsTheProgramText) {
  MainWindow& w = open_window();
  QString title, text;
  // Starts with a value other than the expected PlainText, so the check fails if no message box
  // was ever run.
  Qt::TextFormat format = Qt::RichText;
  QWidget* parent = nullptr;
  dialogs.run_dialog = [&](QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (box) {
      title = box->windowTitle();
      text = box->text();
      format = box->textFormat();
      parent = box->parentWidget();
    }
    // Stands for the button the user would have pressed.
    return int(QMessageBox::Ok);
  };
  w._show_about();
  EXPECT_EQ(s(title), "关于");
  EXPECT_EQ(s(text),
            "Quernly\n\n高效的 Word 文档批量生成工具\n\n让繁琐的文档工作变得轻松简单\n"
            "特别适合律师、文案、行政人员等文字工作者使用\n\n版本 4.0");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(parent, &w);
}

TEST_F(MainWindowLayoutTest, TutorialRunsModallyOverTheWindow) {
  MainWindow& w = open_window();
  bool was_tutorial = false;
  QWidget* parent = nullptr;
  dialogs.run_dialog = [&](QDialog& dialog) {
    // The type identifies the dialog, so the check does not depend on its title.
    was_tutorial = qobject_cast<TutorialDialog*>(&dialog) != nullptr;
    parent = dialog.parentWidget();
    return int(QDialog::Accepted);
  };
  w._open_tutorial();
  EXPECT_TRUE(was_tutorial);
  EXPECT_EQ(parent, &w);
}

// ---- Themes -------------------------------------------------------------------------

TEST_F(MainWindowLayoutTest, AppliesTheStoredThemeAndFallsBackToDark) {
  struct Case {
    Json stored;  // the theme preference, null for none
    const char* current;
    QString sheet;
  } cases[] = {
      // clang-format off
      {"light", "light", kLightSheet},
      {"dark", "dark", kDarkSheet},
      {nullptr, "dark", kDarkSheet},
      {"blue", "dark", kDarkSheet},  // not registered: dark, not unstyled
      {42, "dark", kDarkSheet},
      // clang-format on
  };
  for (const auto& c : cases) {
    Json prefs = Json::object();
    // For null the key is left out altogether, so that case tests a missing preference and not a
    // stored null.
    if (!c.stored.is_null()) prefs["theme"] = c.stored;
    write_store_file("preferences.json", prefs);
    // The theme and an empty sheet are set before each case, so the sheet found afterwards was
    // applied by opening the window and not left over from the previous case.
    registry->set_current_theme("light");
    qApp->setStyleSheet(QString());
    QSignalSpy changed(registry.get(), &ThemeManager::theme_changed);
    MainWindow& w = open_window();
    EXPECT_EQ(s(registry->get_current_theme()), c.current) << c.stored.dump();
    EXPECT_EQ(qApp->styleSheet(), c.sheet) << c.stored.dump();
    // Exactly one signal per opening: the theme is applied even when it is already current, as in
    // the "light" case, and a fallback does not first announce the rejected name.
    EXPECT_EQ(changed.count(), 1);
    (void)w;
    // Closed before the next case rewrites the preferences and opens a window of its own.
    close_windows();
  }
}

TEST_F(MainWindowLayoutTest, ThemeChangesLeaveTheWindowAsItWasAndSwitchStoresTheTheme) {
  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "签订日期"}}});
  MainWindow& w = started_window();
  // The answer to the folder question is queued first, because _select_template_dir asks for it as
  // soon as it is called.
  dialogs.directories.push_back(q(dir));
  w._select_template_dir();
  type_into(w, "甲方", "张三");
  // `auto` makes copies here, so the comparisons below are against the state before the theme
  // change.
  const auto values = w.current_values;
  const auto counts = w.marker_counts;
  ASSERT_TRUE(registry->apply_theme("light"));
  EXPECT_EQ(w.current_values, values);
  EXPECT_EQ(w.marker_counts, counts);
  EXPECT_EQ(w.template_dir, dir);
  EXPECT_EQ(value_of(w, "甲方"), "张三");

  w._switch_theme("dark");
  EXPECT_EQ(s(registry->get_current_theme()), "dark");
  EXPECT_EQ(read_store_file("preferences.json").value("theme", ""), "dark");
  // "blue" is not registered, so the switch leaves the stored "dark" alone; otherwise the next
  // start would find a theme it cannot apply.
  w._switch_theme("blue");  // not applied: not stored
  EXPECT_EQ(read_store_file("preferences.json").value("theme", ""), "dark");
}

// ---- Edit menu ---------------------------------------------------------------------

TEST_F(MainWindowLayoutTest, ClearingAllFieldsEmptiesValuesButKeepsFunctionsAndMappings) {
  // Before any scan nothing changes.
  MainWindow& w = started_window();
  action_of(w, "编辑", "清空所有字段")->trigger();
  EXPECT_TRUE(w.current_values.empty());
  EXPECT_TRUE(w.field_area->field_cards.empty());

  const std::string dir = make_folder("合同", {{"a.docx", {"甲方", "乙方", "签订日期"}}});
  dialogs.directories.push_back(q(dir));
  w._select_template_dir();
  (*w.field_mappings)["甲方"] = Json{{"target", "乙方"}};
  // The mapping was put straight into the window's map; handing the map to the pane lets the card
  // show its indicator.
  w.field_area->set_field_mappings(w.field_mappings);
  type_into(w, "甲方", "张三");
  card(w, "签订日期")->set_auto_function("date_upper");
  const std::string indicator = s(card(w, "甲方")->mapping_indicator->text());
  // Guards the comparison after clearing, which two empty texts would also pass.
  ASSERT_FALSE(indicator.empty());

  action_of(w, "编辑", "清空所有字段")->trigger();
  for (const char* m : {"甲方", "乙方", "签订日期"}) EXPECT_EQ(value_of(w, m), "") << m;
  // The entries are gone from the map, not kept with empty strings, while the cards read as empty.
  EXPECT_TRUE(w.current_values.empty());
  EXPECT_EQ(s(card(w, "签订日期")->get_auto_function()), "date_upper");
  EXPECT_EQ(s(card(w, "甲方")->mapping_indicator->text()), indicator);
  EXPECT_TRUE(w.field_mappings->contains("甲方"));
  EXPECT_EQ(w.template_dir, dir);
}

// ---- Preferences -------------------------------------------------------------------

TEST_F(MainWindowLayoutTest, PreferencesArePreselectedAndStoredOnOk) {
  write_store_file("preferences.json",
                   Json{{"theme", "light"}, {"output_auto_open", false}, {"last_template_dir", "/docs"}});
  MainWindow& w = open_window();
  QString preselected;
  // Each flag starts as the opposite of what is expected, so a dialog that is not read makes the
  // checks fail.
  bool auto_open = true, exit_save = false, auto_run = false;
  QWidget* parent = nullptr;
  dialogs.run_dialog = [&](QDialog& dialog) {
    auto* prefs = qobject_cast<PreferencesDialog*>(&dialog);
    // Any other dialog is refused, which leaves `preselected` empty and the checks below failing.
    if (!prefs) return int(QDialog::Rejected);
    parent = prefs->parentWidget();
    preselected = prefs->theme_combo->currentData().toString();
    auto_open = prefs->auto_open_check->isChecked();
    exit_save = prefs->exit_auto_save_check->isChecked();
    auto_run = prefs->auto_run_on_template_check->isChecked();
    // Changes the theme and one switch and leaves the other two as preselected, so the stored
    // result shows changed and unchanged settings side by side.
    prefs->theme_combo->setCurrentIndex(prefs->theme_combo->findData("dark"));
    prefs->auto_run_on_template_check->setChecked(false);
    return int(QDialog::Accepted);
  };
  w._open_preferences();
  EXPECT_EQ(parent, &w);
  EXPECT_EQ(s(preselected), "light");
  EXPECT_FALSE(auto_open);
  EXPECT_TRUE(exit_save);  // absent counts as on
  EXPECT_TRUE(auto_run);
  // Comparing the dump checks the key order too: keys already in the file keep their place, the
  // two absent ones are appended, and last_template_dir survives the save.
  EXPECT_EQ(read_store_file("preferences.json").dump(),
            R"({"theme":"dark","output_auto_open":false,"last_template_dir":"/docs","exit_auto_save":true,)"
            R"("auto_run_on_template_open":false})");
  EXPECT_EQ(s(registry->get_current_theme()), "dark");
  EXPECT_EQ(qApp->styleSheet(), kDarkSheet);
}

TEST_F(MainWindowLayoutTest, PreferencesAcceptedUnchangedApplyAgainAndCancelChangesNothing) {
  write_store_file("preferences.json", Json{{"theme", "light"}});
  MainWindow& w = open_window();
  // Created after the window is open, so the signal from applying the theme at opening is not
  // counted.
  QSignalSpy changed(registry.get(), &ThemeManager::theme_changed);

  dialogs.run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  // The raw bytes are compared, so a cancelled dialog may not even reformat the file.
  const std::string before = fixture::read_bytes(config_path("preferences.json"));
  w._open_preferences();
  EXPECT_EQ(fixture::read_bytes(config_path("preferences.json")), before);
  EXPECT_EQ(changed.count(), 0);

  dialogs.run_dialog = [](QDialog&) { return int(QDialog::Accepted); };
  w._open_preferences();
  // OK writes the full set of settings: the three switches missing from the file are stored as
  // true, the value they count as when absent.
  EXPECT_EQ(read_store_file("preferences.json").dump(),
            R"({"theme":"light","output_auto_open":true,"exit_auto_save":true,"auto_run_on_template_open":true})");
  // Accepting applies the theme once even though "light" was already in use.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(s(changed.at(0).at(0).toString()), "light");
}

// ---- Exit confirmation -----------------------------------------------------------------

class MainWindowExitTest : public MainWindowTest {
 protected:
  // A scanned folder with a typed value; the exit question answered `answer`.
  MainWindow& scanned_window(int answer) {
    // Kept in the fixture's members so that the tests can compare them with what was stored.
    dir = make_folder("合同", {{"a.docx", {"甲方", "签订日期"}}});
    out = docs_.path() + "/out";
    MainWindow& w = started_window();
    // The queue is used up in order, so the template folder must stand before the output folder,
    // just as the two calls below ask for them.
    dialogs.directories = {q(dir), q(out)};
    w._select_template_dir();
    w._select_output_dir();
    type_into(w, "甲方", "张三");
    // `answer` is captured by value because the lambda is still called after this function has
    // returned. Dialogs other than the exit question are refused.
    dialogs.run_dialog = [answer](QDialog& d) {
      return qobject_cast<ExitConfirmDialog*>(&d) ? answer : int(QDialog::Rejected);
    };
    return w;
  }

  // Collects the records named "上次使用" through a ConfigManager of its own, not the window's, so the
  // tests see what reached the store. It returns a list so that they can also check that there is
  // just one.
  std::vector<TemplateInfo> last_used_records() const {
    std::vector<TemplateInfo> out_records;
    ConfigManager st = store();
    for (const auto& r : st.get_templates()) {
      if ((*r)["name"] == "上次使用") out_records.push_back(r);
    }
    return out_records;
  }

  // Empty until scanned_window fills them.
  std::string dir, out;
};

TEST_F(MainWindowExitTest, CancelKeepsTheWindowButTheLastUsedRecordIsWritten) {
  MainWindow& w = scanned_window(QDialog::Rejected);
  w.show();
  const std::string workspace_before = fixture::read_bytes(config_path("workspace.json"));
  // close() returns false when the close event is ignored, which is how the refused question keeps
  // the window open.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  const auto records = last_used_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ((*records[0])["directory"], dir);
  EXPECT_EQ((*records[0])["output_directory"], out);
  // The plain field is stored as REQUIRED and the date field as SYSTEM_AUTO, in the order of the
  // markers.
  EXPECT_EQ((*records[0])["marker_categories"].dump(), R"({"甲方":"REQUIRED","签订日期":"SYSTEM_AUTO"})");
  EXPECT_EQ((*records[0])["field_data"]["甲方"]["value"], "张三");
  // Unlike the record in the library, the workspace is left untouched when the question is
  // refused.
  EXPECT_EQ(fixture::read_bytes(config_path("workspace.json")), workspace_before);
}

TEST_F(MainWindowExitTest, AcceptSavesGeometryAndWorkspaceAndCloses) {
  // The window state is stored inside the current scheme, the layout RestoresTheStoredGeometry
  // writes to configs.json, so a scheme is made first.
  make_current_scheme();
  MainWindow& w = scanned_window(QDialog::Accepted);
  w.show();
  w.move(40, 30);
  // Differs from the 1280 by 720 default and lies above the 800 by 600 minimum, so the stored
  // numbers can come from nothing but this resize.
  w.resize(900, 650);
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());

  const WindowState state = store().get_window_state();
  EXPECT_EQ(state["window_x"], 40);
  EXPECT_EQ(state["window_y"], 30);
  EXPECT_EQ(state["window_width"], 900);
  EXPECT_EQ(state["window_height"], 650);
  EXPECT_EQ(state["window_maximized"], false);
  const Json workspace = read_store_file("workspace.json");
  EXPECT_EQ(workspace["template_dir"], dir);
  EXPECT_EQ(workspace["output_dir"], out);
  EXPECT_EQ(workspace["field_values"]["甲方"], "张三");
  EXPECT_EQ(last_used_records().size(), 1u);
}

TEST_F(MainWindowExitTest, AMaximisedWindowIsStoredMaximisedAndReopensMaximised) {
  make_current_scheme();
  MainWindow& w = scanned_window(QDialog::Accepted);
  w.show();
  w.showMaximized();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(store().get_window_state()["window_maximized"], true);
  // The first window goes away before the second opens on the same store.
  close_windows();

  MainWindow& again = open_window();
  EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(again.isVisible());  // maximised through its state, not shown early
  // The text changes with a click on the button, not with the state, so a window that opens
  // maximised still shows "□".
  EXPECT_EQ(s(again.maximize_btn->text()), "□");
}

TEST_F(MainWindowExitTest, NothingIsWrittenToTheLibraryWithoutFolderOrWithTheSwitchOff) {
  {
    MainWindow& w = started_window();
    dialogs.run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    w.close();
    // No folder was chosen, so there is nothing to record, even with the saving switch at its
    // default.
    EXPECT_TRUE(store().get_templates().empty());
  }
  close_windows();
  // Now a folder is scanned and a value typed, so the switch alone keeps the library empty.
  write_store_file("preferences.json", Json{{"exit_auto_save", false}});
  MainWindow& w = scanned_window(QDialog::Rejected);
  w.close();
  EXPECT_TRUE(store().get_templates().empty());
  (void)w;
}

TEST_F(MainWindowExitTest, TheOpenTemplateIsUpdatedOnlyWhenTheStoreHasItSelected) {
  // Without a current scheme there is no selected id: "上次使用" is written.
  const std::string folder = make_folder("合同", {{"a.docx", {"甲方"}}});
  std::string id;
  {
    ConfigManager st = store();
    // The id is kept to find this record again later, when a second one stands beside it.
    id = (*st.add_template(folder, std::string("/out"), std::string("合同模板")))["id"];
  }
  MainWindow& w = started_window();
  w._on_template_selected(w.config_manager->get_templates()[0]);
  // The window knows which template is open, but the exit save goes by the store's selection,
  // which is missing here.
  ASSERT_EQ(w.current_template_id, id);
  type_into(w, "甲方", "李四");
  dialogs.run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
  w.close();
  ASSERT_EQ(last_used_records().size(), 1u);
  // The typed value went to the "上次使用" record and not to the template that was opened.
  EXPECT_EQ((*last_used_records()[0])["field_data"]["甲方"]["value"], "李四");
  close_windows();

  // With a current scheme the opened record is selected and gets the data.
  make_current_scheme();
  MainWindow& w2 = started_window();
  // The library now holds two records, the template and "上次使用", so the right one is picked by id
  // and not by position.
  for (const auto& r : w2.config_manager->get_templates()) {
    if ((*r)["id"] == id) w2._on_template_selected(r);
  }
  ASSERT_EQ(w2.current_template_id, id);
  type_into(w2, "甲方", "王五");
  // The refusing run_dialog set above is still in place; the record is written although the window
  // stays open.
  w2.close();
  ConfigManager st = store();
  for (const auto& r : st.get_templates()) {
    if ((*r)["id"] == id) {
      EXPECT_EQ((*r)["field_data"]["甲方"]["value"], "王五");
      // The update changes the field data and leaves the output folder as it was stored.
      EXPECT_EQ((*r)["output_directory"], "/out");
    } else {
      EXPECT_EQ((*r)["field_data"]["甲方"]["value"], "李四");  // "上次使用" untouched
    }
  }
}

TEST_F(MainWindowExitTest, CardsOfAnotherFolderAreKeptWithTheFolderTheyCameFrom) {
  MainWindow& w = scanned_window(QDialog::Rejected);
  choose_template_dir(w, docs_.path() + "/不存在");  // fails: the cards stay those of `dir`
  w.close();
  const auto records = last_used_records();
  ASSERT_EQ(records.size(), 1u);
  // The values are filed under the folder whose scan produced the cards, not under the one asked
  // for last; otherwise "张三" would be stored for a folder that has no such field.
  EXPECT_EQ((*records[0])["directory"], dir);
  EXPECT_EQ((*records[0])["field_data"]["甲方"]["value"], "张三");
}

TEST_F(MainWindowExitTest, AFailedSaveAfterTheConfirmationIsShownInABox) {
  MainWindow& w = scanned_window(QDialog::Accepted);
  // Read-only mode makes the save fail; this needs an ordinary user, since root is not held back
  // by mode bits. The assertion also shows that the file already exists, as chmod fails on a
  // missing one.
  ASSERT_EQ(chmod(config_path("workspace.json").c_str(), 0444), 0);
  // The failed save is reported but does not hold the window open.
  EXPECT_TRUE(w.close());
  // Makes the file writable again for whatever uses it next.
  chmod(config_path("workspace.json").c_str(), 0644);
  const auto warnings = dialogs.of_kind("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(s(warnings[0].title), "保存失败");
  // rfind with start 0 can match nowhere but at the beginning, so 0 means that the text starts
  // with this prefix.
  EXPECT_EQ(s(warnings[0].text).rfind("保存失败：", 0), 0u);
  EXPECT_NE(s(warnings[0].text).find("workspace.json"), std::string::npos);
}

// ---- Window geometry ---------------------------------------------------------------

TEST_F(MainWindowLayoutTest, RestoresTheStoredGeometry) {
  const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
  // Position and size fall back separately, each as a pair. A width of 0 discards the stored
  // height 640 too and gives 1280 by 720, while the position (0, 0) is valid and kept. Without
  // window_y the stored x of 10 is dropped and the window is centred using its stored size, 1000
  // by 700.
  struct Case {
    Json stored;
    QSize size;
    QPoint pos;
  } cases[] = {
      {Json{{"window_x", 10}, {"window_y", 20}, {"window_width", 900}, {"window_height", 640}}, {900, 640}, {10, 20}},
      {Json{{"window_x", 0}, {"window_y", 0}, {"window_width", 0}, {"window_height", 640}}, {1280, 720}, {0, 0}},
      {Json{{"window_x", 10}, {"window_width", 1000}, {"window_height", 700}},
       {1000, 700},
       centered_position(available, QSize(1000, 700))},
      {Json::object(), {1280, 720}, centered_position(available, QSize(1280, 720))},
  };
  for (const auto& c : cases) {
    // The geometry is read from the scheme that current_config names, so both entries are needed.
    write_store_file("configs.json", Json{{"configs", {{"默认配置", c.stored}}}, {"current_config", "默认配置"}});
    MainWindow& w = open_window();
    EXPECT_EQ(w.size(), c.size) << c.stored.dump();
    EXPECT_EQ(w.pos(), c.pos) << c.stored.dump();
    // None of the cases stores window_maximized, and its absence counts as not maximised.
    EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
    close_windows();
  }
}

TEST_F(MainWindowLayoutTest, TheRestoreRunsOnceFromTheEventLoop) {
  MainWindow& w = open_window();
  EXPECT_FALSE(w.workspace_restored());
  // Keeps processing events until the flag is set, for at most five seconds; without a running
  // event loop the restore would not start.
  QTRY_VERIFY_WITH_TIMEOUT(w.workspace_restored(), 5000);
  // With nothing stored, the restore still counts as done and leaves the window empty.
  EXPECT_TRUE(w.template_dir.empty());
  EXPECT_TRUE(w.field_area->field_cards.empty());
}

}  // namespace
}  // namespace quernly::main_window_test
