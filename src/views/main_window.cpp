/*
 * Construction runs in a fixed order: the store first, then the widgets that read from it, then
 * the theme, size and stored window state, and last a delayed workspace restore. User actions
 * arrive through signal connections made here and mostly lead to handlers defined in the sibling
 * files. Dragging starts in the menu bar's event filter, which converts mouse events to window
 * coordinates and passes them to the window's own mouse handlers. Those handlers share is_dragging
 * and drag_start_position, set on press and cleared on release.
 */
#include "views/main_window.h"

// The window's construction, its themes, menus and window buttons, and the
// drag by the menu bar. The other concerns have a file each:
//   main_window_scan.cpp         template folder scanning
//   main_window_library.cpp      the template library's handlers
//   main_window_preferences.cpp  preferences, exit and window state
//   main_window_workspace.cpp    workspace state and the start-up restore
//   main_window_generation.cpp   the batch fill
//   main_window_mapping.cpp      field value events, mappings, automatic runs

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSizePolicy>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "managers/theme_manager.h"
#include "quernly_version.h"
#include "utils/theme_helpers.h"
#include "views/dialogs.h"
#include "views/field_area.h"
#include "views/main_window_support.h"
#include "views/template_space.h"
#include "views/toast_notification.h"
#include "views/tutorial_dialog.h"

namespace quernly {

using main_window_support::Json;
using main_window_support::qs;
using main_window_support::ss;

namespace {

// Floor division by two: toward negative infinity, as the window position
// rule wants (-281 gives -141, where C++ division would give -140).
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// The pieces and the version are joined as adjacent literals while compiling, so the version macro
// has to expand to a string literal.
const QString kAboutText = QStringLiteral(
    "Quernly\n\n高效的 Word 文档批量生成工具\n\n让繁琐的文档工作变得轻松简单\n"
    "特别适合律师、文案、行政人员等文字工作者使用\n\n版本 " QUERNLY_VERSION_MAJOR_MINOR);

}  // namespace

// For 1920x1040 available and a 1280x720 window the result is (320, 160). A window larger than the
// area gets negative coordinates, so it overhangs both sides about equally: 1024x700 available
// gives (-128, -10).
QPoint centered_position(const QSize& available, const QSize& window) {
  return QPoint(floor_half(available.width() - window.width()), floor_half(available.height() - window.height()));
}

// ---- Store writes ---------------------------------------------------------------------

void MainWindow::_report_store_failure(const QString& message) {
  const QString text = QStringLiteral("保存失败：") + message;
  if (report_failures_in_box_) {
    dialogs().warning(this, QStringLiteral("保存失败"), text);
  } else {
    show_toast(this, text, QStringLiteral("error"));
  }
}

// ---- Construction ------------------------------------------------------------------

MainWindow::MainWindow(std::optional<std::string> store_base_dir) : QMainWindow(nullptr) {
  setWindowTitle(QStringLiteral("Quernly"));
  drag_start_position.reset();
  is_dragging = false;

  // The store has to exist before _init_ui, which loads the template library from it, and before
  // the theme preference is read below.
  config_manager = std::make_unique<ConfigManager>(std::move(store_base_dir));
  config_manager->enable_auto_save(true);

  // No workspace save may reach the file before the start-up restore has
  // read it: this hold is released by the restore.
  ++workspace_save_holds_;

  template_dir.clear();
  output_dir.clear();
  template_files.clear();
  marker_counts.clear();
  // The new handle is in place before any widget is built, so handlers connected in _init_ui do
  // not meet an empty one.
  field_mappings = make_field_mappings();
  current_values.clear();
  current_preset_id.reset();
  current_template_id.reset();
  current_template_name.clear();

  theme_manager = get_theme_manager();
  // Connected before apply_theme is called below, so a change notice from the first theme also
  // reaches the window.
  if (theme_manager) connect(theme_manager, &ThemeManager::theme_changed, this, &MainWindow::_on_theme_changed);

  _init_ui();

  if (theme_manager) {
    const Json stored = config_manager->get_preference("theme", "dark");
    // A stored value that is not a string becomes an empty id and goes through the same
    // registration check as an unknown name.
    QString theme_id = stored.is_string() ? qs(stored.get<std::string>()) : QString();
    // A theme that is not registered would leave the window unstyled.
    if (!theme_manager->get_available_themes().contains(theme_id)) theme_id = QStringLiteral("dark");
    theme_manager->apply_theme(theme_id);
  }

  _update_theme_background();
  // The defaults come first, so that whatever the stored window state restores afterwards replaces
  // them rather than being overwritten.
  _set_initial_window_size();
  _restore_window_state();
  _load_last_config();
}

MainWindow::~MainWindow() {
  // A worker must never outlive the window that holds it.
  if (generator_thread && generator_thread->isRunning()) {
    // Interruption is a request the worker has to notice by itself, so wait() blocks here until
    // its run has ended. Destroying a QThread object that is still running would abort the
    // program.
    generator_thread->requestInterruption();
    generator_thread->wait();
  }
}

// Builds widgets mostly without parents: adding them to layouts installed on the central widget,
// or to the splitter, gives them their owner. It needs config_manager and must run once, before
// anything uses the widget pointers it fills.
void MainWindow::_init_ui() {
  _create_menu_bar();

  auto* central_widget = new QWidget(this);
  setCentralWidget(central_widget);
  auto* main_layout = new QVBoxLayout(central_widget);
  main_layout->setSpacing(8);
  main_layout->setContentsMargins(8, 8, 8, 8);

  auto* top_layout = new QHBoxLayout();

  // A folder group: its label, the read-only path and the button that
  // chooses the folder.
  auto folder_group = [this](const QString& label, QLineEdit*& input, QPushButton*& button, const QString& text,
                             const QString& tooltip, void (MainWindow::*choose)()) {
    auto* layout = new QHBoxLayout();
    layout->addWidget(new QLabel(label));
    input = new QLineEdit();
    // The path cannot be typed, so a folder chosen by the user comes through the choose handler.
    input->setReadOnly(true);
    layout->addWidget(input, 1);
    button = new QPushButton(text);
    button->setObjectName(QStringLiteral("btnSecondary"));
    button->setToolTip(tooltip);
    // choose is captured by value because the parameter is gone once folder_group returns, long
    // before a click.
    connect(button, &QPushButton::clicked, this, [this, choose] { (this->*choose)(); });
    layout->addWidget(button);
    return layout;
  };

  auto* template_dir_layout =
      folder_group(QStringLiteral("模板目录:"), template_dir_input, select_template_btn, QStringLiteral("选择模板目录"),
                   QStringLiteral("📁 选择包含 Word 模板的文件夹，将扫描文件夹中所有 .docx 文件"),
                   &MainWindow::_select_template_dir);
  scan_btn = new QPushButton(QStringLiteral("扫描字段"));
  scan_btn->setToolTip(QStringLiteral("🔍 扫描模板目录中的 Word 文件，提取所有可替换标记字段"));
  connect(scan_btn, &QPushButton::clicked, this, [this] { _scan_template_dir(); });
  template_dir_layout->addWidget(scan_btn);
  // Both folder groups have stretch 2 and the generate button has none, so the two groups share
  // the spare width equally.
  top_layout->addLayout(template_dir_layout, 2);

  auto* output_dir_layout =
      folder_group(QStringLiteral("输出目录:"), output_dir_input, select_output_btn, QStringLiteral("选择输出目录"),
                   QStringLiteral("📂 选择生成文档的保存位置"), &MainWindow::_select_output_dir);
  top_layout->addLayout(output_dir_layout, 2);

  generate_btn = new QPushButton(QStringLiteral("批量生成"));
  generate_btn->setObjectName(QStringLiteral("btnSuccess"));
  generate_btn->setToolTip(QStringLiteral("🚀 根据填写的字段值，批量生成并保存所有文档"));
  generate_btn->setMinimumWidth(120);
  connect(generate_btn, &QPushButton::clicked, this, [this] { _batch_generate_documents(); });
  top_layout->addWidget(generate_btn);

  main_layout->addLayout(top_layout);

  auto* separator = new QFrame();
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  main_layout->addWidget(separator);

  auto* splitter = new QSplitter(Qt::Horizontal);
  // The folder row and the separator have no stretch, so the splitter takes the remaining height.
  main_layout->addWidget(splitter, 1);

  template_space = new TemplateSpace();
  connect(template_space, &TemplateSpace::template_selected, this, &MainWindow::_on_template_selected);
  connect(template_space, &TemplateSpace::template_added, this, &MainWindow::_on_template_added);
  connect(template_space, &TemplateSpace::template_deleted, this, &MainWindow::_on_template_deleted);
  connect(template_space, &TemplateSpace::template_renamed, this, &MainWindow::_on_template_renamed);
  connect(template_space, &TemplateSpace::save_as_template, this, &MainWindow::_save_current_as_template);
  template_space->load_templates(config_manager->get_templates());
  splitter->addWidget(template_space);

  field_area = new FieldArea();
  connect(field_area, &FieldArea::field_value_changed, this, &MainWindow::_on_field_value_changed);
  connect(field_area, &FieldArea::field_value_editing_finished, this, &MainWindow::_on_field_value_editing_finished);
  connect(field_area, &FieldArea::mapping_clicked, this, &MainWindow::_open_mapping_dialog);
  connect(field_area, &FieldArea::unmap_clicked, this, &MainWindow::_on_unmap_clicked);
  connect(field_area, &FieldArea::auto_function_changed, this, &MainWindow::_on_auto_function_changed);
  connect(field_area, &FieldArea::placeholder_changed, this, &MainWindow::_on_placeholder_changed);
  // A reorder asks for a workspace save directly. While a save hold is active, the request is kept
  // and carried out when the last hold ends.
  connect(field_area, &FieldArea::field_order_changed, this, &MainWindow::_save_workspace_state);
  splitter->addWidget(field_area);

  // The indexes follow the order of the addWidget calls: 0 is the library panel, 1 the field area.
  // The weights 3 and 17 strongly favour the field area when width is shared out.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 17);
}

void MainWindow::_set_initial_window_size() {
  resize(1280, 720);
  setMinimumSize(800, 600);
  // With no primary screen there is nothing to centre in, and the window system's placement
  // stands.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(centered_position(screen->availableGeometry().size(), QSize(1280, 720)));
  }
}

// Unlike the initial placement, this centres the window at its present size, for instance after
// the user has resized it.
void MainWindow::_center_window() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(centered_position(screen->availableGeometry().size(), size()));
  }
}

// An absent, non-object or empty scheme is skipped, but the restore is scheduled on every path. It
// has to be, because the restore releases the save hold taken in the constructor; without it
// workspace saves would stay held back.
void MainWindow::_load_last_config() {
  const ConfigScheme config = config_manager->get_current_config();
  if (config && config->is_object() && !config->empty()) _load_config(config);
  // Passing the window as context drops the call if the window is destroyed before the 200 ms have
  // passed.
  QTimer::singleShot(200, this, [this] { _restore_workspace_state(); });
}

void MainWindow::_on_theme_changed(const QString& theme_id) {
  (void)theme_id;
  _update_theme_background();
}

void MainWindow::_update_theme_background() {
  // The window and its plain widgets take their look from the application's
  // style sheet, the template cards restyle themselves and the field zones
  // restyle their cards; nothing to do here.
}

void MainWindow::_switch_theme(const QString& theme_id) {
  ThemeManager* registry = get_theme_manager();
  // The preference is written after the theme has been applied successfully, so a rejected id does
  // not replace the stored one. If the write fails, the user is told and the applied theme stays
  // in use.
  if (registry && registry->apply_theme(theme_id)) {
    _store_write([&] { config_manager->set_preference("theme", ss(theme_id)); });
  }
}

// ---- Menus and window buttons -----------------------------------------------------

void MainWindow::_create_menu_bar() {
  menu_bar_ = menuBar();
  // The menu bar stays inside the window on every desktop, so its corner
  // buttons and the drag by it work everywhere.
  menu_bar_->setNativeMenuBar(false);

  QMenu* file_menu = menu_bar_->addMenu(QStringLiteral("文件"));
  // QMenu::addAction(QAction*) does not take ownership, so the window is made the parent of these
  // actions.
  auto* new_action = new QAction(QStringLiteral("新建模板"), this);
  connect(new_action, &QAction::triggered, this, [this] { _new_template(); });
  file_menu->addAction(new_action);
  file_menu->addSeparator();
  auto* exit_action = new QAction(QStringLiteral("退出"), this);
  // close() sends a close event, so this entry and the ✕ button both leave through closeEvent with
  // its saves and confirmation.
  connect(exit_action, &QAction::triggered, this, [this] { close(); });
  file_menu->addAction(exit_action);

  QMenu* edit_menu = menu_bar_->addMenu(QStringLiteral("编辑"));
  auto* clear_action = new QAction(QStringLiteral("清空所有字段"), this);
  connect(clear_action, &QAction::triggered, this, [this] { _clear_all_fields(); });
  edit_menu->addAction(clear_action);

  QMenu* settings_menu = menu_bar_->addMenu(QStringLiteral("设置"));
  auto* preferences_action = new QAction(QStringLiteral("偏好"), this);
  connect(preferences_action, &QAction::triggered, this, [this] { _open_preferences(); });
  settings_menu->addAction(preferences_action);

  QMenu* help_menu = menu_bar_->addMenu(QStringLiteral("帮助"));
  auto* tutorial_action = new QAction(QStringLiteral("使用教程"), this);
  connect(tutorial_action, &QAction::triggered, this, [this] { _open_tutorial(); });
  help_menu->addAction(tutorial_action);
  help_menu->addSeparator();
  auto* about_action = new QAction(QStringLiteral("关于"), this);
  connect(about_action, &QAction::triggered, this, [this] { _show_about(); });
  help_menu->addAction(about_action);

  _add_window_controls_to_menubar(menu_bar_);
  // The filter sees mouse events before the bar handles them. eventFilter compares the watched
  // object with menu_bar_, which is therefore assigned at the top of this method.
  menu_bar_->installEventFilter(this);
}

void MainWindow::_add_window_controls_to_menubar(QMenuBar* menubar) {
  // A plain QWidget ignores mouse events, so Qt passes a press on the spacer on to its parent, the
  // menu bar, where the filter can start a drag.
  auto* spacer = new QWidget();
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  menubar->setCornerWidget(spacer, Qt::TopLeftCorner);

  auto* controls_widget = new QWidget();
  auto* controls_layout = new QHBoxLayout(controls_widget);
  controls_layout->setContentsMargins(0, 0, 0, 0);
  controls_layout->setSpacing(0);

  const auto make_button = [controls_layout](const QString& text, const char* object_name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setFixedSize(40, 30);
    // Clicking a window button leaves the keyboard focus on the widget that had it.
    button->setFocusPolicy(Qt::NoFocus);
    controls_layout->addWidget(button);
    return button;
  };
  QPushButton* minimize_btn = make_button(QStringLiteral("─"), "menuControlBtn");
  connect(minimize_btn, &QPushButton::clicked, this, [this] { showMinimized(); });
  maximize_btn = make_button(QStringLiteral("□"), "menuControlBtn");
  connect(maximize_btn, &QPushButton::clicked, this, [this] { _toggle_maximize(); });
  QPushButton* close_btn = make_button(QStringLiteral("✕"), "menuCloseBtn");
  connect(close_btn, &QPushButton::clicked, this, [this] { close(); });

  menubar->setCornerWidget(controls_widget, Qt::TopRightCorner);
}

// The choice follows the window's actual state, not the symbol on the button. maximize_btn is a
// member because its text changes here; the other two buttons stay local.
void MainWindow::_toggle_maximize() {
  if (isMaximized()) {
    showNormal();
    maximize_btn->setText(QStringLiteral("□"));
  } else {
    showMaximized();
    maximize_btn->setText(QStringLiteral("▢"));
  }
}

void MainWindow::_clear_all_fields() {
  // The cards to clear are those of the markers found by the last scan; before any scan the loop
  // does nothing. Emptying current_values afterwards also removes entries that change notices from
  // these calls may have put there.
  for (const auto& [marker, count] : marker_counts) field_area->set_field_value(qs(marker), QString());
  current_values.clear();
}

void MainWindow::_show_about() {
  // What QMessageBox::about shows, run through the dialog seam.
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("关于"));
  // Plain text keeps the line breaks and stops Qt from guessing whether the text is markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(kAboutText);
  box.setStandardButtons(QMessageBox::Ok);
  const QIcon icon = box.windowIcon();
  if (!icon.isNull()) {
    // actualSize can answer less than 64x64, so an icon that exists only in a smaller size is
    // shown at that size.
    box.setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
  } else {
    box.setIcon(QMessageBox::Information);
  }
  dialogs().exec_dialog(box);
}

void MainWindow::_open_tutorial() {
  TutorialDialog dialog(this);
  dialogs().exec_dialog(dialog);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  // geometry() is in window coordinates, so the event's position must be too; eventFilter converts
  // it before calling this handler.
  if (event->button() == Qt::LeftButton && menu_bar_ && menu_bar_->geometry().contains(event->position().toPoint())) {
    drag_start_position = event->globalPosition().toPoint();
    is_dragging = true;
  }
  QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (is_dragging && drag_start_position) {
    // A maximized window stays where it is, and the event ends here without reaching the base
    // class.
    if (isMaximized()) return;
    // Global coordinates are needed because a position relative to the window shifts as the window
    // itself moves.
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - *drag_start_position;
    move(x() + delta.x(), y() + delta.y());
    // Each step is measured from the previous one. With the window at x 100, a press at 500 and a
    // move to 507 put it at 107, and a further move to 510 adds 3, giving 110. Keeping 500 as the
    // start would add 10 to 107 and overshoot to 117.
    drag_start_position = global;
  }
  QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing any button ends the drag, not just the left one.
  is_dragging = false;
  drag_start_position.reset();
  QMainWindow::mouseReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_bar_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // This position is relative to the bar, as actionAt expects; the window's handlers get the
      // converted one below.
      const QPoint local = mouse->position().toPoint();
      // A press on a menu title opens the menu; only the empty part of the
      // bar (and its spacer) starts a drag.
      const bool on_menu = menu_bar_->actionAt(local) != nullptr;
      // The global position is copied unchanged, since the drag distance is computed from it. The
      // mapped event lives on the stack and is used just for the direct handler calls below.
      QMouseEvent mapped(type, QPointF(menu_bar_->mapTo(this, local)), mouse->globalPosition(), mouse->button(),
                         mouse->buttons(), mouse->modifiers());
      // Other buttons pass this test too; mousePressEvent ignores them for dragging.
      if (type == QEvent::MouseButtonPress && !on_menu) {
        mousePressEvent(&mapped);
      } else if (type == QEvent::MouseMove && is_dragging) {
        mouseMoveEvent(&mapped);
        // The move is consumed, so the bar does not react to titles the pointer crosses during a
        // drag. Presses and releases go on to the bar, which keeps its normal handling of them.
        return true;
      } else if (type == QEvent::MouseButtonRelease && is_dragging) {
        mouseReleaseEvent(&mapped);
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace quernly
